; The Calvera driver package for Windows.
;
; Installs the ASIO driver in the system folders of its two widths and
; registers each with the registration program of its own width, installs the
; settings program, the launcher and the README documents into the
; installation folder, puts that folder on the machine's search path (the
; driver starts the settings program and the launcher by file name alone),
; writes the installation record the settings program reads, adds a start-menu
; entry and an entry in the list of installed programs. Beside the settings
; program go the test programs, CalveraTest.exe (64-bit, on 64-bit Windows) and
; CalveraTest32.exe (32-bit: the driver 32-bit hosts load), each of which finds
; the driver of its own width as hosts do; the start menu runs their buffer-size
; sweep with a report in the user's documents. The uninstaller
; unregisters first and then takes all of it away again; the registry's
; SOFTWARE\ASIO key stays, as unregistering leaves it.
;
; build-installer.sh compiles this with the files given as defines:
;   MX_VERSION        four-part numeric version (1.0.0.0)
;   MX_DISPLAY_VERSION the version for the list of installed programs (1.0.0)
;   MX_VERSION_TEXT   the version as the settings program shows it
;   MX_COPYRIGHT      copyright text of the installation record
;   MX_SIZE_KB        what the installation takes on disk, in KiB
;   MX_ICON           the settings program's icon
;   MX_DRIVER64, MX_LAUNCHER, MX_SEARCHPATH, MX_RUNNING, MX_SETTINGS, MX_README_DIR
;   MX_UNINSTALL_FRONT the uninstall command Uninstall.exe (uninstall_front.cpp)
;   MX_DRIVER32       the 32-bit driver (left out of the 64-bit test build)
;   MX_TEST64         the 64-bit test program (installed as CalveraTest.exe)
;   MX_TEST32         the 32-bit test program (CalveraTest32.exe; left out of
;                     the 64-bit test build)
;   MX_TARGET         x86-unicode: the shipped installer, a 32-bit program like
;                     the settings program it installs; amd64-unicode: the same
;                     script as a 64-bit program with the 64-bit programs
;   MX_OUTFILE        the installer to write
;
; Files in use. The settings program, when open, is found by its file and the
; user is asked to close it (an unattended run ends it). A driver library that
; a host has loaded cannot be overwritten or deleted, but it can be renamed:
; it is moved aside within its folder and deleted at the next restart, so the
; new library is in place and registered at once, and only the host that has
; the old one keeps it until it ends. Where even the move is refused (a program
; holds the file open exclusively), the new file takes its place at the next
; restart and is registered then, from the RunOnce key. Either way the user is
; told that a restart is needed and an unattended run ends with 3010, the
; conventional "restart required" status.
;
; Uninstalling. An NSIS uninstaller returns before it has done anything
; unless it runs in place ("_?="), and in place it cannot delete its own file.
; So the uninstaller is written as Uninstall.dat, and Uninstall.exe, the
; command in the list of installed programs, runs a copy of it in place for
; the installation folder and waits (uninstall_front.cpp). The uninstaller
; moves the waiting Uninstall.exe out of the folder into the copy's one, which
; Uninstall.exe has deleted at the next restart: nothing of the package is
; left behind, and no restart is needed for it.

Target ${MX_TARGET}
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all
; LogicLib leaves labels unused where a condition is known when compiling.
!pragma warning disable 6012

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!define MX_PRODUCT "Calvera Driver"
!define MX_MODEL "Calvera"
!define MX_RECORD_ID "{2D7F41A9-3C05-4E8B-B716-95E0A4C3F812}"
!define MX_RECORD_KEY "CLSID\${MX_RECORD_ID}\MXID4410"
!define MX_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Calvera"
!define MX_MENU_FOLDER "$SMPROGRAMS\Calvera"

