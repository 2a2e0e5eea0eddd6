// A second start as the tests need it, without any window of its own:
//   hand_over_helper channel [args...]  hands over like a later copy of the program
//   hand_over_helper raw <text>         sends WM_COPYDATA itself, as another program may
//   hand_over_helper devices            tells the running copy that the devices changed,
//                                       as Windows does when one is plugged in
// Prints the running copy's answer; exit code 0 when it answered, 1 when not,
// 2 when this process found no running copy.
//   texts <window>         count of visible windows, then the first one's control texts
//   click <window> <text>  clicks the control with that text
//   focus <window>         the text of the control that has the keyboard focus
//   clipboard              the clipboard's text
//   reactivate <window> <text>
//                          activates a window of its own, then <window> again; at
//                          once clicks the control with that text and tells whether
//                          it was enabled, and again 1.5 s later: "0 1" for a
//                          question whose buttons wait again after it is activated
// <window> is a window class or a window title.
//   pnp-add <port> <instance id> <friendly name> <hardware id>
//                          registers a port in the Ports class (a plugged-in adapter)
//   pnp-remove <instance id>  removes it again
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/instance_channel.h"
#include "platform/win32/wide_text.h"
#include "tests/win32/fake_pnp_port.h"

namespace {
// Texts to look for come as UTF-16 from the command line: the ANSI argv
// would lose whatever the code page cannot spell.
std::wstring WideArgument(int index) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::wstring text = (arguments && index < count) ? arguments[index] : L"";
  LocalFree(arguments);
  return text;
}

// The first visible window of that class or title.
HWND FirstWindow(const std::wstring& name) {
  struct TFound {
    std::wstring Name;
    HWND First = nullptr;
  } found{name};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* found = reinterpret_cast<TFound*>(data);
        wchar_t text[256];
        if (!IsWindowVisible(window)) return TRUE;
        if ((GetClassNameW(window, text, 256) && found->Name == text) ||
            (GetWindowTextW(window, text, 256) && found->Name == text)) {
          found->First = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.First;
}

// The control of window with that text.
HWND ControlNamed(HWND window, const std::wstring& name) {
  struct TTarget {
    std::wstring Text;
    HWND Control = nullptr;
  } target{name};
  EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        auto* target = reinterpret_cast<TTarget*>(data);
        wchar_t text[1024];
        const int length =
            static_cast<int>(SendMessageW(child, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text)));
        if (!target->Control && target->Text == std::wstring(text, length)) target->Control = child;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&target));
  return target.Control;
}

// Waits while keeping this process's own window answering.
void PumpFor(DWORD milliseconds) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < milliseconds) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(10);
  }
}

