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
// Last digit of the volume number in the name part; the name part's first
// character when it has no digit.
char* VolumeNumberPosition(char* name);
bool StartsWithDriveLetter(const char* path);
void PathRoot(const char* path, char* destination);
uint32_t SplitVersionSuffix(char* name, wchar* wideName, bool cut);
char* SlashesToBackslashes(char* source, char* destination, size_t destinationSize);
// A path in the form its host shows and reads it, in place: where "/" starts
// at the root (POSIX) every "\" becomes "/" (the file layer takes both as a
// separator there, so the path names the same folder); Windows keeps it.
void ToHostPathForm(char* path);
const char* SafeRelativePath(const char* path, char* destination);
const wchar* SafeRelativePath(const wchar* path, wchar* destination);
bool IsAcceptableName(const char* name);
void ReplaceBadChars(char* name);

// ---- names made safe to create -------------------------------------------------------
// One cleaning for every name the extraction writes under, whether it comes
// from an archive or from the user's Rename answer, on every host alike (the
// POSIX layer stands in for a Windows system, so both write the same files):
//   - the safe relative path: no drive, root or server, nothing up to the
//     last parent reference, and no ".." left as the last component either;
//   - control characters become "_", as the repair of a refused name makes
//     them: no file is created with an escape or a line end in its name;
//   - a component named like a device (CON, PRN, AUX, NUL, CONIN$, CONOUT$,
//     COM0-9, LPT0-9 and COM/LPT with a superscript 1-3; any case, with or
//     without an extension, trailing spaces or a stream) gets a leading "_":
//     Windows would open the device instead of a file.
// Buffers hold kNameSize characters.
enum NameCleaning : uint32_t {
  kCleanedControls = 1,  // control characters were replaced
  kCleanedDevices = 2,   // at least one device component was renamed
  kCleanedTooLong = 4,   // the cleaned name does not fit: the buffer holds no usable name
};
// The first two steps (path and control characters); kCleanedControls or 0.
uint32_t MakeSafeOutputName(char* name);
uint32_t MakeSafeOutputName(wchar* name);
// The third step; kCleanedDevices, kCleanedTooLong (the name is then left as
// it was) or 0.
uint32_t RenameDeviceComponents(char* name);
uint32_t RenameDeviceComponents(wchar* name);
// All three.
uint32_t CleanOutputName(char* name);
uint32_t CleanOutputName(wchar* name);
// Whether the `length` characters at `component` name a device.
bool IsDeviceName(const char* component, size_t length);
bool IsDeviceName(const wchar* component, size_t length);

// The name a pair creates, as it is shown: the wide name when the name-pair
// rule uses it, otherwise the ANSI name; "?" for every character that cannot
// be shown (WideToShownAnsi, MakeShowable). Cut to `size`.
void ShownName(const char* name, const wchar* wideName, char* destination, size_t size);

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
