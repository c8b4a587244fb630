// The Windows command-line rules, shared by the hosts: POSIX hosts split a
// program's parameters with them, so that a tail written for a Windows
// program reaches a POSIX one as the same arguments.
#include "platform/launch.h"

namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

const char* NextCommandArgument(const char* position, char* argument) {
  if (position == nullptr) return nullptr;
  while (IsBlank(*position)) ++position;
  if (*position == 0) return nullptr;
  char* out = argument;
  bool quoted = false;
  const char* p = position;
  while (*p != 0 && (quoted || !IsBlank(*p))) {
    if (*p == '\\') {
      size_t backslashes = 0;
      while (*p == '\\') {
        ++backslashes;
        ++p;
      }
      if (*p == '"') {
        for (size_t i = 0; i < backslashes / 2; ++i) *out++ = '\\';
        if (backslashes % 2 == 1) {
          *out++ = '"';
          ++p;
        }
        // An even count leaves the quote to group, below.
      } else {
        for (size_t i = 0; i < backslashes; ++i) *out++ = '\\';
      }
      continue;
    }
    if (*p == '"') {
      if (quoted && p[1] == '"') {
        *out++ = '"';
        p += 2;
        continue;
      }
      quoted = !quoted;
      ++p;
      continue;
    }
    *out++ = *p++;
  }
  *out = 0;
  return p;
}
