// The Windows entry point: a GUI-subsystem program whose arguments come
// from the runtime in the system ANSI code page.
#include <windows.h>

#include <cstdlib>
#include <memory>

#include "app/instance_channel.h"
#include "app/startup.h"
#include "ui/win32/win32_desktop.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  using namespace mervane;
  return RunAgent(__argc, __argv, CreateInstanceChannel(),
                  []() -> std::unique_ptr<IDesktop> { return std::make_unique<TWin32Desktop>(); });
}
