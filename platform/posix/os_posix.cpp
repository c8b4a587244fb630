// The OS boundary on POSIX hosts.
//
// The engine was designed around Win32; this file makes a POSIX system look
// like a Western single-byte Windows installation, so that the portable code
// above os.h behaves the same on both:
//   - ANSI code page Windows-1252 and OEM code page 437, no lead bytes;
//   - names go to the OS as UTF-8 (wide names directly, ANSI names through
//     UTF-16), with "\" taken as a path separator;
//   - attribute words: directory, read-only when the owner may not write,
//     archive for other files; read-only files refuse writing and deleting
//     even for root, as they would on Windows;
//   - FILETIMEs, last-error numbers and FindFirstFile semantics of Win32.
// Only this file (and its Win32 twin) may use the host's C library for files.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/codepage1252.h"
#include "platform/codepage437.h"
#include "platform/os.h"
#include "platform/posix/host_names.h"

namespace {

uint32_t gLastError = 0;

// ---- code page tables ------------------------------------------------------------

// The ANSI page is 1252 and the OEM page 437, both shared with the packer.
inline uint16_t AnsiToUnit(uint8_t b) { return Cp1252ToUnit(b); }

// ---- errors -----------------------------------------------------------------------

bool ParentExists(const char* path) {
  char parent[4096];
  size_t length = strlen(path);
  if (length >= sizeof(parent)) return false;
  memcpy(parent, path, length + 1);
  char* slash = strrchr(parent, '/');
  if (slash == nullptr) return true;  // the current folder
  if (slash == parent) return true;   // the root
  *slash = 0;
  struct stat st;
  return stat(parent, &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t Win32Error(int error, const char* path) {
  switch (error) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      // Win32 tells a missing file from a missing folder on the way to it.
      return (path == nullptr || ParentExists(path)) ? kErrorFileNotFound : kErrorPathNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kErrorAccessDenied;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kErrorDiskFull;
    case EIO:
      return kErrorWriteFault;
    case EBADF:
      return kErrorInvalidHandle;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case EXDEV:
      return kErrorNotSameDevice;
    case EBUSY:
    case ETXTBSY:
      return kErrorSharingViolation;
    default:
      return kErrorInvalidParameter;
  }
}

void FailWith(int error, const char* path = nullptr) { gLastError = Win32Error(error, path); }

// ---- names ----------------------------------------------------------------------------

constexpr size_t kHostPathSize = 4096;

// UTF-16 to the UTF-8 the host file system sees, "\" becoming "/". A lone
// surrogate is written in the generalised form (it cannot come from a valid
// name, but must not crash or merge with a neighbour); U+DC80..U+DCFF stand
// for raw bytes of host names that were not UTF-8 (see HostToUnits).
bool UnitsToHost(const wchar* units, char* out, size_t size, bool path = true) {
  size_t used = 0;
  for (size_t i = 0; units[i] != 0; ++i) {
    uint32_t c = units[i];
    if (path && c == u'\\') c = u'/';
    if (c >= 0xD800 && c <= 0xDBFF && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    char bytes[4];
    size_t n;
    if (c >= 0xDC80 && c <= 0xDCFF) {
      bytes[0] = static_cast<char>(c - 0xDC00);
      n = 1;
    } else if (c < 0x80) {
      bytes[0] = static_cast<char>(c);
      n = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (c >> 6));
      bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (c >> 12));
      bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (c >> 18));
      bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
      n = 4;
    }
    if (used + n >= size) return false;
    memcpy(out + used, bytes, n);
    used += n;
  }
  out[used] = 0;
  return true;
}

