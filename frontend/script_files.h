// The script's work on files and folders: the Delete command, the temporary
// folder of TempMode and its removal, the destinations SavePath keeps, and
// the Program Files folder of Path.
//
// Written once over platform/ (os.h, folders.h, names.h, file_time.h), so
// both modules run the same code. The functions with a ScriptServices hook
// (frontend/script.h) have its exact type and are plugged in as they are.
#pragma once

#include <stddef.h>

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

// At the end of a TempMode run: removes the current folder with everything in
// it, unless the temporary-folder question was declined or the folder's name
// does not begin with "ZevSFX" (any case). The current folder becomes its
// parent first.
void RemoveTempFolder();

// SavePath: the stored value's name for a default destination, every ":",
// "\" and "/" of it replaced by "%". Cut to `size`.
void SavedPathValueName(const char* path, char* name, size_t size);
// Replaces `path` (kNameSize) with the destination stored for it, when
// gSettings.savePath is set and one was stored.
void ReadSavedPath(char* path);
// Stores `destination` under gSettings.defaultPath's name, when savePath is
// set and defaultPath is not empty. A failure is ignored.
void WriteSavedPath(const char* destination);

// Path: the folder bare names are placed under.
bool ProgramFilesFolder(char* buffer, int size);
