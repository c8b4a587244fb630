// Names, paths and file-system helpers. Functions marked character-wise step
// through ANSI strings with NextChar so that the trail byte of a double-byte
// character is never taken for a separator, dot or colon.
#pragma once

#include "platform/os.h"
#include "platform/types.h"

const char* NamePart(const char* path);
char* NamePart(char* path);
const wchar* NamePart(const wchar* path);
wchar* NamePart(wchar* path);
const char* LastCharPosition(const char* text);
const char* FindExtension(const char* path);  // null when none
bool HasExtension(const char* path, const char* extension);
bool HasWildcards(const char* name, const wchar* wideName);
void CopyFolderPart(const char* path, char* destination);
void StripNamePart(char* path);
char* VolumeNumberPosition(char* name);
bool StartsWithDriveLetter(const char* path);
void PathRoot(const char* path, char* destination);
uint32_t SplitVersionSuffix(char* name, wchar* wideName, bool cut);
char* SlashesToBackslashes(char* source, char* destination, size_t destinationSize);
const char* SafeRelativePath(const char* path, char* destination);
const wchar* SafeRelativePath(const wchar* path, wchar* destination);
bool IsAcceptableName(const char* name);
void ReplaceBadChars(char* name);
int CompareIgnoreCase(const char* a, const char* b);
int CompareIgnoreCaseN(const char* a, const char* b, int length);

// The name-pair rule: true when the wide form of a file call is to be used
// (an NT-family system and a non-empty wide name).
bool UseWideName(const wchar* wideName);
bool PathExists(const char* name, const wchar* wideName);
uint32_t GetAttributesByName(const char* name, const wchar* wideName);
bool SetAttributesByName(const char* name, const wchar* wideName, uint32_t attributes);
bool ClearAttributesByName(const char* name, const wchar* wideName);
bool IsDirectoryAttribute(uint32_t attributes);
bool DeleteByName(const char* name, const wchar* wideName);
int CreateOneDirectory(const char* name, const wchar* wideName, uint32_t attributes);
void CreateDirectoryChain(const char* path, const wchar* widePath, bool skipLast);
void FullPathOf(const char* path, char* destination);
void OemToAnsi(const char* source, char* destination);
void AnsiToOem(const char* source, char* destination);
const char* OemToAnsiShared(const char* source);
const wchar* EmptyIfNull(const wchar* text);

// ---- output below the current folder ----------------------------------------
// Where an output name lands: the folder that holds it, reached from the
// current folder (the destination) one component at a time without following
// a link (an OsFolder), and the name's last component in wide form. Whatever
// is done there afterwards - creating, replacing, removing - goes by that
// folder and that component, so a link on the way is never followed and one
// put there later is not followed either.
struct OutputPlace {
  OutputPlace() : folder(nullptr), leaf{} {}
  ~OutputPlace() { Release(); }
  OutputPlace(const OutputPlace&) = delete;
  OutputPlace& operator=(const OutputPlace&) = delete;
  void Release();

  OsFolder folder;
  wchar leaf[kNameSize];
};

enum class PlaceResult { kFound, kLinkOnPath, kFailed };

// Opens the folder of `name` (a path relative to the current folder, the wide
// form used by the name-pair rule), making the folders that are missing.
// kLinkOnPath: a folder on the way is a link, and nothing was followed;
// kFailed: a component is not a folder, cannot be made, or is "..".
PlaceResult FindOutputPlace(const char* name, const wchar* wideName, OutputPlace* place);
