// Programs, special folders and shortcuts on POSIX hosts.
//
// What a script names comes from an archive, so nothing here ever goes
// through /bin/sh: a program is started with posix_spawn and an argument
// vector split by the Windows command-line rules (the tail was written for
// them); a document goes to xdg-open as a single argument; a shortcut is a
// desktop entry whose every value is cleaned of line ends and escaped, so
// that it cannot add a key or a field code of its own. Names arrive in ANSI
// (Windows-1252, "\" a separator) and reach the system as UTF-8, as in
// os_posix.cpp.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/launch.h"
#include "platform/memory.h"
#include "platform/names.h"
#include "platform/posix/host_names.h"
#include "platform/text.h"

extern char** environ;

namespace {

constexpr size_t kHostSize = 4096;

// ---- text between the ANSI page and UTF-8 ---------------------------------------------

// Windows-1252 to UTF-8; with `path` set, "\" becomes "/" as in every name
// the layer hands to the host. False when out of room.
bool AnsiToUtf8(const char* ansi, char* out, size_t size, bool path) {
  return path ? PosixHostName(ansi, out, size) : PosixHostText(ansi, out, size);
}

// A host folder (UTF-8, from the environment) in ANSI with "/" as "\".
// False when a character has no ANSI form or it does not fit.
bool Utf8ToAnsiPath(const char* text, char* out, size_t size) {
  if (!PosixAnsiName(text, out, size)) return false;
  SlashesToBackslashes(out, out, size);
  return true;
}

// ---- finding the program ----------------------------------------------------------------

bool IsExecutableFile(const char* host) {
  struct stat st;
  return stat(host, &st) == 0 && S_ISREG(st.st_mode) && access(host, X_OK) == 0;
}

// The archive keeps no Unix permissions, so a program a script names after
// extracting it arrives without its execute bit. A file of ours that is
// plainly a program (an ELF image or a "#!" script) gets it for its owner;
// anything else stays a document for the opener.
void MakeProgramRunnable(const char* host) {
  struct stat st;
  if (stat(host, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & S_IXUSR) != 0) {
    return;
  }
  int fd = open(host, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  unsigned char magic[4] = {};
  ssize_t got = read(fd, magic, sizeof magic);
  bool program =
      (got >= 2 && magic[0] == '#' && magic[1] == '!') ||
      (got == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F');
  if (program) fchmod(fd, (st.st_mode & 07777) | S_IXUSR);
  close(fd);
}

bool Exists(const char* host) {
  struct stat st;
  return stat(host, &st) == 0;
}

bool AppendText(char* buffer, size_t size, const char* text) {
  size_t used = strlen(buffer);
  size_t length = strlen(text);
  if (used + length >= size) return false;
  memcpy(buffer + used, text, length + 1);
  return true;
}

// A name without a separator that is not in the current folder is looked for
// along PATH, as execvp does (an empty entry is the current folder). With
// `tryExe`, each folder is asked for the name with ".exe" appended as well,
// as the Windows shell's search does.
bool SearchPath(const char* name, bool tryExe, char* found, size_t size) {
  const char* path = getenv("PATH");
  if (path == nullptr) path = "/usr/local/bin:/usr/bin:/bin";
  const char* entry = path;
  for (;;) {
    const char* end = strchr(entry, ':');
    size_t length = end != nullptr ? static_cast<size_t>(end - entry) : strlen(entry);
    for (int withExe = 0; withExe <= (tryExe ? 1 : 0); ++withExe) {
      if (length + strlen(name) + 6 < size) {
        memcpy(found, entry, length);
        found[length] = 0;
        if (length == 0) AppendText(found, size, ".");
        AppendText(found, size, "/");
        AppendText(found, size, name);
        if (withExe != 0) AppendText(found, size, ".exe");
        if (IsExecutableFile(found)) return true;
      }
    }
    if (end == nullptr) return false;
    entry = end + 1;
  }
}

// ---- starting -----------------------------------------------------------------------------

// The argument vector of `program` and the split `parameters`, in one heap
// block: the pointers first, then the texts. Null when out of memory.
char** BuildArguments(const char* program, const char* parameters) {
  char tail[kHostSize];
  tail[0] = 0;
  if (parameters != nullptr && !AnsiToUtf8(parameters, tail, sizeof tail, false)) return nullptr;
  size_t tailLength = strlen(tail);
  size_t count = 2;  // the program and the closing null
  for (size_t i = 0; i < tailLength; ++i) count += (tail[i] == ' ' || tail[i] == '\t') ? 1 : 0;
  ++count;  // one argument more than the blanks that separate them, at most
  size_t programLength = strlen(program);
  size_t bytes = count * sizeof(char*) + programLength + 1 + 2 * (tailLength + 1);
  char** argv = static_cast<char**>(OsHeapAlloc(bytes));
  if (argv == nullptr) return nullptr;
  char* text = reinterpret_cast<char*>(argv + count);
  size_t n = 0;
  memcpy(text, program, programLength + 1);
  argv[n++] = text;
  text += programLength + 1;
  const char* position = tail;
  while ((position = NextCommandArgument(position, text)) != nullptr) {
    argv[n++] = text;
    text += strlen(text) + 1;
  }
  argv[n] = nullptr;
  return argv;
}

bool Spawn(const char* host, char* const* argv, OsHandle* process) {
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  // The child starts with default handlers for what this process catches or
  // ignores, and with nothing blocked.
  sigset_t defaults;
  sigemptyset(&defaults);
  const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGXFSZ};
  for (int s : kSignals) sigaddset(&defaults, s);
  sigset_t mask;
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int error = posix_spawn(&pid, host, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return false;
  *process = reinterpret_cast<OsHandle>(static_cast<intptr_t>(pid));
  return true;
}

pid_t ProcessId(OsHandle process) {
  return static_cast<pid_t>(reinterpret_cast<intptr_t>(process));
}

}  // namespace

bool OsStartProgram(const OsLaunch* launch, OsHandle* process) {
  *process = nullptr;
  // An ".inf" installation is a Windows notion; no program here can do it.
  if (launch->verb != nullptr) return false;
  char host[kHostSize];
  if (launch->file == nullptr || launch->file[0] == 0 ||
      !AnsiToUtf8(launch->file, host, sizeof host, true)) {
    return false;
  }
  char program[kHostSize];
  if (Exists(host)) {
    CopyText(program, host, sizeof program);
  } else {
    // As the Windows shell, try the name with ".exe" before giving up.
    bool tryExe = FindExtension(launch->file) == nullptr;
    CopyText(program, host, sizeof program);
    bool found = tryExe && AppendText(program, sizeof program, ".exe") && Exists(program);
    if (!found && strchr(host, '/') == nullptr) {
      found = SearchPath(host, tryExe, program, sizeof program);
    }
    if (!found) return false;
  }

  MakeProgramRunnable(program);
  if (!IsExecutableFile(program)) {
    // A document or a folder: the desktop's opener shows it. Parameters are
    // meant for a program and are dropped.
    char opener[kHostSize];
    if (!SearchPath("xdg-open", false, opener, sizeof opener)) return false;
    char* argv[] = {const_cast<char*>("xdg-open"), program, nullptr};
    return Spawn(opener, argv, process);
  }
  char** argv = BuildArguments(program, launch->parameters);
  if (argv == nullptr) return false;
  bool started = Spawn(program, argv, process);
  OsHeapFree(argv);
  return started;
}

void OsWaitForProgram(OsHandle process) {
  if (process == nullptr) return;
  int status;
  while (waitpid(ProcessId(process), &status, 0) < 0 && errno == EINTR) {
  }
}

void OsCloseProgram(OsHandle process) {
  if (process == nullptr) return;
  // A child that has ended and was not waited for is reaped; one still
  // running is left to itself.
  int status;
  waitpid(ProcessId(process), &status, WNOHANG);
}

void OsSleep(uint32_t milliseconds) {
  struct timespec wait = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// ---- special folders --------------------------------------------------------------------

bool OsSpecialFolderPath(int csidl, char* buffer, size_t size) {
  const char* home = getenv("HOME");
  bool hasHome = home != nullptr && home[0] == '/';
  char host[kHostSize];
  const char* base = nullptr;  // an XDG variable, used when it is an absolute path
  const char* fallback = nullptr;
  switch (csidl) {
    case kFolderDesktop:
      fallback = "/Desktop";
      break;
    case kFolderPrograms:
    case kFolderStartMenu:
      base = getenv("XDG_DATA_HOME");
      fallback = "/.local/share";
      break;
    case kFolderStartup:
      base = getenv("XDG_CONFIG_HOME");
      fallback = "/.config";
      break;
    default:
      return false;
  }
  if (base != nullptr && base[0] == '/') {
    CopyText(host, base, sizeof host);
    size_t length = strlen(host);
    while (length > 1 && host[length - 1] == '/') host[--length] = 0;
  } else {
    if (!hasHome) return false;
    CopyText(host, home, sizeof host);
    size_t length = strlen(host);
    while (length > 1 && host[length - 1] == '/') host[--length] = 0;
    if (!AppendText(host, sizeof host, fallback)) return false;
  }
  if (csidl == kFolderPrograms || csidl == kFolderStartMenu) {
    if (!AppendText(host, sizeof host, "/applications")) return false;
  } else if (csidl == kFolderStartup) {
    if (!AppendText(host, sizeof host, "/autostart")) return false;
  }
  size_t length = strlen(host);
  while (length > 1 && host[length - 1] == '/') host[--length] = 0;
  return Utf8ToAnsiPath(host, buffer, size);
}

// ---- desktop entries ----------------------------------------------------------------------

namespace {

struct EntryText {
  char* text;
  size_t size;
  size_t used;
  bool full;
  void Put(char c) {
    if (used + 1 >= size) {
      full = true;
      return;
    }
    text[used++] = c;
    text[used] = 0;
  }
  void Puts(const char* s) {
    for (; *s != 0; ++s) Put(*s);
  }
};

// A UTF-8 value without control characters (C0, DEL and the C1 range as
// UTF-8 pairs): nothing in it can end the line and start another key.
bool CleanValue(const char* ansi, char* out, size_t size, bool path) {
  char utf8[kHostSize];
  if (!AnsiToUtf8(ansi, utf8, sizeof utf8, path)) return false;
  size_t used = 0;
  for (size_t i = 0; utf8[i] != 0; ++i) {
    uint8_t c = static_cast<uint8_t>(utf8[i]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && static_cast<uint8_t>(utf8[i + 1]) >= 0x80 &&
        static_cast<uint8_t>(utf8[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    if (used + 1 >= size) return false;
    out[used++] = static_cast<char>(c);
  }
  out[used] = 0;
  return true;
}

// A string value: "\" is written "\\" and a leading blank "\s", the escapes
// a desktop entry reader undoes.
void PutString(EntryText& out, const char* value) {
  for (const char* p = value; *p != 0; ++p) {
    if (*p == '\\') {
      out.Puts("\\\\");
    } else if (p == value && *p == ' ') {
      out.Puts("\\s");
    } else {
      out.Put(*p);
    }
  }
}

// One argument of Exec: always quoted, with """, "`", "$" and "\" escaped by
// a backslash inside the quotes and "%" doubled so that it is no field code;
// then the string escapes on top ("\" doubled once more).
void PutExecArgument(EntryText& out, const char* argument) {
  out.Put('"');
  for (const char* p = argument; *p != 0; ++p) {
    switch (*p) {
      case '"':
      case '`':
      case '$':
        out.Puts("\\\\");
        out.Put(*p);
        break;
      case '\\':
        out.Puts("\\\\\\\\");
        break;
      case '%':
        out.Puts("%%");
        break;
      default:
        out.Put(*p);
        break;
    }
  }
  out.Put('"');
}

bool WriteWhole(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool OsCreateShortcut(const char* target, const char* linkFile, const char* description,
                      const char* arguments, const char* iconFile) {
  if (target == nullptr || linkFile == nullptr) return false;
  // The entry's file: ".lnk" becomes ".desktop".
  char link[kNameSize];
  CopyText(link, linkFile, sizeof link);
  if (HasExtension(link, "lnk")) *const_cast<char*>(FindExtension(link)) = 0;
  char name[kNameSize];
  CopyText(name, NamePart(link), sizeof name);
  if (FindExtension(name) != nullptr) *const_cast<char*>(FindExtension(name)) = 0;
  char hostLink[kHostSize];
  if (!AnsiToUtf8(link, hostLink, sizeof hostLink - 16, true) ||
      !AppendText(hostLink, sizeof hostLink - 16, ".desktop")) {
    return false;
  }

  char folder[kNameSize];
  CopyText(folder, target, sizeof folder);
  StripNamePart(folder);
  size_t folderLength = strlen(folder);
  if (folderLength > 1 && (folder[folderLength - 1] == '\\' || folder[folderLength - 1] == '/')) {
    folder[folderLength - 1] = 0;
  }

  // Every value is cleaned first; one that does not fit makes no entry
  // rather than a cut one.
  char value[kHostSize];
  char argument[kHostSize];
  constexpr size_t kEntrySize = 65536;
  char* text = static_cast<char*>(OsHeapAlloc(kEntrySize));
  if (text == nullptr) return false;
  text[0] = 0;
  EntryText out{text, kEntrySize, 0, false};
  bool fits = true;
  out.Puts("[Desktop Entry]\nType=Application\nName=");
  fits = fits && CleanValue(name, value, sizeof value, false);
  PutString(out, value);
  out.Puts("\nExec=");
  fits = fits && CleanValue(target, value, sizeof value, true);
  // A desktop entry runs a program; a document is opened the desktop's way,
  // as the Windows shell opens a link's document.
  MakeProgramRunnable(value);
  bool document = !IsExecutableFile(value);
  if (document) out.Puts("xdg-open ");
  PutExecArgument(out, value);
  if (arguments != nullptr && arguments[0] != 0 && !document) {
    fits = fits && CleanValue(arguments, value, sizeof value, false);
    const char* position = value;
    while ((position = NextCommandArgument(position, argument)) != nullptr) {
      out.Put(' ');
      PutExecArgument(out, argument);
    }
  }
  out.Put('\n');
  if (folder[0] != 0) {
    out.Puts("Path=");
    fits = fits && CleanValue(folder, value, sizeof value, true);
    PutString(out, value);
    out.Put('\n');
  }
  if (description != nullptr && description[0] != 0) {
    out.Puts("Comment=");
    fits = fits && CleanValue(description, value, sizeof value, false);
    PutString(out, value);
    out.Put('\n');
  }
  if (iconFile != nullptr && iconFile[0] != 0) {
    out.Puts("Icon=");
    fits = fits && CleanValue(iconFile, value, sizeof value, true);
    PutString(out, value);
    out.Put('\n');
  }

  bool saved = false;
  if (fits && !out.full) {
    // Written beside its final name and moved over it: a reader never sees
    // half an entry.
    char temporary[kHostSize];
    CopyText(temporary, hostLink, sizeof temporary);
    AppendText(temporary, sizeof temporary, ".XXXXXX");
    int fd = mkstemp(temporary);
    if (fd >= 0) {
      saved = fchmod(fd, 0755) == 0 && WriteWhole(fd, out.text, out.used) && fsync(fd) == 0;
      saved = close(fd) == 0 && saved;
      saved = saved && rename(temporary, hostLink) == 0;
      if (!saved) unlink(temporary);
    }
  }
  OsHeapFree(text);
  return saved;
}

void OsNotifyFolderChanged(const char*) {}
