; The Windows installers, two editions from this one script. Built by
; scripts/windows-installer:
;   makensis -DVERSION=1.4 -DEDITION=clinic|study -DBIN=<folder of the .exe files> -DOUTFILE=<setup.exe> talvo.nsi
; clinic: the export tool, the client tool, talvo-raw and talvo-sum, the
;   default settings, the client data and export folders.
; study:  the study team's reader talvo-unseal (which tells live entries from
;   sham ones, so a blinded clinic must not have it), talvo-raw and talvo-sum;
;   no export tool, no settings, no client folders.
; Both install into C:\Talvo, the folder every program of the suite reads:
; /D= naming any other folder stops the install. Each refuses a machine that
; holds the other edition.
; Rights: C:\Talvo and everything below it belong to Administrators and
; SYSTEM; users may read and run. Only the client data and export folders and
; the error log are writable by the users who run the suite. The rights are
; set through the system's icacls, before any program is put in place.
; Settings that exist are never replaced: paths.nin, smoptns.nin and the key
; suffix setting studykey.nin belong to the clinic once written. The key suffix
; is never invented: it is written only when given, as /KEYSUFFIX=xxxx or
; /KEYFILE=PATH (a file holding it on its first line), and checked first.
; Every refusal ends the installer with status 2.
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

!if "${EDITION}" == "clinic"
  Name "Talvo ${VERSION}"
  !define DISPLAY_NAME "Talvo"
  !define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Talvo"
  !define OTHER_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Talvo Study"
!else if "${EDITION}" == "study"
  Name "Talvo study tools ${VERSION}"
  !define DISPLAY_NAME "Talvo study tools"
  !define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Talvo Study"
  !define OTHER_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Talvo"
!else
  !error "EDITION must be clinic or study"
!endif
OutFile "${OUTFILE}"
InstallDir "C:\Talvo"
BrandingText "Talvo ${VERSION}"

; Well-known groups by their SIDs, which no language renames.
!define ADMINS "*S-1-5-32-544"
!define SYSTEM "*S-1-5-18"
!define USERS "*S-1-5-32-545"

!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var KeySuffix

; Ends the installer with a message (shown unless silent) and status 2.
!macro Refuse TEXT
  MessageBox MB_ICONSTOP "${TEXT}" /SD IDOK
  SetErrorLevel 2
  Quit
!macroend

; Writes a settings file only when none exists.
!macro DefaultSettings FILE TEXT
  ${IfNot} ${FileExists} "${FILE}"
    FileOpen $0 "${FILE}" w
    FileWrite $0 "${TEXT}"
    FileClose $0
  ${EndIf}
!macroend

; Runs the system's icacls; a failure stops the install before any program
; lands in a folder whose rights are not set.
!macro Icacls ARGS
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" ${ARGS}'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_ICONSTOP "Cannot set the rights of $INSTDIR: icacls ended with status $0." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
!macroend

