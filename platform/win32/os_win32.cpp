// The OS boundary on Windows: thin forwarding to Win32.
//
// The only engine file that includes <windows.h>. The shapes in os.h were
// taken from Win32, so almost every function is one call; what is added here
// is the detection of characters without an ANSI form (WideCharToMultiByte
// would otherwise substitute "?" silently) and a bounded formatter.
#define WIN32_LEAN_AND_MEAN
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "platform/os.h"

static_assert(sizeof(OsFileTime) == sizeof(FILETIME), "OsFileTime must mirror FILETIME");
static_assert(sizeof(wchar) == sizeof(WCHAR), "wchar must mirror WCHAR");

namespace {

inline LPCWSTR W(const wchar* s) { return reinterpret_cast<LPCWSTR>(s); }
inline LPWSTR W(wchar* s) { return reinterpret_cast<LPWSTR>(s); }
inline const FILETIME* FT(const OsFileTime* t) { return reinterpret_cast<const FILETIME*>(t); }
inline FILETIME* FT(OsFileTime* t) { return reinterpret_cast<FILETIME*>(t); }

DWORD AccessOf(uint32_t access) {
  DWORD result = 0;
  if (access & kAccessRead) result |= GENERIC_READ;
  if (access & kAccessWrite) result |= GENERIC_WRITE;
  return result;
}

DWORD ShareOf(uint32_t share) {
  DWORD result = 0;
  if (share & kShareRead) result |= FILE_SHARE_READ;
  if (share & kShareWrite) result |= FILE_SHARE_WRITE;
  return result;
}

DWORD DispositionOf(OsDisposition how) {
  return how == kCreateAlways ? CREATE_ALWAYS : OPEN_EXISTING;
}

DWORD FlagsOf(uint32_t flags) {
  DWORD result = FILE_ATTRIBUTE_NORMAL;
  if (flags & kFlagSequentialScan) result |= FILE_FLAG_SEQUENTIAL_SCAN;
  if (flags & kFlagBackupSemantics) result |= FILE_FLAG_BACKUP_SEMANTICS;
  return result;
}

template <class Out, class In>
void CopyFindCommon(const In& in, Out* out) {
  out->attributes = in.dwFileAttributes;
  out->created = OsFileTime{in.ftCreationTime.dwLowDateTime, in.ftCreationTime.dwHighDateTime};
  out->accessed = OsFileTime{in.ftLastAccessTime.dwLowDateTime, in.ftLastAccessTime.dwHighDateTime};
  out->modified = OsFileTime{in.ftLastWriteTime.dwLowDateTime, in.ftLastWriteTime.dwHighDateTime};
  out->sizeHigh = in.nFileSizeHigh;
  out->sizeLow = in.nFileSizeLow;
}

void CopyFindA(const WIN32_FIND_DATAA& in, OsFindDataA* out) {
  CopyFindCommon(in, out);
  lstrcpynA(out->fileName, in.cFileName, sizeof(out->fileName));
  lstrcpynA(out->alternateName, in.cAlternateFileName, sizeof(out->alternateName));
}

void CopyFindW(const WIN32_FIND_DATAW& in, OsFindDataW* out) {
  CopyFindCommon(in, out);
  lstrcpynW(W(out->fileName), in.cFileName, 260);
  lstrcpynW(W(out->alternateName), in.cAlternateFileName, 14);
}

// ---- long names ----
// Plain Win32 names stop at MAX_PATH (CreateDirectory already 12 characters
// earlier, to leave room for an 8.3 name) unless the process and the machine
// both opted in. The extended form "\\?\C:\..." ("\\?\UNC\server\share\..."
// for a share) has no such limit but is taken literally, so it is made from
// GetFullPathNameW, which resolves ".", "..", "/" and trailing dots and spaces
// exactly as the plain call would have. Only names too long for the plain
// call take it: a shorter one - a device name included - goes as it is.
constexpr DWORD kLongFrom = MAX_PATH - 12;

// The extended form of `name` on the heap (HeapFree), with room for `extra`
// characters more; null when its full path has fewer than `atLeast`
// characters or cannot be had. *length (may be null): its characters.
WCHAR* Extended(LPCWSTR name, DWORD atLeast, DWORD extra, DWORD* length) {
  DWORD needed = GetFullPathNameW(name, 0, nullptr, nullptr);  // with the terminator
  while (needed > atLeast) {
    // The full path goes 8 characters in, behind room for the longest prefix.
    WCHAR* block =
        static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), 0, (needed + 8 + extra) * sizeof(WCHAR)));
    if (block == nullptr) return nullptr;
    WCHAR* full = block + 8;
    DWORD got = GetFullPathNameW(name, needed, full, nullptr);
    if (got != 0 && got < needed) {
      const WCHAR* prefix = L"\\\\?\\";
      DWORD skip = 0;
      if (full[0] == L'\\' && full[1] == L'\\') {
        // Already extended or a device ("\\.\"): as it is. A share: the
        // leading "\" of "\\server" gives way to "\\?\UNC".
        bool literal = (full[2] == L'?' || full[2] == L'.') && full[3] == L'\\';
        prefix = literal ? L"" : L"\\\\?\\UNC";
        skip = literal ? 0 : 1;
      }
      DWORD prefixLength = lstrlenW(prefix);
      memmove(block + prefixLength, full + skip, (got - skip + 1) * sizeof(WCHAR));
      memcpy(block, prefix, prefixLength * sizeof(WCHAR));
      if (length != nullptr) *length = got - skip + prefixLength;
      return block;
    }
    HeapFree(GetProcessHeap(), 0, block);
    // The current folder changed meanwhile: try again with its new size.
    if (got == 0 || got <= needed) return nullptr;
    needed = got;
  }
  return nullptr;
}