; The command that removes the package, and the NSIS uninstaller it runs.
!define MX_UNINSTALLER "Uninstall.exe"
!define MX_NSIS_UNINSTALLER "Uninstall.dat"
; RunOnce: what the next start of Windows runs once, here the registration of
; a driver that is put in place then.
!define MX_RUNONCE_KEY "Software\Microsoft\Windows\CurrentVersion\RunOnce"
; The exit status of an unattended run that needs a restart to finish, and of
; one that failed.
!define MX_STATUS_RESTART 3010
!define MX_STATUS_FAILED 2

; The settings program's folder follows its width: the shipped one is a
; 32-bit program, in the 32-bit program files folder. Either build reads the
; installation record in the 32-bit registry view.
!if ${NSIS_PTR_SIZE} > 4
  !define MX_PROGRAM_FILES "$PROGRAMFILES64"
!else
  !define MX_PROGRAM_FILES "$PROGRAMFILES32"
!endif
!define MX_RECORD_VIEW 32

Name "${MX_PRODUCT}"
OutFile "${MX_OUTFILE}"
InstallDir "${MX_PROGRAM_FILES}\Calvera"
InstallDirRegKey HKLM "${MX_UNINSTALL_KEY}" "InstallLocation"
BrandingText "${MX_PRODUCT} ${MX_VERSION_TEXT}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${MX_VERSION}"
VIFileVersion "${MX_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${MX_PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${MX_VERSION_TEXT}"
VIAddVersionKey /LANG=0 "FileVersion" "${MX_VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${MX_PRODUCT} Setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "${MX_COPYRIGHT}"

Var SysDir32  ; the system folder of 32-bit programs
Var Failed    ; a step failed: an unattended run ends with MX_STATUS_FAILED

; The settings program's icon, for the installer, the uninstaller and the
; list of installed programs.
!define MUI_ICON "${MX_ICON}"
!define MUI_UNICON "${MX_ICON}"

; --- pages and languages --------------------------------------------------

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\Readme\$(MX_README_FILE)"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; Offers the restart when files in use are removed then.
!insertmacro MUI_UNPAGE_FINISH

; The languages of the settings program; the installer speaks the user's one.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "Spanish"
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "Italian"
!insertmacro MUI_LANGUAGE "Dutch"
!insertmacro MUI_LANGUAGE "PortugueseBR"
!insertmacro MUI_LANGUAGE "Japanese"

; The start-menu entry carries the settings program's title in each language.
LangString MX_SHORTCUT ${LANG_ENGLISH} "Calvera Driver Settings"
LangString MX_SHORTCUT ${LANG_GERMAN} "Calvera Treibereinstellungen"
LangString MX_SHORTCUT ${LANG_SPANISH} "Configuración del controlador Calvera"
LangString MX_SHORTCUT ${LANG_FRENCH} "Paramètres du pilote Calvera"
LangString MX_SHORTCUT ${LANG_ITALIAN} "Impostazioni driver Calvera"
LangString MX_SHORTCUT ${LANG_DUTCH} "Calvera stuurprogramma-instellingen"
LangString MX_SHORTCUT ${LANG_PORTUGUESEBR} "Configurações do driver Calvera"
LangString MX_SHORTCUT ${LANG_JAPANESE} "Calvera ドライバー設定"

LangString MX_README_FILE ${LANG_ENGLISH} "Readme_EN.htm"
LangString MX_README_FILE ${LANG_GERMAN} "Readme_DE.htm"
LangString MX_README_FILE ${LANG_SPANISH} "Readme_ES.htm"
LangString MX_README_FILE ${LANG_FRENCH} "Readme_FR.htm"
LangString MX_README_FILE ${LANG_ITALIAN} "Readme_IT.htm"
LangString MX_README_FILE ${LANG_DUTCH} "Readme_NL.htm"
LangString MX_README_FILE ${LANG_PORTUGUESEBR} "Readme_PT.htm"
LangString MX_README_FILE ${LANG_JAPANESE} "Readme_JP.htm"

