; The setup program of Vexlar for Windows, per user and without
; administrator rights. packaging/windows/build makes it:
;   makensis -DVERSION=<x.y.z> -DSTAGE=<folder of the zip's files>
;            -DICON=<vexlar.ico> -DOUTFILE=<setup program> vexlar.nsi
; It installs into %LocalAppData%\Programs\Vexlar: the two programs, the
; read-me, the licences and the uninstaller; a Start-menu entry (and, when
; ticked or given /DESKTOP, a desktop shortcut), the entry in the installed
; apps, the program folder on the user's PATH, and .ckan files opening in
; vexlar.exe. The uninstaller takes back exactly those; the player's
; settings, modpacks, downloads and game folders are elsewhere and stay.
; Both take /S to run silently.

; Debian's Wine, like 64-bit Windows without its 32-bit part, starts only
; 64-bit programs.
Target amd64-unicode

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

!define PRODUCT "Vexlar"
!define PUBLISHER "The Vexlar developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vexlar"
!define PROGID "Vexlar.ckan"
!define MIME_TYPE "application/x-ckan+json"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Vexlar"
; Installing again, or a newer version, goes where the last one went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
; The two programs differ in a few bytes: in one solid block with a window
; larger than both, the second costs next to nothing.
SetCompressor /SOLID lzma
SetCompressorDictSize 32
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Vexlar setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026 ${PUBLISHER}. MIT licence."

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\vexlar.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Vexlar"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var pathList
; The longest PATH this program can read and write whole: the new entry,
; its separator and the string's end must fit in its strings.
!define /math PATH_LIMIT ${NSIS_MAX_STRLEN} - 2

; The user's PATH value (HKCU\Environment), which may be absent, into
; $pathList; the error flag set when it is there but longer than this
; program's strings hold, so that it is left alone rather than cut short.
!macro ReadUserPath un
Function ${un}ReadUserPath
  Push $0
  Push $1
  ClearErrors
  ReadRegStr $pathList HKCU "Environment" "Path"
  ${If} ${Errors}
    StrCpy $pathList ""
    StrCpy $0 0
    ${Do}
      EnumRegValue $1 HKCU "Environment" $0
      ${If} $1 == ""
        ClearErrors
        ${Break}
      ${EndIf}
      ${If} $1 == "Path"
        SetErrors
        ${Break}
      ${EndIf}
      IntOp $0 $0 + 1
    ${Loop}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; $pathList without the entries that name $INSTDIR (compared as Windows
; does, without regard to case, with a closing backslash or not); $0 is 1
; when one was taken out. The other entries stay as they were, in order.
Function ${un}PathWithoutInstDir
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $0 0
  StrCpy $1 ""
  StrCpy $2 ""
  StrCpy $4 0
  StrCpy $5 0
  ${Do}
    StrCpy $3 $pathList 1 $4
    ${If} $3 == ";"
    ${OrIf} $3 == ""
      ${If} $2 == "$INSTDIR"
      ${OrIf} $2 == "$INSTDIR\"
        StrCpy $0 1
      ${ElseIf} $5 == 0
        StrCpy $1 $2
        StrCpy $5 1
      ${Else}
        StrCpy $1 "$1;$2"
      ${EndIf}
      StrCpy $2 ""
      ${IfThen} $3 == "" ${|} ${Break} ${|}
    ${Else}
      StrCpy $2 "$2$3"
    ${EndIf}
    IntOp $4 $4 + 1
  ${Loop}
  StrCpy $pathList $1
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd
!macroend
!insertmacro ReadUserPath ""
!insertmacro ReadUserPath "un."

; Programs started from now on see the changed PATH.
!macro EnvironmentChanged
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
!macroend

; Explorer shows the new icon and program for .ckan files.
!macro AssociationsChanged
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
!macroend

; Windows holds a running program's file: one still running from $INSTDIR
; (the window, a command) can be neither replaced nor deleted. Rather than
; leave a folder half replaced, the player is asked to close it; a silent
; run ends with an error instead, having changed nothing.
!macro CloseRunning un file
  ${If} ${FileExists} "$INSTDIR\${file}"
    ${Do}
      ClearErrors
      FileOpen $0 "$INSTDIR\${file}" a
      ${IfNot} ${Errors}
        FileClose $0
        ${Break}
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "Vexlar is running from $INSTDIR. Close its window and any vexlar command, then choose Retry." \
        /SD IDCANCEL IDRETRY +2
      Abort "Vexlar is running from $INSTDIR: close it and run the ${un}installer again."
    ${Loop}
  ${EndIf}
!macroend

