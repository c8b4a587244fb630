// The script's work on files and folders: the Delete command, the temporary
// folder of TempMode and its removal, the destinations SavePath keeps, and
// the Program Files folder of Path.
//
// Written once over platform/ (os.h, folders.h, names.h, file_time.h), so
// both modules run the same code. The functions with a ScriptServices hook
// (frontend/script.h) have its exact type and are plugged in as they are.
#pragma once

#include <stddef.h>

#include "platform/types.h"

// Delete: removes every match of `value` (wildcards allowed) below the
// current folder, the destination. A value that would reach above it - a
// drive, a root or a ".." component - deletes nothing, and nothing is removed
// through a link: a link that matches is removed as a link, and a link among
// the value's folders stops the command.
void DeleteMatches(const char* value);

// Whether Delete may act on `value` at all: false for a drive or a root, any
// ":", and a component made of two dots or more (with spaces or not).
bool DeleteValueStaysBelow(const char* value);

// The guard against wiping a drive: a folder matched in a root folder
// (`currentDirectory` a drive's root, a share's root or shorter than four
// characters) by a value with wildcards stops the Delete command.
bool DeleteStopsAtRoot(const char* currentDirectory, const char* value);

// TempMode: the first "<temporary folder>ZevSFX<n>", n from 0, that names
// nothing yet. The folder is not made here.
bool TempFolderName(char* buffer, int size);

// TempMode's Install: makes `destination` as a new folder for this user
// alone (platform/folders.h, OsCreatePrivateFolder) and records its full path
// and identity in gSettings.tempFolder and tempFolderIdentity. False when the
// name is taken or the folder cannot be made; nothing is recorded then.
bool MakeTempFolder(const char* destination);

// At the end of a TempMode run: removes the folder this run made
// (gSettings.tempFolder, set by MakeTempFolder) with everything in it, and
// nothing when none was made (the question declined, the license refused,
// the folder not creatable) or when the name now leads elsewhere (on POSIX
// another device and inode; a link anywhere). The current folder becomes
// its parent first. Runs at most once: the record is cleared.
void RemoveTempFolder();

// SavePath: the stored value's name for a default destination: the path
// with every "%", ":", "\" and "/" written as "%" and its two hex digits
// ("%25", "%3A", "%5C", "%2F"). Two different paths never share a name, and
// the name still holds no separator. False when it does not fit `size`
// (never cut: a cut name could be another path's); kSavedPathNameSize always
// fits a path of kNameSize.
constexpr size_t kSavedPathNameSize = 3 * static_cast<size_t>(kNameSize);
bool SavedPathValueName(const char* path, char* name, size_t size);
// The name earlier versions stored under: ":", "\" and "/" all replaced by
// "%", so that "/opt/a:b" and "/opt/a/b" shared one. Read only, as a
// fallback. Cut to `size`.
void EarlierSavedPathValueName(const char* path, char* name, size_t size);
// Replaces `path` (kNameSize) with the destination stored for it, when
// gSettings.savePath is set and one was stored (under the earlier name when
// there is none under the current one).
void ReadSavedPath(char* path);
// Stores `destination` under gSettings.defaultPath's name, when savePath is
// set and defaultPath is not empty. A failure is ignored.
void WriteSavedPath(const char* destination);

// Path: the folder bare names are placed under.
bool ProgramFilesFolder(char* buffer, int size);