; Sets $R0 to "" when $R1 is a key suffix that the programs accept as it
; reads back from studykey.nin, else to what is wrong with it. The programs'
; rule: four characters, no control character, at least one of a-z. The
; installer also keeps to printable ASCII (other characters would be written
; in this machine's code page) and refuses what the settings reader would
; change: a blank at either end, a ";" after a blank (a comment) and "%(" (a
; reference to another option).
Function CheckKeySuffix
  StrCpy $R0 ""
  StrLen $R2 $R1
  ${If} $R2 != 4
    StrCpy $R0 "it has $R2 characters, not 4"
    Return
  ${EndIf}
  ; Printable ASCII: the backtick ends a quote of this kind, so it comes apart.
  StrCpy $R6 ` !"#$$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\]^_abcdefghijklmnopqrstuvwxyz{|}~`
  StrCpy $R6 "$R6`"
  StrCpy $R3 0  ; lower-case letters seen
  ${ForEach} $R4 0 3 + 1
    StrCpy $R5 $R1 1 $R4
    StrCpy $R7 0
    ${ForEach} $R8 0 94 + 1
      StrCpy $R9 $R6 1 $R8
      ${If} $R5 S== $R9
        StrCpy $R7 1
        ${ExitFor}
      ${EndIf}
    ${Next}
    ${If} $R7 == 0
      StrCpy $R0 "character $R4 is no printable ASCII character"
      Return
    ${EndIf}
    ${ForEach} $R8 0 25 + 1
      StrCpy $R9 "abcdefghijklmnopqrstuvwxyz" 1 $R8
      ${If} $R5 S== $R9
        IntOp $R3 $R3 + 1
        ${ExitFor}
      ${EndIf}
    ${Next}
  ${Next}
  ${If} $R3 == 0
    StrCpy $R0 "it holds no lower-case letter (a-z)"
    Return
  ${EndIf}
  StrCpy $R5 $R1 1 0
  StrCpy $R7 $R1 1 3
  ${If} $R5 == " "
  ${OrIf} $R7 == " "
    StrCpy $R0 "it begins or ends with a blank"
    Return
  ${EndIf}
  ${ForEach} $R4 0 2 + 1
    StrCpy $R5 $R1 2 $R4
    ${If} $R5 == " ;"
    ${OrIf} $R5 == "%("
      StrCpy $R0 "the settings file would not keep $\"$R5$\""
      Return
    ${EndIf}
  ${Next}
FunctionEnd

; Sets $R0 to 1 when $R1 holds $R2, letter case ignored, else to 0.
Function HasText
  StrCpy $R0 0
  StrLen $R3 $R2
  StrLen $R4 $R1
  ${ForEach} $R5 0 $R4 + 1
    StrCpy $R6 $R1 $R3 $R5
    ${If} $R6 == $R2
      StrCpy $R0 1
      ${ExitFor}
    ${EndIf}
  ${Next}
FunctionEnd

; Sets $R7 to the value of the option $R8 ("/KEYSUFFIX=") in the parameters
; $R9 and $R0 to 1 when it is given; an option that FileFunc's reader cannot
; take (quoted, or a value holding a blank) stops the install, so a key is
; never passed over.
Function KeyOption
  ClearErrors
  ${GetOptions} $R9 $R8 $R7
  ${IfNot} ${Errors}
    StrCpy $R0 1
    Return
  ${EndIf}
  StrCpy $R1 $R9
  StrCpy $R2 $R8 "" 1
  Call HasText
  ${If} $R0 == 1
    !insertmacro Refuse "Cannot read the option $R8: write it unquoted, or give a key suffix holding a blank, a slash or a quote as /KEYFILE=."
  ${EndIf}
FunctionEnd

Function .onInit
  ${If} $INSTDIR != "C:\Talvo"
    !insertmacro Refuse "Talvo installs into C:\Talvo only: that is the folder its programs read."
  ${EndIf}
  ReadRegStr $0 HKLM "${OTHER_KEY}" "DisplayName"
  ${If} $0 != ""
    !insertmacro Refuse "This machine holds $0; the clinic's install and the study team's tools do not share a machine."
  ${EndIf}
!if "${EDITION}" == "study"
  ${If} ${FileExists} "$INSTDIR\BIN\talvo-export.exe"
    !insertmacro Refuse "This machine holds the clinic's export tool; the study team's tools do not share a machine with it."
  ${EndIf}
!endif

  ${GetParameters} $R9
  StrCpy $R8 "/KEYSUFFIX="
  Call KeyOption
  StrCpy $1 $R0
  StrCpy $2 $R7
  StrCpy $R8 "/KEYFILE="
  Call KeyOption
  StrCpy $3 $R0
  StrCpy $4 $R7
  ${If} $1 == 1
  ${OrIf} $3 == 1
    !if "${EDITION}" == "study"
      !insertmacro Refuse "The study team's tools keep no key: give talvo-unseal --study and --key-file."
    !endif
  ${EndIf}
  ${If} $1 == 1
  ${AndIf} $3 == 1
    !insertmacro Refuse "Give the key suffix either as /KEYSUFFIX= or as /KEYFILE=, not both."
  ${EndIf}
  ${If} $3 == 1
    ClearErrors
    FileOpen $5 "$4" r
    ${If} ${Errors}
      !insertmacro Refuse "Cannot read the key file $4."
    ${EndIf}
    FileRead $5 $2
    FileClose $5
    ; The first line without its line end.
    ${Do}
      StrCpy $6 $2 1 -1
      ${If} $6 == "$\n"
      ${OrIf} $6 == "$\r"
        StrCpy $2 $2 -1
      ${Else}
        ${Break}
      ${EndIf}
    ${Loop}
    StrCpy $1 1
  ${EndIf}
  ${If} $1 == 1
    StrCpy $R1 $2
    Call CheckKeySuffix
    ${If} $R0 != ""
      !insertmacro Refuse "Invalid key suffix: $R0. It must be four printable ASCII characters, at least one of them a lower-case letter (a-z)."
    ${EndIf}
    StrCpy $KeySuffix $2
  ${EndIf}
FunctionEnd

Section "Talvo"
  CreateDirectory "$INSTDIR\BIN"
!if "${EDITION}" == "clinic"
  CreateDirectory "$INSTDIR\BIN\Settings"
  CreateDirectory "$INSTDIR\Preferences\Settings"
  CreateDirectory "$INSTDIR\Clients"
  CreateDirectory "$INSTDIR\Export"
  ; The error log is appended to by every user of the suite.
  FileOpen $0 "$INSTDIR\ERRORLOG.txt" a
  FileClose $0
!endif

  ; Whatever was there before (a C:\Talvo made by a user keeps that user as
  ; owner, who could change its rights, and inherits "Authenticated Users:
  ; Modify" from the drive): owned by Administrators, explicit rights removed,
  ; then only Administrators and SYSTEM write, users read and run.
  !insertmacro Icacls '"$INSTDIR" /setowner ${ADMINS} /T /Q'
  !insertmacro Icacls '"$INSTDIR" /reset /T /Q'
  !insertmacro Icacls '"$INSTDIR" /inheritance:r /grant:r ${ADMINS}:(OI)(CI)F ${SYSTEM}:(OI)(CI)F ${USERS}:(OI)(CI)RX /Q'
!if "${EDITION}" == "clinic"
  !insertmacro Icacls '"$INSTDIR\Clients" /grant:r ${USERS}:(OI)(CI)M /Q'
  !insertmacro Icacls '"$INSTDIR\Export" /grant:r ${USERS}:(OI)(CI)M /Q'
  !insertmacro Icacls '"$INSTDIR\ERRORLOG.txt" /grant:r ${USERS}:M /Q'
!endif

  SetOutPath "$INSTDIR\BIN"
!if "${EDITION}" == "clinic"
  File "${BIN}\talvo-export.exe"
  File /nonfatal "${BIN}\talvo-clients.exe"
  ; Installs before the two editions carried the reader that unblinds.
  Delete "$INSTDIR\BIN\talvo-unseal.exe"
!else
  File "${BIN}\talvo-unseal.exe"
!endif
  File "${BIN}\talvo-raw.exe"
  File "${BIN}\talvo-sum.exe"
  File "${BIN}\BFdll.dll"

!if "${EDITION}" == "clinic"
  !insertmacro DefaultSettings "$INSTDIR\Preferences\Settings\paths.nin" \
    "# Folders of the suite$\r$\nClient_info = $INSTDIR\Clients$\r$\nExportDir = $INSTDIR\Export$\r$\n"
  !insertmacro DefaultSettings "$INSTDIR\BIN\Settings\smoptns.nin" \
    "# Study options$\r$\nStudyName = None$\r$\n"
  ${If} $KeySuffix != ""
    !insertmacro DefaultSettings "$INSTDIR\BIN\Settings\studykey.nin" \
      "# Key suffix shared with the readers of the export archives$\r$\nKeySuffix = $KeySuffix$\r$\n"
  ${EndIf}

  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\Talvo"
  ; A shortcut starts its program in the output folder. The diagnostic
  ; window saves DBLOG.txt in the working folder: one that users may write.
  SetOutPath "$INSTDIR\Export"
  CreateShortCut "$SMPROGRAMS\Talvo\Talvo Export.lnk" "$INSTDIR\BIN\talvo-export.exe"
  ${If} ${FileExists} "$INSTDIR\BIN\talvo-clients.exe"
    CreateShortCut "$SMPROGRAMS\Talvo\Talvo Clients.lnk" "$INSTDIR\BIN\talvo-clients.exe"
  ${EndIf}
  CreateShortCut "$SMPROGRAMS\Talvo\Uninstall Talvo.lnk" "$INSTDIR\Uninstall.exe"
!endif

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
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
!if "${EDITION}" == "clinic"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Talvo\Talvo Export.lnk"
  Delete "$SMPROGRAMS\Talvo\Talvo Clients.lnk"
  Delete "$SMPROGRAMS\Talvo\Uninstall Talvo.lnk"
  RMDir "$SMPROGRAMS\Talvo"
!else
  ; The study team's install leaves no data behind.
  RMDir "$INSTDIR\BIN"
  RMDir "$INSTDIR"
!endif
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
