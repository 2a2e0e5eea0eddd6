/*
 * Checks what is embedded in the built program by reading its file, without running it. The
 * manifest and the icon group come through a module loaded as data, the version block through the
 * version API. Both tests take the path from the same helper, so the program must lie in the
 * directory of the test executable. The expected values are literals, so a new version number or
 * manifest entry has to be changed here too.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace mervane {
namespace {

// mervane.exe is built next to the test programs.
std::string AgentPath() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string own(path, length);
  // The cut keeps the last separator; with none, npos + 1 wraps to 0 and the bare file name
  // remains.
  return own.substr(0, own.find_last_of("\\/") + 1) + "mervane.exe";
}

std::string StringValue(std::vector<char>& info, const std::string& name) {
  void* value = nullptr;
  UINT length = 0;
  // Strings are filed under a language and code page pair in hex, so text stored under another
  // pair counts as missing.
  const std::string query = "\\StringFileInfo\\040904E4\\" + name;
  if (!VerQueryValueA(info.data(), query.c_str(), &value, &length) || !value) return "<missing>";
  // The reported length includes the terminating null, so "1.0" comes as 4 and gives 3 characters;
  // a length of 0 must not be decremented, as it is unsigned.
  return std::string(static_cast<const char*>(value), length ? length - 1 : 0);
}

TEST(MervaneResources, ManifestAndTheOneIcon) {
  HMODULE agent = LoadLibraryExA(AgentPath().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(agent, nullptr) << AgentPath();

  HRSRC manifest = FindResourceA(agent, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  ASSERT_NE(manifest, nullptr);
  // A resource carries no terminating null, so its size sets the length of the text.
  const std::string text(static_cast<const char*>(LockResource(LoadResource(agent, manifest))),
                         SizeofResource(agent, manifest));
  for (const char* needle :
       {"level=\"asInvoker\"", "uiAccess=\"false\"", "name=\"Microsoft.Windows.Common-Controls\"",
        "version=\"6.0.0.0\"", ">true/pm</dpiAware>", ">PerMonitorV2, PerMonitor</dpiAwareness>",
        "{e2011457-1546-43c5-a5fe-008deee3d3f0}",   // Vista
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",   // 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",   // 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",   // 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})  // 10
    EXPECT_NE(text.find(needle), std::string::npos) << needle;

  // The icon group: one image, 48x48 at 24 bits per pixel.
  HRSRC group = FindResourceA(agent, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(14));
  ASSERT_NE(group, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(agent, group)));
  // A 6-byte header and one 14-byte entry: the reads below reach byte 13 and need this check
  // first.
  ASSERT_GE(SizeofResource(agent, group), 6u + 14u);
  WORD count = 0, bitCount = 0;
  std::memcpy(&count, bytes + 4, 2);
  // The entry starts at byte 6 and holds its bit count 6 bytes further in.
  std::memcpy(&bitCount, bytes + 6 + 6, 2);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(bytes[6], 48);  // width
  EXPECT_EQ(bytes[7], 48);  // height
  EXPECT_EQ(bitCount, 24);
  FreeLibrary(agent);
}

TEST(MervaneResources, VersionResource) {
  const std::string path = AgentPath();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The pointer leads into info, which must stay alive and unchanged while the fields are read.
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  // MAKELONG takes the low word first: (0, 1) is 0x00010000, major 1 and minor 0.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));   // 1.0
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(24, 1));  // .1.24
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(StringValue(info, "CompanyName"), "VESTRA");
  EXPECT_EQ(StringValue(info, "FileDescription"), "Mervane");
  EXPECT_EQ(StringValue(info, "InternalName"), "Mervane");
  EXPECT_EQ(StringValue(info, "ProductName"), "Mervane");
  EXPECT_EQ(StringValue(info, "FileVersion"), "1.0.1.24");
  EXPECT_EQ(StringValue(info, "ProductVersion"), "1.0");
  EXPECT_EQ(StringValue(info, "Comments"), "");
  EXPECT_EQ(StringValue(info, "LegalTrademarks"), "");
}

}  // namespace
}  // namespace mervane