// Host (UTF-8) name to UTF-16. Bytes that are not valid UTF-8 become
// U+DC80..U+DCFF so that the name still reaches the same file when handed
// back. Returns the units written (without terminator), -1 when out of room.
int HostToUnits(const char* host, wchar* out, size_t size) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(host);
  size_t used = 0;
  while (*s != 0) {
    uint32_t c = *s;
    size_t n = 1;
    if (c >= 0xC2 && c <= 0xDF && (s[1] & 0xC0) == 0x80) {
      c = ((c & 0x1F) << 6) | (s[1] & 0x3F);
      n = 2;
    } else if ((c & 0xF0) == 0xE0 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80) {
      uint32_t v = ((c & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
      if (v >= 0x800) {
        c = v;
        n = 3;
      }
    } else if (c >= 0xF0 && c <= 0xF4 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80 &&
               (s[3] & 0xC0) == 0x80) {
      uint32_t v =
          ((c & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        c = v;
        n = 4;
      }
    }
    if (n == 1 && c >= 0x80) c = 0xDC00 + c;  // not UTF-8: keep the raw byte
    size_t units = c >= 0x10000 ? 2 : 1;
    if (used + units >= size) return -1;
    if (units == 2) {
      out[used++] = static_cast<wchar>(0xD800 + ((c - 0x10000) >> 10));
      out[used++] = static_cast<wchar>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out[used++] = static_cast<wchar>(c);
    }
    s += n;
  }
  out[used] = 0;
  return static_cast<int>(used);
}

bool AnsiToHost(const char* name, char* out, size_t size, bool path = true) {
  wchar units[kHostPathSize];
  size_t i = 0;
  for (; name[i] != 0; ++i) {
    if (i + 1 >= kHostPathSize) return false;
    units[i] = AnsiToUnit(static_cast<uint8_t>(name[i]));
  }
  units[i] = 0;
  return UnitsToHost(units, out, size, path);
}

// The host path of an ANSI or wide name; sets the last error on failure.
bool HostNameA(const char* name, char* out) {
  if (name == nullptr || name[0] == 0) {
    gLastError = name == nullptr ? kErrorInvalidParameter : kErrorPathNotFound;
    return false;
  }
  if (!AnsiToHost(name, out, kHostPathSize)) {
    gLastError = kErrorFilenameTooLong;
    return false;
  }
  return true;
}

bool HostNameW(const wchar* name, char* out) {
  if (name == nullptr || name[0] == 0) {
    gLastError = name == nullptr ? kErrorInvalidParameter : kErrorPathNotFound;
    return false;
  }
  if (!UnitsToHost(name, out, kHostPathSize)) {
    gLastError = kErrorFilenameTooLong;
    return false;
  }
  return true;
}

// Units to Windows-1252. Characters the code page lacks come out as "?" (as
// WideCharToMultiByte writes its default character); the result tells whether
// that happened or the room ran out first.
enum class AnsiResult { kExact, kUnmappable, kNoRoom };

AnsiResult UnitsToAnsi(const wchar* units, char* out, size_t size, size_t* written) {
  bool exact = true;
  size_t used = 0;
  for (size_t i = 0;; ++i) {
    uint32_t c = units[i];
    if (used >= size) {
      *written = used;
      return AnsiResult::kNoRoom;
    }
    if (c == 0) {
      out[used] = 0;
      break;
    }
    int b = UnitToCp1252(c);
    if (b < 0) {
      exact = false;
      b = '?';
      if (c >= 0xD800 && c <= 0xDBFF && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) ++i;
    }
    out[used++] = static_cast<char>(b);
  }
  *written = used;
  return exact ? AnsiResult::kExact : AnsiResult::kUnmappable;
}

// ---- handles ----------------------------------------------------------------------------

// File handles carry the descriptor plus one, so that neither a zeroed handle
// nor kInvalidHandle can ever name a descriptor (least of all standard input).
inline OsHandle HandleOf(int fd) {
  return reinterpret_cast<OsHandle>(static_cast<intptr_t>(fd) + 1);
}
inline int FdOf(OsHandle h) { return static_cast<int>(reinterpret_cast<intptr_t>(h) - 1); }

inline bool OwnerMayWrite(const struct stat& st) { return (st.st_mode & S_IWUSR) != 0; }

OsHandle CreateHost(const char* path, uint32_t access, OsDisposition how, uint32_t flags) {
  struct stat st;
  bool exists = stat(path, &st) == 0;
  bool wantsWrite = (access & kAccessWrite) != 0 || how == kCreateAlways;
  if (exists && S_ISDIR(st.st_mode)) {
    // Folders open only with backup semantics (to set their times), and then
    // read-only at the host level: futimens needs no more.
    if ((flags & kFlagBackupSemantics) == 0 || how == kCreateAlways) {
      gLastError = kErrorAccessDenied;
      return kInvalidHandle;
    }
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      FailWith(errno, path);
      return kInvalidHandle;
    }
    return HandleOf(fd);
  }
  if (exists && wantsWrite && !OwnerMayWrite(st)) {
    gLastError = kErrorAccessDenied;  // a read-only file, whoever asks
    return kInvalidHandle;
  }
  int mode =
      (access & kAccessWrite) != 0 ? ((access & kAccessRead) != 0 ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (how == kCreateAlways) mode = O_RDWR | O_CREAT | O_TRUNC;
  int fd = open(path, mode | O_CLOEXEC, 0666);
  if (fd < 0) {
    FailWith(errno, path);
    return kInvalidHandle;
  }
  gLastError = (how == kCreateAlways && exists) ? kErrorAlreadyExists : kErrorSuccess;
  return HandleOf(fd);
}

// ---- times ------------------------------------------------------------------------------

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;  // 1970-01-01 in FILETIME ticks

inline int64_t TicksOf(const OsFileTime* t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t->high) << 32) | t->low);
}
inline void SetTicks(OsFileTime* t, int64_t ticks) {
  t->low = static_cast<uint32_t>(static_cast<uint64_t>(ticks));
  t->high = static_cast<uint32_t>(static_cast<uint64_t>(ticks) >> 32);
}

// Floor division, so times before 1970 split into seconds and a positive rest.
inline void SplitTicks(int64_t ticks, int64_t* seconds, int64_t* rest) {
  int64_t unixTicks = ticks - kUnixEpochTicks;
  *seconds = unixTicks / kTicksPerSecond;
  *rest = unixTicks % kTicksPerSecond;
  if (*rest < 0) {
    *rest += kTicksPerSecond;
    *seconds -= 1;
  }
}

