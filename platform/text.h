// Text conversions, the lead-byte table, wide-string routines and NameList.
#pragma once

#include "platform/memory.h"
#include "platform/types.h"

struct LeadByteTable {
  bool isLead[256];
  bool isMultiByte;
};
extern LeadByteTable gLeadBytes;
// Fills gLeadBytes from the ANSI code page; the first step of every run.
void InitLeadByteTable();

const char* NextChar(const char* position);
char* NextChar(char* position);

bool WideToAnsi(const wchar* source, char* destination, int destinationSize);
bool AnsiToWide(const char* source, wchar* destination, int destinationSize);
uint8_t* WideToBytes(const wchar* source, uint8_t* destination, size_t count);
wchar* BytesToWide(const uint8_t* source, wchar* destination, size_t count);
wchar* Utf8ToWide(const char* source, wchar* destination, size_t destinationSize);
char UpperOemChar(char c);
const char* FindCharFirst(const char* text, char c);
const char* FindCharLast(const char* text, char c);

size_t WideLength(const wchar* text);
wchar* WideCopy(wchar* destination, const wchar* source);
wchar* WideCopyN(wchar* destination, const wchar* source, size_t count);
wchar* WideAppend(wchar* destination, const wchar* source);
const wchar* WideFindChar(const wchar* text, wchar c);
const wchar* WideFindLastChar(const wchar* text, wchar c);
const wchar* WideFindAny(const wchar* text, const wchar* set);
uint32_t WideDecimalValue(const wchar* text);
// Bounded copy of an ANSI string that always terminates (size >= 1).
char* CopyText(char* destination, const char* source, size_t size);

// ---- text that is shown ---------------------------------------------------------------
// Names come from archives and file systems, and a terminal takes control
// characters in them for commands (escape sequences set the title, clear the
// screen, fake lines). Nothing the engine shows keeps one: every character
// that cannot be shown as itself is shown as "?", the default character of
// the system's own conversions.

// C0 controls (below 0x20), DEL and the C1 range U+0080..U+009F.
bool IsControlUnit(uint32_t unit);
// Whether the ANSI character at `position` is a control character; a
// single-byte character counts by what the code page maps it to (Windows-1252
// maps five bytes to C1 controls).
bool IsControlAt(const char* position);
// Replaces every control character of `text` with "?", in place.
void MakeShowable(char* text);
// The ANSI form of a wide text as it is shown: each character the code page
// has stands for itself, every other one (controls included) is "?". False
// when the form does not fit `size` bytes; the destination then holds as much
// as fits, terminated.
bool WideToShownAnsi(const wchar* source, char* destination, size_t size);

class NameList {
 public:
  NameList() = default;
  uint32_t Add(const char* name, const wchar* wideName);
  bool NextName(const char** name, const wchar** wideName);
  bool NextNameInto(char* name, wchar* wideName, size_t size);
  void Rewind();
  void Clear();
  uint32_t Count() const { return count_; }

 private:
  GrowArray<char> names_;
  GrowArray<wchar> wideNames_;
  GrowArray<uint32_t> wideOwners_;
  uint32_t readPos_ = 0;
  uint32_t wideReadPos_ = 0;
  uint32_t ownerIndex_ = 0;
  uint32_t count_ = 0;
};
