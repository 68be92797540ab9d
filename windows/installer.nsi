; The Windows installer: both modules of one build, registered, with an uninstaller.
;
;   makensis -DVERSION=1.2.3.4 -DMODULE_X64=PATH -DMODULE_X86=PATH -DOUTFILE=PATH windows/installer.nsi
;   (windows/build_installer.sh does this from the two Windows builds)
;
; The installer is a 64-bit program. It puts the x64 module into the 64-bit Program Files and the
; x86 module into Program Files (x86), registers each with the regsvr32 of its own width (the
; 32-bit one only where the system has it), and adds the Add/Remove Programs entry. /S installs
; silently; the uninstaller (also /S) unregisters both modules and removes every file, folder and
; key the installer made.
Unicode true
Target amd64-unicode
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define PRODUCT "Norvane MKV Splitter"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\NorvaneMkvSplitter"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "Norvane"
VIAddVersionKey "LegalCopyright" "Norvane"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var Dir32

; Program Files (x86): a 64-bit installer's $PROGRAMFILES32 is the 64-bit folder, so the folder is
; taken from the system's own setting.
!macro FindDir32
  ReadEnvStr $Dir32 "ProgramFiles(x86)"
  StrCmp $Dir32 "" 0 +2
    ReadRegStr $Dir32 HKLM "Software\Microsoft\Windows\CurrentVersion" "ProgramFilesDir (x86)"
  StrCmp $Dir32 "" 0 +2
    StrCpy $Dir32 "$PROGRAMFILES32"
  StrCpy $Dir32 "$Dir32\${PRODUCT}"
!macroend

Section "Install"
  SetRegView 64
  SetOutPath "$INSTDIR"
  File "/oname=norvane_mkv.ax" "${MODULE_X64}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ExecWait '"$WINDIR\System32\regsvr32.exe" /s "$INSTDIR\norvane_mkv.ax"' $0
  DetailPrint "regsvr32 (x64): $0"
  StrCmp $0 "0" +2
    SetErrors

  !insertmacro FindDir32
  SetOutPath "$Dir32"
  File "/oname=norvane_mkv.ax" "${MODULE_X86}"
  IfFileExists "$WINDIR\SysWOW64\regsvr32.exe" 0 no_regsvr32_x86
    ExecWait '"$WINDIR\SysWOW64\regsvr32.exe" /s "$Dir32\norvane_mkv.ax"' $1
    DetailPrint "regsvr32 (x86): $1"
  no_regsvr32_x86:

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Norvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  IfErrors 0 +2
    Abort "The x64 module did not register."
SectionEnd

Section "Uninstall"
  SetRegView 64
  !insertmacro FindDir32
  IfFileExists "$INSTDIR\norvane_mkv.ax" 0 +2
    ExecWait '"$WINDIR\System32\regsvr32.exe" /s /u "$INSTDIR\norvane_mkv.ax"'
  IfFileExists "$WINDIR\SysWOW64\regsvr32.exe" 0 +3
    IfFileExists "$Dir32\norvane_mkv.ax" 0 +2
      ExecWait '"$WINDIR\SysWOW64\regsvr32.exe" /s /u "$Dir32\norvane_mkv.ax"'
  Delete "$INSTDIR\norvane_mkv.ax"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$Dir32\norvane_mkv.ax"
  RMDir "$Dir32"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
