// The script's work on files and folders (see script_files.h).
//
// The script comes with the archive, so what it may remove is bounded here
// rather than trusted: Delete only ever reaches below the destination and
// never through a link, and the only folder the end of a TempMode run removes
// is the one this run made, known by what was recorded when it was made: a
// name alone says nothing (a user's own "zevsfx-notes" begins like ours).
#include "frontend/script_files.h"

#include <string.h>

#include "frontend/settings.h"
#include "platform/file_time.h"
#include "platform/folders.h"
#include "platform/launch.h"
#include "platform/names.h"
#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

const char kTempPrefix[] = "ZevSFX";

// Names tried for a file in use, and for a fresh temporary folder, before
// giving up: far more than any real folder holds.
constexpr int kMaxCounter = 100000;

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// `current` with a separator unless it ends with one, then `rest`; false when
// it does not fit kNameSize.
bool JoinPath(const char* current, const char* rest, char* out) {
  size_t currentLength = strlen(current);
  bool separator = currentLength == 0 || !IsSeparator(*LastCharPosition(current));
  size_t restLength = strlen(rest);
  size_t total = currentLength + (separator ? 1 : 0) + restLength;
  if (total >= static_cast<size_t>(kNameSize)) return false;
  memcpy(out, current, currentLength);
  if (separator) out[currentLength++] = '\\';
  memcpy(out + currentLength, rest, restLength + 1);
  return true;
}

// The current folder; false when it cannot be had or does not fit.
bool CurrentFolder(char* buffer) {
  uint32_t length = OsGetCurrentDirectory(buffer, kNameSize);
  return length != 0 && length < static_cast<uint32_t>(kNameSize);
}

bool SameWide(const wchar* a, const wchar* b) {
  size_t length = WideLength(a);
  return length == WideLength(b) && memcmp(a, b, length * sizeof(wchar)) == 0;
}

// Walks the folders of `folderPart` (relative, "\" or "/" between them) down
// from the current folder without following a link. Returns the last one, or
// null when one is missing, is a link or is no folder.
OsFolder EnterValueFolders(const char* folderPart) {
  OsFolder folder = OsOpenCurrentFolder();
  const char* p = folderPart;
  while (folder != nullptr && *p != 0) {
    const char* end = p;
    while (*end != 0 && !IsSeparator(*end)) end = NextChar(end);
    size_t length = static_cast<size_t>(end - p);
    if (length > 0 && !(length == 1 && p[0] == '.')) {
      char component[kNameSize];
      wchar wide[kNameSize];
      bool entered = length < sizeof(component);
      if (entered) {
        memcpy(component, p, length);
        component[length] = 0;
        entered = AnsiToWide(component, wide, kNameSize) &&
                  OsEnterFolder(folder, wide, false) == kStepEntered;
      }
      if (!entered) {
        OsCloseFolder(folder);
        return nullptr;
      }
    }
    p = *end != 0 ? end + 1 : end;
  }
  return folder;
}

// A file Delete could not remove (it is in use): moved aside to the first
// free "<name>.<n>.tmp" and, on the NT family, removed at the next restart.
void MoveAsideInUse(const char* path) {
  char aside[kNameSize];
  for (int n = 0; n < kMaxCounter; ++n) {
    if (OsFormat(aside, sizeof(aside), "%s.%d.tmp", path, n) >= kNameSize - 1) return;
    if (OsGetFileAttributesA(aside) != kInvalidAttributes) continue;
    if (OsMoveFileA(path, aside) && NtMajorVersion() != 0) OsDeleteAtRestart(aside);
    return;
  }
}

}  // namespace

// ---- Delete ---------------------------------------------------------------------------

bool DeleteValueStaysBelow(const char* value) {
  if (value == nullptr || IsSeparator(value[0])) return false;
  for (const char* p = value; *p != 0;) {
    const char* end = p;
    int dots = 0;
    bool onlyDotsAndSpaces = true;
    for (; *end != 0 && !IsSeparator(*end); end = NextChar(end)) {
      if (*end == ':') return false;  // a drive ("C:x" too) or a stream
      if (*end == '.') {
        ++dots;
      } else if (*end != ' ') {
        onlyDotsAndSpaces = false;
      }
    }
    // Windows drops a component's trailing dots and spaces, so "..." and
    // ".. " lead to the parent as ".." does.
    if (onlyDotsAndSpaces && dots >= 2) return false;
    p = *end != 0 ? end + 1 : end;
  }
  return true;
}

bool DeleteStopsAtRoot(const char* currentDirectory, const char* value) {
  if (!HasWildcards(value, nullptr)) return false;
  size_t length = strlen(currentDirectory);
  if (length < 4) return true;
  char root[kNameSize + 1];
  PathRoot(currentDirectory, root);
  size_t rootLength = strlen(root);
  if (rootLength == 0 || !IsSeparator(root[rootLength - 1])) ++rootLength;
  return rootLength >= length;
}