struct timespec TimespecOf(const OsFileTime* t) {
  int64_t seconds, rest;
  SplitTicks(TicksOf(t), &seconds, &rest);
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

OsFileTime FileTimeOf(const struct timespec& ts) {
  OsFileTime t;
  SetTicks(&t,
           static_cast<int64_t>(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100 + kUnixEpochTicks);
  return t;
}

// Days from 1601-01-01 to the given civil date (proleptic Gregorian), and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t daysFrom1970 = era * 146097 + doe - 719468;
  return daysFrom1970 + 134774;  // 1601-01-01 is 134774 days before 1970-01-01
}

void CivilFromDays(int64_t daysFrom1601, int64_t* y, int64_t* m, int64_t* d) {
  int64_t z = daysFrom1601 - 134774 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp + (mp < 10 ? 3 : -9);
  *y = yoe + era * 400 + (*m <= 2);
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// ---- directory search ---------------------------------------------------------------------

struct FindState {
  DIR* dir;
  char folder[kHostPathSize];  // host folder, with a trailing "/" unless empty
  wchar pattern[260];          // name part of the mask, UTF-16
  bool single;                 // a mask without wildcards: one lookup, no listing
  bool singleDone;
};

// "*" any run, "?" one unit. Windows treats "*.*" as "*".
bool Matches(const wchar* pattern, const wchar* name) {
  const wchar* starPattern = nullptr;
  const wchar* starName = nullptr;
  while (*name != 0) {
    if (*pattern == u'*') {
      starPattern = ++pattern;
      starName = name;
    } else if (*pattern == u'?' || (*pattern != 0 && *pattern == *name)) {
      ++pattern;
      ++name;
    } else if (starPattern != nullptr) {
      pattern = starPattern;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == u'*') ++pattern;
  return *pattern == 0;
}

struct FoundHost {
  char name[kHostPathSize];
  struct stat st;
};

void FillTimes(const struct stat& st, OsFileTime* created, OsFileTime* accessed,
               OsFileTime* modified) {
  *accessed = FileTimeOf(st.st_atim);
  *modified = FileTimeOf(st.st_mtim);
  // Most POSIX file systems keep no creation time where stat can see it; the
  // modification time is the nearest honest stand-in.
  *created = *modified;
}

uint32_t AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return kAttrDirectory | (OwnerMayWrite(st) ? 0 : kAttrReadOnly);
  return OwnerMayWrite(st) ? kAttrArchive : kAttrReadOnly;
}

// Next entry of a search as a host name plus its status; false at the end.
bool NextHostEntry(FindState* state, FoundHost* found) {
  if (state->single) {
    if (state->singleDone) return false;
    state->singleDone = true;
    return false;
  }
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(state->dir);
    if (entry == nullptr) return false;
    wchar units[kHostPathSize];
    if (HostToUnits(entry->d_name, units, 260) < 0) continue;  // too long for Win32
    if (!Matches(state->pattern, units)) continue;
    char full[kHostPathSize];
    if (snprintf(full, sizeof(full), "%s%s", state->folder, entry->d_name) >=
        static_cast<int>(sizeof(full))) {
      continue;
    }
    if (stat(full, &found->st) != 0 && lstat(full, &found->st) != 0) continue;
    snprintf(found->name, sizeof(found->name), "%s", entry->d_name);
    return true;
  }
}

FindState* StartFind(const char* hostMask, FoundHost* first) {
  const char* slash = strrchr(hostMask, '/');
  const char* namePart = slash != nullptr ? slash + 1 : hostMask;
  if (namePart[0] == 0) {
    gLastError = kErrorFileNotFound;
    return nullptr;
  }
  FindState* state = static_cast<FindState*>(calloc(1, sizeof(FindState)));
  if (state == nullptr) {
    gLastError = kErrorNotEnoughMemory;
    return nullptr;
  }
  size_t folderLength = static_cast<size_t>(namePart - hostMask);
  memcpy(state->folder, hostMask, folderLength);
  state->folder[folderLength] = 0;
  if (HostToUnits(namePart, state->pattern, 260) < 0) {
    free(state);
    gLastError = kErrorFilenameTooLong;
    return nullptr;
  }
  if (state->pattern[0] == u'*' && state->pattern[1] == u'.' && state->pattern[2] == u'*' &&
      state->pattern[3] == 0) {
    state->pattern[1] = 0;
  }
  state->single = strpbrk(namePart, "*?") == nullptr;
  if (state->single) {
    // A plain name is looked up directly, as Win32 does; its folder need
    // not be listable.
    state->singleDone = true;
    if (stat(hostMask, &first->st) != 0 && lstat(hostMask, &first->st) != 0) {
      FailWith(errno, hostMask);
      free(state);
      return nullptr;
    }
    snprintf(first->name, sizeof(first->name), "%s", namePart);
    return state;
  }
  state->dir = opendir(folderLength == 0 ? "." : state->folder);
  if (state->dir == nullptr) {
    FailWith(errno, hostMask);
    free(state);
    return nullptr;
  }
  if (!NextHostEntry(state, first)) {
    closedir(state->dir);
    free(state);
    gLastError = kErrorFileNotFound;
    return nullptr;
  }
  return state;
}

template <class Data>
void FillFindCommon(const FoundHost& found, Data* data) {
  data->attributes = AttributesOf(found.st);
  uint64_t size = S_ISDIR(found.st.st_mode) ? 0 : static_cast<uint64_t>(found.st.st_size);
  data->sizeHigh = static_cast<uint32_t>(size >> 32);
  data->sizeLow = static_cast<uint32_t>(size);
  FillTimes(found.st, &data->created, &data->accessed, &data->modified);
}

void FillFindA(const FoundHost& found, OsFindDataA* data) {
  memset(data, 0, sizeof(*data));
  FillFindCommon(found, data);
  wchar units[kHostPathSize];
  HostToUnits(found.name, units, kHostPathSize);
  size_t written;
  // Characters Windows-1252 lacks come out as "?", as FindFirstFileA gives them.
  UnitsToAnsi(units, data->fileName, sizeof(data->fileName), &written);
  data->fileName[sizeof(data->fileName) - 1] = 0;
}

void FillFindW(const FoundHost& found, OsFindDataW* data) {
  memset(data, 0, sizeof(*data));
  FillFindCommon(found, data);
  HostToUnits(found.name, data->fileName, 260);
}

OsHandle FindFirstHost(const char* hostMask, FoundHost* first) {
  FindState* state = StartFind(hostMask, first);
  if (state == nullptr) return kInvalidHandle;
  gLastError = kErrorSuccess;
  return state;
}

bool FindNextHost(OsHandle h, FoundHost* found) {
  if (h == kInvalidHandle || h == nullptr) {
    gLastError = kErrorInvalidHandle;
    return false;
  }
  if (!NextHostEntry(static_cast<FindState*>(h), found)) {
    gLastError = kErrorNoMoreFiles;
    return false;
  }
  return true;
}

}  // namespace

// ---- heap ------------------------------------------------------------------------------

void* OsHeapAlloc(size_t size) { return malloc(size != 0 ? size : 1); }

void* OsHeapReAlloc(void* block, size_t size) {
  // realloc(p, 0) may free and return null, which callers would take for
  // an exhausted heap.
  return realloc(block, size != 0 ? size : 1);
}

void OsHeapFree(void* block) { free(block); }

