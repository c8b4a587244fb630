// The module's command line: the tail handed on to the programs the script
// starts, and the silent switch.
//
// The command line arrives in its Windows form (one text: the program path,
// perhaps quoted, then the arguments), on every host: the console module
// rebuilds that form from argv (platform/console.h), so the rules below are the
// same for the Win32 dialog module and the console modules.
#pragma once

#include "platform/types.h"

// Splits `commandLine`: everything from the first space or "/" after the
// program path goes into `setupArgs` (the space or slash kept; emptied when it
// holds nothing but spaces). A program path that opens a double quote and
// never closes it leaves no tail at all. Returns whether the silent switch
// ("-s" after a space, or "/s" anywhere, outside double quotes, followed by
// a space or the end) was given. The switch stays in `setupArgs`.
//
// A tail longer than setupArgsSize - 1 is cut after its last whole argument
// that fits (at a space outside quotes), so a program never receives half a
// path; the silent switch is looked for in the whole tail all the same.
bool ParseCommandLine(const char* commandLine, char* setupArgs, size_t setupArgsSize);

// Start-up step: parses into gSettings.setupArgs; the silent switch sets
// gSettings.silentMode to 1 and gSettings.cmdLineSilent.
void ReadCommandLine(const char* commandLine);
