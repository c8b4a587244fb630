// Folders on POSIX hosts (platform/folders.h).
//
// Three things a Windows system keeps elsewhere are placed where a Linux user
// looks for them: program folders under $HOME/.local/opt, the saved
// destinations in a small text file under the XDG configuration folder, and
// the temporary folder from $TMPDIR. Trees are removed through descriptors
// (openat, unlinkat with AT_SYMLINK_NOFOLLOW-style checks), so that a link
// inside a tree, or one swapped in while it is removed, is never followed.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folders.h"
#include "platform/os.h"
#include "platform/posix/host_names.h"

namespace {

constexpr size_t kHostSize = kPosixHostPathSize;

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// Appends `text` to the NUL-terminated `buffer` of `size` bytes.
bool Append(char* buffer, size_t size, const char* text) {
  size_t used = strlen(buffer);
  size_t length = strlen(text);
  if (used + length >= size) return false;
  memcpy(buffer + used, text, length + 1);
  return true;
}

bool CopyHostToAnsi(const char* host, char* buffer, size_t size) {
  if (size == 0) return false;
  return PosixAnsiName(host, buffer, size);
}

// ---- removing a tree -------------------------------------------------------------

// Empties the folder open as `fd` (which this function closes). Entries are
// examined with fstatat without following links: a folder is entered by
// openat with O_NOFOLLOW and emptied in turn, anything else (a link above
// all) is unlinked by its name in this folder. The listing is read again
// until a pass removes nothing, as removing entries while readdir runs may
// hide others from it.
bool EmptyFolder(int fd) {
  struct stat self;
  if (fstat(fd, &self) == 0 && (self.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR)) {
    fchmod(fd, (self.st_mode & 07777) | S_IWUSR | S_IXUSR | S_IRUSR);
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  bool complete = true;
  for (bool removed = true; removed;) {
    removed = false;
    complete = true;
    rewinddir(dir);
    for (struct dirent* entry; (entry = readdir(dir)) != nullptr;) {
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      struct stat st;
      if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      if (S_ISDIR(st.st_mode)) {
        int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0 || !EmptyFolder(child) || unlinkat(fd, name, AT_REMOVEDIR) != 0) {
          complete = false;
          continue;
        }
      } else if (unlinkat(fd, name, 0) != 0) {
        complete = false;
        continue;
      }
      removed = true;
    }
  }
  closedir(dir);
  return complete;
}

// ---- the saved values file -------------------------------------------------------

// One line per value: the name, "=", the value, each with "%", "=", "#",
// control characters and every byte above 0x7E written as "%XX". So any
// bytes survive, and the file stays plain ASCII whatever the names hold.
bool NeedsEscape(uint8_t byte) {
  return byte < 0x20 || byte > 0x7E || byte == '%' || byte == '=' || byte == '#';
}

// Escaped length of `text`, terminator not counted.
size_t EscapedLength(const char* text) {
  size_t length = 0;
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p != 0; ++p) {
    length += NeedsEscape(*p) ? 3 : 1;
  }
  return length;
}

