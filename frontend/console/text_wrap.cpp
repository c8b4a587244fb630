// Breaking plain text at the terminal's width (text_wrap.h).
#include "frontend/console/text_wrap.h"

#include <string.h>

#include "platform/memory.h"
#include "platform/text.h"

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Columns of the character at `p`, which ends at `next`.
uint32_t Columns(const char* p, const char* next) { return next - p > 1 ? 2 : 1; }

// Where a line's later parts start: its indentation, and a list marker
// after it ("-", "*", a number with "." or ")", then a space).
uint32_t HangingIndent(const char* line, const char* end) {
  const char* p = line;
  while (p < end && *p == ' ') ++p;
  const char* marker = p;
  if (p < end && (*p == '-' || *p == '*')) {
    ++p;
  } else {
    while (p < end && *p >= '0' && *p <= '9') ++p;
    if (p == marker || p >= end || (*p != '.' && *p != ')'))
      return static_cast<uint32_t>(marker - line);
    ++p;
  }
  if (p >= end || *p != ' ') return static_cast<uint32_t>(marker - line);
  while (p < end && *p == ' ') ++p;
  return static_cast<uint32_t>(p - line);
}

void Append(GrowArray<char>& out, const char* from, const char* to) {
  out.Append(from, static_cast<uint32_t>(to - from));
}

// One line of the text (without its line end) into `out`, broken to `width`.
void WrapLine(GrowArray<char>& out, const char* line, const char* end, uint32_t width) {
  uint32_t hang = HangingIndent(line, end);
  if (hang * 2 > width) hang = 0;
  const char* p = line;
  // A first line's indentation and marker are not a place to break it.
  const char* breakable = line + hang;
  uint32_t indent = 0;
  for (;;) {
    uint32_t room = width - indent;
    // The part that fits, and the last space in it after a word.
    uint32_t used = 0;
    const char* fits = p;
    const char* lastSpace = nullptr;
    const char* q = p;
    while (q < end) {
      const char* next = NextChar(q);
      if (next > end) next = end;
      uint32_t columns = Columns(q, next);
      if (*q == ' ' && q > p && q >= breakable && q[-1] != ' ') lastSpace = q;
      if (used + columns > room) break;
      used += columns;
      q = next;
      fits = q;
    }
    if (q >= end) {
      Append(out, p, end);
      return;
    }
    const char* cut;
    if (*q == ' ' && q >= breakable && q > p) {
      cut = q;  // the line is full right before a space
    } else if (lastSpace != nullptr) {
      cut = lastSpace;
    } else {
      // A word wider than the line: cut where it is full, but take at least
      // one character, or a wide one would never leave a narrow line.
      cut = fits > p ? fits : NextChar(p);
      if (cut > end) cut = end;
    }
    const char* partEnd = cut;
    while (partEnd > p && partEnd[-1] == ' ' && partEnd > breakable) --partEnd;
    Append(out, p, partEnd);
    bool wrote = partEnd > p;
    p = cut;
    while (p < end && *p == ' ') ++p;
    if (p >= end) return;
    // Indentation wider than the line gives no line of its own.
    if (!wrote) continue;
    out.Append("\r\n", 2);
    for (uint32_t i = 0; i < hang; ++i) out.Push(' ');
    indent = hang;
    breakable = p;
  }
}

}  // namespace

char* WrapText(const char* plain, int width) {
  uint32_t columns = width < 1 ? 1 : static_cast<uint32_t>(width);
  GrowArray<char> out;
  const char* line = plain;
  for (;;) {
    const char* end = line;
    while (*end != 0 && !IsLineEnd(*end)) ++end;
    WrapLine(out, line, end, columns);
    if (*end == 0) break;
    out.Append("\r\n", 2);
    line = end + (end[0] == '\r' && end[1] == '\n' ? 2 : 1);
  }
  char* text = static_cast<char*>(AllocOrDie(out.Size() + 1));
  if (out.Size() > 0) memcpy(text, out.Data(), out.Size());
  text[out.Size()] = 0;
  return text;
}