// The name a call takes: the extended form of a long name, freed when the
// call is done, or the name itself.
class HostName {
 public:
  explicit HostName(const wchar* name) : extended_(Extended(W(name), kLongFrom, 0, nullptr)) {
    name_ = extended_ != nullptr ? extended_ : W(name);
  }
  // An ANSI name stays ANSI (and is passed to the ANSI call) unless it is
  // long, or `atLeast` asks for the extended form anyway; only names of the
  // engine's size are looked at.
  explicit HostName(const char* name, DWORD atLeast = kLongFrom)
      : extended_(nullptr), name_(nullptr) {
    WCHAR wide[kNameSize + 1];
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, kNameSize + 1) != 0) {
      extended_ = Extended(wide, atLeast, 0, nullptr);
      name_ = extended_;
    }
  }
  ~HostName() {
    if (extended_ != nullptr) HeapFree(GetProcessHeap(), 0, extended_);
  }
  HostName(const HostName&) = delete;
  HostName& operator=(const HostName&) = delete;
  // The name for the wide call; null for an ANSI name the ANSI call takes.
  LPCWSTR Wide() const { return name_; }

 private:
  WCHAR* extended_;
  LPCWSTR name_;
};

}  // namespace

// ---- heap ------------------------------------------------------------------------------

void* OsHeapAlloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void* OsHeapReAlloc(void* block, size_t size) {
  if (block == nullptr) return HeapAlloc(GetProcessHeap(), 0, size);
  return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

void OsHeapFree(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

// Large pages need a privilege ordinary accounts lack, and heap blocks
// cannot have them: nothing to do.
void OsHintRandomAccess(void*, size_t) {}

// ---- files --------------------------------------------------------------------------------

// The calls by name pass a long name in its extended form (HostName); an
// ANSI one then goes to the wide call.

OsHandle OsCreateFileA(const char* name, uint32_t access, uint32_t share, OsDisposition how,
                       uint32_t flags) {
  HostName host(name);
  if (host.Wide() != nullptr) {
    return CreateFileW(host.Wide(), AccessOf(access), ShareOf(share), nullptr, DispositionOf(how),
                       FlagsOf(flags), nullptr);
  }
  return CreateFileA(name, AccessOf(access), ShareOf(share), nullptr, DispositionOf(how),
                     FlagsOf(flags), nullptr);
}

OsHandle OsCreateFileW(const wchar* name, uint32_t access, uint32_t share, OsDisposition how,
                       uint32_t flags) {
  HostName host(name);
  return CreateFileW(host.Wide(), AccessOf(access), ShareOf(share), nullptr, DispositionOf(how),
                     FlagsOf(flags), nullptr);
}

bool OsReadFile(OsHandle h, void* buffer, uint32_t count, uint32_t* done) {
  DWORD got = 0;
  BOOL ok = ReadFile(h, buffer, count, &got, nullptr);
  *done = got;
  return ok != FALSE;
}

bool OsWriteFile(OsHandle h, const void* buffer, uint32_t count, uint32_t* done) {
  DWORD put = 0;
  BOOL ok = WriteFile(h, buffer, count, &put, nullptr);
  *done = put;
  return ok != FALSE;
}

bool OsSeek(OsHandle h, int64_t offset, int origin, int64_t* newPos) {
  static const DWORD kMethod[3] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER result;
  result.QuadPart = 0;
  if (!SetFilePointerEx(h, distance, &result, kMethod[origin < 0 || origin > 2 ? 0 : origin])) {
    return false;
  }
  if (newPos != nullptr) *newPos = result.QuadPart;
  return true;
}

bool OsSetEndOfFile(OsHandle h) { return SetEndOfFile(h) != FALSE; }

bool OsCloseHandle(OsHandle h) { return CloseHandle(h) != FALSE; }

OsFileType OsGetFileType(OsHandle h) {
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK:
      return kFileTypeDisk;
    case FILE_TYPE_CHAR:
      return kFileTypeChar;
    case FILE_TYPE_PIPE:
      return kFileTypePipe;
    default:
      return kFileTypeUnknown;
  }
}

bool OsSetFileTime(OsHandle h, const OsFileTime* created, const OsFileTime* accessed,
                   const OsFileTime* modified) {
  return SetFileTime(h, FT(created), FT(accessed), FT(modified)) != FALSE;
}

uint32_t OsGetFileAttributesA(const char* name) {
  HostName host(name);
  return host.Wide() != nullptr ? GetFileAttributesW(host.Wide()) : GetFileAttributesA(name);
}
uint32_t OsGetFileAttributesW(const wchar* name) {
  return GetFileAttributesW(HostName(name).Wide());
}
bool OsSetFileAttributesA(const char* name, uint32_t attributes) {
  HostName host(name);
  return (host.Wide() != nullptr ? SetFileAttributesW(host.Wide(), attributes)
                                 : SetFileAttributesA(name, attributes)) != FALSE;
}
bool OsSetFileAttributesW(const wchar* name, uint32_t attributes) {
  return SetFileAttributesW(HostName(name).Wide(), attributes) != FALSE;
}
bool OsDeleteFileA(const char* name) {
  HostName host(name);
  return (host.Wide() != nullptr ? DeleteFileW(host.Wide()) : DeleteFileA(name)) != FALSE;
}
bool OsDeleteFileW(const wchar* name) { return DeleteFileW(HostName(name).Wide()) != FALSE; }
bool OsCreateDirectoryA(const char* name) {
  HostName host(name);
  return (host.Wide() != nullptr ? CreateDirectoryW(host.Wide(), nullptr)
                                 : CreateDirectoryA(name, nullptr)) != FALSE;
}
bool OsCreateDirectoryW(const wchar* name) {
  return CreateDirectoryW(HostName(name).Wide(), nullptr) != FALSE;
}
bool OsMoveFileA(const char* from, const char* to) {
  HostName hostFrom(from);
  HostName hostTo(to);
  if (hostFrom.Wide() == nullptr && hostTo.Wide() == nullptr) return MoveFileA(from, to) != FALSE;
  // One of them is long: both go in the extended form.
  HostName extendedFrom(from, 0);
  HostName extendedTo(to, 0);
  if (extendedFrom.Wide() == nullptr || extendedTo.Wide() == nullptr) return false;
  return MoveFileW(extendedFrom.Wide(), extendedTo.Wide()) != FALSE;
}

// ---- output below the current folder ----------------------------------------------------
//
// Win32 has no calls relative to a folder handle, so an OsFolder is a path:
// the current folder's full path in the extended form ("\\?\C:\dest\a\b"),
// so that no length limit applies below it whatever the process declared.
// What makes the path trustworthy is the chain of handles: every folder on
// it below the current one was opened without following a reparse point,
// checked, and is held open without FILE_SHARE_DELETE, so it can be neither
// renamed nor replaced by a link while the path is in use.
//
// The extended form takes a name literally, where a plain path would lose a
// name's trailing dots and spaces: JoinName drops them itself, so a name
// lands where it always did, and one that is nothing but dots and spaces
// (".", "..", "...") names no entry and is refused.
//
// Wine (8.0) maps host symbolic links onto this API only in part, and the
// code below is written for both: GetFileAttributesW shows a link to a
// folder with FILE_ATTRIBUTE_REPARSE_POINT (a handle opened on it does not),
// a link to a file looks like the file, and a link that leads nowhere is not
// found although CREATE_NEW and CreateDirectoryW find its name taken. Moves
// replace the link itself; DeleteFileW through a link removes the file it
// leads to, which is why OsRemoveEntry never deletes by a name it did not
// make.

struct OsFolderState {
  HANDLE* held;
  int heldCount;
  int heldCapacity;
  size_t length;  // of path
  size_t room;    // characters each of path and join[] hold
  WCHAR* path;
  // Where JoinName puts its results: a call needs two names at most.
  WCHAR* join[2];
};

namespace {

bool IsReparse(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Below the current folder, a path holds at most a name of the engine's
// size; a stream's name adds one more.
constexpr size_t kBelowRoom = 2 * kNameSize + 64;

// folder\name into the folder's join[slot], which is returned; null when the
// name is refused. A separator in the name would make it a path, and a name
// of dots and spaces would name the folder itself or leave it.
WCHAR* JoinName(OsFolderState* folder, const wchar* name, int slot) {
  size_t length = 0;
  bool separator = false;
  for (; name != nullptr && name[length] != 0 && length < folder->room; ++length) {
    if (name[length] == u'\\' || name[length] == u'/') separator = true;
  }
  while (length > 0 && (name[length - 1] == u'.' || name[length - 1] == u' ')) --length;
  if (length == 0 || separator || folder->length + 1 + length >= folder->room) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  WCHAR* out = folder->join[slot];
  memcpy(out, folder->path, folder->length * sizeof(WCHAR));
  out[folder->length] = L'\\';
  memcpy(out + folder->length + 1, name, length * sizeof(WCHAR));
  out[folder->length + 1 + length] = 0;
  return out;
}

bool Hold(OsFolderState* folder, HANDLE h) {
  if (folder->heldCount == folder->heldCapacity) {
    int capacity = folder->heldCapacity * 2 + 8;
    void* grown = folder->held == nullptr
                      ? HeapAlloc(GetProcessHeap(), 0, capacity * sizeof(HANDLE))
                      : HeapReAlloc(GetProcessHeap(), 0, folder->held, capacity * sizeof(HANDLE));
    if (grown == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    folder->held = static_cast<HANDLE*>(grown);
    folder->heldCapacity = capacity;
  }
  folder->held[folder->heldCount++] = h;
  return true;
}

}  // namespace

OsFolder OsOpenCurrentFolder() {
  OsFolderState* folder = static_cast<OsFolderState*>(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(OsFolderState)));
  DWORD length = 0;
  if (folder != nullptr) folder->path = Extended(L".", 0, kBelowRoom, &length);
  if (folder != nullptr && folder->path != nullptr) {
    // A root comes with its separator; JoinName adds one itself.
    if (folder->path[length - 1] == L'\\') folder->path[--length] = 0;
    folder->length = length;
    folder->room = length + kBelowRoom;
    folder->join[0] = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), 0, folder->room * 2 * 2));
    folder->join[1] = folder->join[0] + folder->room;
    if (folder->join[0] != nullptr) return folder;
  }
  OsCloseFolder(folder);
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

