// The console boundary on Windows (platform/console.h).
//
// A real console is written with WriteConsoleW and read with ReadConsoleW,
// converting from and to the ANSI code page here: the console's own code page
// is the OEM one, so ANSI bytes written with WriteFile would come out wrong
// for every accented letter. Redirected streams get the ANSI bytes as they are.
#include <windows.h>

#include "platform/console.h"
#include "platform/console_host.h"
#include "platform/memory.h"

namespace {

HANDLE gHandle[3] = {nullptr, nullptr, nullptr};
HANDLE gOwnHandle[3] = {nullptr, nullptr, nullptr};  // opened by a redirect

volatile LONG gInterrupted = 0;

HANDLE HandleOf(ConsoleStream stream) {
  if (gHandle[stream] == nullptr) {
    static const DWORD kIds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    gHandle[stream] = GetStdHandle(kIds[stream]);
  }
  return gHandle[stream];
}

bool IsConsole(HANDLE h) {
  DWORD mode;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

void WriteBytes(HANDLE h, const char* data, DWORD count) {
  while (count > 0) {
    DWORD done = 0;
    if (!WriteFile(h, data, count, &done, nullptr) || done == 0) return;
    data += done;
    count -= done;
  }
}

void WriteText(HANDLE h, const char* text, size_t length) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  if (!IsConsole(h)) {
    WriteBytes(h, text, static_cast<DWORD>(length));
    return;
  }
  // In chunks that never split a double-byte character.
  const char* p = text;
  const char* end = text + length;
  while (p < end) {
    int count = 0;
    while (p + count < end && count < 1000) {
      if (IsDBCSLeadByte(static_cast<BYTE>(p[count])) && p + count + 1 < end) ++count;
      ++count;
    }
    WCHAR wide[1024];
    int units = MultiByteToWideChar(CP_ACP, 0, p, count, wide, 1024);
    DWORD done;
    if (units > 0) WriteConsoleW(h, wide, units, &done, nullptr);
    p += count;
  }
}

// Attributes of an error line's stream before its highlight, to put back.
WORD gPlainAttributes[3];
bool gHighlighted[3];

// Copies ANSI text cut to size - 1 bytes without splitting a character.
void CopyCut(const char* source, char* out, size_t size) {
  size_t used = 0;
  while (source[used] != 0) {
    size_t step = IsDBCSLeadByte(static_cast<BYTE>(source[used])) && source[used + 1] != 0 ? 2 : 1;
    if (used + step + 1 > size) break;
    for (size_t i = 0; i < step; ++i) out[used + i] = source[used + i];
    used += step;
  }
  out[used] = 0;
}

ConsoleReadResult ReadConsoleLine(HANDLE h, char* buffer, size_t size, bool echo) {
  DWORD saved = 0;
  GetConsoleMode(h, &saved);
  DWORD mode = ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT | (echo ? ENABLE_ECHO_INPUT : 0);
  SetConsoleMode(h, mode);

  WCHAR line[kNameSize * 2];
  DWORD used = 0;
  bool any = false;
  bool complete = false;
  ConsoleReadResult result = kConsoleLine;
  WCHAR chunk[256];
  while (!complete) {
    DWORD got = 0;
    if (!ReadConsoleW(h, chunk, 256, &got, nullptr) || got == 0) {
      // Ctrl+C ends the read with nothing; its handler runs on another thread
      // and may set the flag a moment later.
      for (int i = 0; i < 10 && gInterrupted == 0; ++i) Sleep(10);
      result = gInterrupted != 0 ? kConsoleInterrupted : kConsoleEnd;
      break;
    }
    if (!any && chunk[0] == 0x1A) {  // Ctrl+Z: end of input
      result = kConsoleEnd;
      break;
    }
    any = true;
    for (DWORD i = 0; i < got; ++i) {
      if (chunk[i] == L'\n') {
        complete = true;
        break;
      }
      if (chunk[i] != L'\r' && used + 1 < sizeof(line) / sizeof(line[0])) line[used++] = chunk[i];
    }
  }
  SetConsoleMode(h, saved);
  if (!echo) WriteText(HandleOf(kConsoleErr), "\r\n", 2);
  if (gInterrupted != 0) result = kConsoleInterrupted;

  char ansi[kNameSize * 4];
  if (result == kConsoleLine) {
    line[used] = 0;
    if (WideCharToMultiByte(CP_ACP, 0, line, -1, ansi, sizeof(ansi), nullptr, nullptr) == 0) {
      ansi[0] = 0;
    }
    CopyCut(ansi, buffer, size);
  }
  // What was typed without echo is a secret: leave no copy on the stack.
  if (!echo) {
    WipeMemory(chunk, sizeof(chunk));
    WipeMemory(line, sizeof(line));
    WipeMemory(ansi, sizeof(ansi));
  }
  return result;
}

ConsoleReadResult ReadFileLine(HANDLE h, char* buffer, size_t size) {
  size_t used = 0;
  bool any = false;
  for (;;) {
    char c;
    DWORD got = 0;
    if (!ReadFile(h, &c, 1, &got, nullptr) || got == 0) {
      if (!any) return gInterrupted != 0 ? kConsoleInterrupted : kConsoleEnd;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (used + 1 < size) buffer[used++] = c;
  }
  if (used > 0 && buffer[used - 1] == '\r') --used;
  buffer[used] = 0;
  // A cut may have split a double-byte character: drop a lone lead byte.
  size_t end = 0;
  while (end < used) {
    bool lead = IsDBCSLeadByte(static_cast<BYTE>(buffer[end]));
    if (lead && end + 1 >= used) break;
    end += lead ? 2 : 1;
  }
  buffer[end] = 0;
  return gInterrupted != 0 ? kConsoleInterrupted : kConsoleLine;
}

BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  // The second one: the default handler ends the process.
  if (InterlockedExchange(&gInterrupted, 1) != 0) return FALSE;
  return TRUE;
}

}  // namespace

