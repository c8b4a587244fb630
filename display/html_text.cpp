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
// indented under the item of an outer list.

constexpr uint32_t kMaxListDepth = 8;

struct ListLevel {
  bool ordered;
  uint32_t number;  // of the last item
  uint32_t width;   // columns of the last item's marker: where its text starts
};

// What a tag does to the plain text.
enum TagAction : uint8_t {
  kTagNone,
  kTagBlock,   // a block set apart by blank lines: p, h1-h6, hr, table, ...
  kTagLine,    // a block on lines of its own: div, tr, ...
  kTagBreak,   // br
  kTagList,    // ul, ol
  kTagItem,    // li
  kTagCell,    // td, th: a space from the cell before
  kTagPre,     // pre: a block whose spaces and line ends are kept
  kTagHidden,  // style, script: the contents are not text
};

struct TagName {
  char name[11];
  TagAction action;
};

constexpr TagName kTags[] = {
    {"br", kTagBreak},     {"p", kTagBlock},       {"div", kTagLine}, {"li", kTagItem},
    {"ul", kTagList},      {"ol", kTagList},       {"hr", kTagBlock}, {"blockquote", kTagBlock},
    {"pre", kTagPre},      {"table", kTagBlock},   {"dl", kTagBlock}, {"tr", kTagLine},
    {"dt", kTagLine},      {"dd", kTagLine},       {"td", kTagCell},  {"th", kTagCell},
    {"style", kTagHidden}, {"script", kTagHidden},
};

TagAction ActionOf(const char* name) {
  if (name[0] == 'h' && name[1] >= '1' && name[1] <= '6' && name[2] == 0) return kTagBlock;
  for (const TagName& tag : kTags) {
    if (strcmp(tag.name, name) == 0) return tag.action;
  }
  return kTagNone;
}

// The named character references a license or a welcome text is likely to
// use; the others are dropped, as every reference was before.
struct NamedCharacter {
  char name[7];
  uint16_t code;
};

constexpr NamedCharacter kNamedCharacters[] = {
    {"amp", '&'},      {"lt", '<'},        {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
    {"nbsp", 0xA0},    {"copy", 0xA9},     {"reg", 0xAE},     {"trade", 0x2122}, {"ndash", 0x2013},
    {"mdash", 0x2014}, {"hellip", 0x2026}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"bull", 0x2022},   {"euro", 0x20AC},  {"laquo", 0xAB},   {"raquo", 0xBB},
};

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A character reference at `p` ("&"): its code point (0 for a name not
// known), and where it ends in *end. False when `p` starts none: a ";" must
// come within 20 characters of the "&", after a name or a number, and the
// "&" is text otherwise.
bool ReadReference(const char* p, uint32_t* code, const char** end) {
  int i = 1;
  uint32_t value = 0;
  if (p[1] == '#') {
    bool hex = p[2] == 'x' || p[2] == 'X';
    i = hex ? 3 : 2;
    int digits = 0;
    for (;; ++i, ++digits) {
      char c = p[i];
      uint32_t digit;
      if (IsAsciiDigit(c)) {
        digit = static_cast<uint32_t>(c - '0');
      } else if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
        digit = static_cast<uint32_t>(LowerAscii(c) - 'a' + 10);
      } else {
        break;
      }
      if (value < 0x110000) value = value * (hex ? 16 : 10) + digit;
    }
    if (digits == 0) return false;
  } else {
    char name[8] = {};
    for (; IsAsciiLetter(p[i]) || IsAsciiDigit(p[i]); ++i) {
      if (i <= 7) name[i - 1] = p[i];
    }
    if (i == 1) return false;
    for (const NamedCharacter& known : kNamedCharacters) {
      if (i <= 7 && strcmp(known.name, name) == 0) value = known.code;
    }
  }
  if (p[i] != ';' || i >= 20) return false;
  *code = value;
  *end = p + i + 1;
  return true;
}

class PlainText {
 public:
  explicit PlainText(bool keepLineEnds) : keepLineEnds_(keepLineEnds) {}

  // One character of the text (`length` bytes: a double-byte one whole).
  void Character(const char* bytes, uint32_t length) {
    Flush();
    for (; pendingSpaces_ > 0; --pendingSpaces_) out_.Push(' ');
    out_.Append(bytes, length);
    lineEmpty_ = false;
    markerOnly_ = false;
    lastBreak_ = kBreakNone;
  }

