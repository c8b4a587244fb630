// Text conversions, the lead-byte table, wide-string routines and NameList.
//
// Wide strings are UTF-16 (char16_t) on every host, so the engine carries its
// own small set of wide routines instead of the wchar_t ones of the C library.
#include "platform/text.h"

#include <string.h>

#include "platform/endian.h"
#include "platform/os.h"

LeadByteTable gLeadBytes;

void InitLeadByteTable() {
  gLeadBytes.isMultiByte = OsAnsiMaxCharSize() > 1;
  for (int b = 0; b < 256; ++b) gLeadBytes.isLead[b] = OsIsDBCSLeadByte(static_cast<uint8_t>(b));
}

const char* NextChar(const char* position) {
  // A lead byte right before the terminator is a character of its own: the
  // walk must land on the terminator, not beyond it.
  if (gLeadBytes.isMultiByte && gLeadBytes.isLead[static_cast<uint8_t>(*position)] &&
      position[1] != 0) {
    return position + 2;
  }
  return position + 1;
}

char* NextChar(char* position) {
  return const_cast<char*>(NextChar(static_cast<const char*>(position)));
}

// ---- code pages -------------------------------------------------------------------

bool WideToAnsi(const wchar* source, char* destination, int destinationSize) {
  return OsWideToAnsi(source, destination, destinationSize) != 0;
}

bool AnsiToWide(const char* source, wchar* destination, int destinationSize) {
  return OsAnsiToWide(source, destination, destinationSize) != 0;
}

uint8_t* WideToBytes(const wchar* source, uint8_t* destination, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    StoreLittle16(destination + 2 * i, source[i]);
    if (source[i] == 0) break;
  }
  return destination;
}

wchar* BytesToWide(const uint8_t* source, wchar* destination, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    wchar c = LoadLittle16(source + 2 * i);
    destination[i] = c;
    if (c == 0) break;
  }
  return destination;
}

wchar* Utf8ToWide(const char* source, wchar* destination, size_t destinationSize) {
  if (destinationSize == 0) return destination;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(source);
  size_t room = destinationSize - 1;
  size_t out = 0;
  while (*s != 0) {
    uint32_t lead = *s++;
    uint32_t codePoint;
    int more;
    if (lead < 0x80) {
      codePoint = lead;
      more = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      codePoint = lead & 0x1F;
      more = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      codePoint = lead & 0x0F;
      more = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      codePoint = lead & 0x07;
      more = 3;
    } else {
      break;  // a stray continuation byte or 0xF8 and above
    }
    bool complete = true;
    for (; more > 0; --more) {
      // The terminator fails this test too, so s never passes it.
      if ((*s & 0xC0) != 0x80) {
        complete = false;
        break;
      }
      codePoint = (codePoint << 6) | (*s++ & 0x3F);
    }
    if (!complete || room == 0) break;
    room--;
    if (codePoint <= 0xFFFF) {
      destination[out++] = static_cast<wchar>(codePoint);
      continue;
    }
    if (room == 0 || codePoint > 0x10FFFF) break;
    room--;
    codePoint -= 0x10000;
    destination[out++] = static_cast<wchar>(0xD800 + (codePoint >> 10));
    destination[out++] = static_cast<wchar>(0xDC00 + (codePoint & 0x3FF));
  }
  destination[out] = 0;
  return destination;
}

char UpperOemChar(char c) {
  char one = c;
  OsOemToAnsiBuff(&one, &one, 1);
  one = OsAnsiUpperChar(one);
  OsAnsiToOemBuff(&one, &one, 1);
  return one;
}

const char* FindCharFirst(const char* text, char c) {
  for (const char* p = text; *p != 0; p = NextChar(p)) {
    if (NextChar(p) == p + 1 && *p == c) return p;
  }
  return nullptr;
}

const char* FindCharLast(const char* text, char c) {
  const char* found = nullptr;
  for (const char* p = text; *p != 0; p = NextChar(p)) {
    if (NextChar(p) == p + 1 && *p == c) found = p;
  }
  return found;
}

// ---- wide strings ------------------------------------------------------------------------

