; The Windows installer: the suite's programs, the cipher library and the
; default settings under C:\Talvo. Built by scripts/windows-installer:
;   makensis -DVERSION=1.4 -DBIN=<folder of the .exe files> -DOUTFILE=<setup.exe> talvo.nsi
; Settings that exist are never replaced: paths.nin, smoptns.nin and the key
; suffix setting studykey.nin belong to the clinic once written. The key suffix
; is never invented: it is written only when given, as /KEYSUFFIX=xxxx (the
; same four characters as every reader of the clinic's archives uses).
; The uninstaller removes the programs and the menu entries only: client data,
; exports, settings and the error log stay.
Unicode true
; A 64-bit installer: the programs are 64-bit, and so is a Wine without its 32-bit part.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "Talvo ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "C:\Talvo"
BrandingText "Talvo ${VERSION}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Talvo"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var KeySuffix

; Writes a settings file only when none exists.
!macro DefaultSettings FILE TEXT
  ${IfNot} ${FileExists} "${FILE}"
    FileOpen $0 "${FILE}" w
    FileWrite $0 "${TEXT}"
    FileClose $0
  ${EndIf}
!macroend

Section "Talvo"
  SetOutPath "$INSTDIR\BIN"
  File "${BIN}\talvo-export.exe"
  File /nonfatal "${BIN}\talvo-clients.exe"
  File /nonfatal "${BIN}\talvo-unseal.exe"
  File /nonfatal "${BIN}\talvo-raw.exe"
  File /nonfatal "${BIN}\talvo-sum.exe"
  File "${BIN}\BFdll.dll"

  CreateDirectory "$INSTDIR\Preferences\Settings"
  CreateDirectory "$INSTDIR\BIN\Settings"
  CreateDirectory "$INSTDIR\Clients"
  CreateDirectory "$INSTDIR\Export"
  !insertmacro DefaultSettings "$INSTDIR\Preferences\Settings\paths.nin" \
    "# Folders of the suite$\r$\nClient_info = $INSTDIR\Clients$\r$\nExportDir = $INSTDIR\Export$\r$\n"
  !insertmacro DefaultSettings "$INSTDIR\BIN\Settings\smoptns.nin" \
    "# Study options$\r$\nStudyName = None$\r$\n"
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/KEYSUFFIX=" $KeySuffix
  ${IfNot} ${Errors}
  ${AndIf} $KeySuffix != ""
    !insertmacro DefaultSettings "$INSTDIR\BIN\Settings\studykey.nin" \
      "# Key suffix shared with the readers of the export archives$\r$\nKeySuffix = $KeySuffix$\r$\n"
  ${EndIf}

  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\Talvo"
  CreateShortCut "$SMPROGRAMS\Talvo\Talvo Export.lnk" "$INSTDIR\BIN\talvo-export.exe"
  ${If} ${FileExists} "$INSTDIR\BIN\talvo-clients.exe"
    CreateShortCut "$SMPROGRAMS\Talvo\Talvo Clients.lnk" "$INSTDIR\BIN\talvo-clients.exe"
  ${EndIf}
  CreateShortCut "$SMPROGRAMS\Talvo\Uninstall Talvo.lnk" "$INSTDIR\Uninstall.exe"

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Talvo"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\BIN\talvo-export.exe"
  Delete "$INSTDIR\BIN\talvo-clients.exe"
  Delete "$INSTDIR\BIN\talvo-unseal.exe"
  Delete "$INSTDIR\BIN\talvo-raw.exe"
  Delete "$INSTDIR\BIN\talvo-sum.exe"
  Delete "$INSTDIR\BIN\BFdll.dll"
  Delete "$INSTDIR\Uninstall.exe"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Talvo\Talvo Export.lnk"
  Delete "$SMPROGRAMS\Talvo\Talvo Clients.lnk"
  Delete "$SMPROGRAMS\Talvo\Uninstall Talvo.lnk"
  RMDir "$SMPROGRAMS\Talvo"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
