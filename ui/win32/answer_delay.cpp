#include "ui/win32/answer_delay.h"

#include <windows.h>
// after windows.h
#include <commctrl.h>

namespace mervane {

namespace {

constexpr UINT_PTR SubclassId = 0x4D56;
// Timer ids of our own on the question's window (the task dialog keeps
// timers of its own there).
constexpr UINT_PTR DelayTimer = 0x4D56;
constexpr UINT_PTR PointerTimer = 0x4D57;
// How often the pointer is looked for: where the window is not told that the
// pointer came (a control that keeps its mouse messages), this is how late
// a return is seen; a press in between is caught by On.
constexpr UINT PointerPollMs = 50;

bool PointerOver(HWND window) {
  POINT at{};
  RECT area{};
  return GetCursorPos(&at) && GetWindowRect(window, &area) && PtInRect(&area, at);
}

}  // namespace

TAnswerDelay::TAnswerDelay(HWND window, DWORD delayMs, std::function<void(bool on)> enable)
    : FWindow(window), FDelayMs(delayMs), FEnable(std::move(enable)) {
  SetWindowSubclass(FWindow, Proc, SubclassId, reinterpret_cast<DWORD_PTR>(this));
  FPointerInside = PointerOver(FWindow);
  SetTimer(FWindow, PointerTimer, PointerPollMs, nullptr);
  Restart();
}

TAnswerDelay::~TAnswerDelay() {
  KillTimer(FWindow, DelayTimer);
  KillTimer(FWindow, PointerTimer);
  RemoveWindowSubclass(FWindow, Proc, SubclassId);
}

void TAnswerDelay::Restart() {
  FOn = false;
  FEnable(false);
  SetTimer(FWindow, DelayTimer, FDelayMs, nullptr);  // the same id starts it again
}

void TAnswerDelay::FollowPointer() {
  const bool inside = PointerOver(FWindow);
  if (inside && !FPointerInside) {
    FPointerInside = true;
    Restart();
  }
  FPointerInside = inside;
}

bool TAnswerDelay::On() {
  FollowPointer();
  return FOn;
}

LRESULT CALLBACK TAnswerDelay::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                    UINT_PTR /*id*/, DWORD_PTR self) {
  auto* delay = reinterpret_cast<TAnswerDelay*>(self);
  switch (message) {
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) delay->Restart();
      break;
    case WM_SETCURSOR:
      // Sent for the window and, through their default handling, for its
      // controls: the pointer is over it now.
      if (!delay->FPointerInside) {
        delay->FPointerInside = true;
        delay->Restart();
      }
      break;
    case WM_TIMER:
      if (wParam == PointerTimer) {
        delay->FollowPointer();
        return 0;
      }
      if (wParam == DelayTimer) {
        KillTimer(window, DelayTimer);
        delay->FOn = true;
        delay->FEnable(true);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace mervane