void OsCloseFolder(OsFolder folder) {
  if (folder == nullptr) return;
  for (int i = 0; i < folder->heldCount; ++i) CloseHandle(folder->held[i]);
  OsHeapFree(folder->held);
  OsHeapFree(folder->path);
  OsHeapFree(folder->join[0]);
  OsHeapFree(folder);
}

OsFolderStep OsEnterFolder(OsFolder folder, const wchar* name, bool create) {
  const WCHAR* full = JoinName(folder, name, 0);
  if (full == nullptr) return kStepFailed;
  bool created = false;
  if (create) {
    if (CreateDirectoryW(full, nullptr)) {
      created = true;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) {
      return kStepFailed;
    }
  }
  DWORD attributes = GetFileAttributesW(full);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return kStepFailed;
    // Taken for CreateDirectoryW, yet not there: a link that leads nowhere.
    if (create && !created) return kStepLink;
    return kStepMissing;
  }
  if (IsReparse(attributes)) return kStepLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return kStepNotFolder;
  HANDLE h = CreateFileW(full, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return kStepFailed;
  // The handle is what counts: the name may have changed since it was looked at.
  BY_HANDLE_FILE_INFORMATION info;
  OsFolderStep step = created ? kStepCreated : kStepEntered;
  if (!GetFileInformationByHandle(h, &info)) {
    step = kStepFailed;
  } else if (IsReparse(info.dwFileAttributes)) {
    step = kStepLink;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    step = kStepNotFolder;
  } else if (!Hold(folder, h)) {
    step = kStepFailed;
  }
  if (step != kStepEntered && step != kStepCreated) {
    DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return step;
  }
  size_t length = lstrlenW(full);
  memcpy(folder->path, full, (length + 1) * sizeof(WCHAR));
  folder->length = length;
  return step;
}