LangString MX_REGISTER_FAILED ${LANG_ENGLISH} "The ASIO driver could not be registered (error $0)."
LangString MX_REGISTER_FAILED ${LANG_GERMAN} "Der ASIO-Treiber konnte nicht registriert werden (Fehler $0)."
LangString MX_REGISTER_FAILED ${LANG_SPANISH} "No se pudo registrar el controlador ASIO (error $0)."
LangString MX_REGISTER_FAILED ${LANG_FRENCH} "Impossible d'enregistrer le pilote ASIO (erreur $0)."
LangString MX_REGISTER_FAILED ${LANG_ITALIAN} "Impossibile registrare il driver ASIO (errore $0)."
LangString MX_REGISTER_FAILED ${LANG_DUTCH} "Het ASIO-stuurprogramma kon niet worden geregistreerd (fout $0)."
LangString MX_REGISTER_FAILED ${LANG_PORTUGUESEBR} "Não foi possível registrar o driver ASIO (erro $0)."
LangString MX_REGISTER_FAILED ${LANG_JAPANESE} "ASIO ドライバーを登録できませんでした (エラー $0)。"

LangString MX_REGISTER_NOT_STARTED ${LANG_ENGLISH} "The ASIO driver could not be registered: the registration program did not start."
LangString MX_REGISTER_NOT_STARTED ${LANG_GERMAN} "Der ASIO-Treiber konnte nicht registriert werden: Das Registrierungsprogramm ließ sich nicht starten."
LangString MX_REGISTER_NOT_STARTED ${LANG_SPANISH} "No se pudo registrar el controlador ASIO: el programa de registro no se inició."
LangString MX_REGISTER_NOT_STARTED ${LANG_FRENCH} "Impossible d'enregistrer le pilote ASIO : le programme d'enregistrement n'a pas démarré."
LangString MX_REGISTER_NOT_STARTED ${LANG_ITALIAN} "Impossibile registrare il driver ASIO: il programma di registrazione non si è avviato."
LangString MX_REGISTER_NOT_STARTED ${LANG_DUTCH} "Het ASIO-stuurprogramma kon niet worden geregistreerd: het registratieprogramma startte niet."
LangString MX_REGISTER_NOT_STARTED ${LANG_PORTUGUESEBR} "Não foi possível registrar o driver ASIO: o programa de registro não foi iniciado."
LangString MX_REGISTER_NOT_STARTED ${LANG_JAPANESE} "ASIO ドライバーを登録できませんでした: 登録プログラムを起動できませんでした。"

LangString MX_SETTINGS_OPEN ${LANG_ENGLISH} "The Calvera driver settings are open. Close them, then click Retry to go on, or Cancel to stop."
LangString MX_SETTINGS_OPEN ${LANG_GERMAN} "Die Calvera Treibereinstellungen sind geöffnet. Schließen Sie sie und klicken Sie auf Wiederholen, um fortzufahren, oder auf Abbrechen."
LangString MX_SETTINGS_OPEN ${LANG_SPANISH} "La configuración del controlador Calvera está abierta. Ciérrela y haga clic en Reintentar para continuar, o en Cancelar para detenerse."
LangString MX_SETTINGS_OPEN ${LANG_FRENCH} "Les paramètres du pilote Calvera sont ouverts. Fermez-les puis cliquez sur Réessayer pour continuer, ou sur Annuler pour arrêter."
LangString MX_SETTINGS_OPEN ${LANG_ITALIAN} "Le impostazioni del driver Calvera sono aperte. Chiudetele e fate clic su Riprova per continuare, o su Annulla per interrompere."
LangString MX_SETTINGS_OPEN ${LANG_DUTCH} "De Calvera stuurprogramma-instellingen zijn geopend. Sluit ze en klik op Opnieuw om door te gaan, of op Annuleren om te stoppen."
LangString MX_SETTINGS_OPEN ${LANG_PORTUGUESEBR} "As configurações do driver Calvera estão abertas. Feche-as e clique em Repetir para continuar, ou em Cancelar para parar."
LangString MX_SETTINGS_OPEN ${LANG_JAPANESE} "Calvera ドライバー設定が開いています。閉じてから [再試行] をクリックして続行するか、[キャンセル] をクリックして中止してください。"

