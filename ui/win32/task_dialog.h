#pragma once

#include <windows.h>

#include <commctrl.h>

namespace mervane {

using TTaskDialogIndirect = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// The native task dialog lives in common controls 6 (chosen by the manifest);
// it is looked up, so that a process without it falls back to a plainer
// dialog. Null when it is not there.
TTaskDialogIndirect TaskDialogFunction();

}  // namespace mervane
