#include "ui/win32/task_dialog.h"

namespace mervane {

TTaskDialogIndirect TaskDialogFunction() {
  static const auto function = [] {
    HMODULE comctl = LoadLibraryW(L"comctl32.dll");  // kept for the life of the process
    return comctl ? reinterpret_cast<TTaskDialogIndirect>(
                        reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")))
                  : nullptr;
  }();
  return function;
}

}  // namespace mervane