void OsHintRandomAccess(void* block, size_t size) {
#ifdef MADV_HUGEPAGE
  // Only the whole 2 MB stretches inside the block can become huge pages;
  // a kernel that keeps them for madvised memory (the usual setting) does
  // so from the first touch.
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

// ---- files ---------------------------------------------------------------------------------

OsHandle OsCreateFileA(const char* name, uint32_t access, uint32_t share, OsDisposition how,
                       uint32_t flags) {
  char host[kHostPathSize];
  if (!HostNameA(name, host)) return kInvalidHandle;
  return CreateHost(host, access, how, flags);
}

OsHandle OsCreateFileW(const wchar* name, uint32_t access, uint32_t share, OsDisposition how,
                       uint32_t flags) {
  char host[kHostPathSize];
  if (!HostNameW(name, host)) return kInvalidHandle;
  return CreateHost(host, access, how, flags);
}

bool OsReadFile(OsHandle h, void* buffer, uint32_t count, uint32_t* done) {
  int fd = FdOf(h);
  // The file's type matters only after a short read, which a regular file
  // gives just at its end: asking for it up front cost one fstat per chunk
  // of every extracted entry.
  int regular = -1;  // not yet known
  uint32_t total = 0;
  while (total < count) {
    ssize_t n = read(fd, static_cast<char*>(buffer) + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailWith(errno);
      *done = total;
      return false;
    }
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
    if (total == count) break;
    if (regular < 0) {
      struct stat st;
      regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
    }
    // A pipe or terminal hands over what it has, as ReadFile does there.
    if (regular == 0) break;
  }
  *done = total;
  return true;
}

bool OsWriteFile(OsHandle h, const void* buffer, uint32_t count, uint32_t* done) {
  int fd = FdOf(h);
  uint32_t total = 0;
  while (total < count) {
    ssize_t n = write(fd, static_cast<const char*>(buffer) + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailWith(errno);
      *done = total;
      return false;
    }
    if (n == 0) {
      gLastError = kErrorDiskFull;
      *done = total;
      return false;
    }
    total += static_cast<uint32_t>(n);
  }
  *done = total;
  return true;
}

bool OsSeek(OsHandle h, int64_t offset, int origin, int64_t* newPos) {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  off_t result = lseek(FdOf(h), static_cast<off_t>(offset), whence);
  if (result < 0) {
    gLastError = errno == EINVAL ? kErrorNegativeSeek : Win32Error(errno, nullptr);
    return false;
  }
  if (newPos != nullptr) *newPos = static_cast<int64_t>(result);
  return true;
}

bool OsSetEndOfFile(OsHandle h) {
  int fd = FdOf(h);
  off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(fd, position) != 0) {
    FailWith(errno);
    return false;
  }
  return true;
}

bool OsCloseHandle(OsHandle h) {
  if (close(FdOf(h)) != 0) {
    FailWith(errno);
    return false;
  }
  return true;
}

OsFileType OsGetFileType(OsHandle h) {
  struct stat st;
  if (fstat(FdOf(h), &st) != 0) {
    FailWith(errno);
    return kFileTypeUnknown;
  }
  if (S_ISCHR(st.st_mode)) return kFileTypeChar;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return kFileTypePipe;
  return kFileTypeDisk;
}

bool OsSetFileTime(OsHandle h, const OsFileTime* created, const OsFileTime* accessed,
                   const OsFileTime* modified) {
  // The creation time has no settable counterpart here; it is accepted and
  // left as it is.
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = times[0];
  if (accessed != nullptr) times[0] = TimespecOf(accessed);
  if (modified != nullptr) times[1] = TimespecOf(modified);
  if (futimens(FdOf(h), times) != 0) {
    FailWith(errno);
    return false;
  }
  return true;
}

static uint32_t GetAttributesHost(const char* host) {
  struct stat st;
  if (stat(host, &st) != 0) {
    FailWith(errno, host);
    return kInvalidAttributes;
  }
  return AttributesOf(st);
}

static bool SetAttributesHost(const char* host, uint32_t attributes) {
  struct stat st;
  if (stat(host, &st) != 0) {
    FailWith(errno, host);
    return false;
  }
  mode_t mode = st.st_mode & 07777;
  // On Windows a read-only folder still takes new files (the bit is only a
  // hint to the shell); taking write permission from a POSIX folder would
  // not, so folders keep theirs.
  bool readOnly = (attributes & kAttrReadOnly) != 0 && !S_ISDIR(st.st_mode);
  mode = readOnly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  if (chmod(host, mode) != 0) {
    FailWith(errno, host);
    return false;
  }
  return true;
}

static bool DeleteHost(const char* host) {
  struct stat st;
  if (lstat(host, &st) != 0) {
    FailWith(errno, host);
    return false;
  }
  // DeleteFile refuses folders and read-only files.
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !OwnerMayWrite(st))) {
    gLastError = kErrorAccessDenied;
    return false;
  }
  if (unlink(host) != 0) {
    FailWith(errno, host);
    return false;
  }
  return true;
}

static bool CreateDirectoryHost(const char* host) {
  if (mkdir(host, 0777) != 0) {
    FailWith(errno, host);
    return false;
  }
  return true;
}

uint32_t OsGetFileAttributesA(const char* name) {
  char host[kHostPathSize];
  if (!HostNameA(name, host)) return kInvalidAttributes;
  return GetAttributesHost(host);
}

uint32_t OsGetFileAttributesW(const wchar* name) {
  char host[kHostPathSize];
  if (!HostNameW(name, host)) return kInvalidAttributes;
  return GetAttributesHost(host);
}

bool OsSetFileAttributesA(const char* name, uint32_t attributes) {
  char host[kHostPathSize];
  return HostNameA(name, host) && SetAttributesHost(host, attributes);
}

bool OsSetFileAttributesW(const wchar* name, uint32_t attributes) {
  char host[kHostPathSize];
  return HostNameW(name, host) && SetAttributesHost(host, attributes);
}

bool OsDeleteFileA(const char* name) {
  char host[kHostPathSize];
  return HostNameA(name, host) && DeleteHost(host);
}

bool OsDeleteFileW(const wchar* name) {
  char host[kHostPathSize];
  return HostNameW(name, host) && DeleteHost(host);
}

bool OsCreateDirectoryA(const char* name) {
  char host[kHostPathSize];
  return HostNameA(name, host) && CreateDirectoryHost(host);
}

bool OsCreateDirectoryW(const wchar* name) {
  char host[kHostPathSize];
  return HostNameW(name, host) && CreateDirectoryHost(host);
}

bool OsMoveFileA(const char* from, const char* to) {
  char hostFrom[kHostPathSize];
  char hostTo[kHostPathSize];
  if (!HostNameA(from, hostFrom) || !HostNameA(to, hostTo)) return false;
  struct stat st;
  if (lstat(hostFrom, &st) != 0) {
    FailWith(errno, hostFrom);
    return false;
  }
  // MoveFile never replaces an existing target.
  if (lstat(hostTo, &st) == 0) {
    gLastError = kErrorAlreadyExists;
    return false;
  }
  if (rename(hostFrom, hostTo) != 0) {
    FailWith(errno, hostTo);
    return false;
  }
  return true;
}

