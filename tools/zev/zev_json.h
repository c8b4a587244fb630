// The pieces of `zev l --json`: string literals and times.
//
// Every string leaves as valid UTF-8 whatever the archive holds: names and
// comments are taken as UTF-16 units (narrow ones converted first), an
// unpaired surrogate becomes U+FFFD, and every control character (C0, DEL and
// C1) is written as \uXXXX, so the output can neither break a parser nor drive
// a terminal it is shown on.
#pragma once

#include <cstdint>
#include <string>

namespace zev {

// `text` as a JSON string literal, quotes included.
std::string JsonString(const std::u16string& text);

// Bytes that should be UTF-8 (a path from the command line): each byte of a
// malformed sequence becomes U+FFFD.
std::string JsonStringFromUtf8(const std::string& bytes);

// A moment in 100 ns units since 1601-01-01 UTC as an ISO-8601 string
// literal, "YYYY-MM-DDTHH:MM:SSZ", with the fraction of a second (up to seven
// digits, trailing zeros dropped) when it is not zero.
std::string JsonTime(int64_t ticksSince1601);

}  // namespace zev
