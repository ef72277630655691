; The Windows installer: per user (no administrator), the program and its archiver, and, each a
; component the user may leave out: Explorer's verbs, the archive types offered in "Open with"
; (without taking over a type the user chose), a Start-menu shortcut. The uninstaller takes away
; everything it added and the browser profiles the window made, and ends with 2 when it refuses.
;   makensis -DSRC=<folder of the programs> -DOUT=<setup.exe> -DICON=<.ico> -DSIDE=<164x314 .bmp>
;            -DVERSION=x.y.z tandro-zip.nsi
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define NAME "Tandro解压缩"
!define EXE "tandro-zip.exe"
!define PROGID "TandroZip.Archive"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TandroZip"
!define CLASSES "Software\Classes"

Name "${NAME}"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText "${NAME} ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${SIDE}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_COMPONENTSPAGE_SMALLDESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; Installing over or removing a running program would leave it half there. Every running window
; holds a named mutex (whichever folder it runs from); and a program file that can't be opened for
; writing is in use (the web shell started on its own, or 7z.exe of a task still finishing).
!define RUNNING_MUTEX "Local\TandroZip.Running"
!macro RefuseIfInUse file
  IfFileExists "${file}" 0 +5
    ClearErrors
    FileOpen $0 "${file}" a
    IfErrors running
    FileClose $0
!macroend
!macro RefuseWhileRunning un
  Function ${un}RefuseWhileRunning
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r1'
    StrCmp $1 0 0 running
    !insertmacro RefuseIfInUse "$INSTDIR\${EXE}"
    !insertmacro RefuseIfInUse "$INSTDIR\tandro-zip-web.exe"
    !insertmacro RefuseIfInUse "$INSTDIR\engine\7z.exe"
    Return
    running:
      StrCmp $1 0 +2
        System::Call 'kernel32::CloseHandle(p r1)'
      MessageBox MB_ICONSTOP "${NAME} 正在运行，请先关闭它再继续。" /SD IDOK
      SetErrorLevel 2
      Quit
  FunctionEnd
!macroend
!insertmacro RefuseWhileRunning ""
!insertmacro RefuseWhileRunning "un."

; The "Open with" entry of one archive type, under a class of its own ("TandroZip.7z") that
; shows the type's icon (tandro-zip.exe's icon resource `icon`). A type that no program has
; taken gets that class as its default; a type the user or the system gave to a program keeps it.
!macro AddType ext icon
  !define /redef TYPE "TandroZip${ext}"
  WriteRegStr HKCU "${CLASSES}\${TYPE}" "" "${ext} 压缩包"
  WriteRegStr HKCU "${CLASSES}\${TYPE}\DefaultIcon" "" "$INSTDIR\${EXE},-${icon}"
  WriteRegStr HKCU "${CLASSES}\${TYPE}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'
  WriteRegStr HKCU "${CLASSES}\${ext}\OpenWithProgids" "${TYPE}" ""
  WriteRegStr HKCU "${CLASSES}\Applications\${EXE}\SupportedTypes" "${ext}" ""
  ReadRegStr $0 HKCU "${CLASSES}\${ext}" ""
  ReadRegStr $1 HKLM "Software\Classes\${ext}" ""
  ${If} $0 == ""
  ${AndIf} $1 == ""
    WriteRegStr HKCU "${CLASSES}\${ext}" "" "${TYPE}"
  ${EndIf}
!macroend