LangString MX_AT_RESTART ${LANG_ENGLISH} "In use, finished at the next restart: $R1"
LangString MX_AT_RESTART ${LANG_GERMAN} "In Verwendung, wird beim nächsten Neustart abgeschlossen: $R1"
LangString MX_AT_RESTART ${LANG_SPANISH} "En uso, se completará en el próximo reinicio: $R1"
LangString MX_AT_RESTART ${LANG_FRENCH} "En cours d'utilisation, terminé au prochain redémarrage : $R1"
LangString MX_AT_RESTART ${LANG_ITALIAN} "In uso, completato al prossimo riavvio: $R1"
LangString MX_AT_RESTART ${LANG_DUTCH} "In gebruik, wordt bij de volgende herstart voltooid: $R1"
LangString MX_AT_RESTART ${LANG_PORTUGUESEBR} "Em uso, concluído na próxima reinicialização: $R1"
LangString MX_AT_RESTART ${LANG_JAPANESE} "使用中のため、次回の再起動時に完了します: $R1"

; --- helpers ----------------------------------------------------------------

; Runs a registration program. A program that does not start or reports a
; failure is shown to the user; an unattended run ends as failed. The files
; stay in place, so the driver can be registered by hand.
!macro MxRegister REGSVR DLL
  ClearErrors
  StrCpy $0 ""
  ExecWait '"${REGSVR}" /s "${DLL}"' $0
  ${If} ${Errors}
    DetailPrint "$(MX_REGISTER_NOT_STARTED)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(MX_REGISTER_NOT_STARTED)" /SD IDOK
    StrCpy $Failed 1
  ${ElseIf} $0 != 0
    DetailPrint "$(MX_REGISTER_FAILED)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(MX_REGISTER_FAILED)" /SD IDOK
    StrCpy $Failed 1
  ${EndIf}
!macroend

!macro MxUnregister REGSVR DLL
  ${If} ${FileExists} "${DLL}"
    ExecWait '"${REGSVR}" /s /u "${DLL}"' $0
  ${EndIf}
!macroend

; The system folder of 32-bit programs: SysWOW64 on 64-bit Windows, where a
; 32-bit process sees it as its system32.
!macro MxFindSystemFolders
  ${If} ${RunningX64}
    StrCpy $SysDir32 "$WINDIR\SysWOW64"
  ${Else}
    StrCpy $SysDir32 "$SYSDIR"
  ${EndIf}
!macroend

; The 64-bit system folder, seen as it is from a 32-bit installer (a 64-bit
; one sees it so anyway).
!macro MxEnter64BitSystemFolder
  ${DisableX64FSRedirection}
!macroend
!macro MxLeave64BitSystemFolder
  ${EnableX64FSRedirection}
!macroend

; The start-menu entry under whichever language's name it was made: a run in
; another language than the last one must not leave the old entry beside the
; new one.
; The test program's entries have one name in every language: the program's
; own texts are English.
!define MX_TEST_SHORTCUT "Calvera Test"
!define MX_TEST32_SHORTCUT "Calvera Test (32-bit hosts)"
!define MX_TEST_ARGUMENTS "--mode sweep --report auto"

!macro MxDeleteShortcuts
  Delete "${MX_MENU_FOLDER}\${MX_TEST_SHORTCUT}.lnk"
  Delete "${MX_MENU_FOLDER}\${MX_TEST32_SHORTCUT}.lnk"
  Delete "${MX_MENU_FOLDER}\Calvera Driver Settings.lnk"
  Delete "${MX_MENU_FOLDER}\Calvera Treibereinstellungen.lnk"
  Delete "${MX_MENU_FOLDER}\Configuración del controlador Calvera.lnk"
  Delete "${MX_MENU_FOLDER}\Paramètres du pilote Calvera.lnk"
  Delete "${MX_MENU_FOLDER}\Impostazioni driver Calvera.lnk"
  Delete "${MX_MENU_FOLDER}\Calvera stuurprogramma-instellingen.lnk"
  Delete "${MX_MENU_FOLDER}\Configurações do driver Calvera.lnk"
  Delete "${MX_MENU_FOLDER}\Calvera ドライバー設定.lnk"
