// Starting programs, special folders and shortcuts: the part of the OS
// boundary the script's Setup, Presetup and Shortcut commands need.
//
// Windows hands all of it to the shell (ShellExecuteExA, the special folder
// item lists, IShellLinkA). POSIX hosts have no shell in that sense, and the
// values come from an archive: programs are started with posix_spawn and an
// argument vector made by the Windows command-line rules, never through
// /bin/sh; documents go to xdg-open as one argument; shortcuts become desktop
// entries in the XDG folders, written so that no value can add a key or a
// field code.
//
// Names are ANSI (Windows-1252 on POSIX hosts, "\" accepted as separator),
// as everywhere else in os.h.
#pragma once

#include "platform/os.h"
#include "platform/types.h"

struct OsLaunch {
  const char* file;        // program or document
  const char* parameters;  // command-line tail; may be null
  const char* verb;        // null, or "Install" for an ".inf" file
  bool showErrors;         // let the shell show its own error box when it fails
};

// Starts `launch->file`. *process receives the process to wait for, or null
// when none was started (a document handed to a program already running).
// False when nothing could be started.
bool OsStartProgram(const OsLaunch* launch, OsHandle* process);
// Waits until the process has ended. Windows keeps removing (not
// dispatching) one window message per 100 ms meanwhile. Null: returns at once.
void OsWaitForProgram(OsHandle process);
// Releases the process (null is fine).
void OsCloseProgram(OsHandle process);
void OsSleep(uint32_t milliseconds);

// CSIDL numbers of the folders shortcuts go to.
constexpr int kFolderPrograms = 2;
constexpr int kFolderStartup = 7;
constexpr int kFolderStartMenu = 11;
constexpr int kFolderDesktop = 16;

// The path of a special folder (ANSI, "\" separators, no trailing one).
// POSIX: desktop $HOME/Desktop; Programs and Start menu the XDG applications
// folder; Startup the XDG autostart folder. False when it cannot be found.
bool OsSpecialFolderPath(int csidl, char* buffer, size_t size);

// Saves a shortcut to `target` as `linkFile`. `description`, `arguments` and
// `iconFile` may be null. POSIX: a desktop entry named like `linkFile` with
// ".desktop" for ".lnk".
bool OsCreateShortcut(const char* target, const char* linkFile, const char* description,
                      const char* arguments, const char* iconFile);

// Tells the shell that the folder's content changed (nothing on POSIX hosts).
void OsNotifyFolderChanged(const char* folder);

// One argument of a command-line tail read by the rules Windows programs
// parse their command line with: white space separates arguments; double
// quotes group (and are removed); 2n backslashes before a quote give n
// backslashes and a grouping quote, 2n+1 give n and a literal quote; other
// backslashes are literal; inside quotes "" gives a literal quote. The
// argument goes to `argument` (at least as long as the tail). Returns the
// position after it, or null when no argument is left.
const char* NextCommandArgument(const char* position, char* argument);
