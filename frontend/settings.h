// SfxSettings: the front end's process-wide record of settings.
//
// The part of the run state the engine relies on (runState, errorCount, the
// password, the overwrite modes, the message owner) is not here: the engine
// owns it as gServiceState (platform/services.h), and the front end reads and
// writes it there. This record holds what only the front end uses; the
// start-up code, the script and the dialog add their fields as they arrive.
#pragma once

#include "platform/folders.h"
#include "platform/types.h"

struct SfxSettings {
  // Start-up: the command line and the module (frontend/command_line.h).
  char moduleName[kNameSize];       // the running executable: also the archive and "sfxname"
  wchar moduleWideName[kNameSize];  // the same path where the host's names may not fit ANSI
  char setupArgs[kNameSize];        // command-line tail from its first space or "/", for programs
  bool cmdLineSilent;               // the silent switch was on the command line
  int32_t silentMode;  // 0 interactive; 1 nothing shown; other values: shown, starts by itself
  // The module's options say nobody attends the run (ApplyUnattendedOption):
  // silentMode is 1 whatever the command line and the script say, and
  // nothing waits for an answer.
  bool unattended;
  // The zone every extracted file is given (LoadZoneMark): owned (FreeBlock),
  // null when the module carries none or its options turn the mark off.
  uint8_t* zoneMark;
  uint32_t zoneMarkSize;

  // The archive comment: the script, and the texts it names.
  char* commentText;      // owned (FreeBlock), terminated; null without a comment
  int32_t commentLength;  // the script runs only when this is above 0

  // The script (frontend/script.h). The overwrite modes and runState it sets
  // live in gServiceState.
  bool tempMode;      // extract into a fresh temporary folder, removed at the end
  bool tempDeclined;  // the temporary-folder question was answered No
  // The temporary folder this run made (EnterDestination), by its full path and
  // identity: the one folder the end of the run removes. Empty while none
  // was made, and again once it was removed.
  char tempFolder[kNameSize];
  OsFolderIdentity tempFolderIdentity;
  bool savePath;                // the chosen destination is stored and read back
  char defaultPath[kNameSize];  // the destination the script named, before a stored one
  char* textHtml;               // owned (FreeBlock): the text shown instead of the introduction
  char* licenseText;            // owned (FreeBlock): the license dialog's text

  // The Install step: the files its extraction wrote (ExtractArchive).
  uint32_t filesExtracted;
};

extern SfxSettings gSettings;