  // A space of the text. In HTML, spaces and line ends between words are
  // one space, and none at the start or end of a line; a plain text, the
  // contents of "pre" and "&nbsp;" keep every space.
  void Space(bool kept) {
    if (kept) {
      ++pendingSpaces_;
    } else if (pendingLines_ == 0 && !lineEmpty_ && pendingSpaces_ == 0) {
      pendingSpaces_ = 1;
    }
  }

  // A line end of a plain text (or of "pre") or a "<br>": one more line
  // each, up to one blank line. A text block's lines are joined by "<br>"
  // after their own line ends, and a text may put "<br>" at the end of its
  // lines: a line end next to a "<br>" is the same break, counted once.
  void LineEnd(bool fromTag) {
    Break kind = fromTag ? kBreakTag : kBreakSource;
    pendingSpaces_ = 0;
    if (lastBreak_ != kBreakNone && lastBreak_ != kind && !lastAbsorbed_) {
      lastAbsorbed_ = true;
      lastBreak_ = kind;
      return;
    }
    lastAbsorbed_ = false;
    lastBreak_ = kind;
    if (pendingLines_ < 2) ++pendingLines_;
  }

  // The end (`lines` 1) or the setting apart (2) of a block. Nothing between
  // a list item's marker and its first words.
  void BlockBreak(uint32_t lines) {
    pendingSpaces_ = 0;
    if (markerOnly_) return;
    if (pendingLines_ < lines) pendingLines_ = lines;
  }

  void OpenList(bool ordered) {
    BlockBreak(depth_ == 0 ? 2 : 1);
    if (depth_ < kMaxListDepth) levels_[depth_] = ListLevel{ordered, 0, 0};
    ++depth_;
  }

  void CloseList() {
    if (depth_ == 0) return;
    --depth_;
    markerOnly_ = false;
    BlockBreak(depth_ == 0 ? 2 : 1);
  }

  // "</li>": the next item on the next line, even after a paragraph ended
  // the item (a list is kept together).
  void EndItem() {
    pendingSpaces_ = 0;
    if (!markerOnly_) pendingLines_ = 1;
  }

  // "<li>": a line of its own, indented by the outer lists' markers, with
  // its number ("1. ") in an ordered list and "- " otherwise.
  void Item() {
    markerOnly_ = false;
    BlockBreak(1);
    if (out_.Size() > 0) {
      for (uint32_t i = 0; i < pendingLines_; ++i) out_.Append("\r\n", 2);
    }
    pendingLines_ = 0;
    pendingSpaces_ = 0;
    ListLevel outside = {false, 0, 0};
    ListLevel& level = depth_ == 0 ? outside : levels_[Min(depth_, kMaxListDepth) - 1];
    Indent(depth_ == 0 ? 0 : depth_ - 1);
    char marker[16];
    ++level.number;
    if (level.ordered) {
      OsFormat(marker, sizeof marker, "%u. ", level.number);
    } else {
      CopyText(marker, "- ", sizeof marker);
    }
    level.width = static_cast<uint32_t>(strlen(marker));
    out_.Append(marker, level.width);
    lineEmpty_ = true;
    markerOnly_ = true;
    lastBreak_ = kBreakNone;
  }

  // A new block (FreeBlock) with the text; what is still pending at the end
  // (line ends, spaces) is left out.
  char* Release() {
    char* text = static_cast<char*>(AllocOrDie(out_.Size() + 1));
    if (out_.Size() > 0) memcpy(text, out_.Data(), out_.Size());
    text[out_.Size()] = 0;
    return text;
  }

  bool keepLineEnds() const { return keepLineEnds_; }
  uint32_t preDepth = 0;

 private:
  enum Break { kBreakNone, kBreakTag, kBreakSource };

  static uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

  // The columns of the markers of the first `levels` lists.
  void Indent(uint32_t levels) {
    for (uint32_t i = 0; i < Min(levels, kMaxListDepth); ++i) {
      for (uint32_t n = 0; n < levels_[i].width; ++n) out_.Push(' ');
    }
  }

  // The line ends owed; a line inside a list item starts under the item's text.
  void Flush() {
    if (pendingLines_ == 0) return;
    if (out_.Size() > 0) {
      for (uint32_t i = 0; i < pendingLines_; ++i) out_.Append("\r\n", 2);
      Indent(depth_);
    }
    pendingLines_ = 0;
    lineEmpty_ = true;
  }

