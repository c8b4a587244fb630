// The console's output, on every host: the one place where a text becomes
// what the terminal is given (the rules are in platform/console.h).
//
// Cleaning here rather than where a text is made means a new prompt or a new
// message cannot forget it: the hosts' raw writes (console_host.h) are only
// called from this file. The walk goes character by character with the
// engine's NextChar and IsControlAt, so a double-byte character is never
// taken apart and a high byte counts by what the code page maps it to.
#include "platform/console.h"

#include "platform/console_host.h"
#include "platform/text.h"

namespace {

// Hands `text` to the host in chunks that end between characters.
void WriteShown(ConsoleStream stream, const char* text) {
  char chunk[512];
  size_t used = 0;
  for (const char* p = text; *p != 0;) {
    const char* next = NextChar(p);
    const size_t length = static_cast<size_t>(next - p);
    if (used + length > sizeof(chunk)) {
      HostConsoleWrite(stream, chunk, used);
      used = 0;
    }
    if (!IsControlAt(p)) {
      for (size_t i = 0; i < length; ++i) chunk[used++] = p[i];
    } else if (*p == '\n') {
      chunk[used++] = '\n';
    } else if (*p == '\r' && p[1] == '\n') {
      // The line feed after it ends the line.
    } else if (*p == '\t') {
      chunk[used++] = ' ';
    } else {
      chunk[used++] = '?';
    }
    p = next;
  }
  if (used > 0) HostConsoleWrite(stream, chunk, used);
}

}  // namespace

void ConsoleWrite(ConsoleStream stream, const char* text) { WriteShown(stream, text); }

void ConsoleWriteLine(ConsoleStream stream, const char* text, bool highlight) {
  if (highlight) HostConsoleHighlight(stream, true);
  WriteShown(stream, text);
  if (highlight) HostConsoleHighlight(stream, false);
  HostConsoleLineEnd(stream);
}

void ConsoleRedrawLine(ConsoleStream stream, const char* text) {
  HostConsoleWrite(stream, "\r", 1);
  WriteShown(stream, text);
}
