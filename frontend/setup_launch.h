// Starting the script's programs (Setup, Presetup) and making its shortcuts
// (Shortcut): what the ScriptServices hooks runProgram and createShortcut
// point to in a module. Everything the host does goes through
// platform/launch.h, so this file reads the same on every host.
#pragma once

#include "frontend/script.h"
#include "platform/types.h"

// The command as it is run: `command` with the module's own arguments
// (`setupArgs`, may be empty) appended after a space, into `buffer`
// (kScriptLineSize). Arguments that would not fit whole are left off.
void BuildProgramCommand(const char* command, const char* setupArgs, char* buffer);

// The program's file and its parameters, split in place in the command: a
// quoted file ends at its closing quote (which becomes the split), an
// unquoted one at the first space; a quote that never closes makes the whole
// rest the file. `parameters` is null when there are none.
struct ProgramCommand {
  char* file;
  char* parameters;
};
void SplitProgramCommand(char* command, ProgramCommand* parts);

// Runs `command` as a program (Presetup when `presetup`). With TempMode and
// for every Presetup it waits until the program has ended. Failures are
// silent: the shell's own error box is the only report.
void RunProgram(const char* command, bool presetup);

// The main window while a program is waited for: hidden when it was shown,
// shown again afterwards. The dialog module sets these; modules without a
// window leave them null.
struct ProgramWaitWindow {
  bool (*hide)();  // true when the window was visible and is now hidden
  void (*show)();
};
extern ProgramWaitWindow gProgramWaitWindow;

// The target and its arguments from a Shortcut source (field 2): a quoted
// target ends at its closing quote and the rest are the arguments as they
// stand; an unquoted one that names nothing existing is cut at the last
// space or "/" before which something exists. `target` and `arguments` hold
// kScriptLineSize characters.
void SplitShortcutSource(const char* source, char* target, char* arguments);

// The Shortcut command: a link to the source's target in the special folder
// (and its subfolder), named after field 5 or the source. Skipped when the
// special folder cannot be found or the subfolder would lead out of it.
void CreateScriptShortcut(const ShortcutRequest* request);
