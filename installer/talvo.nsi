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
; suffix setting studykey.nin belong to the clinic once written; the install
; names each one it keeps in its log (C:\Talvo\install.log), with its text but
; for the key suffix. The key suffix is never invented: it is written only when
; given, as /KEYSUFFIX=xxxx or /KEYFILE=PATH (a file holding it on its first
; line), and checked first by the program itself (talvo-export
; --check-key-setting), so the rule is the programs' own; one that differs from
; a studykey.nin already there stops the install.
; An existing C:\Talvo is not trusted: a folder of it that is a link (a
; reparse point) stops the install, BIN keeps no file this installer does not
; ship, and the rights of the whole tree are set anew.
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
!include "TextFunc.nsh"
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

!if "${EDITION}" == "clinic"
  Var KeySuffix
!endif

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

; Appends a line to the install's log, C:\Talvo\install.log, and shows it.
!macro Log TEXT
  DetailPrint "${TEXT}"
  FileOpen $9 "$INSTDIR\install.log" a
  FileSeek $9 0 END
  FileWrite $9 "${TEXT}$\r$\n"
  FileClose $9
!macroend

; Stops the install when $R1 exists and is a reparse point (a symbolic link,
; junction or mount point): the install would land wherever it leads.
Function RefuseLink
  System::Call 'kernel32::GetFileAttributesW(w "$R1") i .r0'
  ${If} $0 != -1
    IntOp $0 $0 & 0x400
    ${If} $0 != 0
      !insertmacro Refuse "$R1 is a link (a reparse point): Talvo does not install through it."
    ${EndIf}
  ${EndIf}
FunctionEnd

; Logs a settings file that the install keeps, with its lines.
Function LogKeptSettings
  ${IfNot} ${FileExists} "$R1"
    Return
  ${EndIf}
  !insertmacro Log "Kept $R1 as it was:"
  ClearErrors
  FileOpen $R2 "$R1" r
  ${Do}
    FileRead $R2 $R3
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ${TrimNewLines} $R3 $R3
    !insertmacro Log "  $R3"
  ${Loop}
  FileClose $R2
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
!if "${EDITION}" == "clinic"
  ${If} $1 == 1
    ; Checked as the programs will read it back, by the program itself.
    InitPluginsDir
    SetOutPath "$PLUGINSDIR"
    File "${BIN}\talvo-export.exe"
    FileOpen $5 "$PLUGINSDIR\studykey.nin" w
    FileWrite $5 "KeySuffix = $2$\r$\n"
    FileClose $5
    FileOpen $5 "$PLUGINSDIR\given.txt" w
    FileWrite $5 "$2$\r$\n"
    FileClose $5
    nsExec::Exec '"$PLUGINSDIR\talvo-export.exe" --check-key-setting "$PLUGINSDIR\studykey.nin" --given "$PLUGINSDIR\given.txt" --existing "$INSTDIR\BIN\Settings\studykey.nin"'
    Pop $0
    Delete "$PLUGINSDIR\studykey.nin"
    Delete "$PLUGINSDIR\given.txt"
    ${If} $0 == 3
      !insertmacro Refuse "The key suffix given differs from the one in $INSTDIR\BIN\Settings\studykey.nin (or that file holds none that is valid). The archives written so far need the suffix there: give that one, or correct the file first."
    ${ElseIf} $0 != 0
      !insertmacro Refuse "Invalid key suffix: it must be four characters, at least one of them a lower-case letter (a-z), and the settings file must keep it as written (no comment, no reference)."
    ${EndIf}
    StrCpy $KeySuffix $2
  ${EndIf}
!endif

  ; No folder of the install may lead elsewhere.
  ${ForEach} $R0 0 7 + 1
    ${Select} $R0
      ${Case} 0
        StrCpy $R1 "$INSTDIR"
      ${Case} 1
        StrCpy $R1 "$INSTDIR\BIN"
      ${Case} 2
        StrCpy $R1 "$INSTDIR\BIN\Settings"
      ${Case} 3
        StrCpy $R1 "$INSTDIR\Preferences"
      ${Case} 4
        StrCpy $R1 "$INSTDIR\Preferences\Settings"
      ${Case} 5
        StrCpy $R1 "$INSTDIR\Clients"
      ${Case} 6
        StrCpy $R1 "$INSTDIR\Export"
      ${Case} 7
        StrCpy $R1 "$INSTDIR\ERRORLOG.txt"
    ${EndSelect}
    Call RefuseLink
  ${Next}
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

  !insertmacro Log "Installing ${DISPLAY_NAME} ${VERSION} into $INSTDIR"
  ; BIN holds what this installer ships and nothing else: a library planted
  ; there would be loaded by the programs.
  FindFirst $0 $1 "$INSTDIR\BIN\*"
  ${DoWhile} $1 != ""
    ${If} ${FileExists} "$INSTDIR\BIN\$1"
    ${AndIfNot} ${FileExists} "$INSTDIR\BIN\$1\*.*"
!if "${EDITION}" == "clinic"
      ${If} $1 != "talvo-export.exe"
      ${AndIf} $1 != "talvo-clients.exe"
!else
      ${If} $1 != "talvo-unseal.exe"
      ${AndIf} $1 != "LICENSE-uPlot.txt"
!endif
      ${AndIf} $1 != "talvo-raw.exe"
      ${AndIf} $1 != "talvo-sum.exe"
      ${AndIf} $1 != "BFdll.dll"
        Delete "$INSTDIR\BIN\$1"
        !insertmacro Log "Removed $INSTDIR\BIN\$1, which this installer does not ship"
      ${EndIf}
    ${EndIf}
    FindNext $0 $1
  ${Loop}
  FindClose $0
!if "${EDITION}" == "clinic"
  StrCpy $R1 "$INSTDIR\Preferences\Settings\paths.nin"
  Call LogKeptSettings
  StrCpy $R1 "$INSTDIR\BIN\Settings\smoptns.nin"
  Call LogKeptSettings
  ${If} ${FileExists} "$INSTDIR\BIN\Settings\studykey.nin"
    !insertmacro Log "Kept $INSTDIR\BIN\Settings\studykey.nin as it was (the key suffix is not shown)"
  ${EndIf}
!endif

  SetOutPath "$INSTDIR\BIN"
!if "${EDITION}" == "clinic"
  File "${BIN}\talvo-export.exe"
  File /nonfatal "${BIN}\talvo-clients.exe"
  ; Installs before the two editions carried the reader that unblinds.
  Delete "$INSTDIR\BIN\talvo-unseal.exe"
!else
  File "${BIN}\talvo-unseal.exe"
  ; The licence of the charting library its report's pages carry.
  File "${BIN}\LICENSE-uPlot.txt"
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
  Delete "$INSTDIR\BIN\LICENSE-uPlot.txt"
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
