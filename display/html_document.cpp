// The comment viewer's document (html_document.h).
#include "display/html_document.h"

#include <string.h>

#include "display/html_text.h"
#include "platform/memory.h"
#include "platform/os.h"

namespace {

constexpr char kOpening[] = "<html>";
constexpr char kCharsetHeader[] =
    "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";
constexpr char kClosing[] = "</html>";
constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

// "<html>" in any case. The tag is ASCII, so no code page is asked.
bool StartsWithHtmlTag(const char* text) {
  for (int i = 0; i < 6; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kOpening[i]) return false;
  }
  return true;
}

char* Append(char* out, const char* text, size_t length) {
  memcpy(out, text, length);
  return out + length;
}

// The document in the system code page. A text that brings its own "<html>"
// (after leading spaces) keeps its own closing tag; any other is wrapped.
char* ComposeAnsi(const char* text, bool withCharset) {
  const char* start = text;
  while (*start == ' ') ++start;
  bool ownElement = StartsWithHtmlTag(start);
  const char* body = ownElement ? start + sizeof kOpening - 1 : text;
  size_t bodyLength = strlen(body);
  char* document = static_cast<char*>(
      AllocOrDie(sizeof kOpening + sizeof kCharsetHeader + bodyLength + sizeof kClosing));
  char* out = Append(document, kOpening, sizeof kOpening - 1);
  if (withCharset) out = Append(out, kCharsetHeader, sizeof kCharsetHeader - 1);
  out = Append(out, body, bodyLength);
  if (!ownElement) out = Append(out, kClosing, sizeof kClosing - 1);
  *out = 0;
  if (IsHtml(text)) return document;
  // Plain text: its blank lines and runs of spaces survive the browser.
  char* html = TextToHtml(document);
  FreeBlock(document);
  return html;
}

// The UTF-8 form of `ansi` after the byte-order mark, or null when the code
// page cannot convert it or it holds a lone surrogate.
char* AnsiToUtf8WithMark(const char* ansi, size_t* size) {
  int units = OsAnsiToWide(ansi, nullptr, 0);
  if (units <= 0) return nullptr;
  wchar* wide = static_cast<wchar*>(AllocOrDie(sizeof(wchar) * static_cast<size_t>(units)));
  if (OsAnsiToWide(ansi, wide, units) != units) {
    FreeBlock(wide);
    return nullptr;
  }
  // A unit takes at most three bytes; a pair of surrogates four for two.
  uint8_t* utf8 = static_cast<uint8_t*>(AllocOrDie(sizeof kByteOrderMark + 3 * units));
  uint8_t* out = utf8;
  for (size_t i = 0; i < sizeof kByteOrderMark; ++i) *out++ = kByteOrderMark[i];
  for (const wchar* p = wide; *p != 0; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c > 0xDBFF || p[1] < 0xDC00 || p[1] > 0xDFFF) {
        FreeBlock(wide);
        FreeBlock(utf8);
        return nullptr;
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    }
    if (c < 0x80) {
      *out++ = static_cast<uint8_t>(c);
    } else if (c < 0x800) {
      *out++ = static_cast<uint8_t>(0xC0 | (c >> 6));
      *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *out++ = static_cast<uint8_t>(0xE0 | (c >> 12));
      *out++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    } else {
      *out++ = static_cast<uint8_t>(0xF0 | (c >> 18));
      *out++ = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
      *out++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    }
  }
  *out = 0;
  FreeBlock(wide);
  *size = static_cast<size_t>(out - utf8);
  return reinterpret_cast<char*>(utf8);
}

}  // namespace

bool DocumentUsesUtf8(int ntMajorVersion, uint32_t buildNumber) {
  return ntMajorVersion != 0 || (buildNumber & 0xFFFF) >= 1998;
}

char* BuildHtmlDocument(const char* text, bool utf8, size_t* size) {
  if (utf8) {
    char* ansi = ComposeAnsi(text, true);
    char* document = AnsiToUtf8WithMark(ansi, size);
    FreeBlock(ansi);
    if (document != nullptr) return document;
  }
  char* document = ComposeAnsi(text, false);
  *size = strlen(document);
  return document;
}