!macroend

; Functions both the installer and the uninstaller call (the uninstaller's
; carry the "un." prefix).
!macro MxSharedFunctions UN
; Puts the helper that finds open programs where the functions below run it.
Function ${UN}MxExtractHelpers
  InitPluginsDir
  File "/oname=$PLUGINSDIR\running.exe" "${MX_RUNNING}"
  File "/oname=$PLUGINSDIR\searchpath.exe" "${MX_SEARCHPATH}"
FunctionEnd

; Stack: the full path of a program of the package. While it runs, the user
; is asked to close it (Retry) or to stop (Cancel, which aborts); an
; unattended run ends it.
Function ${UN}MxCloseProgram
  Exch $R1
  Push $R0
  ${Do}
    ClearErrors
    ExecWait '"$PLUGINSDIR\running.exe" check "$R1"' $R0
    ${If} ${Errors}
    ${OrIf} $R0 != 0
      ${Break}
    ${EndIf}
    ${If} ${Silent}
      ExecWait '"$PLUGINSDIR\running.exe" end "$R1"' $R0
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(MX_SETTINGS_OPEN)" IDRETRY +2
    Abort
  ${Loop}
  Pop $R0
  Pop $R1
FunctionEnd

; Stack: folder, then file name (pushed in that order). Takes an existing file
; out of the way: moved to a new name in its folder and deleted, at once or,
; when a program still has it loaded, at the next restart (which sets the
; restart flag). The file's own name is then free for a new file. Sets the
; error flag when the file is still there under its name.
Function ${UN}MxRetire
  Exch $R1  ; file name
  Exch
  Exch $R2  ; folder
  Push $R0
  StrCpy $R1 "$R2\$R1"
  ${If} ${FileExists} $R1
    GetTempFileName $R0 $R2
    Delete $R0
    ClearErrors
    Rename $R1 $R0
    ${If} ${Errors}
    ${OrIf} ${FileExists} $R1
      Delete $R0
      SetErrors
    ${Else}
      Delete /REBOOTOK $R0
      ${If} ${FileExists} $R0
        DetailPrint "$(MX_AT_RESTART)"
      ${EndIf}
      ClearErrors
    ${EndIf}
  ${EndIf}
  Pop $R0
  Pop $R2
  Pop $R1
FunctionEnd
!macroend
!insertmacro MxSharedFunctions ""
!insertmacro MxSharedFunctions "un."

!macro MxRetireFile UN FOLDER NAME
  Push "${FOLDER}"
  Push "${NAME}"
  Call ${UN}MxRetire
!macroend

; Removes a file of the package; one in use goes at the next restart.
!macro MxRemoveFile FOLDER NAME
  !insertmacro MxRetireFile "un." "${FOLDER}" "${NAME}"
  ${If} ${Errors}
    Delete /REBOOTOK "${FOLDER}\${NAME}"
  ${EndIf}
!macroend

; Puts a file of the package in place over an older one, which may be in use
; (see the top). REGISTER is the registration program for a driver, or "" for
; other files. Sets the error flag when the file only takes its place at the
; next restart.
!macro MxPlaceFile LOCAL FOLDER NAME REGISTER
  !insertmacro MxRetireFile "" "${FOLDER}" "${NAME}"
  SetOverwrite try
  ClearErrors
  File "/oname=${FOLDER}\${NAME}" "${LOCAL}"
  ${If} ${Errors}
    GetTempFileName $R0 "${FOLDER}"
    File "/oname=$R0" "${LOCAL}"
    Rename /REBOOTOK $R0 "${FOLDER}\${NAME}"
    StrCpy $R1 "${FOLDER}\${NAME}"
    DetailPrint "$(MX_AT_RESTART)"
    !if "${REGISTER}" != ""
      ; The RunOnce key of the system's own width, which Windows runs.
      ${If} ${RunningX64}
        SetRegView 64
      ${EndIf}
      WriteRegStr HKLM "${MX_RUNONCE_KEY}" "${NAME}" '"${REGISTER}" /s "${FOLDER}\${NAME}"'
      SetRegView lastused
    !endif
    SetErrors
  ${EndIf}
  SetOverwrite on