; Explorer's verbs on one archive type, each with the program's icon. A verb's label can't hold
; the file's own name (only a shell extension could), so the folder is named as what it is.
!macro AddVerbs ext icon
  !define /redef VERBS "${CLASSES}\SystemFileAssociations\${ext}\shell"
  WriteRegStr HKCU "${VERBS}\TandroZip.Open" "" "用 ${NAME} 打开"
  WriteRegStr HKCU "${VERBS}\TandroZip.Open" "Icon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${VERBS}\TandroZip.Open\command" "" '"$INSTDIR\${EXE}" "%1"'
  WriteRegStr HKCU "${VERBS}\TandroZip.ExtractHere" "" "解压到此处"
  WriteRegStr HKCU "${VERBS}\TandroZip.ExtractHere" "Icon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${VERBS}\TandroZip.ExtractHere\command" "" '"$INSTDIR\${EXE}" --extract-here "%1"'
  WriteRegStr HKCU "${VERBS}\TandroZip.ExtractToFolder" "" "解压到同名文件夹"
  WriteRegStr HKCU "${VERBS}\TandroZip.ExtractToFolder" "Icon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${VERBS}\TandroZip.ExtractToFolder\command" "" '"$INSTDIR\${EXE}" --extract-to-folder "%1"'
!macroend

!macro RemoveType ext icon
  !define /redef TYPE "TandroZip${ext}"
  DeleteRegKey HKCU "${CLASSES}\${TYPE}"
  DeleteRegValue HKCU "${CLASSES}\${ext}\OpenWithProgids" "${TYPE}"
  ; The default it gave a type nobody had taken goes with it.
  ReadRegStr $0 HKCU "${CLASSES}\${ext}" ""
  StrCmp $0 "${TYPE}" 0 +2
    DeleteRegValue HKCU "${CLASSES}\${ext}" ""
  DeleteRegKey /ifempty HKCU "${CLASSES}\${ext}\OpenWithProgids"
  DeleteRegKey /ifempty HKCU "${CLASSES}\${ext}"
  !define /redef VERBS "${CLASSES}\SystemFileAssociations\${ext}\shell"
  DeleteRegKey HKCU "${VERBS}\TandroZip.Open"
  DeleteRegKey HKCU "${VERBS}\TandroZip.ExtractHere"
  DeleteRegKey HKCU "${VERBS}\TandroZip.ExtractToFolder"
  DeleteRegKey /ifempty HKCU "${VERBS}"
  DeleteRegKey /ifempty HKCU "${CLASSES}\SystemFileAssociations\${ext}"
!macroend

!macro EveryType ForEachExt
  !insertmacro ${ForEachExt} .7z 2
  !insertmacro ${ForEachExt} .zip 3
  !insertmacro ${ForEachExt} .rar 4
  !insertmacro ${ForEachExt} .tar 5
  !insertmacro ${ForEachExt} .gz 7
  !insertmacro ${ForEachExt} .tgz 5
  !insertmacro ${ForEachExt} .bz2 7
  !insertmacro ${ForEachExt} .tbz2 5
  !insertmacro ${ForEachExt} .xz 7
  !insertmacro ${ForEachExt} .txz 5
  !insertmacro ${ForEachExt} .zst 7
  !insertmacro ${ForEachExt} .tzst 5
  !insertmacro ${ForEachExt} .lzma 7
  !insertmacro ${ForEachExt} .iso 6
  !insertmacro ${ForEachExt} .cab 7
  !insertmacro ${ForEachExt} .wim 6
  !insertmacro ${ForEachExt} .arj 7
  !insertmacro ${ForEachExt} .lzh 7
  !insertmacro ${ForEachExt} .cpio 7
  !insertmacro ${ForEachExt} .001 7
!macroend

Section "${NAME} 程序" SecProgram
  SectionIn RO
  SetShellVarContext current
  Call RefuseWhileRunning
  SetOutPath "$INSTDIR"
  File "${SRC}\tandro-zip.exe"
  File "${SRC}\tandro-zip-web.exe"
  File "${ICON}"
  SetOutPath "$INSTDIR\engine"
  File "${SRC}\engine\7z.exe"
  File "${SRC}\engine\7z.dll"
  File "${SRC}\engine\License.txt"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${CLASSES}\${PROGID}" "" "${NAME} 归档"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\DefaultIcon" "" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'
  WriteRegStr HKCU "${CLASSES}\Applications\${EXE}" "FriendlyAppName" "${NAME}"
  WriteRegStr HKCU "${CLASSES}\Applications\${EXE}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "Tandro"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  ; Run in place (_?=), so that what started it gets its exit code (2: it refused); it then has
  ; its own file taken away once it has ended.
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" _?=$INSTDIR'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
SectionEnd

