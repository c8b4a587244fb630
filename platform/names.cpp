// Names, paths and the file-system helpers built on them.
//
// Names reach this code from archive headers, so every walk stops at the
// terminator even when a string ends in a lone lead byte (NextChar never steps
// over a terminator). Walks that look for separators, dots or colons go
// character by character so that the trail byte of a double-byte character is
// never mistaken for one; the few that the format defines byte-wise
// (SafeRelativePath, PathRoot, the forbidden-character search) say so.
#include "platform/names.h"

#include <string.h>

#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }
inline bool IsSeparator(wchar c) { return c == u'\\' || c == u'/'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char kForbiddenChars[] = "?*<>|\"";

bool IsLeadAt(const char* p) {
  return gLeadBytes.isMultiByte && gLeadBytes.isLead[static_cast<uint8_t>(*p)];
}

// Last occurrence of c, character-wise on a multi-byte code page.
const char* FindLast(const char* text, char c) {
  if (!gLeadBytes.isMultiByte) return strrchr(text, c);
  return FindCharLast(text, c);
}

}  // namespace

// ---- inspection ---------------------------------------------------------------------

const char* NamePart(const char* path) {
  const char* afterSeparator = nullptr;
  for (const char* p = path; *p != 0; p = NextChar(p)) {
    if (IsSeparator(*p)) afterSeparator = p + 1;
  }
  if (afterSeparator != nullptr) return afterSeparator;
  if (path[0] == 0) return path;
  if (path[1] == ':' && !IsLeadAt(path)) return path + 2;
  return path;
}

char* NamePart(char* path) { return const_cast<char*>(NamePart(static_cast<const char*>(path))); }

const wchar* NamePart(const wchar* path) {
  const wchar* end = path + WideLength(path);
  for (const wchar* p = end; p > path; --p) {
    if (IsSeparator(p[-1])) return p;
  }
  if (path[0] != 0 && path[1] == u':') return path + 2;
  return path;
}

wchar* NamePart(wchar* path) {
  return const_cast<wchar*>(NamePart(static_cast<const wchar*>(path)));
}

const char* LastCharPosition(const char* text) {
  const char* last = text;
  for (const char* p = text; *p != 0; p = NextChar(p)) last = p;
  return last;
}

const char* FindExtension(const char* path) { return FindLast(NamePart(path), '.'); }

bool HasExtension(const char* path, const char* extension) {
  const char* dot = FindExtension(path);
  return dot != nullptr && CompareIgnoreCase(dot + 1, extension) == 0;
}

bool HasWildcards(const char* name, const wchar* wideName) {
  if (wideName != nullptr && wideName[0] != 0) return WideFindAny(wideName, u"*?") != nullptr;
  return name != nullptr && strpbrk(name, "*?") != nullptr;
}

void CopyFolderPart(const char* path, char* destination) {
  size_t length = static_cast<size_t>(NamePart(path) - path);
  memmove(destination, path, length);
  destination[length] = 0;
}

void StripNamePart(char* path) {
  char* name = NamePart(path);
  size_t offset = static_cast<size_t>(name - path);
  if (offset < 2) {
    path[offset] = 0;
  } else if (path[1] != ':' || offset >= 4) {
    path[offset - 1] = 0;
  } else {
    path[offset] = 0;  // C:\name keeps its root
  }
}

// Only the name part is looked at: a digit in a folder ("v1\setup.zev") is
// no volume number, and stepping it would read another folder's file.
char* VolumeNumberPosition(char* name) {
  char* start = NamePart(name);
  size_t length = strlen(start);
  if (length == 0) return start;
  char* p = start + length - 1;
  while (p > start && !IsDigit(*p)) --p;
  char* result = p;
  while (p > start && IsDigit(*p)) --p;
  if (IsDigit(*p)) return result;  // the group reaches the name part's first byte
  // An earlier group counts when the name part has its first dot before it:
  // "arc.part01.zev" numbers by 01, "a.b1c2" by its 1.
  for (;;) {
    if (*p == '.') break;
    if (IsDigit(*p)) {
      const char* dot = FindCharFirst(start, '.');
      if (dot != nullptr && dot < p) result = p;
      break;
    }
    if (p == start) break;
    --p;
  }
  return result;
}

bool StartsWithDriveLetter(const char* path) {
  if (path[0] == 0) return false;
  char upper = OsAnsiUpperChar(path[0]);
  return upper >= 'A' && upper <= 'Z' && path[1] == ':';
}

