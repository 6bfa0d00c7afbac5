; The Korvane alarm programs for Windows: puts the program folder (FOLDER,
; as the zip holds it) where the operators can save Set.ini, C:\Korvane unless
; the one who installs picks another, with Start menu entries, an entry in
; "Apps and features" and an uninstaller. Needs no administrator: a save needs
; a folder its operators may write, which Program Files is not.
;   makensis -INPUTCHARSET UTF8 -DFOLDER=... -DOUT=... -DVERSION=1.x.y -DICON=...
Unicode true
; 64-bit, as the programs are.
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "LogicLib.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KorvaneAlarm"
; The Application log's sources: one per program, each its own message file.
!define EVENT_SOURCES "SYSTEM\CurrentControlSet\Services\EventLog\Application"
; Local users (BUILTIN\Users), by SID: the group's name depends on the language.
!define USERS "*S-1-5-32-545"

LoadLanguageFile "${NSISDIR}\Contrib\Language files\SimpChinese.nlf"

Name "Korvane 报警器 ${VERSION}"
OutFile "${OUT}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "C:\Korvane"
; An upgrade goes where the first installation went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "Korvane Alarm"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "Korvane"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "Korvane 报警器安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "Korvane"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A program that runs holds its file: Windows refuses to write it, and an
; upgrade would leave the old program beside the new ones. Asks to close it
; (a silent installation gives up at once) and ends without touching a file.
!macro RequireClosed PROGRAM
    ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
        ${Do}
            ClearErrors
            FileOpen $0 "$INSTDIR\${PROGRAM}" a
            ${IfNot} ${Errors}
                FileClose $0
                ${Break}
            ${EndIf}
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
                "无法写入 $INSTDIR\${PROGRAM}：它正在运行（也许是另一位操作员在运行它）。$\r$\n请关闭它，然后按“重试”；按“取消”则不安装，文件夹保持原样。" \
                /SD IDCANCEL IDRETRY +2
            Goto not_installed
        ${Loop}
    ${EndIf}
!macroend

; Each file is checked: a file that could not be written ends the
; installation with its name, never a success over old files.
!macro Put SOURCE
    ClearErrors
    File "${FOLDER}\${SOURCE}"
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONSTOP "无法写入 $INSTDIR\${SOURCE}，安装没有完成。请关闭所有 Korvane 程序后重新安装。" /SD IDOK
        DetailPrint "无法写入 $INSTDIR\${SOURCE}"
        SetErrorLevel 3
        Abort "无法写入 $INSTDIR\${SOURCE}"
    ${EndIf}
!macroend

!macro RegisterEventSource PROGRAM
    ClearErrors
    WriteRegExpandStr HKLM "${EVENT_SOURCES}\${PROGRAM}" "EventMessageFile" "$INSTDIR\${PROGRAM}.exe"
    WriteRegDWORD HKLM "${EVENT_SOURCES}\${PROGRAM}" "TypesSupported" 7
    ${If} ${Errors}
        DetailPrint "事件来源 ${PROGRAM} 未注册（需要管理员权限，见使用说明第 5 节）"
    ${EndIf}
!macroend

Section "Programs"
    !insertmacro RequireClosed "brimvale.exe"
    !insertmacro RequireClosed "quorrath.exe"
    !insertmacro RequireClosed "tessaly.exe"
    Goto install
not_installed:
    DetailPrint "没有安装：Korvane 程序正在运行"
    SetErrorLevel 2
    Abort "没有安装：Korvane 程序正在运行"
