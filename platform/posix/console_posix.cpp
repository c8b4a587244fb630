// The console boundary on POSIX hosts (platform/console.h).
//
// The engine speaks Windows-1252 (os.h); terminals, pipes, argv and the
// environment speak UTF-8. Every text is converted here, one character at a
// time through the code-page functions of os.h, so this file carries no table
// of its own. Bytes that are not UTF-8 travel as U+DC80..U+DCFF, the same
// convention the file layer uses for host names, so a module path with such
// bytes still names the same file when handed back.
//
// Writes go straight to the descriptors (no stdio buffer to flush before the
// process ends with _exit); reads take one byte per call so that nothing
// beyond the answer's line is consumed from a shared input.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/console_host.h"
#include "platform/memory.h"
#include "platform/os.h"

namespace {

// The descriptors behind the three streams; ConsoleRedirect replaces them.
int gFd[3] = {0, 1, 2};
int gOwnFd[3] = {-1, -1, -1};  // descriptors opened by a redirect

volatile sig_atomic_t gInterrupted = 0;

// ---- UTF-8 and the ANSI code page ------------------------------------------------

// Decodes one UTF-8 sequence at `s`; returns the bytes taken (at least 1).
// Invalid or cut sequences yield their first byte as U+DC80..U+DCFF.
size_t DecodeUtf8(const uint8_t* s, uint32_t* codePoint) {
  uint32_t c = s[0];
  if (c < 0x80) {
    *codePoint = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF && (s[1] & 0xC0) == 0x80) {
    *codePoint = ((c & 0x1F) << 6) | (s[1] & 0x3F);
    return 2;
  }
  if ((c & 0xF0) == 0xE0 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80) {
    uint32_t v = ((c & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
      *codePoint = v;
      return 3;
    }
  }
  if (c >= 0xF0 && c <= 0xF4 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80 &&
      (s[3] & 0xC0) == 0x80) {
    uint32_t v = ((c & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    if (v >= 0x10000 && v <= 0x10FFFF) {
      *codePoint = v;
      return 4;
    }
  }
  *codePoint = 0xDC00 + c;
  return 1;
}

// One code point in the ANSI code page; "?" when it has none. A raw byte
// (U+DC80..U+DCFF) is given back as that byte.
char AnsiOf(uint32_t codePoint) {
  if (codePoint < 0x80) return static_cast<char>(codePoint);
  if (codePoint >= 0xDC80 && codePoint <= 0xDCFF) return static_cast<char>(codePoint - 0xDC00);
  if (codePoint > 0xFFFF) return '?';
  wchar unit[2] = {static_cast<wchar>(codePoint), 0};
  char out[4];
  return OsWideToAnsi(unit, out, sizeof(out)) == 2 ? out[0] : '?';
}

// UTF-8 (NUL-terminated) to ANSI, cut to size - 1 characters.
void Utf8ToAnsi(const char* utf8, char* out, size_t size) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(utf8);
  size_t used = 0;
  while (*s != 0 && used + 1 < size) {
    uint32_t c;
    s += DecodeUtf8(s, &c);
    out[used++] = AnsiOf(c);
  }
  out[used] = 0;
}

// Appends the UTF-8 form of one ANSI character; returns the bytes written.
size_t AnsiCharToUtf8(char ansi, char* out) {
  uint8_t b = static_cast<uint8_t>(ansi);
  if (b < 0x80) {
    out[0] = static_cast<char>(b);
    return 1;
  }
  char one[2] = {ansi, 0};
  wchar unit[2];
  uint32_t c = OsAnsiToWide(one, unit, 2) == 2 ? unit[0] : 0xFFFD;
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (c >> 12));
  out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (c & 0x3F));
  return 3;
}

// ANSI to UTF-8 in `out` (size bytes), cut at a character; false when cut.
bool AnsiToUtf8(const char* ansi, char* out, size_t size) {
  size_t used = 0;
  for (const char* p = ansi; *p != 0; ++p) {
    char bytes[3];
    size_t n = AnsiCharToUtf8(*p, bytes);
    if (used + n >= size) {
      out[used] = 0;
      return false;
    }
    memcpy(out + used, bytes, n);
    used += n;
  }
  out[used] = 0;
  return true;
}

// ---- raw descriptor output ---------------------------------------------------------

void WriteAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or full output loses the text, nothing more
    data += n;
    count -= static_cast<size_t>(n);
  }
}

