// A second start as the tests need it, without any window of its own:
//   hand_over_helper channel [args...]  hands over like a later copy of the program
//   hand_over_helper raw <text>         sends WM_COPYDATA itself, as another program may
// Prints the running copy's answer; exit code 0 when it answered, 1 when not,
// 2 when this process found no running copy.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/instance_channel.h"

int main(int argc, char** argv) {
  using namespace mervane;
  if (argc < 2) return 3;
  const std::string mode = argv[1];
  if (mode == "channel") {
    auto channel = CreateInstanceChannel();
    if (channel->OpenAsFirstCopy()) return 2;
    const int count = argc - 2;
    const char* const* args = argv + 1;  // args[0] stands for the program
    const bool answered = channel->HandOver(count, GetSingleParam(count + 1, args));
    std::printf("%d\n", answered ? 1 : 0);
    return answered ? 0 : 1;
  }
  if (mode == "raw" && argc == 3) {
    HANDLE mapping =
        OpenFileMappingA(FILE_MAP_READ, FALSE, "Local\\{C061573C-A5B2-4415-929F-ABFFF0221186}");
    if (!mapping) return 2;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 8);
    unsigned long long handle = 0;
    if (view) std::memcpy(&handle, view, sizeof(handle));
    if (view) UnmapViewOfFile(view);
    CloseHandle(mapping);
    COPYDATASTRUCT data{};
    data.dwData = 77;
    data.cbData = static_cast<DWORD>(std::strlen(argv[2]));
    data.lpData = argv[2];
    LRESULT answer = SendMessageW(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(handle)),
                                  WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    std::printf("%lld\n", static_cast<long long>(answer));
    return answer != 0 ? 0 : 1;
  }
  return 3;
}