void PathRoot(const char* path, char* destination) {
  destination[0] = 0;
  if (StartsWithDriveLetter(path)) {
    OsFormat(destination, kNameSize, "%c:\\", path[0]);
    return;
  }
  if (path[0] != '\\' || path[1] != '\\') return;
  const char* serverEnd = strchr(path + 2, '\\');
  if (serverEnd == nullptr) return;
  const char* shareEnd = strchr(serverEnd + 1, '\\');
  size_t length = shareEnd != nullptr ? static_cast<size_t>(shareEnd - path) + 1 : strlen(path);
  if (length >= static_cast<size_t>(kNameSize)) length = kNameSize - 1;
  memmove(destination, path, length);
  destination[length] = 0;
}

uint32_t SplitVersionSuffix(char* name, wchar* wideName, bool cut) {
  uint32_t version = 0;
  char* semicolon = const_cast<char*>(FindLast(name, ';'));
  if (semicolon != nullptr) {
    for (const char* d = semicolon + 1; IsDigit(*d); ++d) version = version * 10 + (*d - '0');
    if (cut) *semicolon = 0;
  }
  if (wideName != nullptr) {
    wchar* wideSemicolon = const_cast<wchar*>(WideFindLastChar(wideName, u';'));
    if (wideSemicolon != nullptr) {
      if (version == 0) version = WideDecimalValue(wideSemicolon + 1);
      if (cut) *wideSemicolon = 0;
    }
  }
  return version;
}

char* SlashesToBackslashes(char* source, char* destination, size_t destinationSize) {
  if (destination == source) destination = nullptr;
  if (destination != nullptr) {
    size_t length = strlen(source);
    if (length >= destinationSize) {
      if (destinationSize > 0) destination[0] = 0;
      return destination;
    }
    memcpy(destination, source, length + 1);
  }
  char* target = destination != nullptr ? destination : source;
  for (const char* p = source; *p != 0; p = NextChar(p)) {
    if (*p == '/') target[p - source] = '\\';
  }
  return target;
}

void ToHostPathForm(char* path) {
  if (!OsSlashStartsAtRoot()) return;
  for (char* p = path; *p != 0; p = NextChar(p)) {
    if (*p == '\\') *p = '/';
  }
}

// ---- archive names made safe -------------------------------------------------------------

namespace {

// The walk is the same for both character widths; only the ANSI form turns a
// bare ".." into nothing.
template <class C>
const C* SkipUnsafePrefix(const C* path) {
  const C* start = path;
  // Everything up to the last "\..\" (either separator) goes.
  for (const C* p = path; *p != 0; ++p) {
    if (IsSeparator(*p) && p[1] == '.' && p[2] == '.' && IsSeparator(p[3])) start = p + 4;
  }
  for (;;) {
    const C* before = start;
    if (start[0] != 0 && start[1] == ':') start += 2;
    if (start[0] == '\\' && start[1] == '\\') {
      const C* server = start + 2;
      while (*server != 0 && *server != '\\') ++server;
      if (*server == '\\') {
        const C* share = server + 1;
        while (*share != 0 && *share != '\\') ++share;
        if (*share == '\\') start = share + 1;
      }
    }
    // A leading run of separators and dots: dots after the last separator of
    // the run are part of the name ("..x" stays).
    for (const C* p = start; *p != 0 && (IsSeparator(*p) || *p == '.'); ++p) {
      if (IsSeparator(*p)) start = p + 1;
    }
    if (start == before || *start == 0) break;
  }
  return start;
}

}  // namespace

const char* SafeRelativePath(const char* path, char* destination) {
  const char* start = SkipUnsafePrefix(path);
  if (start[0] == '.' && start[1] == '.' && start[2] == 0) start += 2;
  if (destination != nullptr) CopyText(destination, start, kNameSize);
  return start;
}

const wchar* SafeRelativePath(const wchar* path, wchar* destination) {
  const wchar* start = SkipUnsafePrefix(path);
  if (destination != nullptr) {
    size_t length = WideLength(start);
    if (length > static_cast<size_t>(kNameSize - 1)) length = kNameSize - 1;
    memmove(destination, start, length * sizeof(wchar));
    destination[length] = 0;
  }
  return start;
}

bool IsAcceptableName(const char* name) {
  size_t length = strlen(name);
  if (length >= 2 && strchr(name + 2, ':') != nullptr) return false;
  for (const char* p = name; *p != 0; p = NextChar(p)) {
    if (static_cast<uint8_t>(*p) < 0x20) return false;
  }
  if (length == 0) return false;
  return strpbrk(name, kForbiddenChars) == nullptr;
}

