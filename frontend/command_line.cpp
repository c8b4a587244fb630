// The module's command line: the setup programs' tail and the silent switch.
//
// The walks step character by character with NextChar, so the lead-byte table
// must be built first: a trail byte of a double-byte character is never read as
// a quote, a space or a slash, and a cut never splits a character.
#include "frontend/command_line.h"

#include "frontend/settings.h"
#include "platform/text.h"

namespace {

// Where the tail starts: the first space or "/" after the program path, or
// null when there is none (or the quoted path never closes).
const char* FindTail(const char* commandLine) {
  const char* p = commandLine;
  if (*p == '"') {
    p = NextChar(p);
    while (*p != 0 && *p != '"') p = NextChar(p);
    if (*p == 0) return nullptr;  // no closing quote: nothing is examined
  }
  while (*p != 0 && *p != ' ' && *p != '/') p = NextChar(p);
  return *p != 0 ? p : nullptr;
}

bool IsSilentSwitch(const char* tail) {
  uint32_t quotes = 0;
  const char* previous = nullptr;
  for (const char* p = tail; *p != 0; previous = p, p = NextChar(p)) {
    if (*p == '"') ++quotes;
    if ((quotes & 1) != 0) continue;  // inside quotes
    bool opens = *p == '/' || (*p == '-' && (previous == nullptr || *previous == ' '));
    if (opens && (p[1] == 's' || p[1] == 'S') && (p[2] == 0 || p[2] == ' ')) return true;
  }
  return false;
}

// Length of the longest prefix of `tail` that fits `room` characters and ends
// right before a space outside quotes (or is the whole tail).
size_t WholeArgumentsLength(const char* tail, size_t room) {
  size_t fit = 0;
  uint32_t quotes = 0;
  const char* p = tail;
  for (; *p != 0; p = NextChar(p)) {
    size_t at = static_cast<size_t>(p - tail);
    if (at > room) return fit;
    if (*p == '"') ++quotes;
    if (*p == ' ' && (quotes & 1) == 0) fit = at;
  }
  size_t whole = static_cast<size_t>(p - tail);
  return whole <= room ? whole : fit;
}

}  // namespace

bool ParseCommandLine(const char* commandLine, char* setupArgs, size_t setupArgsSize) {
  setupArgs[0] = 0;
  const char* tail = commandLine != nullptr ? FindTail(commandLine) : nullptr;
  if (tail == nullptr) return false;

  size_t length = WholeArgumentsLength(tail, setupArgsSize - 1);
  for (size_t i = 0; i < length; ++i) setupArgs[i] = tail[i];
  setupArgs[length] = 0;

  bool silent = IsSilentSwitch(tail);

  // Nothing but spaces is no argument at all.
  bool onlySpaces = true;
  for (const char* p = setupArgs; *p != 0; ++p) {
    if (*p != ' ') {
      onlySpaces = false;
      break;
    }
  }
  if (onlySpaces) setupArgs[0] = 0;
  return silent;
}

void ReadCommandLine(const char* commandLine) {
  if (ParseCommandLine(commandLine, gSettings.setupArgs, sizeof(gSettings.setupArgs))) {
    gSettings.silentMode = 1;
    gSettings.cmdLineSilent = true;
  }
}
