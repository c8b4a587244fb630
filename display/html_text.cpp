// The comment text conversions (html_text.h).
#include "display/html_text.h"

#include <string.h>

#include "platform/memory.h"
#include "platform/os.h"
#include "platform/text.h"

namespace {

constexpr char kStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
constexpr char kNbsp[] = "&nbsp;";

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

namespace {

// ---- HTML to plain text ---------------------------------------------------------
//
// The plain form is read in a text control or on a terminal, where nothing
// but line ends and spaces can show a text's structure: paragraphs, headings
// and lists keep their own lines, blank lines set blocks apart (never more
// than one in a row), and a list item starts with its number or a dash,
// indented under the text of an outer list's item. The dialog module carries
// this code too, so it is kept small: tables of packed strings, one writer.

constexpr int kMaxListDepth = 8;

// The tags that shape the text: each an action digit and a name.
enum TagAction {
  kTagBlock = 1,    // set apart by blank lines
  kTagLine = 2,     // on lines of its own
  kTagBreak = 3,    // br
  kTagList = 4,     // ul
  kTagOrdered = 5,  // ol
  kTagItem = 6,     // li
  kTagHidden = 7,   // style, script: the contents are not text
  kTagCell = 8,     // td, th: apart from the cell before
};

bool IsAsciiLetter(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
bool IsAsciiDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

int ActionOf(const char* name) {
  if (name[0] == 'h' && name[1] >= '1' && name[1] <= '6' && name[2] == 0) return kTagBlock;
  // Each tag: its action's digit and its name. (Literals rather than arrays
  // here and below: an array would be aligned, and the dialog module pays.)
  for (const char* tag =
           "3br 1p 2div 6li 4ul 5ol 1hr 1blockquote 1pre 1table 2tr 8td 8th 1dl 2dt "
           "2dd 7style 7script ";
       *tag != 0;) {
    int action = *tag++ - '0';
    const char* n = name;
    while (*tag == *n && *n != 0) ++tag, ++n;
    if (*tag == ' ' && *n == 0) return action;
    while (*tag++ != ' ') {
    }
  }
  return 0;
}

// A character reference at `p` ("&"): its code point in *code (0 for a
// name not known) and what follows it. Null when `p` starts none: a name or
// a number, then a ";" within 20 characters of the "&"; the "&" is text then.
const char* ReadReference(const char* p, uint32_t* code) {
  const char* q = p + 1;
  uint32_t value = 0;
  if (*q == '#') {
    uint32_t base = 10;
    if ((*++q | 0x20) == 'x') {
      base = 16;
      ++q;
    }
    const char* digits = q;
    for (;; ++q) {
      uint32_t digit = IsAsciiDigit(*q)    ? *q - '0'
                       : IsAsciiLetter(*q) ? (*q | 0x20) - 'a' + 10
                                           : 99;
      if (digit >= base) break;
      if (value < 0x110000) value = value * base + digit;
    }
    if (q == digits) return nullptr;
  } else {
    const char* name = q;
    while (IsAsciiLetter(*q) || IsAsciiDigit(*q)) ++q;
    if (q == name) return nullptr;
    // The names a license or a welcome text is likely to use, each followed
    // by the Latin-1 character it stands for; numbers reach the others.
    for (const char* entry =
             "amp&lt<gt>quot\"apos'nbsp\xA0"
             "copy\xA9"
             "reg\xAE";
         *entry != 0; ++entry) {
      const char* n = name;
      while (IsAsciiLetter(*entry) && *entry == *n) ++entry, ++n;
      bool same = !IsAsciiLetter(*entry) && n == q;
      while (IsAsciiLetter(*entry)) ++entry;
      if (same) value = static_cast<unsigned char>(*entry);
    }
  }
  if (*q != ';' || q - p >= 20) return nullptr;
  *code = value;
  return q + 1;
}

struct PlainWriter {
  GrowArray<char> out;
  int lines = 0;            // line ends owed before the next character: 0, 1 or 2
  int spaces = 0;           // spaces owed before it
  bool lineEmpty = true;    // no character on the line yet (a marker aside)
  bool markerOnly = false;  // the line holds a list item's marker and nothing else
  int lastBreak = 0;        // since the last character: 1 "<br>", 2 a line end of the text
  bool absorbed = false;    // ... taken as the same break as the one before it
  int depth = 0;            // lists open
  bool ordered[kMaxListDepth];
  uint32_t number[kMaxListDepth];  // of the list's last item
  int width[kMaxListDepth];        // of its marker: where the item's text starts

  void Emit(const char* bytes, uint32_t length) { out.Append(bytes, length); }

  // The owed line ends, then the columns of the markers of the first `levels` lists.
  void NewLine(int levels) {
    if (out.Size() > 0) {
      for (; lines > 0; --lines) Emit("\r\n", 2);
    }
    lines = 0;
    for (int i = 0; i < levels && i < kMaxListDepth; ++i) {
      for (int n = 0; n < width[i]; ++n) Emit(" ", 1);
    }
    lineEmpty = true;
  }

  // One character (`length` bytes: a double-byte one whole); a line inside
  // a list item starts under the item's text.
  void Put(const char* bytes, uint32_t length) {
    if (lines > 0) NewLine(depth);
    for (; spaces > 0; --spaces) Emit(" ", 1);
    Emit(bytes, length);
    lineEmpty = markerOnly = false;
    lastBreak = 0;
  }

  // A space: in HTML spaces and line ends between words are one space, and
  // a line starts and ends with none; a plain text and "&nbsp;" keep each.
  void Space(bool kept) {
    if (kept) {
      ++spaces;
    } else if (lines == 0 && !lineEmpty && spaces == 0) {
      spaces = 1;
    }
  }

  // A "<br>" (kind 1) or a plain text's line end (2): one more line each, up
  // to one blank line. A text block's lines are joined by "<br>" after their
  // own line ends, and a text may end its lines with "<br>": a line end next
  // to a "<br>" is the same break, counted once.
  void LineEnd(int kind) {
    spaces = 0;
    bool same = lastBreak != 0 && lastBreak != kind && !absorbed;
    absorbed = same;
    lastBreak = kind;
    if (!same && lines < 2) ++lines;
  }

  // The end (`count` 1) or the setting apart (2) of a block. Nothing between
  // a list item's marker and its first words.
  void Break(int count) {
    spaces = 0;
    if (!markerOnly && lines < count) lines = count;
  }

  void Item() {
    markerOnly = false;
    Break(1);
    NewLine(depth - 1);
    int level = depth < kMaxListDepth ? depth - 1 : kMaxListDepth - 1;
    char marker[16] = "- ";
    if (level >= 0) {
      ++number[level];
      if (ordered[level]) OsFormat(marker, sizeof marker, "%u. ", number[level]);
    }
    int length = static_cast<int>(strlen(marker));
    if (level >= 0) width[level] = length;
    Emit(marker, static_cast<uint32_t>(length));
    markerOnly = true;
    spaces = lastBreak = 0;
  }

  void List(bool open, bool isOrdered) {
    if (open) {
      Break(depth == 0 ? 2 : 1);
      if (depth < kMaxListDepth) {
        ordered[depth] = isOrdered;
        number[depth] = 0;
        width[depth] = 0;
      }
      ++depth;
    } else if (depth > 0) {
      --depth;
      markerOnly = false;
      Break(depth == 0 ? 2 : 1);
    }
  }
};

// A tag at `p` ("<"): acts on `plain` and returns what follows it. Null when
// the "<" starts no tag (a letter, "/", "!" or "?" must follow) and is text.
[[gnu::optimize("no-jump-tables")]] const char* ReadTag(const char* p, PlainWriter& plain) {
  bool closing = p[1] == '/';
  const char* q = p + (closing ? 2 : 1);
  if (q[0] == '!' && q[1] == '-' && q[2] == '-') {
    // A comment, up to "-->" or the end of the text.
    for (q += 3; *q != 0; ++q) {
      if (q[0] == '-' && q[1] == '-' && q[2] == '>') return q + 3;
    }
    return q;
  }
  if (!IsAsciiLetter(*q) && *q != '!' && *q != '?') return nullptr;
  char name[12];
  int length = 0;
  for (; IsAsciiLetter(*q) || IsAsciiDigit(*q); ++q) {
    if (length < 11) name[length++] = static_cast<char>(*q | 0x20);
  }
  name[length] = 0;
  const char* end = strchr(q, '>');
  end = end != nullptr ? end + 1 : q + strlen(q);
  // Tested one by one: a jump table would cost the dialog module more.
  const int action = ActionOf(name);
  if (action == kTagBlock) {
    plain.Break(2);
  } else if (action == kTagLine) {
    plain.Break(1);
  } else if (action == kTagBreak) {
    plain.LineEnd(1);
  } else if (action == kTagList || action == kTagOrdered) {
    plain.List(!closing, action == kTagOrdered);
  } else if (action == kTagItem) {
    if (!closing) {
      plain.Item();
    } else if (!plain.markerOnly) {
      // The next item on the next line, even after a paragraph ended this one.
      plain.lines = 1;
      plain.spaces = 0;
    }
  } else if (action == kTagCell) {
    plain.Space(false);
  } else if (action == kTagHidden && !closing) {
    // Up to the element's closing tag, or the end of the text.
    for (; *end != 0; ++end) {
      if (end[0] == '<' && end[1] == '/' &&
          OsCompareIgnoreCase(end + 2, length, name, length) == 2) {
        const char* after = strchr(end, '>');
        return after != nullptr ? after + 1 : end + strlen(end);
      }
    }
  }
  return end;
}

}  // namespace

char* HtmlToPlain(const char* text) {
  PlainWriter plain;
  const bool keep = !IsHtml(text);  // a plain text keeps its line ends and spaces
  const char* p = text;
  while (*p != 0) {
    if (*p == '<') {
      const char* next = ReadTag(p, plain);
      if (next != nullptr) {
        p = next;
        continue;
      }
    }
    uint32_t code;
    const char* next = *p == '&' ? ReadReference(p, &code) : nullptr;
    if (next != nullptr) {
      p = next;
      if (code == 0xA0) {
        plain.Space(true);
      } else if (code >= 0x20 && code <= 0xFFFF) {
        // The character in the code page; "?" where it has none.
        wchar wide[2] = {static_cast<wchar>(code), 0};
        char ansi[8];
        int length = OsWideToAnsi(wide, ansi, sizeof ansi);
        plain.Put(length > 1 ? ansi : "?", length > 1 ? static_cast<uint32_t>(length - 1) : 1);
      }
    } else if (*p == '\r' || *p == '\n') {
      p += p[0] == '\r' && p[1] == '\n' ? 2 : 1;
      if (keep) {
        plain.LineEnd(2);
      } else {
        plain.Space(false);
      }
    } else if (*p == ' ' || *p == '\t') {
      ++p;
      plain.Space(keep);
    } else {
      next = NextChar(p);
      plain.Put(p, static_cast<uint32_t>(next - p));
      p = next;
    }
  }
  // What is still owed at the end (line ends, spaces) is left out.
  char* result = static_cast<char*>(AllocOrDie(plain.out.Size() + 1));
  if (plain.out.Size() > 0) memcpy(result, plain.out.Data(), plain.out.Size());
  result[plain.out.Size()] = 0;
  return result;
}

char* TextForDisplay(const char* text) { return HtmlToPlain(text); }
