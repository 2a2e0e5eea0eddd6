#pragma once

#include <windows.h>

namespace mervane {

// The hidden main window that later copies of the program reach with
// WM_COPYDATA. The desktop names it once it exists, before the instance
// channel installs its receiver and publishes it.
void SetInstanceWindow(HWND window);

// The window procedure that receives a later copy's text: installed with
// SetWindowLongPtrA on the instance window; everything else goes to the
// procedure it replaced.
LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace mervane