OsEntryKind OsQueryEntry(OsFolder folder, const wchar* name) {
  const WCHAR* full = JoinName(folder, name, 0);
  if (full == nullptr) return kEntryNone;
  // GetFileAttributesW describes a link itself, not what it leads to.
  DWORD attributes = GetFileAttributesW(full);
  if (attributes == INVALID_FILE_ATTRIBUTES) return kEntryNone;
  if (IsReparse(attributes)) return kEntryLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kEntryFolder;
  return kEntryFile;
}

OsHandle OsCreateFileIn(OsFolder folder, const wchar* name, bool mustBeNew) {
  const WCHAR* full = JoinName(folder, name, 0);
  if (full == nullptr) return kInvalidHandle;
  HANDLE h = CreateFileW(full, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         mustBeNew ? CREATE_NEW : OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ALREADY_EXISTS) {
    SetLastError(ERROR_FILE_EXISTS);
  }
  return h;
}

bool OsMoveOver(OsFolder folder, const wchar* from, const wchar* to) {
  const WCHAR* fullFrom = JoinName(folder, from, 0);
  const WCHAR* fullTo = JoinName(folder, to, 1);
  if (fullFrom == nullptr || fullTo == nullptr) return false;
  if (MoveFileExW(fullFrom, fullTo, MOVEFILE_REPLACE_EXISTING)) return true;
  DWORD error = GetLastError();
  DWORD attributes = GetFileAttributesW(fullTo);
  // A read-only file refuses to be replaced. The user asked for it to be, so
  // its bit goes for the move - and comes back when the move fails anyway.
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (SetFileAttributesW(fullTo, cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL)) {
      if (MoveFileExW(fullFrom, fullTo, MOVEFILE_REPLACE_EXISTING)) return true;
      error = GetLastError();
      SetFileAttributesW(fullTo, attributes);
    }
  }
  SetLastError(error);
  return false;
}