int Reactivate(const std::wstring& window, const std::wstring& text) {
  HWND question = FirstWindow(window);
  HWND control = question ? ControlNamed(question, text) : nullptr;
  if (!control) return 1;
  HWND own = CreateWindowExW(0, L"STATIC", L"probe", WS_POPUP | WS_VISIBLE | WS_CAPTION, 0, 0, 120,
                             60, nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(own);
  PumpFor(300);
  SetForegroundWindow(question);
  PumpFor(50);
  const bool atOnce = IsWindowEnabled(control);
  PostMessageW(control, BM_CLICK, 0, 0);
  PumpFor(1500);
  const bool later = IsWindowEnabled(control);
  DestroyWindow(own);
  std::printf("%d %d\n", atOnce ? 1 : 0, later ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mervane;
  if (argc < 2) return 3;
  const std::string mode = argv[1];
  if (mode == "pnp-add" && argc == 6) {
    TPnpPort record;
    record.PortName = argv[2];
    record.InstanceId = argv[3];
    record.FriendlyName = WideToUtf8(WideArgument(4));
    record.HardwareId = argv[5];
    return test::AddFakePnpPort(record) ? 0 : 1;
  }
  if (mode == "pnp-remove" && argc == 3) return test::RemoveFakePnpPort(argv[2]) ? 0 : 1;
  if (mode == "channel") {
    auto channel = CreateInstanceChannel();
    if (channel->OpenAsFirstCopy()) return 2;
    const int count = argc - 2;
    const char* const* args = argv + 1;  // args[0] stands for the program
    std::string why;
    const bool answered = channel->HandOver(count, GetSingleParam(count + 1, args), why);
    std::printf("%d\n", answered ? 1 : 0);
    if (!answered) std::fprintf(stderr, "%s\n", why.c_str());
    return answered ? 0 : 1;
  }
  if ((mode == "raw" && argc == 3) || (mode == "devices" && argc == 2)) {
    HANDLE mapping =
        OpenFileMappingA(FILE_MAP_READ, FALSE, "Local\\{C061573C-A5B2-4415-929F-ABFFF0221186}");
    if (!mapping) return 2;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 8);
    unsigned long long handle = 0;
    if (view) std::memcpy(&handle, view, sizeof(handle));
    if (view) UnmapViewOfFile(view);
    CloseHandle(mapping);
    HWND window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(handle));
    if (mode == "devices") {
      DWORD_PTR answer = 0;
      const UINT DevNodesChanged = 0x0007;  // DBT_DEVNODES_CHANGED: no data to carry
      if (!SendMessageTimeoutW(window, WM_DEVICECHANGE, DevNodesChanged, 0, SMTO_BLOCK, 10000,
                               &answer))
        return 1;
      std::printf("%llu\n", static_cast<unsigned long long>(answer));
      return 0;
    }
    COPYDATASTRUCT data{};
    data.dwData = 77;
    data.cbData = static_cast<DWORD>(std::strlen(argv[2]));
    data.lpData = argv[2];
    LRESULT answer = SendMessageW(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(handle)),
                                  WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    std::printf("%lld\n", static_cast<long long>(answer));
    return answer != 0 ? 0 : 1;
  }
  if (mode == "reactivate" && argc == 4) return Reactivate(WideArgument(2), WideArgument(3));
  if (mode == "clipboard" && argc == 2) {
    if (!OpenClipboard(nullptr)) return 1;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const auto* text = data ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
    if (text) std::printf("%s", WideToUtf8(text).c_str());
    if (text) GlobalUnlock(data);
    CloseClipboard();
    return text ? 0 : 1;
  }
  if ((mode == "texts" && argc == 3) || (mode == "click" && argc == 4) ||
      (mode == "focus" && argc == 3)) {
    struct TFound {
      std::wstring Class;
      int Count = 0;
      HWND First = nullptr;
    } found{WideArgument(2)};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* found = reinterpret_cast<TFound*>(data);
          wchar_t name[256], title[256];
          if (!IsWindowVisible(window)) return TRUE;
          const bool byClass = GetClassNameW(window, name, 256) && found->Class == name;
          const bool byTitle = GetWindowTextW(window, title, 256) && found->Class == title;
          if (byClass || byTitle) {
            if (!found->First) found->First = window;
            ++found->Count;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (mode == "focus") {
      GUITHREADINFO info{};
      info.cbSize = sizeof(info);
      if (!found.First ||
          !GetGUIThreadInfo(GetWindowThreadProcessId(found.First, nullptr), &info) ||
          !info.hwndFocus)
        return 1;
      wchar_t text[1024];
      const int length = static_cast<int>(
          SendMessageW(info.hwndFocus, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text)));
      std::printf("%s\n", WideToUtf8(std::wstring(text, length > 0 ? length : 0)).c_str());
      return 0;
    }
    if (mode == "click") {
      struct TTarget {
        std::wstring Text;
        HWND Control = nullptr;
      } target{WideArgument(3)};
      if (found.First)
        EnumChildWindows(
            found.First,
            [](HWND child, LPARAM data) -> BOOL {
              auto* target = reinterpret_cast<TTarget*>(data);
              wchar_t text[1024];
              const int length = static_cast<int>(
                  SendMessageW(child, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text)));
              if (!target->Control && target->Text == std::wstring(text, length))
                target->Control = child;
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&target));
      if (!target.Control) return 1;
      // Posted: the click may open a modal loop that would hold a sent message.
      PostMessageW(target.Control, BM_CLICK, 0, 0);
      return 0;
    }
    std::printf("%d\n", found.Count);
    if (found.First) {
      EnumChildWindows(
          found.First,
          [](HWND child, LPARAM) -> BOOL {
            wchar_t text[1024];
            // WM_GETTEXT, not GetWindowText: the latter does not read another
            // process's edit controls.
            const int length = static_cast<int>(
                SendMessageW(child, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text)));
            if (length > 0) std::printf("%s\n", WideToUtf8(std::wstring(text, length)).c_str());
            return TRUE;
          },
          0);
    }
    return 0;
  }
  return 3;
}
