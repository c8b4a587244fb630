// DOS times and the extended-times record.
#include "tools/zev/zev_times.h"

#include <ctime>

#include "platform/endian.h"

namespace zev {

std::optional<LocalStamp> ToLocal(const FileStamp& stamp) {
  const std::time_t seconds = static_cast<std::time_t>(stamp.seconds);
  // The tool is single-threaded; std::localtime avoids a host split between
  // localtime_r and localtime_s.
  const std::tm* local = std::localtime(&seconds);
  if (local == nullptr) return std::nullopt;
  LocalStamp out;
  out.year = local->tm_year + 1900;
  out.month = local->tm_mon + 1;
  out.day = local->tm_mday;
  out.hour = local->tm_hour;
  out.minute = local->tm_min;
  // A leap second (60) has no DOS form; it folds into the minute's last one.
  out.second = local->tm_sec > 59 ? 59 : local->tm_sec;
  out.remainder = stamp.remainder;
  return out;
}

bool InDosRange(const LocalStamp& time) { return time.year >= 1980 && time.year <= 2107; }

uint32_t ToDosTime(const LocalStamp& time) {
  if (time.year < 1980) return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
  if (time.year > 2107) {
    return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  }
  return (static_cast<uint32_t>(time.year - 1980) << 25) |
         (static_cast<uint32_t>(time.month) << 21) | (static_cast<uint32_t>(time.day) << 16) |
         (static_cast<uint32_t>(time.hour) << 11) | (static_cast<uint32_t>(time.minute) << 5) |
         static_cast<uint32_t>(time.second / 2);
}

namespace {

// One group: its 4 bits and the bytes that follow the word for it.
uint8_t EncodeGroup(const LocalStamp* time, bool withDosTime, std::vector<uint8_t>* bytes) {
  if (time == nullptr || !InDosRange(*time)) return 0;
  if (withDosTime) {
    const uint32_t dos = ToDosTime(*time);
    for (int shift = 0; shift < 32; shift += 8)
      bytes->push_back(static_cast<uint8_t>(dos >> shift));
  }
  // Only the significant bytes are stored: byte j of n lands at bit
  // (j + 3 - n) * 8, so trailing zero low bytes are simply left off.
  const uint32_t remainder = time->remainder & 0xFFFFFF;
  int count = 3;
  if (remainder == 0) {
    count = 0;
  } else if ((remainder & 0xFFFF) == 0) {
    count = 1;
  } else if ((remainder & 0xFF) == 0) {
    count = 2;
  }
  for (int j = 0; j < count; ++j) {
    bytes->push_back(static_cast<uint8_t>(remainder >> ((j + 3 - count) * 8)));
  }
  return static_cast<uint8_t>(0x8 | ((time->second & 1) ? 0x4 : 0) | count);
}

}  // namespace

std::vector<uint8_t> EncodeExtendedTimes(const LocalStamp* modified, const LocalStamp* created,
                                         const LocalStamp* accessed) {
  // The word comes first but depends on the groups: placeholder, then fill.
  std::vector<uint8_t> out(2);
  const uint8_t m = EncodeGroup(modified, false, &out);
  const uint8_t c = EncodeGroup(created, true, &out);
  const uint8_t a = EncodeGroup(accessed, true, &out);
  StoreLittle16(out.data(), static_cast<uint16_t>((m << 12) | (c << 8) | (a << 4)));
  return out;
}

}  // namespace zev
