// Reproducible archives: a fixed time that every stored time is held to.
//
// `zev a --time=T` (or SOURCE_DATE_EPOCH in the environment) makes the
// archive a function of the input alone. Times later than T are stored as T,
// earlier ones as they are (a file older than the release keeps its own time;
// one touched by a checkout or a build does not count). The comment block gets
// T. Every time is broken down in UTC instead of the host's zone, so the
// packer's time zone leaves no trace either; readers take stored times as
// local time, so outside UTC the extracted files are off by the zone's
// offset. Folders drop the archive bit, which only some hosts set on them.
//
// Entries are sorted by their stored names elsewhere (zev_pack.cpp) whether
// or not a time is fixed. Salts stay random (zev_crypt.h): an encrypted
// archive is never byte for byte the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/zev/zev_times.h"

namespace zev {

// "@SECONDS" (since 1970, UTC), or ISO-8601 "YYYY-MM-DD[THH:MM[:SS[.F]]]"
// with "Z", "+HH:MM" or "-HH:MM" (none: UTC); ' ' may stand for 'T'.
// Nothing, with `error` set, for anything else or a moment outside
// 1970..9999.
std::optional<FileStamp> ParseFixedTime(const std::string& text, std::string* error);

// SOURCE_DATE_EPOCH: decimal seconds since 1970. Nothing when unset or empty;
// nothing with `error` set when it holds anything else (a build that sets it
// wrongly must not quietly give an archive of the current time).
std::optional<FileStamp> SourceDateEpoch(std::string* error);

// `stamp`, or `limit` when `stamp` is later.
FileStamp ClampTime(const FileStamp& stamp, const FileStamp& limit);

// The moment broken down in UTC.
LocalStamp UtcStamp(const FileStamp& stamp);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, int month, int day);
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day);

}  // namespace zev
