#include "app/instance_channel.h"

#include <windows.h>

#include <cstring>
#include <utility>

#include "platform/win32/instance_window.h"

namespace mervane {

namespace {

// Per log-on ("Local\"), so every user session has its own running copy.
constexpr char MappingName[] = "Local\\{C061573C-A5B2-4415-929F-ABFFF0221186}";
constexpr DWORD MappingSize = 8;  // one 64-bit window handle

// Module state: a window procedure has no other place to find its context.
HWND InstanceWindow = nullptr;
WNDPROC PrevWindowProc = nullptr;
std::function<void(const std::string& text)> Receiver;

class TWin32InstanceChannel : public IInstanceChannel {
 public:
  ~TWin32InstanceChannel() override {
    // Later starts must not reach a window that no longer takes their text.
    Receiver = nullptr;
    if (FView) {
      std::memset(FView, 0, MappingSize);
      UnmapViewOfFile(FView);
    }
    if (FMapping) CloseHandle(FMapping);
  }

  bool OpenAsFirstCopy() override {
    SetLastError(ERROR_SUCCESS);
    FMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, MappingSize,
                                  MappingName);
    FFirst = GetLastError() != ERROR_ALREADY_EXISTS;
    return FFirst;
  }

  bool HandOver(std::uint64_t argumentCount, const std::string& text, std::string& why) override {
    if (FFirst || !FMapping) {
      why = "нет связи с работающей копией";
      return false;
    }
    void* view = MapViewOfFile(FMapping, FILE_MAP_READ, 0, 0, 0);
    if (!view) {
      why = "нет доступа к окну работающей копии (ошибка " + std::to_string(GetLastError()) + ")";
      return false;
    }
    // 0 means the running copy has not published yet (it is starting);
    // HWND_BROADCAST would send the text to every window of the desktop.
    HWND target = nullptr;
    const ULONGLONG deadline = GetTickCount64() + HandOverReachMs;
    for (;;) {
      std::uint64_t published = 0;
      std::memcpy(&published, view, sizeof(published));
      target = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(published));
      if (target && target != HWND_BROADCAST && IsWindow(target)) break;
      if (GetTickCount64() >= deadline) {
        UnmapViewOfFile(view);
        why = "работающая копия не стала доступна за " + std::to_string(HandOverReachMs / 1000) +
              " с";
        return false;
      }
      Sleep(50);
    }
    UnmapViewOfFile(view);

    COPYDATASTRUCT data{};
    data.dwData = static_cast<ULONG_PTR>(argumentCount);
    data.cbData = static_cast<DWORD>(text.size());
    data.lpData = const_cast<char*>(text.c_str());
    // A running copy whose main thread is held must not hold this start too.
    DWORD_PTR answer = 0;
    SetLastError(ERROR_SUCCESS);
    if (!SendMessageTimeoutA(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                             HandOverTakeMs, &answer)) {
      const DWORD error = GetLastError();
      if (error == ERROR_TIMEOUT || error == ERROR_SUCCESS)
        why =
            "работающая копия не приняла текст за " + std::to_string(HandOverTakeMs / 1000) + " с";
      else
        why = "окно работающей копии не ответило (ошибка " + std::to_string(error) + ")";
      return false;
    }
    if (answer != 1) {
      why = "работающая копия не приняла текст";
      return false;
    }
    return true;
  }

  void InstallReceiver(std::function<void(const std::string& text)> receiver) override {
    Receiver = std::move(receiver);
    if (InstanceWindow && !PrevWindowProc) {
      PrevWindowProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
          InstanceWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MainWindowProc)));
    }
  }

  void Publish() override {
    if (!FMapping || !InstanceWindow) return;
    if (!FView) FView = MapViewOfFile(FMapping, FILE_MAP_WRITE, 0, 0, 0);
    if (!FView) return;
    const std::uint64_t handle = reinterpret_cast<std::uintptr_t>(InstanceWindow);
    std::memcpy(FView, &handle, sizeof(handle));
  }

 private:
  HANDLE FMapping = nullptr;
  void* FView = nullptr;
  bool FFirst = false;
};

}  // namespace

void SetInstanceWindow(HWND window) {
  InstanceWindow = window;
  PrevWindowProc = nullptr;
}

LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA && Receiver) {
    // The message is the interface: any program may send it, so take nothing
    // on trust beyond what Windows copied for us.
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    std::string text;
    if (data && data->lpData && data->cbData > 0)
      text.assign(static_cast<const char*>(data->lpData), data->cbData);
    try {
      Receiver(text);
    } catch (...) {
      // The receiver reports its own errors; nothing may cross back into Windows.
    }
    return 1;
  }
  if (!PrevWindowProc) return DefWindowProcA(hwnd, msg, wParam, lParam);
  return CallWindowProcA(PrevWindowProc, hwnd, msg, wParam, lParam);
}

std::unique_ptr<IInstanceChannel> CreateInstanceChannel() {
  return std::make_unique<TWin32InstanceChannel>();
}

}  // namespace mervane