char* Escape(const char* text, char* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p != 0; ++p) {
    if (NeedsEscape(*p)) {
      *out++ = '%';
      *out++ = kHex[*p >> 4];
      *out++ = kHex[*p & 15];
    } else {
      *out++ = static_cast<char>(*p);
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Unescapes [begin, end) into `out` (size bytes, terminated). False when it
// is malformed (a NUL byte included) or does not fit.
bool Unescape(const char* begin, const char* end, char* out, size_t size) {
  size_t used = 0;
  for (const char* p = begin; p < end; ++p) {
    int byte = static_cast<uint8_t>(*p);
    if (byte == '%') {
      if (end - p < 3) return false;
      int high = HexValue(p[1]);
      int low = HexValue(p[2]);
      if (high < 0 || low < 0) return false;
      byte = high * 16 + low;
      p += 2;
    }
    if (byte == 0 || used + 1 >= size) return false;
    out[used++] = static_cast<char>(byte);
  }
  if (used >= size) return false;
  out[used] = 0;
  return true;
}

// Whether the escaped name [begin, end) is `name`.
bool SameName(const char* begin, const char* end, const char* name) {
  const uint8_t* n = reinterpret_cast<const uint8_t*>(name);
  for (const char* p = begin; p < end; ++p, ++n) {
    int byte = static_cast<uint8_t>(*p);
    if (byte == '%') {
      if (end - p < 3 || HexValue(p[1]) < 0 || HexValue(p[2]) < 0) return false;
      byte = HexValue(p[1]) * 16 + HexValue(p[2]);
      p += 2;
    }
    if (*n == 0 || byte != *n) return false;
  }
  return *n == 0;
}

// The configuration folder of this program as a host path, made (0700, with
// any missing folder above it) when `create` is set.
bool ConfigFolder(char* path, size_t size, bool create) {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  path[0] = 0;
  if (IsAbsolute(xdg)) {
    if (!Append(path, size, xdg)) return false;
  } else {
    const char* home = getenv("HOME");
    if (!IsAbsolute(home) || !Append(path, size, home) || !Append(path, size, "/.config")) {
      return false;
    }
  }
  if (!Append(path, size, "/kestrin-sfx")) return false;
  if (!create) return true;
  // Every folder of the path from the root down, made where it is missing.
  for (char* p = path + 1;; ++p) {
    if (*p != '/' && *p != 0) continue;
    if (p[-1] == '/') {  // "//": nothing to make
      if (*p == 0) return true;
      continue;
    }
    char saved = *p;
    *p = 0;
    struct stat st;
    bool made = (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) || mkdir(path, 0700) == 0;
    *p = saved;
    if (!made) return false;
    if (saved == 0) return true;
  }
}

// The whole saved-values file, NUL-terminated, owned by the caller (free);
// an empty text when there is no file yet; null when it cannot be read.
char* ReadValuesFile(const char* file) {
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return nullptr;
    return static_cast<char*>(calloc(1, 1));
  }
  size_t size = 0;
  size_t capacity = 4096;
  char* text = static_cast<char*>(malloc(capacity));
  while (text != nullptr) {
    if (capacity - size < 2) {
      char* larger = static_cast<char*>(realloc(text, capacity * 2));
      if (larger == nullptr) {
        free(text);
        text = nullptr;
        break;
      }
      text = larger;
      capacity *= 2;
    }
    ssize_t n = read(fd, text + size, capacity - size - 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      free(text);
      text = nullptr;
      break;
    }
    if (n == 0) {
      text[size] = 0;
      break;
    }
    size += static_cast<size_t>(n);
  }
  close(fd);
  return text;
}

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Splits the line at `line` (up to `end` or LF) at its "=": false for a line
// without one. `next` is where the following line starts.
bool SplitEntry(const char* line, const char** equals, const char** lineEnd, const char** next) {
  const char* end = strchr(line, '\n');
  *next = end != nullptr ? end + 1 : line + strlen(line);
  *lineEnd = end != nullptr ? end : *next;
  const char* sign = static_cast<const char*>(memchr(line, '=', *lineEnd - line));
  if (sign == nullptr || line[0] == '#') return false;
  *equals = sign;
  return true;
}

}  // namespace

// ---- current folder ----------------------------------------------------------------

uint32_t OsGetCurrentDirectory(char* buffer, uint32_t size) {
  char host[kHostSize];
  if (getcwd(host, sizeof(host)) == nullptr) {
    OsSetLastError(errno == ERANGE ? kErrorFilenameTooLong : kErrorPathNotFound);
    return 0;
  }
  char ansi[kHostSize];
  if (!PosixAnsiName(host, ansi, sizeof(ansi))) return 0;
  // The Windows form, as OsGetFullPathNameA answers.
  for (char* p = ansi; *p != 0; ++p) {
    if (*p == '/') *p = '\\';
  }
  uint32_t length = static_cast<uint32_t>(strlen(ansi));
  if (buffer == nullptr || length + 1 > size) return length + 1;
  memcpy(buffer, ansi, length + 1);
  return length;
}