  GrowArray<char> out_;
  bool keepLineEnds_;
  uint32_t pendingLines_ = 0;     // line ends owed before the next character: 0, 1 or 2
  uint32_t pendingSpaces_ = 0;    // spaces owed before the next character
  bool lineEmpty_ = true;         // no character on the line yet (a marker aside)
  bool markerOnly_ = false;       // the line holds a list item's marker and nothing else
  Break lastBreak_ = kBreakNone;  // the last line end since the last character
  bool lastAbsorbed_ = false;     // ... was taken as the same break as the one before it
  ListLevel levels_[kMaxListDepth] = {};
  uint32_t depth_ = 0;
};

// Where the contents of a style or script element end: after the closing
// tag of `name`, or at the end of the text.
const char* SkipHidden(const char* p, const char* name) {
  size_t length = strlen(name);
  for (; *p != 0; ++p) {
    if (p[0] != '<' || p[1] != '/') continue;
    size_t i = 0;
    while (i < length && LowerAscii(p[2 + i]) == name[i]) ++i;
    if (i < length) continue;
    const char* end = strchr(p, '>');
    return end != nullptr ? end + 1 : p + strlen(p);
  }
  return p;
}

// A tag at `p` ("<"): acts on `plain` and returns what follows it. Null when
// the "<" starts no tag (a letter, "/", "!" or "?" must follow) and is text.
const char* ReadTag(const char* p, PlainText& plain) {
  bool closing = p[1] == '/';
  const char* q = p + (closing ? 2 : 1);
  if (!IsAsciiLetter(*q) && !(!closing && (*q == '!' || *q == '?'))) return nullptr;
  if (q[0] == '!' && q[1] == '-' && q[2] == '-') {
    const char* end = strstr(q + 3, "-->");
    return end != nullptr ? end + 3 : q + strlen(q);
  }
  char name[12];
  size_t length = 0;
  for (; IsAsciiLetter(*q) || IsAsciiDigit(*q); ++q) {
    if (length + 1 < sizeof name) name[length++] = LowerAscii(*q);
  }
  name[length] = 0;
  const char* end = strchr(q, '>');
  end = end != nullptr ? end + 1 : q + strlen(q);
  switch (ActionOf(name)) {
    case kTagBlock:
      plain.BlockBreak(2);
      break;
    case kTagLine:
      plain.BlockBreak(1);
      break;
    case kTagBreak:
      plain.LineEnd(true);
      break;
    case kTagList:
      if (closing) {
        plain.CloseList();
      } else {
        plain.OpenList(name[0] == 'o');
      }
      break;
    case kTagItem:
      if (closing) {
        plain.EndItem();
      } else {
        plain.Item();
      }
      break;
    case kTagCell:
      if (!closing) plain.Space(false);
      break;
    case kTagPre:
      plain.BlockBreak(2);
      if (closing) {
        if (plain.preDepth > 0) --plain.preDepth;
      } else {
        ++plain.preDepth;
      }
      break;
    case kTagHidden:
      if (!closing) end = SkipHidden(end, name);
      break;
    case kTagNone:
      break;
  }
  return end;
}

}  // namespace

char* HtmlToPlain(const char* text) {
  PlainText plain(!IsHtml(text));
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
    const char* end;
    if (*p == '&' && ReadReference(p, &code, &end)) {
      p = end;
      if (code == 0xA0) {
        plain.Space(true);
      } else if (code == ' ' || code == '\t' || code == '\r' || code == '\n') {
        plain.Space(plain.keepLineEnds() || plain.preDepth > 0);
      } else if (code >= 0x20 && code != 0x7F && code <= 0xFFFF) {
        // The character in the code page; "?" where it has none.
        wchar wide[2] = {static_cast<wchar>(code), 0};
        char ansi[8];
        int length = OsWideToAnsi(wide, ansi, sizeof ansi);
        if (length > 1) {
          plain.Character(ansi, static_cast<uint32_t>(length - 1));
        } else {
          plain.Character("?", 1);
        }
      }
      continue;
    }
    bool keep = plain.keepLineEnds() || plain.preDepth > 0;
    if (*p == '\r' || *p == '\n') {
      if (keep) {
        plain.LineEnd(false);
      } else {
        plain.Space(false);
      }
      p += p[0] == '\r' && p[1] == '\n' ? 2 : 1;
      continue;
    }
    if (*p == ' ' || *p == '\t') {
      plain.Space(keep);
      ++p;
      continue;
    }
    const char* next = NextChar(p);
    plain.Character(p, static_cast<uint32_t>(next - p));
    p = next;
  }
  return plain.Release();
}

char* TextForDisplay(const char* text) { return HtmlToPlain(text); }