size_t WideLength(const wchar* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

wchar* WideCopy(wchar* destination, const wchar* source) {
  size_t i = 0;
  do {
    destination[i] = source[i];
  } while (source[i++] != 0);
  return destination;
}

wchar* WideCopyN(wchar* destination, const wchar* source, size_t count) {
  // Like strncpy without the padding: at least one character, no terminator
  // added when the count runs out first.
  size_t i = 0;
  do {
    destination[i] = source[i];
    if (source[i] == 0) break;
  } while (++i < count);
  return destination;
}

wchar* WideAppend(wchar* destination, const wchar* source) {
  WideCopy(destination + WideLength(destination), source);
  return destination;
}

const wchar* WideFindChar(const wchar* text, wchar c) {
  for (; *text != 0; ++text) {
    if (*text == c) return text;
  }
  return nullptr;
}

const wchar* WideFindLastChar(const wchar* text, wchar c) {
  const wchar* found = nullptr;
  for (; *text != 0; ++text) {
    if (*text == c) found = text;
  }
  return found;
}

const wchar* WideFindAny(const wchar* text, const wchar* set) {
  for (; *text != 0; ++text) {
    if (WideFindChar(set, *text) != nullptr) return text;
  }
  return nullptr;
}

uint32_t WideDecimalValue(const wchar* text) {
  uint32_t value = 0;
  for (; *text >= u'0' && *text <= u'9'; ++text) value = value * 10 + (*text - u'0');
  return value;
}

char* CopyText(char* destination, const char* source, size_t size) {
  size_t i = 0;
  for (; i + 1 < size && source[i] != 0; ++i) destination[i] = source[i];
  destination[i] = 0;
  return destination;
}

// ---- text that is shown ----------------------------------------------------------------

bool IsControlUnit(uint32_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

bool IsControlAt(const char* position) {
  uint8_t b = static_cast<uint8_t>(*position);
  if (b < 0x80) return IsControlUnit(b);
  if (NextChar(position) != position + 1) return false;  // a double-byte character
  // Only the code page knows where its high bytes go; a byte it cannot map
  // is no control.
  char one[2] = {static_cast<char>(b), 0};
  wchar unit[2];
  return OsAnsiToWide(one, unit, 2) == 2 && IsControlUnit(unit[0]);
}

void MakeShowable(char* text) {
  for (char* p = text; *p != 0; p = NextChar(p)) {
    if (IsControlAt(p)) *p = '?';
  }
}

bool WideToShownAnsi(const wchar* source, char* destination, size_t size) {
  if (size == 0) return false;
  // Nearly every name converts whole; the walk below is for the others.
  bool hasControl = false;
  for (const wchar* p = source; *p != 0 && !hasControl; ++p) hasControl = IsControlUnit(*p);
  if (!hasControl && size <= static_cast<size_t>(INT32_MAX) &&
      OsWideToAnsi(source, destination, static_cast<int>(size)) != 0) {
    return true;
  }
  size_t used = 0;
  for (const wchar* p = source; *p != 0;) {
    // One character: a surrogate pair goes to the code page as one.
    size_t units = (p[0] >= 0xD800 && p[0] <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) ? 2 : 1;
    wchar one[3] = {p[0], units == 2 ? p[1] : wchar{0}, 0};
    char form[8];
    int written = IsControlUnit(p[0]) ? 0 : OsWideToAnsi(one, form, sizeof(form));
    if (written < 2) {
      form[0] = '?';
      written = 2;
    }
    size_t length = static_cast<size_t>(written - 1);
    if (used + length >= size) {
      destination[used] = 0;
      return false;
    }
    memcpy(destination + used, form, length);
    used += length;
    p += units;
  }
  destination[used] = 0;
  return true;
}

// ---- NameList -----------------------------------------------------------------------------

uint32_t NameList::Add(const char* name, const wchar* wideName) {
  if (name == nullptr) name = "";
  uint32_t offset = names_.Size();
  names_.Append(name, static_cast<uint32_t>(strlen(name) + 1));
  if (wideName != nullptr && wideName[0] != 0) {
    wideOwners_.Push(offset);
    wideNames_.Append(wideName, static_cast<uint32_t>(WideLength(wideName) + 1));
  }
  count_++;
  return offset;
}

bool NameList::NextName(const char** name, const wchar** wideName) {
  if (readPos_ >= names_.Size()) {
    *name = nullptr;
    if (wideName != nullptr) *wideName = nullptr;
    return false;
  }
  const char* current = names_.Data() + readPos_;
  const wchar* currentWide = nullptr;
  if (ownerIndex_ < wideOwners_.Size() && wideOwners_[ownerIndex_] == readPos_) {
    currentWide = wideNames_.Data() + wideReadPos_;
    ownerIndex_++;
    wideReadPos_ += static_cast<uint32_t>(WideLength(currentWide) + 1);
  }
  readPos_ += static_cast<uint32_t>(strlen(current) + 1);
  *name = current;
  if (wideName != nullptr) *wideName = currentWide;
  return true;
}

bool NameList::NextNameInto(char* name, wchar* wideName, size_t size) {
  if (name == nullptr) return false;
  const char* next;
  const wchar* nextWide;
  if (!NextName(&next, &nextWide)) return false;
  CopyText(name, next, size);
  if (wideName != nullptr && size > 0) {
    // Terminated like the ANSI copy, so a long name never leaves an open string.
    WideCopyN(wideName, nextWide != nullptr ? nextWide : u"", size);
    wideName[size - 1] = 0;
  }
  return true;
}

void NameList::Rewind() {
  readPos_ = 0;
  wideReadPos_ = 0;
  ownerIndex_ = 0;
}

void NameList::Clear() {
  names_.Clear();
  wideNames_.Clear();
  wideOwners_.Clear();
  Rewind();
  count_ = 0;
}