// ---- output below the current folder ----------------------------------------------------

// A descriptor of the folder, opened with O_NOFOLLOW at every step: whatever
// happens to the names on the way later, it stays the folder that was checked.
struct OsFolderState {
  int fd;
};

// One component as the host sees it. A separator inside it would make it a
// path and "." or ".." would leave the folder, so such names are refused.
static bool HostComponent(const wchar* name, char* out) {
  if (name == nullptr || name[0] == 0 || (name[0] == u'.' && name[1] == 0) ||
      (name[0] == u'.' && name[1] == u'.' && name[2] == 0)) {
    gLastError = kErrorInvalidName;
    return false;
  }
  for (const wchar* p = name; *p != 0; ++p) {
    if (*p == u'/' || *p == u'\\') {
      gLastError = kErrorInvalidName;
      return false;
    }
  }
  if (!UnitsToHost(name, out, kHostPathSize)) {
    gLastError = kErrorFilenameTooLong;
    return false;
  }
  return true;
}

static OsEntryKind KindOf(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return kEntryLink;
  if (S_ISDIR(st.st_mode)) return kEntryFolder;
  if (S_ISREG(st.st_mode)) return kEntryFile;
  return kEntryDevice;
}

OsFolder OsOpenCurrentFolder() {
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    FailWith(errno);
    return nullptr;
  }
  OsFolderState* folder = static_cast<OsFolderState*>(malloc(sizeof(OsFolderState)));
  if (folder == nullptr) {
    close(fd);
    gLastError = kErrorNotEnoughMemory;
    return nullptr;
  }
  folder->fd = fd;
  return folder;
}

void OsCloseFolder(OsFolder folder) {
  if (folder == nullptr) return;
  close(folder->fd);
  free(folder);
}

OsFolderStep OsEnterFolder(OsFolder folder, const wchar* name, bool create) {
  char host[kHostPathSize];
  if (!HostComponent(name, host)) return kStepFailed;
  bool created = false;
  if (create) {
    if (mkdirat(folder->fd, host, 0777) == 0) {
      created = true;
    } else if (errno != EEXIST) {
      FailWith(errno);
      return kStepFailed;
    }
  }
  int fd = openat(folder->fd, host, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    struct stat st;
    if (fstatat(folder->fd, host, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        gLastError = kErrorPathNotFound;
        return kStepMissing;
      }
      FailWith(errno);
      return kStepFailed;
    }
    if (S_ISLNK(st.st_mode)) return kStepLink;
    if (!S_ISDIR(st.st_mode)) return kStepNotFolder;
    FailWith(error);
    return kStepFailed;
  }
  close(folder->fd);
  folder->fd = fd;
  return created ? kStepCreated : kStepEntered;
}

OsEntryKind OsQueryEntry(OsFolder folder, const wchar* name) {
  char host[kHostPathSize];
  struct stat st;
  if (!HostComponent(name, host) || fstatat(folder->fd, host, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return kEntryNone;
  }
  return KindOf(st);
}

OsHandle OsCreateFileIn(OsFolder folder, const wchar* name, bool mustBeNew) {
  char host[kHostPathSize];
  if (!HostComponent(name, host)) return kInvalidHandle;
  // O_EXCL with O_CREAT fails on any entry, a link that leads nowhere
  // included: the check and the creation are one step.
  int flags = mustBeNew ? (O_RDWR | O_CREAT | O_EXCL) : O_RDWR;
  int fd = openat(folder->fd, host, flags | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    gLastError = errno == EEXIST ? kErrorFileExists : Win32Error(errno, nullptr);
    return kInvalidHandle;
  }
  return HandleOf(fd);
}

bool OsMoveOver(OsFolder folder, const wchar* from, const wchar* to) {
  char hostFrom[kHostPathSize];
  char hostTo[kHostPathSize];
  if (!HostComponent(from, hostFrom) || !HostComponent(to, hostTo)) return false;
  // rename replaces a file or a link by its name and refuses a folder; the
  // mode of what it replaces does not matter, as the user asked for it.
  if (renameat(folder->fd, hostFrom, folder->fd, hostTo) != 0) {
    FailWith(errno);
    return false;
  }
  return true;
}

bool OsRemoveEntry(OsFolder folder, const wchar* name) {
  char host[kHostPathSize];
  if (!HostComponent(name, host)) return false;
  if (unlinkat(folder->fd, host, 0) != 0) {
    FailWith(errno);
    return false;
  }
  return true;
}

// ---- temporaries of replacements ---------------------------------------------------------

static bool gForceOrdinaryTemporaries = false;

// Temporary names: short, fixed in form (never derived from the name they
// stand beside, which may be at the file system's length limit) and taken
// only when free.
static constexpr int kTemporaryNameTries = 100;

static void TemporaryLeaf(uint32_t number, wchar* leaf) {
  char text[kTemporaryLeafSize];
  snprintf(text, sizeof(text), "~kestrin%u.tmp", number & 0xFFFF);
  int i = 0;
  for (; text[i] != 0; ++i) leaf[i] = static_cast<uint8_t>(text[i]);
  leaf[i] = 0;
}

#ifdef O_TMPFILE
// An unnamed file is named later through /proc/self/fd (linkat with
// AT_EMPTY_PATH needs a privilege). Where /proc does not lead to it, it could
// never be named, so it is not used at all.
static bool ProcReaches(int fd) {
  char proc[40];
  snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fd);
  struct stat viaProc, direct;
  return stat(proc, &viaProc) == 0 && fstat(fd, &direct) == 0 && viaProc.st_dev == direct.st_dev &&
         viaProc.st_ino == direct.st_ino;
}
#endif

