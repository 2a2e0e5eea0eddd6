; The Windows setup program of Mervane: per user, no administrator rights.
; Built by the CMake target "installer":
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0.1.24 -DEXE=.../mervane.exe
;            -DICON=.../mervane.ico -DPOLICY_SCRIPT=.../grant-local-network-access.ps1
;            -DWEB=.../web -DGUIDE=.../docs/integration.md
;            -DTERMINAL_SERVER_PORTS=8072-8081 [-DSIGN=.../sign]
;            -DOUTFILE=.../mervane-setup-1.0.1.24.exe mervane.nsi
; Silent install: mervane-setup-<version>.exe /S [/AUTORUN=1|0] [/TERMINALSERVER]
; /TERMINALSERVER (run as administrator) also writes the port range as the
; administrator's websocket.port, so that each session's agent finds a port.
; Silent removal: "%LOCALAPPDATA%\Programs\Mervane\uninstall.exe" /S

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

; Signed as it is written, and the uninstaller before it is packed in.
!ifdef SIGN
  !finalize '"${SIGN}" "%1"' = 0
  !uninstfinalize '"${SIGN}" "%1"' = 0
!endif

!define PRODUCT "Mervane"
!define PUBLISHER "VESTRA"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Mervane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The running agent's hidden main window (ui/win32/win32_desktop.cpp): its
; class and title. WM_CLOSE there ends the agent as the tray's "Выход" does.
!define MAIN_WINDOW_CLASS "TFrmMain"
!define MAIN_WINDOW_TITLE "Мервейн"
; How long a running copy may take to end: it waits for its server to stop.
!define CLOSE_WAIT_STEPS 300  ; of 200 ms
!define POLICY_SCRIPT_NAME "grant-local-network-access.ps1"
; The administrator's values, read by the agent of every user.
!define POLICY_KEY "SOFTWARE\Policies\VESTRA\Mervane"

Name "$(ProductName)"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Mervane"
BrandingText "${PUBLISHER}"
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

Var AutorunName    ; "Mervane" + the suffix the agent computes for its path
Var KeepAutorun    ; 1: a silent install without /AUTORUN leaves the entry as it is
Var TerminalServer ; 1: /TERMINALSERVER was given

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\mervane.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "English"

LangString ProductName ${LANG_RUSSIAN} "Мервейн"
LangString ProductName ${LANG_ENGLISH} "Mervane"
LangString SecProgramName ${LANG_RUSSIAN} "Программа"
LangString SecProgramName ${LANG_ENGLISH} "Program"
LangString SecAutorunName ${LANG_RUSSIAN} "Запуск при входе в систему"
LangString SecAutorunName ${LANG_ENGLISH} "Start at log-on"
LangString ShortcutName ${LANG_RUSSIAN} "Мервейн"
LangString ShortcutName ${LANG_ENGLISH} "Mervane"
LangString NeedsAdmin ${LANG_RUSSIAN} "Ключ /TERMINALSERVER записывает диапазон портов для всех пользователей компьютера (HKLM\${POLICY_KEY}, websocket.port) и требует прав администратора. Запустите установку от имени администратора."
LangString NeedsAdmin ${LANG_ENGLISH} "The /TERMINALSERVER switch writes the port range for every user of the computer (HKLM\${POLICY_KEY}, websocket.port) and needs administrator rights. Run the setup as administrator."
LangString PolicyNotWritten ${LANG_RUSSIAN} "Не удалось записать websocket.port в HKLM\${POLICY_KEY}."
LangString PolicyNotWritten ${LANG_ENGLISH} "Could not write websocket.port to HKLM\${POLICY_KEY}."
LangString StillRunning ${LANG_RUSSIAN} "Работающая копия программы не завершилась: $INSTDIR\mervane.exe занят. Завершите её через меню в области уведомлений (Выход) и повторите установку."
LangString StillRunning ${LANG_ENGLISH} "The running copy of the program did not end: $INSTDIR\mervane.exe is in use. End it from its notification-area menu (Exit) and run the setup again."

; $R0: full path of mervane.exe. Out: $R0 = "Mervane" followed by the signed
; decimal form of the 32-bit hash h := rotl(h, 7) + byte over the bytes of
; the path in the system ANSI code page: the name the agent gives its entry
; under the Run key, so that the settings window shows it as on.
!macro AutorunNameFunction un
Function ${un}AutorunNameOf
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  System::Call 'kernel32::WideCharToMultiByte(i 0, i 0, w R0, i -1, p 0, i 0, p 0, p 0) i .r0'
  System::Alloc $0
  Pop $1
  System::Call 'kernel32::WideCharToMultiByte(i 0, i 0, w R0, i -1, p r1, i r0, p 0, p 0) i .r0'
  IntOp $0 $0 - 1  ; without the terminating zero
  StrCpy $2 0      ; h
  StrCpy $3 $1
  ${DoWhile} $0 > 0
    System::Call '*$3(&i1 .r4)'
    IntOp $4 $4 & 0xFF
    IntOp $R0 $2 << 7
    IntOp $2 $2 >>> 25
    IntOp $2 $2 | $R0
    IntOp $2 $2 + $4
    IntPtrOp $3 $3 + 1
    IntOp $0 $0 - 1
  ${Loop}
  System::Free $1
  StrCpy $R0 "Mervane$2"
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro AutorunNameFunction ""
!insertmacro AutorunNameFunction "un."