void ReplaceBadChars(char* name) {
  for (char* p = name; *p != 0; p = NextChar(p)) {
    if (IsLeadAt(p)) continue;
    uint8_t c = static_cast<uint8_t>(*p);
    if (c < 0x20 || strchr(kForbiddenChars, c) != nullptr || (c == ':' && p - name >= 2)) {
      *p = '_';
    }
  }
}

// ---- names made safe to create --------------------------------------------------------

namespace {

// Steps through both character widths alike; an ANSI character is looked at
// by the code point its code page gives it, a double-byte one never counts as
// anything special.
const char* Next(const char* p) { return NextChar(p); }
const wchar* Next(const wchar* p) { return p + 1; }
size_t Length(const char* text) { return strlen(text); }
size_t Length(const wchar* text) { return WideLength(text); }
bool IsControlChar(const char* p) { return IsControlAt(p); }
bool IsControlChar(const wchar* p) { return IsControlUnit(*p); }

uint32_t UnitAt(const char* p) {
  uint8_t b = static_cast<uint8_t>(*p);
  if (b < 0x80) return b;
  if (NextChar(p) != p + 1) return 0xFFFF;
  char one[2] = {static_cast<char>(b), 0};
  wchar unit[2];
  return OsAnsiToWide(one, unit, 2) == 2 ? unit[0] : 0xFFFF;
}
uint32_t UnitAt(const wchar* p) { return *p; }

uint32_t UpperAscii(uint32_t unit) { return unit >= 'a' && unit <= 'z' ? unit - 'a' + 'A' : unit; }

// Whether the characters at `p` (up to `end`) spell `word`, ignoring ASCII case.
template <class C>
bool Spells(const C* p, const C* end, const char* word) {
  for (; *word != 0; ++word, ++p) {
    if (p >= end || UpperAscii(static_cast<uint16_t>(*p)) != static_cast<uint8_t>(*word)) {
      return false;
    }
  }
  return p == end;
}

template <class C>
bool IsDevice(const C* component, size_t length) {
  // Windows looks at the part before the first dot (or a stream's colon),
  // without the spaces that end it: "con .txt" and "NUL:x" are devices too.
  size_t base = 0;
  while (base < length && component[base] != '.' && component[base] != ':') ++base;
  while (base > 0 && component[base - 1] == ' ') --base;
  const C* end = component + base;
  static const char* const kPlain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* word : kPlain) {
    if (Spells(component, end, word)) return true;
  }
  if (base < 4 ||
      !(Spells(component, component + 3, "COM") || Spells(component, component + 3, "LPT"))) {
    return false;
  }
  const C* number = component + 3;
  if (Next(number) != end) return false;
  uint32_t unit = UnitAt(number);
  // The superscript digits one, two and three count as well.
  return (unit >= '0' && unit <= '9') || unit == 0xB9 || unit == 0xB2 || unit == 0xB3;
}

template <class C>
uint32_t MakeSafe(C* name) {
  const C* start = SafeRelativePath(name, nullptr);
  // A ".." left as the last component still names the folder above what
  // precedes it (the safe path keeps a bare ".." in the wide form, and
  // "x\.." has no separator after it). Like every parent reference it takes
  // everything before it along, and here nothing is left.
  const C* last = start;
  for (const C* p = start; *p != 0; p = Next(p)) {
    if (IsSeparator(*p)) last = p + 1;
  }
  if (last[0] == '.' && last[1] == '.' && last[2] == 0) start = last + 2;
  memmove(name, start, (Length(start) + 1) * sizeof(C));

  uint32_t result = 0;
  for (C* p = name; *p != 0; p = const_cast<C*>(Next(p))) {
    if (IsControlChar(p)) {
      *p = '_';
      result |= kCleanedControls;
    }
  }
  return result;
}