!macroend

; The uninstaller of an earlier installation, if there is one, run unattended
; and waited for, the way Uninstall.exe runs it. An installation from before
; Uninstall.exe waited has the NSIS uninstaller under that name.
!macro MxRunPreviousUninstaller
  ReadRegStr $R2 HKLM "${MX_UNINSTALL_KEY}" "InstallLocation"
  StrCpy $R1 "$R2\${MX_NSIS_UNINSTALLER}"
  ${IfNot} ${FileExists} $R1
    StrCpy $R1 "$R2\${MX_UNINSTALLER}"
  ${EndIf}
  ${If} $R2 != ""
  ${AndIf} ${FileExists} $R1
    CopyFiles /SILENT $R1 "$PLUGINSDIR\previous-${MX_UNINSTALLER}"
    ClearErrors
    ExecWait '"$PLUGINSDIR\previous-${MX_UNINSTALLER}" /S _?=$R2' $0
    ${IfNot} ${Errors}
    ${AndIf} $0 == ${MX_STATUS_RESTART}
      SetRebootFlag true
    ${EndIf}
    ; What an uninstaller of the earlier kind leaves of itself.
    Delete "$R2\${MX_UNINSTALLER}"
    RMDir "$R2"
  ${EndIf}
!macroend

; An unattended run tells how it ended: failed, done but needing a restart, or done.
!macro MxSetExitStatus
  ${If} $Failed == 1
    SetErrorLevel ${MX_STATUS_FAILED}
  ${ElseIf} ${RebootFlag}
    SetErrorLevel ${MX_STATUS_RESTART}
  ${EndIf}
!macroend

; The installer and the uninstaller speak the user's interface language,
; which NSIS picks among the languages above; both work for all users.
Function .onInit
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

; --- installation -------------------------------------------------------------

Section "Install"
  !insertmacro MxFindSystemFolders
  Call MxExtractHelpers

  ; An open settings program holds its file, which is about to be replaced.
  ReadRegStr $R2 HKLM "${MX_UNINSTALL_KEY}" "InstallLocation"
  ${If} $R2 != ""
    Push "$R2\Mxcp4410.exe"
    Call MxCloseProgram
  ${EndIf}
  Push "$INSTDIR\Mxcp4410.exe"
  Call MxCloseProgram

  ; Drivers loaded by hosts move aside before the earlier uninstaller runs,
  ; so that no deletion at restart is left pending under the names the new
  ; drivers take.
  ${If} ${RunningX64}
    !insertmacro MxEnter64BitSystemFolder
    !insertmacro MxRetireFile "" "$WINDIR\System32" "Mxsb4410.dll"
    !insertmacro MxLeave64BitSystemFolder
  ${EndIf}
  !insertmacro MxRetireFile "" "$SysDir32" "Mxsa4410.dll"
  !insertmacro MxRunPreviousUninstaller

  ; The drivers, each in the system folder of its width and registered by
  ; that width's registration program.
  ${If} ${RunningX64}
    !insertmacro MxEnter64BitSystemFolder
    !insertmacro MxPlaceFile "${MX_DRIVER64}" "$WINDIR\System32" "Mxsb4410.dll" "$WINDIR\System32\regsvr32.exe"
    !insertmacro MxRegister "$WINDIR\System32\regsvr32.exe" "$WINDIR\System32\Mxsb4410.dll"
    !insertmacro MxLeave64BitSystemFolder
  ${EndIf}