OsHandle OsCreateTemporaryIn(OsFolder folder, wchar* leaf, bool* selfRemoving) {
  leaf[0] = 0;
  *selfRemoving = false;
#ifdef O_TMPFILE
  if (!gForceOrdinaryTemporaries) {
    int fd = openat(folder->fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0 && ProcReaches(fd)) {
      *selfRemoving = true;
      return HandleOf(fd);
    }
    if (fd >= 0) {
      close(fd);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      // Refused for what a named file would be refused for too (no room,
      // no permission, a read-only file system).
      FailWith(errno);
      return kInvalidHandle;
    }
    // The file system (EOPNOTSUPP) or the kernel (EISDIR, EINVAL) has no
    // unnamed files: the ordinary form.
  }
#endif
  uint32_t number = OsGetTickCount();
  for (int i = 0; i < kTemporaryNameTries; ++i, ++number) {
    TemporaryLeaf(number, leaf);
    OsHandle h = OsCreateFileIn(folder, leaf, true);
    if (h != kInvalidHandle || gLastError != kErrorFileExists) return h;
  }
  return kInvalidHandle;
}

bool OsKeepTemporary(OsFolder folder, OsHandle h, wchar* leaf) {
  char proc[40];
  snprintf(proc, sizeof(proc), "/proc/self/fd/%d", FdOf(h));
  uint32_t number = OsGetTickCount();
  for (int i = 0; i < kTemporaryNameTries; ++i, ++number) {
    char host[kHostPathSize];
    TemporaryLeaf(number, leaf);
    if (!HostComponent(leaf, host)) break;
    // linkat never replaces an entry: a name taken meanwhile is skipped.
    if (linkat(AT_FDCWD, proc, folder->fd, host, AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) {
      FailWith(errno);
      break;
    }
    gLastError = kErrorFileExists;
  }
  leaf[0] = 0;
  return false;
}

void OsForceOrdinaryTemporaries(bool force) { gForceOrdinaryTemporaries = force; }

bool OsSetFolderAttributes(OsFolder folder, uint32_t) {
  // As SetAttributesHost does for folders: they keep their write permission
  // (on Windows the read-only bit of a folder is only a hint to the shell).
  struct stat st;
  if (fstat(folder->fd, &st) != 0 || fchmod(folder->fd, (st.st_mode & 07777) | S_IWUSR) != 0) {
    FailWith(errno);
    return false;
  }
  return true;
}

bool OsSetFolderTimes(OsFolder folder, const OsFileTime* created, const OsFileTime* accessed,
                      const OsFileTime* modified) {
  return OsSetFileTime(HandleOf(folder->fd), created, accessed, modified);
}

bool OsSetFileAttributesByHandle(OsHandle h, uint32_t attributes) {
  int fd = FdOf(h);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    FailWith(errno);
    return false;
  }
  mode_t mode = st.st_mode & 07777;
  bool readOnly = (attributes & kAttrReadOnly) != 0 && !S_ISDIR(st.st_mode);
  mode = readOnly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  if (fchmod(fd, mode) != 0) {
    FailWith(errno);
    return false;
  }
  return true;
}

uint32_t OsGetFullPathNameA(const char* name, uint32_t size, char* buffer) {
  if (name == nullptr || name[0] == 0) {
    gLastError = kErrorInvalidParameter;
    return 0;
  }
  // Work in ANSI with "\" separators, as Win32 answers; the current folder is
  // turned from UTF-8 into Windows-1252 first.
  char combined[kHostPathSize * 2];
  size_t used = 0;
  if (name[0] != '\\' && name[0] != '/') {
    char cwd[kHostPathSize];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) {
      FailWith(errno);
      return 0;
    }
    wchar units[kHostPathSize];
    size_t written;
    if (HostToUnits(cwd, units, kHostPathSize) < 0 ||
        UnitsToAnsi(units, combined, kHostPathSize, &written) != AnsiResult::kExact) {
      gLastError = kErrorNoUnicodeTranslation;
      return 0;
    }
    used = strlen(combined);
    combined[used++] = '\\';
  }
  size_t nameLength = strlen(name);
  if (used + nameLength >= sizeof(combined)) {
    gLastError = kErrorFilenameTooLong;
    return 0;
  }
  memcpy(combined + used, name, nameLength + 1);
  // Normalise: one "\" between parts, "." dropped, ".." takes a part away.
  char result[kHostPathSize * 2];
  size_t out = 0;
  const char* p = combined;
  while (*p != 0) {
    while (*p == '\\' || *p == '/') ++p;
    if (*p == 0) break;
    const char* end = p;
    while (*end != 0 && *end != '\\' && *end != '/') ++end;
    size_t length = static_cast<size_t>(end - p);
    if (length == 1 && p[0] == '.') {
      // nothing
    } else if (length == 2 && p[0] == '.' && p[1] == '.') {
      while (out > 0 && result[out - 1] != '\\') --out;
      if (out > 0) --out;
    } else {
      result[out++] = '\\';
      memcpy(result + out, p, length);
      out += length;
    }
    p = end;
  }
  size_t last = nameLength > 0 ? nameLength - 1 : 0;
  bool trailing = name[last] == '\\' || name[last] == '/';
  if (out == 0 || trailing) result[out++] = '\\';
  result[out] = 0;
  if (out + 1 > size) return static_cast<uint32_t>(out + 1);
  memcpy(buffer, result, out + 1);
  return static_cast<uint32_t>(out);
}

uint32_t OsGetLastError() { return gLastError; }
void OsSetLastError(uint32_t error) { gLastError = error; }

// ---- directory search ----------------------------------------------------------------------

OsHandle OsFindFirstFileA(const char* mask, OsFindDataA* data) {
  char host[kHostPathSize];
  if (!HostNameA(mask, host)) return kInvalidHandle;
  FoundHost found;
  OsHandle h = FindFirstHost(host, &found);
  if (h != kInvalidHandle) FillFindA(found, data);
  return h;
}

OsHandle OsFindFirstFileW(const wchar* mask, OsFindDataW* data) {
  char host[kHostPathSize];
  if (!HostNameW(mask, host)) return kInvalidHandle;
  FoundHost found;
  OsHandle h = FindFirstHost(host, &found);
  if (h != kInvalidHandle) FillFindW(found, data);
  return h;
}

bool OsFindNextFileA(OsHandle h, OsFindDataA* data) {
  FoundHost found;
  if (!FindNextHost(h, &found)) return false;
  FillFindA(found, data);
  return true;
}

