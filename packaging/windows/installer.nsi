; The Korvane alarm programs for Windows: puts the program folder (FOLDER,
; as the zip holds it) where the operators can write, C:\Korvane unless the
; one who installs picks another, with a Start menu entry for Tessaly and an
; uninstaller. Needs no administrator: a save needs a folder its operators
; may write, which Program Files is not.
; 64-bit, as the programs are.
Target amd64-unicode
Name "Korvane Alarm ${VERSION}"
OutFile "${OUT}"
InstallDir "C:\Korvane"
RequestExecutionLevel user
SetCompressor /SOLID lzma

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Programs"
    SetOutPath "$INSTDIR"
    File "${FOLDER}\brimvale.exe"
    File "${FOLDER}\quorrath.exe"
    File "${FOLDER}\tessaly.exe"
    File "${FOLDER}\GUIDE.zh_CN.txt"
    File "${FOLDER}\GUIDE.en.txt"
    ; The settings of an earlier installation stay.
    SetOverwrite off
    File "${FOLDER}\Set.ini"
    SetOverwrite on
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateDirectory "$SMPROGRAMS\Korvane"
    CreateShortcut "$SMPROGRAMS\Korvane\Tessaly.lnk" "$INSTDIR\tessaly.exe"
SectionEnd

Section "Uninstall"
    Delete "$INSTDIR\brimvale.exe"
    Delete "$INSTDIR\quorrath.exe"
    Delete "$INSTDIR\tessaly.exe"
    Delete "$INSTDIR\GUIDE.zh_CN.txt"
    Delete "$INSTDIR\GUIDE.en.txt"
    Delete "$INSTDIR\uninstall.exe"
    ; Set.ini and System.tmp are the site's settings: they stay.
    Delete "$SMPROGRAMS\Korvane\Tessaly.lnk"
    RMDir "$SMPROGRAMS\Korvane"
    RMDir "$INSTDIR"
SectionEnd