install:
    SetOutPath "$INSTDIR"
    SetOverwrite try
    !insertmacro Put "brimvale.exe"
    !insertmacro Put "quorrath.exe"
    !insertmacro Put "tessaly.exe"
    !insertmacro Put "GUIDE.windows.zh_CN.txt"
    !insertmacro Put "GUIDE.windows.en.txt"
    ; The guides of earlier versions, which described Linux.
    Delete "$INSTDIR\GUIDE.zh_CN.txt"
    Delete "$INSTDIR\GUIDE.en.txt"
    ; The settings of an earlier installation stay. System.tmp is made with
    ; them, so that the operators' right to change it is in place before the
    ; first save.
    SetOverwrite off
    File "${FOLDER}\Set.ini"
    File "/oname=System.tmp" "${FOLDER}\Set.ini"
    SetOverwrite on
    ; The saves' lock, made here for the same reason: a lock that the first
    ; saver made would be that operator's, and no other could open it to save.
    ${IfNot} ${FileExists} "$INSTDIR\Set.ini.lock"
        FileOpen $0 "$INSTDIR\Set.ini.lock" w
        FileClose $0
    ${EndIf}
    ClearErrors
    WriteUninstaller "$INSTDIR\uninstall.exe"
    ${If} ${Errors}
        SetErrorLevel 3
        Abort "无法写入 $INSTDIR\uninstall.exe"
    ${EndIf}

    ; The folder's rights: every local user may read and run the programs and
    ; add a file (a save's new copy), may change Set.ini, System.tmp and the
    ; saves' lock Set.ini.lock, and
    ; may neither replace, rename nor delete a program nor anything another
    ; user made. Nothing is inherited from the drive, whose users may change
    ; what they find in a new folder. Who installs, the administrators and the
    ; system keep full control.
    ReadEnvStr $3 USERDOMAIN
    ReadEnvStr $4 USERNAME
    nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" /inheritance:r /grant:r "*S-1-5-18:(OI)(CI)F" "*S-1-5-32-544:(OI)(CI)F" "*S-1-3-0:(OI)(CI)(IO)F" "$3\$4:(OI)(CI)F" "${USERS}:(RX,WD)" "${USERS}:(OI)(CI)(IO)(RX)"'
    Pop $0
    nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR\Set.ini" /grant "${USERS}:M"'
    Pop $1
    nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR\System.tmp" /grant "${USERS}:M"'
    Pop $2
    nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR\Set.ini.lock" /grant "${USERS}:M"'
    Pop $5
    ${If} $0 != 0
    ${OrIf} $1 != 0
    ${OrIf} $2 != 0
    ${OrIf} $5 != 0
        DetailPrint "文件夹权限未能设置（$0 $1 $2 $5）：请按使用说明第 3 节用 icacls 设置"
    ${EndIf}

    ; Event Viewer shows each program's line when the program is registered
    ; as its event source; only an administrator may register it.
    !insertmacro RegisterEventSource "brimvale"
    !insertmacro RegisterEventSource "quorrath"
    !insertmacro RegisterEventSource "tessaly"

    CreateDirectory "$SMPROGRAMS\Korvane"
    CreateShortcut "$SMPROGRAMS\Korvane\Tessaly 报警设置.lnk" "$INSTDIR\tessaly.exe" "" "$INSTDIR\tessaly.exe" 0 \
        SW_SHOWNORMAL "" "Tessaly 报警器设置工具"
    CreateShortcut "$SMPROGRAMS\Korvane\启动报警.lnk" "$INSTDIR\brimvale.exe" "" "$INSTDIR\brimvale.exe" 0 \
        SW_SHOWNORMAL "" "Brimvale 启动报警"
    CreateShortcut "$SMPROGRAMS\Korvane\停止报警.lnk" "$INSTDIR\quorrath.exe" "" "$INSTDIR\quorrath.exe" 0 \
        SW_SHOWNORMAL "" "Quorrath 停止报警"
    CreateShortcut "$SMPROGRAMS\Korvane\使用说明.lnk" "$INSTDIR\GUIDE.windows.zh_CN.txt"
    ; The name of earlier versions' entry.
    Delete "$SMPROGRAMS\Korvane\Tessaly.lnk"

    ; "Apps and features" of the user who installed.
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Korvane 报警器"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Korvane"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tessaly.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    ; A running program would stay behind its deleted neighbours.
    !insertmacro RequireClosed "brimvale.exe"
    !insertmacro RequireClosed "quorrath.exe"
    !insertmacro RequireClosed "tessaly.exe"
    Goto uninstall
not_installed:
    SetErrorLevel 2
    Abort "没有卸载：Korvane 程序正在运行"
uninstall:
    Delete "$INSTDIR\brimvale.exe"
    Delete "$INSTDIR\quorrath.exe"
    Delete "$INSTDIR\tessaly.exe"
    Delete "$INSTDIR\GUIDE.windows.zh_CN.txt"
    Delete "$INSTDIR\GUIDE.windows.en.txt"
    Delete "$INSTDIR\uninstall.exe"
    ; Set.ini and System.tmp are the site's settings: they stay, and with them
    ; the saves' lock.
    Delete "$SMPROGRAMS\Korvane\Tessaly 报警设置.lnk"
    Delete "$SMPROGRAMS\Korvane\启动报警.lnk"
    Delete "$SMPROGRAMS\Korvane\停止报警.lnk"
    Delete "$SMPROGRAMS\Korvane\使用说明.lnk"
    RMDir "$SMPROGRAMS\Korvane"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${EVENT_SOURCES}\brimvale"
    DeleteRegKey HKLM "${EVENT_SOURCES}\quorrath"
    DeleteRegKey HKLM "${EVENT_SOURCES}\tessaly"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