template <class C>
uint32_t RenameDevices(C* name) {
  size_t length = Length(name);
  size_t devices = 0;
  const C* component = name;
  for (const C* p = name;; p = Next(p)) {
    if (*p == 0 || IsSeparator(*p)) {
      if (IsDevice(component, static_cast<size_t>(p - component))) ++devices;
      if (*p == 0) break;
      component = p + 1;
    }
  }
  if (devices == 0) return 0;
  if (length + devices > static_cast<size_t>(kNameSize - 1)) return kCleanedTooLong;

  C renamed[kNameSize];
  size_t used = 0;
  component = name;
  for (const C* p = name;; p = Next(p)) {
    if (*p == 0 || IsSeparator(*p)) {
      size_t componentLength = static_cast<size_t>(p - component);
      if (IsDevice(component, componentLength)) renamed[used++] = '_';
      memcpy(renamed + used, component, componentLength * sizeof(C));
      used += componentLength;
      if (*p == 0) break;
      renamed[used++] = *p;
      component = p + 1;
    }
  }
  renamed[used] = 0;
  memcpy(name, renamed, (used + 1) * sizeof(C));
  return kCleanedDevices;
}

}  // namespace

uint32_t MakeSafeOutputName(char* name) { return MakeSafe(name); }
uint32_t MakeSafeOutputName(wchar* name) { return MakeSafe(name); }
uint32_t RenameDeviceComponents(char* name) { return RenameDevices(name); }
uint32_t RenameDeviceComponents(wchar* name) { return RenameDevices(name); }
uint32_t CleanOutputName(char* name) { return MakeSafe(name) | RenameDevices(name); }
uint32_t CleanOutputName(wchar* name) { return MakeSafe(name) | RenameDevices(name); }
bool IsDeviceName(const char* component, size_t length) { return IsDevice(component, length); }
bool IsDeviceName(const wchar* component, size_t length) { return IsDevice(component, length); }

void ShownName(const char* name, const wchar* wideName, char* destination, size_t size) {
  if (size == 0) return;
  if (UseWideName(wideName)) {
    WideToShownAnsi(wideName, destination, size);
    return;
  }
  CopyText(destination, name != nullptr ? name : "", size);
  MakeShowable(destination);
}

int CompareIgnoreCase(const char* a, const char* b) {
  return OsCompareIgnoreCase(a, -1, b, -1) - 2;
}

int CompareIgnoreCaseN(const char* a, const char* b, int length) {
  // The system call takes the lengths as given; a string shorter than the
  // length is compared up to its terminator rather than read beyond it.
  int lengthA = static_cast<int>(strnlen(a, static_cast<size_t>(length < 0 ? 0 : length)));
  int lengthB = static_cast<int>(strnlen(b, static_cast<size_t>(length < 0 ? 0 : length)));
  return OsCompareIgnoreCase(a, lengthA, b, lengthB) - 2;
}

// ---- file-system helpers -----------------------------------------------------------------

bool UseWideName(const wchar* wideName) {
  return wideName != nullptr && wideName[0] != 0 && NtMajorVersion() != 0;
}

uint32_t GetAttributesByName(const char* name, const wchar* wideName) {
  if (UseWideName(wideName)) return OsGetFileAttributesW(wideName);
  return OsGetFileAttributesA(name != nullptr ? name : "");
}

bool PathExists(const char* name, const wchar* wideName) {
  return GetAttributesByName(name, wideName) != kInvalidAttributes;
}

bool SetAttributesByName(const char* name, const wchar* wideName, uint32_t attributes) {
  if (UseWideName(wideName)) return OsSetFileAttributesW(wideName, attributes);
  return OsSetFileAttributesA(name != nullptr ? name : "", attributes);
}

bool ClearAttributesByName(const char* name, const wchar* wideName) {
  return SetAttributesByName(name, wideName, 0);
}

bool IsDirectoryAttribute(uint32_t attributes) {
  return attributes != kInvalidAttributes && (attributes & kAttrDirectory) != 0;
}

bool DeleteByName(const char* name, const wchar* wideName) {
  if (UseWideName(wideName)) return OsDeleteFileW(wideName);
  return OsDeleteFileA(name != nullptr ? name : "");
}

int CreateOneDirectory(const char* name, const wchar* wideName, uint32_t attributes) {
  bool created = UseWideName(wideName) ? OsCreateDirectoryW(wideName)
                                       : OsCreateDirectoryA(name != nullptr ? name : "");
  if (created) {
    SetAttributesByName(name, wideName, attributes);
    return 0;
  }
  uint32_t error = OsGetLastError();
  return (error == kErrorFileNotFound || error == kErrorPathNotFound) ? 2 : 1;
}