bool OsSetCurrentDirectory(const char* path) {
  char host[kHostSize];
  if (!PosixHostName(path, host, sizeof(host))) return false;
  if (chdir(host) != 0) {
    OsSetLastError(errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : kErrorAccessDenied);
    return false;
  }
  return true;
}

// ---- well-known folders --------------------------------------------------------------

bool OsTempFolder(char* buffer, size_t size) {
  const char* tmp = getenv("TMPDIR");
  char host[kHostSize] = "";
  if (!IsAbsolute(tmp) || !Append(host, sizeof(host), tmp)) {
    host[0] = 0;
    Append(host, sizeof(host), "/tmp");
  }
  size_t length = strlen(host);
  if (host[length - 1] != '/' && !Append(host, sizeof(host), "/")) return false;
  return CopyHostToAnsi(host, buffer, size);
}

bool OsProgramFilesFolder(char* buffer, size_t size) {
  const char* home = getenv("HOME");
  char host[kHostSize] = "";
  if (!IsAbsolute(home) || !Append(host, sizeof(host), home)) return false;
  size_t length = strlen(host);
  while (length > 1 && host[length - 1] == '/') host[--length] = 0;
  if (!Append(host, sizeof(host), length > 1 ? "/.local/opt" : ".local/opt")) return false;
  return CopyHostToAnsi(host, buffer, size);
}

// ---- saved values ---------------------------------------------------------------------

bool OsReadSavedValue(const char* valueName, char* buffer, size_t size) {
  char file[kHostSize];
  if (valueName == nullptr || size == 0 || !ConfigFolder(file, sizeof(file), false) ||
      !Append(file, sizeof(file), "/saved-paths")) {
    return false;
  }
  char* text = ReadValuesFile(file);
  if (text == nullptr) return false;
  bool found = false;
  for (const char* line = text; *line != 0;) {
    const char *equals, *lineEnd, *next;
    if (SplitEntry(line, &equals, &lineEnd, &next) && SameName(line, equals, valueName)) {
      found = Unescape(equals + 1, lineEnd, buffer, size);
    }
    line = next;
  }
  free(text);
  if (!found) OsSetLastError(kErrorFileNotFound);
  return found;
}

bool OsWriteSavedValue(const char* valueName, const char* data) {
  char folder[kHostSize];
  char file[kHostSize];
  char temp[kHostSize];
  if (valueName == nullptr || data == nullptr || !ConfigFolder(folder, sizeof(folder), true)) {
    return false;
  }
  file[0] = temp[0] = 0;
  if (!Append(file, sizeof(file), folder) || !Append(file, sizeof(file), "/saved-paths") ||
      !Append(temp, sizeof(temp), file) || !Append(temp, sizeof(temp), ".XXXXXX")) {
    return false;
  }
  char* text = ReadValuesFile(file);
  if (text == nullptr) return false;

  // The other values as they stand, then this one: a later write of the
  // same name replaces the earlier one.
  size_t entryLength = EscapedLength(valueName) + 1 + EscapedLength(data) + 1;
  char* entry = static_cast<char*>(malloc(entryLength + 1));
  int fd = entry != nullptr ? mkstemp(temp) : -1;
  bool ok = fd >= 0;
  if (ok) {
    char* end = Escape(valueName, entry);
    *end++ = '=';
    end = Escape(data, end);
    *end++ = '\n';
    static const char kHeader[] = "# Kestrin SFX: destinations chosen in earlier runs\n";
    ok = fchmod(fd, 0600) == 0 && WriteAll(fd, kHeader, sizeof(kHeader) - 1);
    for (const char* line = text; ok && *line != 0;) {
      const char *equals, *lineEnd, *next;
      if (SplitEntry(line, &equals, &lineEnd, &next) && !SameName(line, equals, valueName)) {
        ok = WriteAll(fd, line, static_cast<size_t>(lineEnd - line)) && WriteAll(fd, "\n", 1);
      }
      line = next;
    }
    ok = ok && WriteAll(fd, entry, static_cast<size_t>(end - entry)) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp, file) == 0;
    if (!ok) unlink(temp);
  }
  free(entry);
  free(text);
  if (!ok) OsSetLastError(kErrorWriteFault);
  return ok;
}