// Writes ANSI bytes as UTF-8, in chunks of a fixed buffer.
void WriteAnsi(int fd, const char* text, size_t length) {
  char chunk[512];
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    if (used + 3 > sizeof(chunk)) {
      WriteAll(fd, chunk, used);
      used = 0;
    }
    used += AnsiCharToUtf8(text[i], chunk + used);
  }
  WriteAll(fd, chunk, used);
}

// ---- command line ------------------------------------------------------------------

struct LineBuilder {
  char* out;
  size_t size;
  size_t used;
  void Put(char c) {
    if (used + 1 < size) out[used++] = c;
    out[used] = 0;
  }
};

// One argument with the quoting that CommandLineToArgvW undoes.
void PutArgument(LineBuilder& line, const char* arg) {
  bool needsQuotes = arg[0] == 0;
  for (const char* p = arg; *p != 0; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '"') needsQuotes = true;
  }
  if (!needsQuotes) {
    for (const char* p = arg; *p != 0; ++p) line.Put(*p);
    return;
  }
  line.Put('"');
  const char* p = arg;
  for (;;) {
    size_t backslashes = 0;
    while (*p == '\\') {
      ++backslashes;
      ++p;
    }
    if (*p == 0) {
      // Doubled, so that the closing quote stays a quote.
      for (size_t i = 0; i < backslashes * 2; ++i) line.Put('\\');
      break;
    }
    if (*p == '"') {
      for (size_t i = 0; i < backslashes * 2 + 1; ++i) line.Put('\\');
    } else {
      for (size_t i = 0; i < backslashes; ++i) line.Put('\\');
    }
    line.Put(*p++);
  }
  line.Put('"');
}

// ---- interrupt -------------------------------------------------------------------------

void OnInterrupt(int signalNumber) {
  if (gInterrupted != 0) {
    // The second one: the user means it. End the way the signal ends a process.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
    return;
  }
  gInterrupted = 1;
}

}  // namespace

void ConsoleCommandLine(int argc, char** argv, char* buffer, size_t size) {
  if (size == 0) return;
  LineBuilder line{buffer, size, 0};
  buffer[0] = 0;
  char ansi[kScriptLineSize];
  // The program path is always quoted; a quote inside it (no Windows path has
  // one) is dropped so that it cannot end the quoted path early.
  line.Put('"');
  if (argc > 0 && argv[0] != nullptr) {
    Utf8ToAnsi(argv[0], ansi, sizeof(ansi));
    for (const char* p = ansi; *p != 0; ++p) {
      if (*p != '"') line.Put(*p);
    }
  }
  line.Put('"');
  for (int i = 1; i < argc; ++i) {
    line.Put(' ');
    Utf8ToAnsi(argv[i], ansi, sizeof(ansi));
    PutArgument(line, ansi);
  }
}

bool ConsoleModuleFileName(char* name, wchar* wideName, size_t size) {
  name[0] = 0;
  if (wideName != nullptr) wideName[0] = 0;
  char host[4096];
  ssize_t length = readlink("/proc/self/exe", host, sizeof(host) - 1);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(host) - 1) return false;
  host[length] = 0;

  const uint8_t* s = reinterpret_cast<const uint8_t*>(host);
  size_t ansiUsed = 0;
  size_t wideUsed = 0;
  while (*s != 0) {
    uint32_t c;
    s += DecodeUtf8(s, &c);
    size_t units = c > 0xFFFF ? 2 : 1;
    if (ansiUsed + 1 >= size || wideUsed + units >= size) {
      name[0] = 0;
      if (wideName != nullptr) wideName[0] = 0;
      return false;
    }
    name[ansiUsed++] = AnsiOf(c);
    if (wideName != nullptr) {
      if (units == 2) {
        wideName[wideUsed++] = static_cast<wchar>(0xD800 + ((c - 0x10000) >> 10));
        wideName[wideUsed++] = static_cast<wchar>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        wideName[wideUsed++] = static_cast<wchar>(c);
      }
    }
  }
  name[ansiUsed] = 0;
  if (wideName != nullptr) wideName[wideUsed] = 0;
  return true;
}

