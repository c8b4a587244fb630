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

char* VolumeNumberPosition(char* name) {
  size_t length = strlen(name);
  if (length == 0) return name;
  char* p = name + length - 1;
  while (p > name && !IsDigit(*p)) --p;
  char* result = p;
  while (p > name && IsDigit(*p)) --p;
  if (IsDigit(*p)) return result;  // the group reaches the first byte
  // An earlier group counts when the name part has its first dot before it:
  // "arc.part01.zev" numbers by 01, "a.b1c2" by its 1.
  for (;;) {
    if (*p == '.') break;
    if (IsDigit(*p)) {
      const char* dot = FindCharFirst(NamePart(name), '.');
      if (dot != nullptr && dot < p) result = p;
      break;
    }
    if (p == name) break;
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