void DeleteMatches(const char* value) {
  char current[kNameSize];
  char mask[kNameSize];
  if (!DeleteValueStaysBelow(value) || !CurrentFolder(current) || !JoinPath(current, value, mask)) {
    return;
  }
  // The value's own folders are checked once, here: a link among them would
  // carry every match outside the destination.
  char folderPart[kNameSize];
  CopyFolderPart(value, folderPart);
  OsFolder folder = EnterValueFolders(folderPart);
  if (folder == nullptr) return;

  DirectoryScan scan;
  scan.SetMask(mask);
  FoundEntry entry;
  while (scan.NextEntry(&entry)) {
    const char* leaf = NamePart(entry.name);
    wchar wideLeaf[kNameSize];
    if (!AnsiToWide(leaf, wideLeaf, kNameSize)) continue;
    // An ANSI name that is not the entry's own ("?" for a character the code
    // page lacks) could name another file, or be a wildcard: left alone.
    if (entry.wideName[0] != 0 && !SameWide(NamePart(entry.wideName), wideLeaf)) continue;
    char relative[kNameSize];
    char path[kNameSize];
    if (strlen(folderPart) + strlen(leaf) >= sizeof(relative)) continue;
    OsFormat(relative, sizeof(relative), "%s%s", folderPart, leaf);
    if (!JoinPath(current, relative, path)) continue;

    OsEntryKind kind = OsQueryEntry(folder, wideLeaf);
    if (kind == kEntryNone) continue;
    if (kind == kEntryLink) {
      // Only the link goes: its attributes would be those of what it leads to.
      OsRemoveEntry(folder, wideLeaf);
      continue;
    }
    OsSetFileAttributesA(path, 0);
    if (entry.isDirectory && NtMajorVersion() != 4) {
      if (DeleteStopsAtRoot(current, value)) break;
      OsDeleteTree(path);
    }
    if (OsGetFileAttributesA(path) == kInvalidAttributes) continue;
    if (OsDeleteFileA(path)) continue;
    MoveAsideInUse(path);
  }
  OsCloseFolder(folder);
}

// ---- the temporary folder ---------------------------------------------------------

bool TempFolderName(char* buffer, int size) {
  char temp[kNameSize];
  if (buffer == nullptr || size <= 0 || !OsTempFolder(temp, sizeof(temp))) return false;
  char candidate[kNameSize];
  for (int n = 0; n < kMaxCounter; ++n) {
    if (OsFormat(candidate, sizeof(candidate), "%s%s%d", temp, kTempPrefix, n) >= kNameSize - 1) {
      return false;
    }
    if (OsGetFileAttributesA(candidate) != kInvalidAttributes) continue;
    if (strlen(candidate) >= static_cast<size_t>(size)) return false;
    CopyText(buffer, candidate, static_cast<size_t>(size));
    return true;
  }
  return false;
}

bool MakeTempFolder(const char* destination) {
  char full[kNameSize];
  FullPathOf(destination, full);
  if (!OsCreatePrivateFolder(full, &gSettings.tempFolderIdentity)) return false;
  CopyText(gSettings.tempFolder, full, sizeof gSettings.tempFolder);
  return true;
}

void RemoveTempFolder() {
  if (gSettings.tempFolder[0] == 0) return;  // none was made: nothing to remove
  char folder[kNameSize];
  CopyText(folder, gSettings.tempFolder, sizeof folder);
  gSettings.tempFolder[0] = 0;
  // Out of it first: a folder in use as the current one cannot go.
  char parent[kNameSize];
  CopyText(parent, folder, sizeof parent);
  StripNamePart(parent);
  if (parent[0] != 0) OsSetCurrentDirectory(parent);
  // A program that has just ended may hold the folder a moment longer (under
  // Wine the started program's folder stays in use briefly after the wait
  // ends): a few more tries before the folder is given up. Each try checks
  // again that the name still leads to the folder that was made.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (OsDeleteFolderIfSame(folder, &gSettings.tempFolderIdentity) !=
        OsFolderRemoval::kIncomplete) {
      break;
    }
    OsSleep(100);
  }
}

// ---- SavePath -----------------------------------------------------------------------

bool SavedPathValueName(const char* path, char* name, size_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t used = 0;
  for (const char* p = path; *p != 0; ++p) {
    char c = *p;
    bool escaped = c == '%' || c == ':' || c == '\\' || c == '/';
    if (used + (escaped ? 3 : 1) >= size) return false;
    if (escaped) {
      name[used++] = '%';
      name[used++] = kHex[static_cast<uint8_t>(c) >> 4];
      name[used++] = kHex[static_cast<uint8_t>(c) & 15];
    } else {
      name[used++] = c;
    }
  }
  if (used >= size) return false;
  name[used] = 0;
  return true;
}

void EarlierSavedPathValueName(const char* path, char* name, size_t size) {
  if (size == 0) return;
  size_t i = 0;
  for (; path[i] != 0 && i + 1 < size; ++i) {
    char c = path[i];
    name[i] = (c == ':' || c == '\\' || c == '/') ? '%' : c;
  }
  name[i] = 0;
}

void ReadSavedPath(char* path) {
  if (!gSettings.savePath) return;
  char name[kSavedPathNameSize];
  char stored[kNameSize];
  if (!SavedPathValueName(path, name, sizeof(name))) return;
  if (!OsReadSavedValue(name, stored, sizeof(stored))) {
    // A destination stored by an earlier version under the older name, which
    // several paths may share. Still read, so that an update finds where its
    // user installed before; the next write stores it under the new name,
    // which wins from then on.
    EarlierSavedPathValueName(path, name, sizeof(name));
    if (!OsReadSavedValue(name, stored, sizeof(stored))) return;
  }
  CopyText(path, stored, kNameSize);
}

void WriteSavedPath(const char* destination) {
  if (!gSettings.savePath || gSettings.defaultPath[0] == 0) return;
  char name[kSavedPathNameSize];
  if (SavedPathValueName(gSettings.defaultPath, name, sizeof(name))) {
    OsWriteSavedValue(name, destination);
  }
}

// ---- Path ------------------------------------------------------------------------------

bool ProgramFilesFolder(char* buffer, int size) {
  return buffer != nullptr && size > 0 && OsProgramFilesFolder(buffer, static_cast<size_t>(size));
}