!ifdef MX_DRIVER32
  !insertmacro MxPlaceFile "${MX_DRIVER32}" "$SysDir32" "Mxsa4410.dll" "$SysDir32\regsvr32.exe"
  !insertmacro MxRegister "$SysDir32\regsvr32.exe" "$SysDir32\Mxsa4410.dll"
!endif

  ; The installation folder.
  CreateDirectory "$INSTDIR"
  !insertmacro MxPlaceFile "${MX_SETTINGS}" "$INSTDIR" "Mxcp4410.exe" ""
  !insertmacro MxPlaceFile "${MX_LAUNCHER}" "$INSTDIR" "Mxlh4410.dat" ""
  ${If} ${RunningX64}
    !insertmacro MxPlaceFile "${MX_TEST64}" "$INSTDIR" "CalveraTest.exe" ""
  ${EndIf}
!ifdef MX_TEST32
  !insertmacro MxPlaceFile "${MX_TEST32}" "$INSTDIR" "CalveraTest32.exe" ""
!endif
  SetOutPath "$INSTDIR\Readme"
  File "${MX_README_DIR}/Readme_DE.htm"
  File "${MX_README_DIR}/Readme_ES.htm"
  File "${MX_README_DIR}/Readme_FR.htm"
  File "${MX_README_DIR}/Readme_IT.htm"
  File "${MX_README_DIR}/Readme_NL.htm"
  File "${MX_README_DIR}/Readme_PT.htm"
  File "${MX_README_DIR}/Readme_EN.htm"
  File "${MX_README_DIR}/Readme_JP.htm"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${MX_NSIS_UNINSTALLER}"
  File "/oname=$INSTDIR\${MX_UNINSTALLER}" "${MX_UNINSTALL_FRONT}"

  ; The installation record, in the registry view the settings program reads.
  SetRegView ${MX_RECORD_VIEW}
  WriteRegStr HKCR "${MX_RECORD_KEY}" "" "$INSTDIR"
  WriteRegStr HKCR "${MX_RECORD_KEY}" "version" "${MX_VERSION_TEXT}"
  WriteRegStr HKCR "${MX_RECORD_KEY}" "copyright" "${MX_COPYRIGHT}"
  SetRegView lastused

  ; The driver starts "Mxcp4410.exe" and "Mxlh4410.dat" by name alone.
  ExecWait '"$PLUGINSDIR\searchpath.exe" add "$INSTDIR"' $0
  ${If} $0 != 0
    DetailPrint "The installation folder could not be added to the search path ($0)"
  ${EndIf}

  CreateDirectory "${MX_MENU_FOLDER}"
  !insertmacro MxDeleteShortcuts
  CreateShortcut "${MX_MENU_FOLDER}\$(MX_SHORTCUT).lnk" "$INSTDIR\Mxcp4410.exe"
  ; The test program of the machine's own width under the plain name.
  ${If} ${RunningX64}
    CreateShortcut "${MX_MENU_FOLDER}\${MX_TEST_SHORTCUT}.lnk" "$INSTDIR\CalveraTest.exe" "${MX_TEST_ARGUMENTS}"
!ifdef MX_TEST32
    CreateShortcut "${MX_MENU_FOLDER}\${MX_TEST32_SHORTCUT}.lnk" "$INSTDIR\CalveraTest32.exe" "${MX_TEST_ARGUMENTS}"
  ${Else}
    CreateShortcut "${MX_MENU_FOLDER}\${MX_TEST_SHORTCUT}.lnk" "$INSTDIR\CalveraTest32.exe" "${MX_TEST_ARGUMENTS}"
