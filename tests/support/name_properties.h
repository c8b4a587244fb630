// The properties every cleaned output name has (CleanOutputName in
// platform/names.h), as one check shared by the names tests, which try them
// over random names, and the names fuzz target.
//
// A cleaned name is relative (no root, drive or server), has no ".."
// component, no control character and no component named like a device, and
// is terminated inside its kNameSize buffer. Cleaning it once more changes
// nothing. A name whose cleaning did not fit (kCleanedTooLong) is not used by
// the extraction, so only the first properties are asked of it.
#pragma once

#include <string>

#include "platform/names.h"
#include "platform/text.h"

namespace nametest {

inline bool IsSeparator(uint32_t c) { return c == '\\' || c == '/'; }
inline const char* NextOf(const char* p) { return NextChar(p); }
inline const wchar* NextOf(const wchar* p) { return p + 1; }
inline bool ControlAt(const char* p) { return IsControlAt(p); }
inline bool ControlAt(const wchar* p) { return IsControlUnit(*p); }

// Empty when `name` (a kNameSize buffer that CleanOutputName answered with
// `flags`) has every property; otherwise what is wrong.
template <class C>
std::string CleanedNameFault(const C* name, uint32_t flags) {
  size_t length = 0;
  while (length < static_cast<size_t>(kNameSize) && name[length] != 0) ++length;
  if (length == static_cast<size_t>(kNameSize)) return "not terminated inside the buffer";
  if (length > 0 && IsSeparator(static_cast<uint16_t>(name[0]))) return "starts at a root";
  if (length > 1 && name[1] == ':') return "starts with a drive";

  const C* component = name;
  for (const C* p = name;; p = NextOf(p)) {
    if (*p != 0 && ControlAt(p)) return "holds a control character";
    if (*p == 0 || IsSeparator(static_cast<uint16_t>(*p))) {
      size_t n = static_cast<size_t>(p - component);
      if (n == 2 && component[0] == '.' && component[1] == '.') return "has a \"..\" component";
      if ((flags & kCleanedTooLong) == 0 && IsDeviceName(component, n)) {
        return "has a device component";
      }
      if (*p == 0) break;
      component = p + 1;
    }
  }

  if ((flags & kCleanedTooLong) != 0) return "";
  C again[kNameSize];
  for (size_t i = 0; i <= length; ++i) again[i] = name[i];
  uint32_t second = CleanOutputName(again);
  if (second != 0) return "cleaning it again changes it";
  for (size_t i = 0; i <= length; ++i) {
    if (again[i] != name[i]) return "cleaning it again changes it";
  }
  return "";
}

}  // namespace nametest