bool ConsoleSetEnvironment(const char* name, const char* value) {
  char hostName[256];
  char hostValue[kScriptLineSize];
  if (!AnsiToUtf8(name, hostName, sizeof(hostName))) return false;
  if (!AnsiToUtf8(value, hostValue, sizeof(hostValue))) return false;
  return setenv(hostName, hostValue, 1) == 0;
}

bool ConsoleIsTerminal(ConsoleStream stream) { return isatty(gFd[stream]) == 1; }

int ConsoleColumns(ConsoleStream stream) {
  struct winsize size;
  if (isatty(gFd[stream]) == 1 && ioctl(gFd[stream], TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  const char* columns = getenv("COLUMNS");
  if (columns == nullptr || columns[0] == 0 || strlen(columns) > 4) return 80;
  int value = 0;
  for (const char* p = columns; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return 80;
    value = value * 10 + (*p - '0');
  }
  return value >= 1 && value <= 4096 ? value : 80;
}

void HostConsoleWrite(ConsoleStream stream, const char* text, size_t length) {
  WriteAnsi(gFd[stream], text, length);
}

void HostConsoleHighlight(ConsoleStream stream, bool on) {
  int fd = gFd[stream];
  if (isatty(fd) != 1) return;
  if (on) {
    WriteAll(fd, "\033[1;31m", 7);
  } else {
    WriteAll(fd, "\033[0m", 4);
  }
}

void HostConsoleLineEnd(ConsoleStream stream) { WriteAll(gFd[stream], "\n", 1); }

ConsoleReadResult ConsoleReadLine(char* buffer, size_t size, bool echo) {
  buffer[0] = 0;
  int fd = gFd[kConsoleIn];
  bool terminal = isatty(fd) == 1;
  struct termios saved;
  bool echoChanged = false;
  if (!echo && terminal && tcgetattr(fd, &saved) == 0) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the Enter still moves to the next line
    echoChanged = tcsetattr(fd, TCSANOW, &quiet) == 0;
  }

  char raw[4 * kNameSize];
  size_t used = 0;
  bool any = false;
  ConsoleReadResult result = kConsoleLine;
  for (;;) {
    // Waiting in poll, not in read: poll returns on a signal whatever the
    // handler's restart flag says, so Ctrl+C reaches a waiting question.
    struct pollfd waiting = {fd, POLLIN, 0};
    int ready = poll(&waiting, 1, -1);
    if (ready < 0) {
      if (errno == EINTR && gInterrupted == 0) continue;
      result = errno == EINTR ? kConsoleInterrupted : kConsoleEnd;
      break;
    }
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        if (gInterrupted != 0) {
          result = kConsoleInterrupted;
          break;
        }
        continue;
      }
      result = kConsoleEnd;
      break;
    }
    if (n == 0) {
      if (!any) result = kConsoleEnd;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (used + 1 < sizeof(raw)) raw[used++] = c;  // the rest of a long line is dropped
  }
  if (echoChanged) tcsetattr(fd, TCSANOW, &saved);
  if (gInterrupted != 0) result = kConsoleInterrupted;
  if (result == kConsoleLine) {
    if (used > 0 && raw[used - 1] == '\r') --used;
    raw[used] = 0;
    Utf8ToAnsi(raw, buffer, size);
  }
  // What was typed without echo is a secret: leave no copy on the stack.
  if (!echo) WipeMemory(raw, sizeof(raw));
  return result;
}

void ConsoleInstallInterruptHandler() {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Restarted calls: the engine's file I/O must not fail because of a Ctrl+C;
  // the question's wait (poll) is interrupted regardless.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool ConsoleInterrupted() { return gInterrupted != 0; }

bool ConsoleRedirect(ConsoleStream stream, const char* hostPath) {
  if (gOwnFd[stream] >= 0) {
    close(gOwnFd[stream]);
    gOwnFd[stream] = -1;
  }
  gFd[stream] = stream;
  if (hostPath == nullptr) return true;
  int flags = stream == kConsoleIn ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
  int fd = open(hostPath, flags | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return false;
  gOwnFd[stream] = fd;
  gFd[stream] = fd;
  return true;
}