!endif
  ${EndIf}

  ; The entry in the list of installed programs. DisplayVersion is a version
  ; that tools compare; the settings program shows the text of the record.
  WriteRegStr HKLM "${MX_UNINSTALL_KEY}" "DisplayName" "${MX_PRODUCT}"
  WriteRegStr HKLM "${MX_UNINSTALL_KEY}" "DisplayVersion" "${MX_DISPLAY_VERSION}"
  WriteRegStr HKLM "${MX_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Mxcp4410.exe,0"
  WriteRegStr HKLM "${MX_UNINSTALL_KEY}" "Publisher" "Calvera Audio"
  WriteRegStr HKLM "${MX_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${MX_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${MX_UNINSTALLER}"'
  WriteRegStr HKLM "${MX_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${MX_UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${MX_UNINSTALL_KEY}" "EstimatedSize" ${MX_SIZE_KB}
  WriteRegDWORD HKLM "${MX_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${MX_UNINSTALL_KEY}" "NoRepair" 1

  !insertmacro MxSetExitStatus
SectionEnd

; --- uninstallation -----------------------------------------------------------

Section "Uninstall"
  !insertmacro MxFindSystemFolders
  Call un.MxExtractHelpers
  Push "$INSTDIR\Mxcp4410.exe"
  Call un.MxCloseProgram

  ; Unregister first, while the libraries are still there. A library a host
  ; has loaded goes at the next restart.
  ${If} ${RunningX64}
    !insertmacro MxEnter64BitSystemFolder
    !insertmacro MxUnregister "$WINDIR\System32\regsvr32.exe" "$WINDIR\System32\Mxsb4410.dll"
    !insertmacro MxRemoveFile "$WINDIR\System32" "Mxsb4410.dll"
    !insertmacro MxLeave64BitSystemFolder
  ${EndIf}
  !insertmacro MxUnregister "$SysDir32\regsvr32.exe" "$SysDir32\Mxsa4410.dll"
  !insertmacro MxRemoveFile "$SysDir32" "Mxsa4410.dll"

  SetRegView ${MX_RECORD_VIEW}
  DeleteRegKey HKCR "${MX_RECORD_KEY}"
  DeleteRegKey /ifempty HKCR "CLSID\${MX_RECORD_ID}"
  SetRegView lastused

  ExecWait '"$PLUGINSDIR\searchpath.exe" remove "$INSTDIR"'

  !insertmacro MxDeleteShortcuts
  RMDir "${MX_MENU_FOLDER}"

  !insertmacro MxRemoveFile "$INSTDIR" "Mxcp4410.exe"
  !insertmacro MxRemoveFile "$INSTDIR" "Mxlh4410.dat"
  !insertmacro MxRemoveFile "$INSTDIR" "CalveraTest.exe"
  !insertmacro MxRemoveFile "$INSTDIR" "CalveraTest32.exe"
  Delete "$INSTDIR\Readme\Readme_DE.htm"
  Delete "$INSTDIR\Readme\Readme_ES.htm"
  Delete "$INSTDIR\Readme\Readme_FR.htm"
  Delete "$INSTDIR\Readme\Readme_IT.htm"
  Delete "$INSTDIR\Readme\Readme_NL.htm"
  Delete "$INSTDIR\Readme\Readme_PT.htm"
  Delete "$INSTDIR\Readme\Readme_EN.htm"
  Delete "$INSTDIR\Readme\Readme_JP.htm"
  RMDir /REBOOTOK "$INSTDIR\Readme"

  ; This uninstaller runs from a copy (see the top). Uninstall.exe, when it
  ; waits for this copy, can only be moved: into this copy's folder, which it
  ; clears. Where even that fails (the temporary folder on another drive, or
  ; the uninstaller run in place by hand), the file goes at the next restart.
  Delete /REBOOTOK "$INSTDIR\${MX_NSIS_UNINSTALLER}"
  Delete "$INSTDIR\${MX_UNINSTALLER}"
  ${If} ${FileExists} "$INSTDIR\${MX_UNINSTALLER}"
    Rename "$INSTDIR\${MX_UNINSTALLER}" "$EXEDIR\${MX_UNINSTALLER}"
    Delete /REBOOTOK "$INSTDIR\${MX_UNINSTALLER}"
  ${EndIf}
  RMDir /REBOOTOK "$INSTDIR"

  DeleteRegKey HKLM "${MX_UNINSTALL_KEY}"
  !insertmacro MxSetExitStatus
SectionEnd
