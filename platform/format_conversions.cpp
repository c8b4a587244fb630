// A format is read the way a printf reads it, but only as far as needed to
// know where each conversion ends: every "%" starts one (or the literal
// "%%"), the characters that may sit between it and the conversion character
// are skipped, and the next character ends it. The set skipped is wider than
// any one formatter's (it takes the length modifiers of both C libraries the
// modules use), so a sequence a formatter would end earlier is still one
// conversion here, and compared as written; the rule only ever refuses more.
#include "platform/format_conversions.h"

#include <string.h>

namespace {

// Flags, width, precision, "*" and the length modifiers of glibc and msvcrt
// ("I64", "w").
bool InsideConversion(char c) {
  return c != 0 && strchr("-+ #0'123456789.*hlLqjztIw", c) != nullptr;
}

}  // namespace

bool NextConversion(const char* text, FormatConversion* found) {
  for (const char* p = text; *p != 0; p++) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      p++;
      continue;
    }
    const char* end = p + 1;
    while (InsideConversion(*end)) end++;
    found->start = p;
    found->open = *end == 0;
    found->length = static_cast<size_t>(end - p) + (found->open ? 0 : 1);
    return true;
  }
  return false;
}

bool SameConversions(const char* original, const char* candidate) {
  FormatConversion want, have;
  const char* o = original;
  const char* c = candidate;
  for (;;) {
    const bool more = NextConversion(c, &have);
    const bool expected = NextConversion(o, &want);
    if (!more) return !expected;
    // Never written through, whatever the original asks for.
    if (have.open || have.start[have.length - 1] == 'n') return false;
    if (!expected || want.open || want.length != have.length ||
        memcmp(want.start, have.start, have.length) != 0) {
      return false;
    }
    o = want.start + want.length;
    c = have.start + have.length;
  }
}
