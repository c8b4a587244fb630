// SfxSettings: the process-wide record of settings and run state.
//
// Only the fields the engine relies on live here for now; the start-up code,
// the script and the dialog add theirs as they arrive.
#pragma once

#include "platform/types.h"

struct SfxSettings {
  int32_t runState;    // 0 running, 1 cancelled, 2 closing; only moves forward
  int32_t errorCount;  // errors shown or counted by LogError; only grows
  char password[kPasswordSize];
  bool overwriteAll;
  bool skipExisting;
  void* messageOwner;  // window that owns message boxes; null without one

  // Start-up: the command line and the module (frontend/command_line.h).
  char moduleName[kNameSize];  // the running executable: also the archive and "sfxname"
  char setupArgs[kNameSize];   // command-line tail from its first space or "/", for programs
  bool cmdLineSilent;          // the silent switch was on the command line
  int32_t silentMode;  // 0 interactive; 1 nothing shown; other values: shown, starts by itself
};

extern SfxSettings gSettings;