void ConsoleCommandLine(int, char**, char* buffer, size_t size) {
  if (size == 0) return;
  const char* line = GetCommandLineA();
  CopyCut(line != nullptr ? line : "", buffer, size);
}

bool ConsoleModuleFileName(char* name, wchar* wideName, size_t size) {
  name[0] = 0;
  if (wideName != nullptr) wideName[0] = 0;
  DWORD length = GetModuleFileNameA(nullptr, name, static_cast<DWORD>(size));
  if (length == 0 || length >= size) {
    name[0] = 0;
    return false;
  }
  if (wideName != nullptr) {
    WCHAR* wide = reinterpret_cast<WCHAR*>(wideName);
    DWORD wideLength = GetModuleFileNameW(nullptr, wide, static_cast<DWORD>(size));
    if (wideLength == 0 || wideLength >= size) wideName[0] = 0;
  }
  return true;
}

bool ConsoleSetEnvironment(const char* name, const char* value) {
  return SetEnvironmentVariableA(name, value) != 0;
}

bool ConsoleIsTerminal(ConsoleStream stream) { return IsConsole(HandleOf(stream)); }

int ConsoleColumns(ConsoleStream stream) {
  HANDLE h = HandleOf(stream);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (IsConsole(h) && GetConsoleScreenBufferInfo(h, &info) != 0) {
    int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 1) return width - 1;
  }
  // Expanded rather than read with GetEnvironmentVariableA: the dialog module
  // links this file too, and imports what any of its functions call; an
  // unset variable stays "%COLUMNS%", which is no number.
  char columns[16];
  DWORD length = ExpandEnvironmentStringsA("%COLUMNS%", columns, sizeof columns);
  int value = 0;
  if (length <= 1 || length > sizeof columns) return 80;
  --length;  // the count includes the terminator
  for (DWORD i = 0; i < length; ++i) {
    if (columns[i] < '0' || columns[i] > '9') return 80;
    value = value * 10 + (columns[i] - '0');
  }
  return value >= 1 && value <= 4096 ? value : 80;
}

void HostConsoleWrite(ConsoleStream stream, const char* text, size_t length) {
  WriteText(HandleOf(stream), text, length);
}

void HostConsoleHighlight(ConsoleStream stream, bool on) {
  HANDLE h = HandleOf(stream);
  if (on) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    gHighlighted[stream] = IsConsole(h) && GetConsoleScreenBufferInfo(h, &info) != 0;
    if (!gHighlighted[stream]) return;
    gPlainAttributes[stream] = info.wAttributes;
    // Bright red on the background the user has.
    SetConsoleTextAttribute(
        h, static_cast<WORD>((info.wAttributes & 0xF0) | FOREGROUND_RED | FOREGROUND_INTENSITY));
  } else if (gHighlighted[stream]) {
    SetConsoleTextAttribute(h, gPlainAttributes[stream]);
    gHighlighted[stream] = false;
  }
}

void HostConsoleLineEnd(ConsoleStream stream) { WriteText(HandleOf(stream), "\r\n", 2); }

ConsoleReadResult ConsoleReadLine(char* buffer, size_t size, bool echo) {
  buffer[0] = 0;
  HANDLE h = HandleOf(kConsoleIn);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return kConsoleEnd;
  if (IsConsole(h)) return ReadConsoleLine(h, buffer, size, echo);
  return ReadFileLine(h, buffer, size);
}

void ConsoleInstallInterruptHandler() { SetConsoleCtrlHandler(OnControl, TRUE); }

bool ConsoleInterrupted() { return gInterrupted != 0; }

bool ConsoleRedirect(ConsoleStream stream, const char* hostPath) {
  if (gOwnHandle[stream] != nullptr) {
    CloseHandle(gOwnHandle[stream]);
    gOwnHandle[stream] = nullptr;
  }
  gHandle[stream] = nullptr;  // back to the standard handle
  if (hostPath == nullptr) return true;
  bool input = stream == kConsoleIn;
  HANDLE h = CreateFileA(hostPath, input ? GENERIC_READ : GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         input ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  gOwnHandle[stream] = h;
  gHandle[stream] = h;
  return true;
}
