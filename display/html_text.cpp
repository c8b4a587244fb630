// The comment text conversions (html_text.h).
#include "display/html_text.h"

#include <string.h>

#include "platform/memory.h"
#include "platform/os.h"

namespace {

constexpr char kStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
constexpr char kNbsp[] = "&nbsp;";

bool StartsWithIgnoreCase(const char* text, const char* prefix) {
  size_t length = strlen(prefix);
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == 0) return false;
  }
  return OsCompareIgnoreCase(text, static_cast<int>(length), prefix, static_cast<int>(length)) == 2;
}

bool IsLineEnd(const char* p) { return p[0] == '\r' && p[1] == '\n'; }

}  // namespace

bool IsHtml(const char* text) {
  for (const char* p = text; *p != 0; ++p) {
    if (p[0] != '<' || p[1] != '/') continue;
    for (int distance = 2; distance <= 19 && p[distance] != 0; ++distance) {
      if (p[distance] == '>') return true;
    }
  }
  return false;
}

char* TextToHtml(const char* text) {
  // Worst case: every character a space that becomes "&nbsp;".
  size_t length = strlen(text);
  char* html = static_cast<char*>(AllocOrDie(sizeof kStyle + length * (sizeof kNbsp - 1) + 1));
  char* out = html;
  memcpy(out, kStyle, sizeof kStyle - 1);
  out += sizeof kStyle - 1;
  const char* p = text;
  while (*p != 0) {
    if (IsLineEnd(p) && IsLineEnd(p + 2)) {
      // A run of n line ends keeps n - 1 breaks and none of the line ends.
      p += 2;
      while (IsLineEnd(p + 2)) {
        memcpy(out, "<br>", 4);
        out += 4;
        p += 2;
      }
      memcpy(out, "<br>", 4);
      out += 4;
      p += 2;
      continue;
    }
    if (*p == ' ' && p > text && p[-1] == ' ') {
      memcpy(out, kNbsp, sizeof kNbsp - 1);
      out += sizeof kNbsp - 1;
      ++p;
      continue;
    }
    *out++ = *p++;
  }
  *out = 0;
  return html;
}

char* HtmlToPlain(const char* text) {
  bool html = IsHtml(text);
  char* plain = static_cast<char*>(AllocOrDie(strlen(text) + 1));
  char* out = plain;
  auto put = [&](char c) {
    if (c == ' ' && out > plain && out[-1] == ' ') return;
    *out++ = c;
  };
  const char* p = text;
  while (*p != 0) {
    if (*p != '<') {
      char c = *p;
      if (html && (c == '\r' || c == '\n')) c = ' ';
      if (html && c == '&') {
        const char* end = nullptr;
        for (int i = 1; i < 20 && p[i] != 0; ++i) {
          if (p[i] == ';') {
            end = p + i;
            break;
          }
        }
        if (end != nullptr) {
          p = end + 1;
          continue;
        }
      }
      put(c);
      ++p;
      continue;
    }
    if (StartsWithIgnoreCase(p, "</p>")) {
      // Both tags are no longer than what they become, so the result fits.
      put('\r');
      put('\n');
      put('\r');
      put('\n');
    } else if (StartsWithIgnoreCase(p, "<br>")) {
      put('\r');
      put('\n');
    }
    const char* end;
    if (StartsWithIgnoreCase(p, "<style>")) {
      end = p;
      while (*end != 0 && !StartsWithIgnoreCase(end, "</style>")) ++end;
      end = *end != 0 ? end + 8 : end;
    } else {
      end = strchr(p, '>');
      end = end != nullptr ? end + 1 : p + strlen(p);
    }
    p = end;
  }
  *out = 0;
  return plain;
}

char* TextForDisplay(const char* text) {
  if (IsHtml(text)) return HtmlToPlain(text);
  char* html = TextToHtml(text);
  char* plain = HtmlToPlain(html);
  FreeBlock(html);
  return plain;
}