bool OsRemoveEntry(OsFolder folder, const wchar* name) {
  const WCHAR* full = JoinName(folder, name, 0);
  if (full == nullptr) return false;
  DWORD attributes = GetFileAttributesW(full);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      !IsReparse(attributes)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // An empty file of our own is moved over the name first and then deleted:
  // whatever stood there (a link included) goes with the move, and the
  // delete meets only our file.
  WCHAR spare[32];
  HANDLE h = INVALID_HANDLE_VALUE;
  for (DWORD n = GetTickCount() & 0xFFFF, tries = 0; tries < 100; ++n, ++tries) {
    wsprintfW(spare, L"~kestrin-rm%lu.tmp", n);
    h = OsCreateFileIn(folder, reinterpret_cast<const wchar*>(spare), true);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  // The moves reuse JoinName's buffers: names are joined again after them.
  if (!OsMoveOver(folder, reinterpret_cast<const wchar*>(spare), name)) {
    DWORD error = GetLastError();
    const WCHAR* fullSpare = JoinName(folder, reinterpret_cast<const wchar*>(spare), 0);
    if (fullSpare != nullptr) DeleteFileW(fullSpare);
    SetLastError(error);
    return false;
  }
  return DeleteFileW(JoinName(folder, name, 0)) != FALSE;
}

// ---- temporaries of replacements ---------------------------------------------------------
//
// The temporary is made with DELETE access so that its own handle can mark
// it for deletion (FileDispositionInfo): the system then removes it when the
// last handle goes, which a killed process's handles do too. The mark is
// cleared just before the replacing move, which needs the file closed (a
// move opens it again, and our handle shares no deletion). A power loss
// keeps nothing in memory, the mark included: the file then stays.

namespace {

bool gForceOrdinaryTemporaries = false;

bool MarkForDeletion(HANDLE h, bool mark) {
  FILE_DISPOSITION_INFO disposition = {static_cast<BOOLEAN>(mark ? TRUE : FALSE)};
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof(disposition)) !=
         FALSE;
}

}  // namespace

OsHandle OsCreateTemporaryIn(OsFolder folder, wchar* leaf, bool* selfRemoving) {
  *selfRemoving = false;
  // Short names of a fixed form (never derived from the name they stand
  // beside, which may be at the length limit), taken only when free.
  HANDLE h = INVALID_HANDLE_VALUE;
  for (DWORD n = GetTickCount() & 0xFFFF, tries = 0; tries < 100; n = (n + 1) & 0xFFFF, ++tries) {
    wsprintfW(W(leaf), L"~kestrin%lu.tmp", n);
    const WCHAR* full = JoinName(folder, leaf, 0);
    if (full == nullptr) return INVALID_HANDLE_VALUE;
    h = CreateFileW(full, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_ALREADY_EXISTS) SetLastError(ERROR_FILE_EXISTS);
    return h;
  }
  // A file system that keeps no disposition leaves the ordinary form.
  *selfRemoving = !gForceOrdinaryTemporaries && MarkForDeletion(h, true);
  return h;
}

bool OsKeepTemporary(OsFolder, OsHandle h, wchar*) { return MarkForDeletion(h, false); }

void OsForceOrdinaryTemporaries(bool force) { gForceOrdinaryTemporaries = force; }