// ---- removal ----------------------------------------------------------------------------

bool OsDeleteTree(const char* path) {
  char host[kHostSize];
  if (!PosixHostName(path, host, sizeof(host))) return false;
  size_t length = strlen(host);
  while (length > 1 && host[length - 1] == '/') host[--length] = 0;
  struct stat st;
  if (lstat(host, &st) != 0) {
    OsSetLastError(errno == ENOENT ? kErrorFileNotFound : kErrorPathNotFound);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(host) == 0) return true;  // a file, or a link: only the link goes
    OsSetLastError(kErrorAccessDenied);
    return false;
  }
  int fd = open(host, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || !EmptyFolder(fd) || rmdir(host) != 0) {
    OsSetLastError(kErrorAccessDenied);
    return false;
  }
  return true;
}

// ---- a private folder --------------------------------------------------------------

namespace {

// `path` as a host name without trailing "/" (the root keeps its own).
bool FolderHostName(const char* path, char* host, size_t size) {
  if (!PosixHostName(path, host, size)) return false;
  size_t length = strlen(host);
  while (length > 1 && host[length - 1] == '/') host[--length] = 0;
  return true;
}

uint32_t FolderError(int error) {
  switch (error) {
    case EEXIST:
      return kErrorAlreadyExists;
    case ENOENT:
    case ENOTDIR:
      return kErrorPathNotFound;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    default:
      return kErrorAccessDenied;
  }
}

}  // namespace

bool OsCreatePrivateFolder(const char* path, OsFolderIdentity* identity) {
  char host[kHostSize];
  if (identity == nullptr || !FolderHostName(path, host, sizeof(host))) return false;
  // mkdir never replaces anything, a link included: the name is ours or the
  // call fails.
  if (mkdir(host, 0700) != 0) {
    OsSetLastError(FolderError(errno));
    return false;
  }
  // The umask can only take bits away; setting the mode again through the
  // folder's own descriptor makes it exactly 0700 and reads what was made.
  int fd = open(host, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  bool made = fd >= 0 && fchmod(fd, 0700) == 0 && fstat(fd, &st) == 0;
  int error = errno;
  if (fd >= 0) close(fd);
  if (!made) {
    rmdir(host);
    OsSetLastError(FolderError(error));
    return false;
  }
  identity->device = static_cast<uint64_t>(st.st_dev);
  identity->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

OsFolderRemoval OsDeleteFolderIfSame(const char* path, const OsFolderIdentity* identity) {
  char host[kHostSize];
  if (identity == nullptr || !FolderHostName(path, host, sizeof(host))) {
    return OsFolderRemoval::kNotTheSame;
  }
  // The folder is checked and emptied through one descriptor, so what is
  // emptied is what was checked.
  int fd = open(host, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_dev) != identity->device ||
      static_cast<uint64_t>(st.st_ino) != identity->inode || st.st_uid != geteuid()) {
    OsSetLastError(fd < 0 ? FolderError(errno) : kErrorAccessDenied);
    if (fd >= 0) close(fd);
    return OsFolderRemoval::kNotTheSame;
  }
  if (!EmptyFolder(fd) || rmdir(host) != 0) {
    OsSetLastError(kErrorAccessDenied);
    return OsFolderRemoval::kIncomplete;
  }
  return OsFolderRemoval::kRemoved;
}

bool OsDeleteAtRestart(const char* /*name*/) {
  OsSetLastError(kErrorNotSupported);
  return false;
}