bool OsFindNextFileW(OsHandle h, OsFindDataW* data) {
  FoundHost found;
  if (!FindNextHost(h, &found)) return false;
  FillFindW(found, data);
  return true;
}

bool OsFindClose(OsHandle h) {
  if (h == kInvalidHandle || h == nullptr) {
    gLastError = kErrorInvalidHandle;
    return false;
  }
  FindState* state = static_cast<FindState*>(h);
  if (state->dir != nullptr) closedir(state->dir);
  free(state);
  return true;
}

// ---- code pages ---------------------------------------------------------------------------

int OsAnsiToWide(const char* src, wchar* dst, int dstSize) {
  int needed = static_cast<int>(strlen(src)) + 1;
  if (dstSize == 0) return needed;  // a size query, as MultiByteToWideChar answers it
  if (dstSize < needed) {
    gLastError = kErrorInsufficientBuffer;
    return 0;
  }
  for (int i = 0; i < needed; ++i) dst[i] = AnsiToUnit(static_cast<uint8_t>(src[i]));
  return needed;
}

int OsWideToAnsi(const wchar* src, char* dst, int dstSize) {
  if (dstSize == 0) {
    int needed = 1;
    for (const wchar* p = src; *p != 0; ++p) {
      if (p[0] >= 0xD800 && p[0] <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) ++p;
      ++needed;
    }
    return needed;
  }
  size_t written;
  AnsiResult result = UnitsToAnsi(src, dst, static_cast<size_t>(dstSize), &written);
  if (result == AnsiResult::kNoRoom) {
    gLastError = kErrorInsufficientBuffer;
    return 0;
  }
  if (result == AnsiResult::kUnmappable) {
    gLastError = kErrorNoUnicodeTranslation;
    return 0;
  }
  return static_cast<int>(written) + 1;
}

int OsAnsiMaxCharSize() { return 1; }

bool OsIsDBCSLeadByte(uint8_t) { return false; }

void OsOemToAnsiBuff(const char* src, char* dst, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) {
    int b = UnitToCp1252(Cp437ToUnit(static_cast<uint8_t>(src[i])));
    dst[i] = static_cast<char>(b < 0 ? '?' : b);
  }
}

void OsAnsiToOemBuff(const char* src, char* dst, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) {
    int b = UnitToCp437(AnsiToUnit(static_cast<uint8_t>(src[i])));
    dst[i] = static_cast<char>(b < 0 ? '?' : b);
  }
}

char OsAnsiUpperChar(char c) {
  uint8_t b = static_cast<uint8_t>(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 0x20);
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<char>(b - 0x20);
  switch (b) {
    case 0x9A:
      return static_cast<char>(0x8A);  // s caron
    case 0x9C:
      return static_cast<char>(0x8C);  // oe
    case 0x9E:
      return static_cast<char>(0x8E);  // z caron
    case 0xFF:
      return static_cast<char>(0x9F);  // y diaeresis
    default:
      return c;
  }
}

bool OsExpandEnvironmentStrings(const char* source, char* destination, uint32_t size) {
  // The values are copied byte for byte, as the environment holds them.
  uint32_t out = 0;
  bool fits = true;
  auto put = [&](const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (out + 1 >= size) {
        fits = false;
        return;
      }
      destination[out++] = text[i];
    }
  };
  const char* p = source;
  while (*p != 0 && fits) {
    const char* close = p[0] == '%' ? strchr(p + 1, '%') : nullptr;
    if (close == nullptr || close == p + 1) {
      // Not a reference ("%%" included): the "%" is kept and the scan goes on after it.
      put(p, 1);
      ++p;
      continue;
    }
    char name[kNameSize];
    size_t nameLength = static_cast<size_t>(close - (p + 1));
    const char* value = nullptr;
    if (nameLength < sizeof name) {
      memcpy(name, p + 1, nameLength);
      name[nameLength] = 0;
      value = getenv(name);
    }
    if (value != nullptr) {
      put(value, strlen(value));
      p = close + 1;
    } else {
      // An unknown name stays; its closing "%" may open the next reference.
      put(p, static_cast<size_t>(close - p));
      p = close;
    }
  }
  destination[out] = 0;
  return fits;
}

int OsCompareIgnoreCase(const char* a, int lenA, const char* b, int lenB) {
  // Case-blind comparison by character code; the Windows collation orders
  // punctuation and accented letters differently, which no caller relies on.
  size_t na = lenA < 0 ? strlen(a) : static_cast<size_t>(lenA);
  size_t nb = lenB < 0 ? strlen(b) : static_cast<size_t>(lenB);
  for (size_t i = 0; i < na && i < nb; ++i) {
    uint16_t ca = AnsiToUnit(static_cast<uint8_t>(OsAnsiUpperChar(a[i])));
    uint16_t cb = AnsiToUnit(static_cast<uint8_t>(OsAnsiUpperChar(b[i])));
    if (ca != cb) return ca < cb ? 1 : 3;
  }
  if (na == nb) return 2;
  return na < nb ? 1 : 3;
}

// ---- time -----------------------------------------------------------------------------

bool OsFileTimeToLocalFileTime(const OsFileTime* utc, OsFileTime* local) {
  int64_t seconds, rest;
  SplitTicks(TicksOf(utc), &seconds, &rest);
  time_t t = static_cast<time_t>(seconds);
  struct tm parts;
  if (localtime_r(&t, &parts) == nullptr) {
    gLastError = kErrorInvalidParameter;
    return false;
  }
  SetTicks(local, TicksOf(utc) + static_cast<int64_t>(parts.tm_gmtoff) * kTicksPerSecond);
  return true;
}

bool OsLocalFileTimeToFileTime(const OsFileTime* local, OsFileTime* utc) {
  int64_t seconds, rest;
  SplitTicks(TicksOf(local), &seconds, &rest);
  // The local wall-clock reading, broken down as if it were UTC, then asked
  // back through mktime so the zone's offset at that moment applies.
  time_t wall = static_cast<time_t>(seconds);
  struct tm parts;
  if (gmtime_r(&wall, &parts) == nullptr) {
    gLastError = kErrorInvalidParameter;
    return false;
  }
  parts.tm_isdst = -1;
  time_t moment = mktime(&parts);
  SetTicks(utc, static_cast<int64_t>(moment) * kTicksPerSecond + rest + kUnixEpochTicks);
  return true;
}