bool OsSetFolderAttributes(OsFolder folder, uint32_t attributes) {
  return SetFileAttributesW(folder->path, attributes) != FALSE;
}

bool OsSetFolderTimes(OsFolder folder, const OsFileTime* created, const OsFileTime* accessed,
                      const OsFileTime* modified) {
  HANDLE h = CreateFileW(folder->path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BOOL ok = SetFileTime(h, FT(created), FT(accessed), FT(modified));
  CloseHandle(h);
  return ok != FALSE;
}

// ---- NTFS security descriptors and streams -----------------------------------------------
//
// Everything goes by the held folder's path and one name in it, opened with
// FILE_FLAG_OPEN_REPARSE_POINT and checked through the handle: a link put at
// the name is refused rather than followed, so neither a descriptor nor a
// stream can reach a file outside the destination.

bool OsKeepsNtfsData() { return true; }

bool OsEnablePrivilege(const char* privilegeName) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool granted = false;
  if (LookupPrivilegeValueA(nullptr, privilegeName, &privileges.Privileges[0].Luid) &&
      AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)) {
    // AdjustTokenPrivileges succeeds also when it granted nothing, and says
    // so only through the last error.
    granted = GetLastError() == ERROR_SUCCESS;
  }
  CloseHandle(token);
  return granted;
}