; Ends a running agent of this user by posting WM_CLOSE to its hidden main
; window, never by starting the program (a second start hands its argument to
; the running copy), then waits until its executable can be replaced.
!macro CloseRunningCopyFunction un
Function ${un}CloseRunningCopy
  Push $0
  Push $1
  StrCpy $1 0
  find:
    FindWindow $0 "${MAIN_WINDOW_CLASS}" "${MAIN_WINDOW_TITLE}"
    IntCmp $0 0 closed
    System::Call 'user32::PostMessageW(p r0, i 0x0010, p 0, p 0)'  ; WM_CLOSE
  wait:
    IsWindow $0 0 find
    IntCmp $1 ${CLOSE_WAIT_STEPS} closed 0 closed
    Sleep 200
    IntOp $1 $1 + 1
    Goto wait
  closed:
  ; The window goes before the process does: wait for the file too.
  ${If} ${FileExists} "$INSTDIR\mervane.exe"
    ${DoWhile} $1 < ${CLOSE_WAIT_STEPS}
      ClearErrors
      FileOpen $0 "$INSTDIR\mervane.exe" a
      ${IfNot} ${Errors}
        FileClose $0
        ${ExitDo}
      ${EndIf}
      Sleep 200
      IntOp $1 $1 + 1
    ${Loop}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro CloseRunningCopyFunction ""
!insertmacro CloseRunningCopyFunction "un."

Section "!$(SecProgramName)" SecProgram
  SectionIn RO
  SetRegView 64
  Call CloseRunningCopy
  SetOutPath "$INSTDIR"
  ClearErrors
  File "/oname=mervane.exe" "${EXE}"
  ${If} ${Errors}
    MessageBox MB_ICONSTOP|MB_OK "$(StillRunning)" /SD IDOK
    Abort
  ${EndIf}
  File "/oname=${POLICY_SCRIPT_NAME}" "${POLICY_SCRIPT}"
  ; What web developers and support engineers use: the client library, the
  ; demo page that checks a desk, and the guide.
  SetOutPath "$INSTDIR\web"
  File "${WEB}/mervane-client.js"
  File "${WEB}/demo.html"
  File "${GUIDE}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\$(ShortcutName).lnk" "$INSTDIR\mervane.exe" "" "$INSTDIR\mervane.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "$(ProductName)"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\mervane.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "$(SecAutorunName)" SecAutorun
  SetRegView 64
  ; Quoted, as the agent writes it: a blank in the path cannot split it.
  WriteRegStr HKCU "${RUN_KEY}" "$AutorunName" '"$INSTDIR\mervane.exe"'
SectionEnd

Section "-TerminalServer"
  ${If} $TerminalServer == 1
    SetRegView 64
    ClearErrors
    WriteRegStr HKLM "${POLICY_KEY}" "websocket.port" "${TERMINAL_SERVER_PORTS}"
    ${If} ${Errors}
      MessageBox MB_ICONSTOP|MB_OK "$(PolicyNotWritten)" /SD IDOK
      SetErrorLevel 2
    ${EndIf}
  ${EndIf}
SectionEnd

Section "-AutorunOff"
  SetRegView 64
  ${IfNot} ${SectionIsSelected} ${SecAutorun}
  ${AndIf} $KeepAutorun != 1
    DeleteRegValue HKCU "${RUN_KEY}" "$AutorunName"
  ${EndIf}
SectionEnd

Function .onInit
  SetRegView 64
  StrCpy $R0 "$INSTDIR\mervane.exe"
  Call AutorunNameOf
  StrCpy $AutorunName $R0
  StrCpy $KeepAutorun 0
  ; Checked before anything is installed: without the rights it asks for,
  ; the switch would be lost silently.
  StrCpy $TerminalServer 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/TERMINALSERVER" $1
  ${IfNot} ${Errors}
    StrCpy $TerminalServer 1
    UserInfo::GetAccountType
    Pop $1
    ${If} $1 != "Admin"
      MessageBox MB_ICONSTOP|MB_OK "$(NeedsAdmin)" /SD IDOK
      SetErrorLevel 740  ; ERROR_ELEVATION_REQUIRED
      Quit
    ${EndIf}
  ${EndIf}
  ; The page starts as things are: on for a first install, else as it was.
  ClearErrors
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${IfNot} ${Errors}
    ClearErrors
    ReadRegStr $0 HKCU "${RUN_KEY}" "$AutorunName"
    ${If} ${Errors}
      !insertmacro UnselectSection ${SecAutorun}
    ${EndIf}
  ${EndIf}
  ${If} ${Silent}
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/AUTORUN=" $1
    ${If} ${Errors}
      StrCpy $KeepAutorun 1
      !insertmacro UnselectSection ${SecAutorun}
    ${ElseIf} $1 == "1"
      !insertmacro SelectSection ${SecAutorun}
    ${Else}
      !insertmacro UnselectSection ${SecAutorun}
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetRegView 64
  Call un.CloseRunningCopy
  StrCpy $R0 "$INSTDIR\mervane.exe"
  Call un.AutorunNameOf
  DeleteRegValue HKCU "${RUN_KEY}" "$R0"
  Delete "$INSTDIR\mervane.exe"
  Delete "$INSTDIR\${POLICY_SCRIPT_NAME}"
  Delete "$INSTDIR\web\mervane-client.js"
  Delete "$INSTDIR\web\demo.html"
  Delete "$INSTDIR\web\integration.md"
  RMDir "$INSTDIR\web"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\$(ShortcutName).lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The settings (HKCU\SOFTWARE\VESTRA\Mervane) and the log stay: a later
  ; install finds them as they were.
SectionEnd
