; The Windows installer: the program in Program Files, the Start-menu entry, .dat copies
; opened by the data window, and an uninstaller that removes only what was installed
; (the user's configurations, data and logs are in %APPDATA%\OrvekData and stay).
;
;   makensis -DVERSION=0.1.0.0 -DSTAGE=DIR -DFILES=files.nsh -DUNFILES=unfiles.nsh \
;            -DOUTFILE=OrvekData-0.1.0.0-setup.exe orvekdata.nsi
; A 64-bit installer for the 64-bit program (and for a Wine without its 32-bit half).
Target amd64-unicode
SetCompressor /SOLID lzma

!define PRODUCT "ОРВЕК ДАТА"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvekData"
!define PROGID "OrvekData.DatCopy"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\OrvekData"
InstallDirRegKey HKLM "Software\OrvekData" "InstallDir"
RequestExecutionLevel admin
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "OrvekData"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT}"
VIAddVersionKey "LegalCopyright" "OrvekData"

!include "MUI2.nsh"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Section "OrvekData"
  SetRegView 64
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\orvekdataw.exe" "" "$INSTDIR\orvekdataw.exe" 0

  ; The copies' own type; .dat points to it only when no other program owns the
  ; extension, and is offered in "Open with" in any case.
  WriteRegStr HKLM "Software\Classes\${PROGID}" "" "Копия архива ОРВЕК ДАТА"
  WriteRegStr HKLM "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\orvekdataw.exe,0"
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\orvekdataw.exe" view "%1"'
  WriteRegStr HKLM "Software\Classes\.dat\OpenWithProgids" "${PROGID}" ""
  ReadRegStr $0 HKLM "Software\Classes\.dat" ""
  StrCmp $0 "" 0 +2
    WriteRegStr HKLM "Software\Classes\.dat" "" "${PROGID}"

  WriteRegStr HKLM "Software\OrvekData" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "OrvekData"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\orvekdataw.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; File by file: whatever else the folder holds is the user's and stays with it.
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  ReadRegStr $0 HKLM "Software\Classes\.dat" ""
  StrCmp $0 "${PROGID}" 0 +2
    DeleteRegValue HKLM "Software\Classes\.dat" ""
  DeleteRegValue HKLM "Software\Classes\.dat\OpenWithProgids" "${PROGID}"
  DeleteRegKey HKLM "Software\Classes\${PROGID}"
  DeleteRegKey HKLM "Software\OrvekData"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