namespace {

// The entry `full` opened with `access`, never through a link; the handle's
// own information (attributes, times) in *info.
HANDLE OpenEntryNoLink(const WCHAR* full, DWORD access, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = CreateFileW(full, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  if (!GetFileInformationByHandle(h, info) || IsReparse(info->dwFileAttributes)) {
    DWORD error = IsReparse(info->dwFileAttributes) ? ERROR_ACCESS_DENIED : GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

}  // namespace

bool OsSetSecurityIn(OsFolder folder, const wchar* name, uint32_t information,
                     const void* descriptor, uint32_t /*size*/) {
  const WCHAR* full = JoinName(folder, name, 0);
  if (full == nullptr) return false;
  SECURITY_INFORMATION parts = 0;
  DWORD access = READ_CONTROL;
  if ((information & kSecurityOwner) != 0) {
    parts |= OWNER_SECURITY_INFORMATION;
    access |= WRITE_OWNER;
  }
  if ((information & kSecurityGroup) != 0) {
    parts |= GROUP_SECURITY_INFORMATION;
    access |= WRITE_OWNER;
  }
  if ((information & kSecurityDacl) != 0) {
    parts |= DACL_SECURITY_INFORMATION;
    access |= WRITE_DAC;
  }
  if ((information & kSecuritySacl) != 0) {
    parts |= SACL_SECURITY_INFORMATION;
    access |= ACCESS_SYSTEM_SECURITY;
  }
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE h = OpenEntryNoLink(full, access, &info);
  if (h == INVALID_HANDLE_VALUE) return false;
  BOOL ok = SetKernelObjectSecurity(h, parts, const_cast<void*>(descriptor));
  DWORD error = GetLastError();
  CloseHandle(h);
  SetLastError(error);
  return ok != FALSE;
}

OsHandle OsOpenEntryIn(OsFolder folder, const wchar* name, uint32_t* attributes,
                       OsFileTime* created, OsFileTime* accessed, OsFileTime* modified) {
  const WCHAR* full = JoinName(folder, name, 0);
  if (full == nullptr) return kInvalidHandle;
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE h = OpenEntryNoLink(full, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, &info);
  if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
  *attributes = info.dwFileAttributes;
  memcpy(created, &info.ftCreationTime, sizeof(*created));
  memcpy(accessed, &info.ftLastAccessTime, sizeof(*accessed));
  memcpy(modified, &info.ftLastWriteTime, sizeof(*modified));
  return h;
}

OsHandle OsCreateStreamIn(OsFolder folder, const wchar* name) {
  const WCHAR* full = JoinName(folder, name, 0);
  if (full == nullptr) return kInvalidHandle;
  // "entry:stream" and nothing else: one colon, something on both sides.
  const WCHAR* colon = wcschr(full + folder->length + 1, L':');
  if (colon == nullptr || colon == full + folder->length + 1 || colon[1] == 0 ||
      wcschr(colon + 1, L':') != nullptr) {
    SetLastError(ERROR_INVALID_NAME);
    return kInvalidHandle;
  }
  WCHAR* entry = folder->join[1];
  size_t entryLength = static_cast<size_t>(colon - full);
  memcpy(entry, full, entryLength * sizeof(WCHAR));
  entry[entryLength] = 0;
  if (IsReparse(GetFileAttributesW(entry))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return kInvalidHandle;
  }
  return CreateFileW(full, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool OsRemoveStreamIn(OsFolder folder, const wchar* name) {
  const WCHAR* full = JoinName(folder, name, 0);
  if (full == nullptr || wcschr(full + folder->length + 1, L':') == nullptr) return false;
  return DeleteFileW(full) != FALSE;
}

ZoneStream OsReadZoneStream(const wchar* path, uint8_t* buffer, uint32_t size, uint32_t* length) {
  static const WCHAR kZoneStream[] = L":Zone.Identifier";
  constexpr size_t kZoneStreamLength = sizeof(kZoneStream) / sizeof(WCHAR) - 1;
  *length = 0;
  const size_t used = wcslen(reinterpret_cast<const WCHAR*>(path));
  WCHAR full[kNameSize + kZoneStreamLength + 1];
  // A path cut short names another file; what this one carries is unknown.
  if (used == 0 || used >= static_cast<size_t>(kNameSize)) return ZoneStream::kUnreadable;
  memcpy(full, path, used * sizeof(WCHAR));
  memcpy(full + used, kZoneStream, sizeof(kZoneStream));
  HANDLE h = CreateFileW(full, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // No stream, or a file system (FAT) that keeps none and so no mark.
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                   error == ERROR_INVALID_NAME
               ? ZoneStream::kNone
               : ZoneStream::kUnreadable;
  }
  LARGE_INTEGER streamSize;
  ZoneStream result = ZoneStream::kUnreadable;
  if (GetFileSizeEx(h, &streamSize) && streamSize.QuadPart <= static_cast<LONGLONG>(size)) {
    const DWORD want = static_cast<DWORD>(streamSize.QuadPart);
    DWORD got = 0;
    DWORD extra = 0;
    uint8_t probe;
    // Read to its end: a stream that grew meanwhile is as unknown as one
    // that cannot be read.
    if (ReadFile(h, buffer, want, &got, nullptr) && got == want &&
        ReadFile(h, &probe, 1, &extra, nullptr) && extra == 0) {
      *length = got;
      result = ZoneStream::kRead;
    }
  }
  CloseHandle(h);
  return result;
}

bool OsSetFileAttributesByHandle(OsHandle h, uint32_t attributes) {
  // What SetFileAttributes lets a file have; 0 would mean "unchanged" here.
  const DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                         FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO info = {};
  info.FileAttributes = attributes & settable;
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof(info)) != FALSE;
}

uint32_t OsGetFullPathNameA(const char* name, uint32_t size, char* buffer) {
  return GetFullPathNameA(name, size, buffer, nullptr);
}

uint32_t OsGetLastError() { return GetLastError(); }
void OsSetLastError(uint32_t error) { SetLastError(error); }

// ---- directory search --------------------------------------------------------------------

OsHandle OsFindFirstFileA(const char* mask, OsFindDataA* data) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(mask, &found);
  if (h != INVALID_HANDLE_VALUE) CopyFindA(found, data);
  return h;
}

OsHandle OsFindFirstFileW(const wchar* mask, OsFindDataW* data) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(HostName(mask).Wide(), &found);
  if (h != INVALID_HANDLE_VALUE) CopyFindW(found, data);
  return h;
}

bool OsFindNextFileA(OsHandle h, OsFindDataA* data) {
  WIN32_FIND_DATAA found;
  if (!FindNextFileA(h, &found)) return false;
  CopyFindA(found, data);
  return true;
}

bool OsFindNextFileW(OsHandle h, OsFindDataW* data) {
  WIN32_FIND_DATAW found;
  if (!FindNextFileW(h, &found)) return false;
  CopyFindW(found, data);
  return true;
}

bool OsFindClose(OsHandle h) { return FindClose(h) != FALSE; }

// ---- code pages --------------------------------------------------------------------------

int OsAnsiToWide(const char* src, wchar* dst, int dstSize) {
  return MultiByteToWideChar(CP_ACP, 0, src, -1, W(dst), dstSize);
}

int OsWideToAnsi(const wchar* src, char* dst, int dstSize) {
  // A system whose ANSI page is UTF-8 takes no default-character check (the
  // call rejects the argument); there every valid character has a form.
  if (GetACP() == CP_UTF8) {
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, W(src), -1, dst, dstSize, nullptr,
                               nullptr);
  }
  // No best fit either: it would give a fullwidth solidus the form "\" and a
  // name other characters than the file it stands for.
  BOOL usedDefault = FALSE;
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, W(src), -1, dst, dstSize, nullptr,
                              &usedDefault);
  if (n != 0 && usedDefault) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return n;
}

