// File times as the packer writes them: a DOS date and time in the header's
// fileTime field, and the extended-times record (flag 0x1000) that carries
// what DOS time cannot - the odd second and the part below one second - plus
// optional creation and access times.
//
// Both are local time, as readers take them. The host layer reports UTC
// (seconds since 1970 and 100 ns units); ToLocal turns that into a broken-down
// local time once, and everything here works on that.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zev {

// A moment in UTC: seconds since 1970-01-01 and the part below one second in
// 100 ns units (0 .. 9,999,999).
struct FileStamp {
  int64_t seconds = 0;
  uint32_t remainder = 0;
};

// A broken-down local time with the part below one second in 100 ns units.
struct LocalStamp {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  uint32_t remainder = 0;
};

// Converts to local time with the host's time zone rules for that moment.
// Nothing when the host cannot represent the moment.
std::optional<LocalStamp> ToLocal(const FileStamp& stamp);

// True when the DOS format can hold the moment (1980 to 2107).
bool InDosRange(const LocalStamp& time);

// DOS date and time; seconds are rounded down to even, and moments outside
// the DOS range are clamped to its first or last moment.
uint32_t ToDosTime(const LocalStamp& time);

// The extended-times record: a 16-bit word of four 4-bit groups (modified,
// created, accessed, archived from the top), then per present group a DOS
// time (all but the modification time) and 0 to 3 remainder bytes that fill
// the top of a 24-bit value; bit 0x4 of a group adds the odd second back.
// A time outside the DOS range is left out (its group stays 0).
std::vector<uint8_t> EncodeExtendedTimes(const LocalStamp* modified, const LocalStamp* created,
                                         const LocalStamp* accessed);

}  // namespace zev