void CreateDirectoryChain(const char* path, const wchar* widePath, bool skipLast) {
  if (path == nullptr) path = "";
  char ansiPrefix[kNameSize * 2];
  if (widePath != nullptr && widePath[0] != 0) {
    wchar widePrefix[kNameSize];
    const char* ansiCursor = path;
    int i = 0;
    for (; widePath[i] != 0 && i < kNameSize; ++i) {
      if (widePath[i] == u'\\') {
        memcpy(widePrefix, widePath, static_cast<size_t>(i) * sizeof(wchar));
        widePrefix[i] = 0;
        if (*ansiCursor != 0) {
          // The ANSI name runs in step: one character per wide character.
          size_t length = static_cast<size_t>(ansiCursor - path);
          memcpy(ansiPrefix, path, length);
          ansiPrefix[length] = 0;
        } else if (!WideToAnsi(widePrefix, ansiPrefix, sizeof(ansiPrefix))) {
          ansiPrefix[0] = 0;
        }
        CreateOneDirectory(ansiPrefix, widePrefix, 0);
      }
      if (*ansiCursor != 0) ansiCursor = NextChar(ansiCursor);
    }
    if (!skipLast && i > 0 && !IsSeparator(widePath[i - 1])) {
      CreateOneDirectory(path, widePath, 0);
    }
    return;
  }
  const char* p = path;
  for (; *p != 0 && p - path < kNameSize; p = NextChar(p)) {
    if (*p == '\\') {
      size_t length = static_cast<size_t>(p - path);
      memcpy(ansiPrefix, path, length);
      ansiPrefix[length] = 0;
      CreateOneDirectory(ansiPrefix, nullptr, 0);
    }
  }
  if (!skipLast && path[0] != 0 && !IsSeparator(*LastCharPosition(path))) {
    CreateOneDirectory(path, nullptr, 0);
  }
}

void FullPathOf(const char* path, char* destination) {
  char full[kNameSize];
  uint32_t length = OsGetFullPathNameA(path, kNameSize, full);
  if (length > 0 && length < static_cast<uint32_t>(kNameSize)) {
    CopyText(destination, full, kNameSize);
  } else if (path != destination) {
    CopyText(destination, path, kNameSize);
  }
}

// ---- OEM names ------------------------------------------------------------------------------

void OemToAnsi(const char* source, char* destination) {
  OsOemToAnsiBuff(source, destination, static_cast<uint32_t>(strlen(source) + 1));
}

void AnsiToOem(const char* source, char* destination) {
  OsAnsiToOemBuff(source, destination, static_cast<uint32_t>(strlen(source) + 1));
}

const char* OemToAnsiShared(const char* source) {
  static char shared[kNameSize];
  size_t length = strnlen(source, kNameSize - 1);
  OsOemToAnsiBuff(source, shared, static_cast<uint32_t>(length));
  shared[length] = 0;
  return shared;
}

const wchar* EmptyIfNull(const wchar* text) { return text != nullptr ? text : u""; }

// ---- output below the current folder -----------------------------------------------------

void OutputPlace::Release() {
  OsCloseFolder(folder);
  folder = nullptr;
}

PlaceResult FindOutputPlace(const char* name, const wchar* wideName, OutputPlace* place) {
  place->Release();
  place->leaf[0] = 0;
  // One form for the walk: the wide one, converted from the ANSI name when
  // that is the one the rule picks (the same conversion the ANSI file calls
  // make), so that separators are found whatever the code page.
  wchar path[kNameSize];
  if (UseWideName(wideName)) {
    WideCopyN(path, wideName, kNameSize - 1);
    path[kNameSize - 1] = 0;
  } else if (!AnsiToWide(name != nullptr ? name : "", path, kNameSize)) {
    return PlaceResult::kFailed;
  }
  place->folder = OsOpenCurrentFolder();
  if (place->folder == nullptr) return PlaceResult::kFailed;

  wchar* component = path;
  for (wchar* p = path;; ++p) {
    if (*p != 0 && !IsSeparator(*p)) continue;
    const bool last = *p == 0;
    *p = 0;
    const bool dot = component[0] == u'.' && component[1] == 0;
    const bool dotDot = component[0] == u'.' && component[1] == u'.' && component[2] == 0;
    if (last) {
      if (component[0] == 0 || dot || dotDot) return PlaceResult::kFailed;
      WideCopy(place->leaf, component);
      return PlaceResult::kFound;
    }
    // Empty and "." components name the folder itself; ".." would leave it.
    if (dotDot) return PlaceResult::kFailed;
    if (component[0] != 0 && !dot) {
      OsFolderStep step = OsEnterFolder(place->folder, component, true);
      if (step == kStepLink) return PlaceResult::kLinkOnPath;
      if (step != kStepEntered && step != kStepCreated) return PlaceResult::kFailed;
    }
    component = p + 1;
  }
}