int OsAnsiMaxCharSize() {
  CPINFO info;
  if (!GetCPInfo(CP_ACP, &info)) return 1;
  return static_cast<int>(info.MaxCharSize);
}

bool OsIsDBCSLeadByte(uint8_t byte) { return IsDBCSLeadByte(byte) != FALSE; }

void OsOemToAnsiBuff(const char* src, char* dst, uint32_t len) { OemToCharBuffA(src, dst, len); }

void OsAnsiToOemBuff(const char* src, char* dst, uint32_t len) { CharToOemBuffA(src, dst, len); }

char OsAnsiUpperChar(char c) {
  // CharUpperA takes a single character in the low word of its argument.
  LPSTR single = reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<uint8_t>(c)));
  return static_cast<char>(reinterpret_cast<uintptr_t>(CharUpperA(single)) & 0xFF);
}

bool OsExpandEnvironmentStrings(const char* source, char* destination, uint32_t size) {
  DWORD needed = ExpandEnvironmentStringsA(source, destination, size);
  if (needed != 0 && needed <= size) return true;
  // Too long or failed: keep what fits of the text as it stands, cut.
  size_t n = strlen(source);
  if (n >= size) n = size - 1;
  memcpy(destination, source, n);
  destination[n] = 0;
  return false;
}

int OsCompareIgnoreCase(const char* a, int lenA, const char* b, int lenB) {
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, lenA, b, lenB);
}

// ---- time --------------------------------------------------------------------------------

bool OsFileTimeToLocalFileTime(const OsFileTime* utc, OsFileTime* local) {
  return FileTimeToLocalFileTime(FT(utc), FT(local)) != FALSE;
}

bool OsLocalFileTimeToFileTime(const OsFileTime* local, OsFileTime* utc) {
  return LocalFileTimeToFileTime(FT(local), FT(utc)) != FALSE;
}

bool OsFileTimeToSystemTime(const OsFileTime* ft, OsSystemTime* st) {
  SYSTEMTIME s;
  if (!FileTimeToSystemTime(FT(ft), &s)) return false;
  st->year = s.wYear;
  st->month = s.wMonth;
  st->dayOfWeek = s.wDayOfWeek;
  st->day = s.wDay;
  st->hour = s.wHour;
  st->minute = s.wMinute;
  st->second = s.wSecond;
  st->milliseconds = s.wMilliseconds;
  return true;
}

bool OsSystemTimeToFileTime(const OsSystemTime* st, OsFileTime* ft) {
  SYSTEMTIME s;
  s.wYear = st->year;
  s.wMonth = st->month;
  s.wDayOfWeek = st->dayOfWeek;
  s.wDay = st->day;
  s.wHour = st->hour;
  s.wMinute = st->minute;
  s.wSecond = st->second;
  s.wMilliseconds = st->milliseconds;
  return SystemTimeToFileTime(&s, FT(ft)) != FALSE;
}

uint32_t OsGetTickCount() { return GetTickCount(); }

// ---- process -----------------------------------------------------------------------------

void OsExitProcess(uint32_t code) {
  ExitProcess(code);
  for (;;) {
  }
}

bool OsSlashStartsAtRoot() { return false; }

namespace {

bool QueryVersion(OSVERSIONINFOA* info) {
  info->dwOSVersionInfoSize = sizeof(*info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return GetVersionExA(info) != 0;
#pragma GCC diagnostic pop
}

}  // namespace

int OsQueryNtMajorVersion() {
  OSVERSIONINFOA info;
  if (!QueryVersion(&info)) return 0;
  return info.dwPlatformId == VER_PLATFORM_WIN32_NT ? static_cast<int>(info.dwMajorVersion) : 0;
}

uint32_t OsQueryBuildNumber() {
  OSVERSIONINFOA info;
  return QueryVersion(&info) ? info.dwBuildNumber : 0;
}

int OsFormatV(char* buffer, size_t size, const char* format, va_list args) {
  if (size == 0) return 0;
  // msvcrt's _vsnprintf: bounded like wvsprintfA should be, without its
  // 1024-byte ceiling, and it neither terminates a cut result nor says how
  // long the full one would be - both are handled here.
  int n = _vsnprintf(buffer, size - 1, format, args);
  buffer[size - 1] = 0;
  if (n < 0 || static_cast<size_t>(n) >= size - 1) {
    buffer[size - 1] = 0;
    return static_cast<int>(strlen(buffer));
  }
  buffer[n] = 0;
  return n;
}

int OsFormat(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = OsFormatV(buffer, size, format, args);
  va_end(args);
  return n;
}

// The built-in texts were written for this host.
const char* OsHostText(int /*id*/) { return nullptr; }
