#pragma once

#include <windows.h>

#include <functional>

namespace mervane {

// Keeps a question's buttons off for a moment whenever the user may have
// come to it without meaning to answer: it is shown, it becomes the active
// window, or the pointer comes back over it. A page that keeps the user
// clicking or typing must not have a press meant for something else land on
// "Разрешить". Works on any dialog window (the task dialog, the plain one) by
// subclassing it for its lifetime; main thread only.
class TAnswerDelay {
 public:
  // enable switches the buttons; it is called off at once (the question is
  // being shown) and on once delayMs have passed without a new start.
  TAnswerDelay(HWND window, DWORD delayMs, std::function<void(bool on)> enable);
  ~TAnswerDelay();
  TAnswerDelay(const TAnswerDelay&) = delete;
  TAnswerDelay& operator=(const TAnswerDelay&) = delete;

  // Whether a button press counts now. A pointer that has just come back
  // (and clicked before the window saw it move) starts the delay again.
  bool On();

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                               DWORD_PTR self);
  void Restart();
  void FollowPointer();

  HWND FWindow;
  DWORD FDelayMs;
  std::function<void(bool on)> FEnable;
  bool FOn = false;
  bool FPointerInside = false;
};

}  // namespace mervane