Section "资源管理器右键菜单" SecVerbs
  SetShellVarContext current
  !insertmacro EveryType AddVerbs
  ; Any file or folder can be compressed.
  WriteRegStr HKCU "${CLASSES}\*\shell\TandroZip.Add" "" "添加到压缩包…"
  WriteRegStr HKCU "${CLASSES}\*\shell\TandroZip.Add" "Icon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${CLASSES}\*\shell\TandroZip.Add\command" "" '"$INSTDIR\${EXE}" --compress "%1"'
  WriteRegStr HKCU "${CLASSES}\Directory\shell\TandroZip.Add" "" "添加到压缩包…"
  WriteRegStr HKCU "${CLASSES}\Directory\shell\TandroZip.Add" "Icon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${CLASSES}\Directory\shell\TandroZip.Add\command" "" '"$INSTDIR\${EXE}" --compress "%1"'
SectionEnd

Section "“打开方式”中的压缩包类型" SecTypes
  SetShellVarContext current
  !insertmacro EveryType AddType
SectionEnd

Section "开始菜单快捷方式" SecStartMenu
  SetShellVarContext current
  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
SectionEnd

Section "-Refresh"
  ; Explorer reads the types again.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "程序本身与 7-Zip 解压引擎（必需）。"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecVerbs} "右键菜单中的“解压到此处”“解压到同名文件夹”“添加到压缩包…”。"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecTypes} "在压缩包的“打开方式”中列出 ${NAME}，不改变已选的默认程序。"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecStartMenu} "在开始菜单中放一个快捷方式。"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
  SetShellVarContext current
  Call un.RefuseWhileRunning
  !insertmacro EveryType RemoveType
  DeleteRegKey HKCU "${CLASSES}\*\shell\TandroZip.Add"
  DeleteRegKey HKCU "${CLASSES}\Directory\shell\TandroZip.Add"
  DeleteRegKey HKCU "${CLASSES}\Applications\${EXE}"
  DeleteRegKey HKCU "${CLASSES}\${PROGID}"
  ; The parents it may have made itself go too when nothing else is in them.
  DeleteRegKey /ifempty HKCU "${CLASSES}\*\shell"
  DeleteRegKey /ifempty HKCU "${CLASSES}\*"
  DeleteRegKey /ifempty HKCU "${CLASSES}\Directory\shell"
  DeleteRegKey /ifempty HKCU "${CLASSES}\Directory"
  DeleteRegKey /ifempty HKCU "${CLASSES}\Applications"
  DeleteRegKey /ifempty HKCU "${CLASSES}\SystemFileAssociations"
  DeleteRegKey HKCU "${UNINST_KEY}"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  Delete "$INSTDIR\engine\7z.exe"
  Delete "$INSTDIR\engine\7z.dll"
  Delete "$INSTDIR\engine\License.txt"
  RMDir "$INSTDIR\engine"
  Delete "$INSTDIR\tandro-zip.exe"
  Delete "$INSTDIR\tandro-zip-web.exe"
  Delete "$INSTDIR\tandro-zip.ico"
  ; The window's browser profiles (and their folder, when nothing else is in it).
  RMDir /r "$LOCALAPPDATA\${NAME}\browser"
  RMDir "$LOCALAPPDATA\${NAME}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; Run in place, the uninstaller's own file is still open: a command that waits for it to end
  ; takes it and the folder away.
  IfFileExists "$INSTDIR\uninstall.exe" 0 +2
    Exec '"$SYSDIR\cmd.exe" /c ping -n 3 127.0.0.1 >nul & del /f /q "$INSTDIR\uninstall.exe" & rmdir "$INSTDIR"'
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
