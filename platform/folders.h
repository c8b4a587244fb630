// The operating-system boundary for folders the script works with: the
// current folder, the temporary and program folders, the destinations a
// script stores between runs, and the removal of whole trees.
//
// Kept apart from os.h because only the front end's script uses them, and the
// engine's extraction never needs them. Names are ANSI, as in os.h; on POSIX
// they go through the same Windows-1252 to UTF-8 mapping, "\" taken as a
// separator.
//   Windows: one Win32, registry or shell call each.
//   POSIX:   the current folder is answered in the Windows form ("\" as
//            separator, as OsGetFullPathNameA answers); the saved values live
//            in a file under the XDG configuration folder; trees are removed
//            through descriptors so that no link is ever followed.
#pragma once

#include "platform/types.h"

// GetCurrentDirectoryA: the length written without the terminator; the size
// needed (terminator included) when `size` is too small; 0 on failure. On
// POSIX a folder whose name has no exact ANSI form fails rather than come
// back with "?" in it, which a later mask would take for a wildcard.
uint32_t OsGetCurrentDirectory(char* buffer, uint32_t size);
bool OsSetCurrentDirectory(const char* path);

// The folder for temporary files, always with a trailing separator.
// POSIX: $TMPDIR when it is set and absolute, otherwise /tmp.
bool OsTempFolder(char* buffer, size_t size);

// Where programs are installed. Windows: "ProgramFilesDir" of the machine's
// CurrentVersion key. POSIX: the per-user $HOME/.local/opt (not created).
bool OsProgramFilesFolder(char* buffer, size_t size);

// Text values kept for the user between runs, by name. Windows: REG_SZ values
// of HKEY_CURRENT_USER "Software\Kestrin SFX". POSIX: the file
// ${XDG_CONFIG_HOME:-$HOME/.config}/kestrin-sfx/saved-paths. A write replaces
// an earlier value of the same name and keeps the others. Read: false when
// there is no such value or it does not fit `size` (terminator included).
bool OsReadSavedValue(const char* valueName, char* buffer, size_t size);
bool OsWriteSavedValue(const char* valueName, const char* data);

// Removes `path` with everything below it (a file is removed too).
// Windows: the shell's silent delete. POSIX: never follows a link: one found
// inside is removed as a link, and a `path` that is a link loses only the
// link. True when everything was removed.
bool OsDeleteTree(const char* path);

// What tells a folder apart from another that later takes its name. POSIX:
// its device and inode. Windows: nothing beyond the name (both stay 0): the
// folders it is used for live in the user's own temporary folder, which
// other users cannot write.
struct OsFolderIdentity {
  uint64_t device;
  uint64_t inode;
};

// Makes `path` as a new folder for this user alone and answers its identity.
// False when the name is taken (by a link too) or the folder cannot be made.
//   POSIX:   mode 0700 whatever the umask, so that nothing put inside can be
//            read or reached by other users however it is made itself.
//   Windows: CreateDirectory with the default security, which a folder in
//            the user's own temporary folder inherits from it.
bool OsCreatePrivateFolder(const char* path, OsFolderIdentity* identity);

// Removes `path` with everything below it as OsDeleteTree does, but only
// when it is still the folder `identity` was taken from: a folder, not a
// link, and on POSIX the same device and inode, still owned by this user.
enum class OsFolderRemoval {
  kRemoved,
  kNotTheSame,  // missing, a link, or another folder: nothing was touched
  kIncomplete,  // the same folder, but something in it could not be removed
};
OsFolderRemoval OsDeleteFolderIfSame(const char* path, const OsFolderIdentity* identity);

// MoveFileEx(name, none, MOVEFILE_DELAY_UNTIL_REBOOT). POSIX has nothing to
// schedule (a file in use can be unlinked there) and answers false.
bool OsDeleteAtRestart(const char* name);