bool OsFileTimeToSystemTime(const OsFileTime* ft, OsSystemTime* st) {
  int64_t ticks = TicksOf(ft);
  if (ticks < 0) {
    gLastError = kErrorInvalidParameter;
    return false;
  }
  int64_t days = ticks / (kTicksPerSecond * 86400);
  int64_t inDay = ticks % (kTicksPerSecond * 86400);
  int64_t y, m, d;
  CivilFromDays(days, &y, &m, &d);
  st->year = static_cast<uint16_t>(y);
  st->month = static_cast<uint16_t>(m);
  st->day = static_cast<uint16_t>(d);
  st->dayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  st->hour = static_cast<uint16_t>(inDay / (kTicksPerSecond * 3600));
  st->minute = static_cast<uint16_t>(inDay / (kTicksPerSecond * 60) % 60);
  st->second = static_cast<uint16_t>(inDay / kTicksPerSecond % 60);
  st->milliseconds = static_cast<uint16_t>(inDay / 10000 % 1000);
  return true;
}

bool OsSystemTimeToFileTime(const OsSystemTime* st, OsFileTime* ft) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (st->year < 1601 || st->year > 30827 || st->month < 1 || st->month > 12 || st->day < 1 ||
      st->hour > 23 || st->minute > 59 || st->second > 59 || st->milliseconds > 999) {
    gLastError = kErrorInvalidParameter;
    return false;
  }
  int monthDays = kDays[st->month - 1] + ((st->month == 2 && IsLeapYear(st->year)) ? 1 : 0);
  if (st->day > monthDays) {
    gLastError = kErrorInvalidParameter;
    return false;
  }
  int64_t days = DaysFromCivil(st->year, st->month, st->day);
  int64_t ticks = ((days * 24 + st->hour) * 60 + st->minute) * 60 + st->second;
  ticks = ticks * kTicksPerSecond + static_cast<int64_t>(st->milliseconds) * 10000;
  SetTicks(ft, ticks);
  return true;
}

uint32_t OsGetTickCount() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000);
}

// ---- process -----------------------------------------------------------------------------

void OsExitProcess(uint32_t code) { _exit(static_cast<int>(code)); }

bool OsSlashStartsAtRoot() { return true; }

int OsQueryNtMajorVersion() { return 10; }

uint32_t OsQueryBuildNumber() { return 0; }

int OsFormatV(char* buffer, size_t size, const char* format, va_list args) {
  if (size == 0) return 0;
  int n = vsnprintf(buffer, size, format, args);
  if (n < 0) {
    buffer[0] = 0;
    return 0;
  }
  return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

int OsFormat(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = OsFormatV(buffer, size, format, args);
  va_end(args);
  return n;
}

// ---- names for the other files of this layer ---------------------------------------------

bool PosixHostName(const char* ansiName, char* host, size_t size) {
  char converted[kHostPathSize];
  if (!HostNameA(ansiName, converted)) return false;
  size_t length = strlen(converted);
  if (length >= size) {
    gLastError = kErrorFilenameTooLong;
    return false;
  }
  memcpy(host, converted, length + 1);
  return true;
}

bool PosixHostText(const char* ansiText, char* host, size_t size) {
  if (!AnsiToHost(ansiText, host, size, false)) {
    gLastError = kErrorInsufficientBuffer;
    return false;
  }
  return true;
}

bool PosixAnsiName(const char* host, char* ansi, size_t size) {
  wchar units[kHostPathSize];
  size_t written;
  if (HostToUnits(host, units, kHostPathSize) < 0 ||
      UnitsToAnsi(units, ansi, size, &written) != AnsiResult::kExact) {
    gLastError = kErrorNoUnicodeTranslation;
    return false;
  }
  return true;
}

// ---- NTFS security descriptors and streams -----------------------------------------------
// No file system here keeps either: the extraction checks the data and says
// it was not restored.

bool OsKeepsNtfsData() { return false; }

bool OsEnablePrivilege(const char* /*privilegeName*/) { return false; }

bool OsSetSecurityIn(OsFolder /*folder*/, const wchar* /*name*/, uint32_t /*information*/,
                     const void* /*descriptor*/, uint32_t /*size*/) {
  OsSetLastError(kErrorNotSupported);
  return false;
}

OsHandle OsOpenEntryIn(OsFolder /*folder*/, const wchar* /*name*/, uint32_t* /*attributes*/,
                       OsFileTime* /*created*/, OsFileTime* /*accessed*/,
                       OsFileTime* /*modified*/) {
  OsSetLastError(kErrorNotSupported);
  return kInvalidHandle;
}

OsHandle OsCreateStreamIn(OsFolder /*folder*/, const wchar* /*name*/) {
  OsSetLastError(kErrorNotSupported);
  return kInvalidHandle;
}

bool OsRemoveStreamIn(OsFolder /*folder*/, const wchar* /*name*/) {
  OsSetLastError(kErrorNotSupported);
  return false;
}

ZoneStream OsReadZoneStream(const wchar* /*path*/, uint8_t* /*buffer*/, uint32_t /*size*/,
                            uint32_t* length) {
  *length = 0;
  return ZoneStream::kNone;
}

// ---- texts ----------------------------------------------------------------

namespace {

struct HostTextEntry {
  int id;
  const char* text;
};

const HostTextEntry kPosixText[] = {
#define KESTRIN_TEXT(id, number, text)
#define KESTRIN_ENGINE_TEXT(id, number, text)
#define KESTRIN_POSIX_TEXT(id, number, text) {number, text},
#include "platform/interface_text_list.def"
#undef KESTRIN_TEXT
#undef KESTRIN_ENGINE_TEXT
#undef KESTRIN_POSIX_TEXT
};

}  // namespace

const char* OsHostText(int id) {
  for (const HostTextEntry& entry : kPosixText) {
    if (entry.id == id) return entry.text;
  }
  return nullptr;
}