Section "Vexlar" SecProgram
  SectionIn RO
  !insertmacro CloseRunning "" vexlar.exe
  !insertmacro CloseRunning "" vexlar.com
  SetOutPath "$INSTDIR"
  File "${STAGE}/vexlar.exe"
  File "${STAGE}/vexlar.com"
  File "${STAGE}/README.txt"
  ; The licence texts are this version's alone, none left of an older one.
  Delete "$INSTDIR\licenses\*.txt"
  SetOutPath "$INSTDIR\licenses"
  File "${STAGE}/licenses/*.txt"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Vexlar.lnk" "$INSTDIR\vexlar.exe" "" "$INSTDIR\vexlar.exe" 0 SW_SHOWNORMAL "" \
    "Install, update and remove Kerbal Space Program mods"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vexlar.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "https://vexlar.org/"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; .ckan files open in the window's program.
  WriteRegStr HKCU "Software\Classes\.ckan" "" "${PROGID}"
  WriteRegStr HKCU "Software\Classes\.ckan" "Content Type" "${MIME_TYPE}"
  WriteRegStr HKCU "Software\Classes\.ckan\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKCU "Software\Classes\${PROGID}" "" "CKAN metadata file"
  WriteRegStr HKCU "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\vexlar.exe,0"
  WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\vexlar.exe" "%1"'
  !insertmacro AssociationsChanged

  ; The program folder on the user's PATH, once, at its end: a typed
  ; `vexlar` then starts vexlar.com.
  Call ReadUserPath
  ${If} ${Errors}
    DetailPrint "Your PATH is too long to change here: add $INSTDIR to it yourself."
  ${Else}
    Call PathWithoutInstDir
    StrLen $1 $pathList
    StrLen $2 "$INSTDIR"
    IntOp $1 $1 + $2
    ${If} $1 >= ${PATH_LIMIT}
      DetailPrint "Your PATH is too long to change here: add $INSTDIR to it yourself."
    ${Else}
      StrCpy $1 $pathList 1 -1
      ${If} $pathList == ""
        StrCpy $pathList "$INSTDIR"
      ${ElseIf} $1 == ";"
        StrCpy $pathList "$pathList$INSTDIR"
      ${Else}
        StrCpy $pathList "$pathList;$INSTDIR"
      ${EndIf}
      WriteRegExpandStr HKCU "Environment" "Path" $pathList
      !insertmacro EnvironmentChanged
    ${EndIf}
  ${EndIf}
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  CreateShortcut "$DESKTOP\Vexlar.lnk" "$INSTDIR\vexlar.exe" "" "$INSTDIR\vexlar.exe" 0 SW_SHOWNORMAL "" \
    "Install, update and remove Kerbal Space Program mods"
SectionEnd

Function .onInit
  ; /DESKTOP ticks the desktop shortcut, for a silent setup.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DESKTOP" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktop} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  !insertmacro CloseRunning "un" vexlar.exe
  !insertmacro CloseRunning "un" vexlar.com
  Delete "$INSTDIR\vexlar.exe"
  Delete "$INSTDIR\vexlar.com"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\licenses\*.txt"
  RMDir "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  ; Only an empty folder goes: whatever else the player put there stays.
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\Vexlar.lnk"
  Delete "$DESKTOP\Vexlar.lnk"

  ; The association, where it is still Vexlar's.
  ReadRegStr $0 HKCU "Software\Classes\.ckan" ""
  ${If} $0 == "${PROGID}"
    DeleteRegValue HKCU "Software\Classes\.ckan" ""
    ReadRegStr $0 HKCU "Software\Classes\.ckan" "Content Type"
    ${If} $0 == "${MIME_TYPE}"
      DeleteRegValue HKCU "Software\Classes\.ckan" "Content Type"
    ${EndIf}
  ${EndIf}
  DeleteRegValue HKCU "Software\Classes\.ckan\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifempty HKCU "Software\Classes\.ckan\OpenWithProgids"
  DeleteRegKey /ifempty HKCU "Software\Classes\.ckan"
  DeleteRegKey HKCU "Software\Classes\${PROGID}"
  !insertmacro AssociationsChanged

  Call un.ReadUserPath
  ${IfNot} ${Errors}
    Call un.PathWithoutInstDir
    ${If} $0 == 1
      ${If} $pathList == ""
        DeleteRegValue HKCU "Environment" "Path"
      ${Else}
        WriteRegExpandStr HKCU "Environment" "Path" $pathList
      ${EndIf}
      !insertmacro EnvironmentChanged
    ${EndIf}
  ${EndIf}

  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
