#include "app/instance_channel.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/instance_window.h"

namespace mervane {
namespace {

constexpr UINT WM_PREVIOUS_ANSWERS = WM_USER + 5;

LRESULT CALLBACK PreviousProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PREVIOUS_ANSWERS) return 42;
  return DefWindowProcW(window, message, wParam, lParam);
}

// A first copy: a hidden window with its own procedure, the channel opened,
// the receiver installed and the window published.
class InstanceChannelTest : public testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = PreviousProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"InstanceChannelTestWindow";
    RegisterClassExW(&windowClass);
    Window = CreateWindowExW(0, L"InstanceChannelTestWindow", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10,
                             10, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(Window, nullptr);
    SetInstanceWindow(Window);
    First = CreateInstanceChannel();
    ASSERT_TRUE(First->OpenAsFirstCopy());
    First->InstallReceiver([this](const std::string& text) { Received.push_back(text); });
    First->Publish();
  }
  void TearDown() override {
    First.reset();
    SetInstanceWindow(nullptr);
    DestroyWindow(Window);
  }

  // Starts the helper as a second process and runs this thread's messages
  // (where the hand-over arrives) until it ends; answers its exit code.
  DWORD RunHelper(const std::string& arguments) {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string helper = path;
    helper = helper.substr(0, helper.find_last_of("\\/") + 1) + "win32_probe.exe";
    std::string commandLine = "\"" + helper + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(helper.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
      return 100;
    const DWORD deadline = GetTickCount() + 20000;
    while (GetTickCount() < deadline && MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 100,
                                                                  QS_ALLINPUT) != WAIT_OBJECT_0) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    DWORD code = 101;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
  }

  HWND Window = nullptr;
  std::unique_ptr<IInstanceChannel> First;
  std::vector<std::string> Received;
};

TEST_F(InstanceChannelTest, ASecondProcessHandsOverItsSingleArgumentAndGetsTheAnswer) {
  EXPECT_EQ(RunHelper("channel \"Em-Marine 123,45678 with spaces\""), 0u);
  // Two arguments: the message still comes (and is answered) but carries no text.
  EXPECT_EQ(RunHelper("channel one two"), 0u);
  // Another program sending the message itself is served the same way.
  EXPECT_EQ(RunHelper("raw from-elsewhere"), 0u);
  EXPECT_EQ(Received,
            (std::vector<std::string>{"Em-Marine 123,45678 with spaces", "", "from-elsewhere"}));
}

TEST_F(InstanceChannelTest, MalformedMessagesAreAnsweredWithoutTouchingBadPointers) {
  COPYDATASTRUCT noData{};
  noData.dwData = 1;
  noData.cbData = 5;  // a length but no bytes
  noData.lpData = nullptr;
  EXPECT_EQ(SendMessageA(Window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&noData)), 1);
  EXPECT_EQ(SendMessageA(Window, WM_COPYDATA, 0, 0), 1);
  COPYDATASTRUCT inner{};
  const char bytes[] = {'a', '\0', 'b'};
  inner.cbData = 3;
  inner.lpData = const_cast<char*>(bytes);
  EXPECT_EQ(SendMessageA(Window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&inner)), 1);
  EXPECT_EQ(Received, (std::vector<std::string>{"", "", std::string("a\0b", 3)}));
  // Every other message still reaches the window's own procedure.
  EXPECT_EQ(SendMessageA(Window, WM_PREVIOUS_ANSWERS, 0, 0), 42);
}

TEST_F(InstanceChannelTest, OnlyTheFirstCopyWinsAndTheNameIsFreedWithIt) {
  auto second = CreateInstanceChannel();
  EXPECT_FALSE(second->OpenAsFirstCopy());
  std::string why;
  EXPECT_TRUE(second->HandOver(1, "same process", why)) << why;
  EXPECT_EQ(Received, std::vector<std::string>{"same process"});
  second.reset();
  First.reset();
  // The running copy has gone: a later start finds nobody to answer.
  EXPECT_EQ(RunHelper("channel late"), 2u);
  auto next = CreateInstanceChannel();
  EXPECT_TRUE(next->OpenAsFirstCopy());
}

}  // namespace
}  // namespace mervane
