// Filter records: the inverse of the decoder's addFilter, field by field.
#include "tools/zev/filters/filter_record.h"

#include <algorithm>

namespace zev::filters {

// Returns the bit count PutNumber would spend, in PutNumber's own case order; write uses it to
// pick the shorter start form, e.g. start 260 costs 18 bits but 260 - 258 = 2 costs 6, so the
// plus-258 flag is set.
uint32_t NumberBits(uint32_t value) {
  if (value < 16) return 6;
  if (value < 256) return 10;
  if (value >= 0xFFFFFF00u) return 14;
  if (value <= 0xFFFF) return 18;
  return 34;
}

void PutNumber(lz::BitWriter& bits, uint32_t value) {
  if (value < 16) {
    bits.put(value, 6);  // 00 vvvv
  } else if (value < 256) {
    // Bit 8 set gives the prefix 01; since value is at least 16 its top nibble is non-zero, which
    // tells it apart from the 14-bit form below.
    bits.put(0x100 | value, 10);  // 01 vvvvvvvv, top nibble non-zero
  } else if (value >= 0xFFFFFF00u) {
    // Only the low byte is kept, e.g. 0xFFFFFFF0 goes out as 0x10F0: prefix 01, nibble 0000, then
    // 0xF0.
    bits.put(0x1000 | (value & 0xFF), 14);  // 01 0000 vvvvvvvv
  } else if (value <= 0xFFFF) {
    bits.put(2, 2);
    bits.put(value, 16);
  } else {
    bits.put(3, 2);
    bits.put(value >> 16, 16);
    bits.put(value & 0xFFFF, 16);
  }
}

void FilterRecordState::reset() {
  codes_.clear();
  storedLengths_.clear();
  execCounts_.clear();
  lastFilter_ = 0;
}

// Every check that can fail runs before the state is touched, so a false return leaves it
// unchanged.
bool FilterRecordState::write(const FilterRequest& request, FilterRecord& record) {
  if (request.code.empty() || request.code.size() > kMaxCodeBytes) return false;
  if (request.userData.size() > kMaxCodeBytes) return false;

  // The decoder's lists after an index number 0, or as they are.
  const bool discard = request.discardFirst;
  // With a discard the record is built as if the lists were already empty, so the program becomes
  // definition 0.
  const size_t count = discard ? 0 : codes_.size();
  const uint32_t last = discard ? 0 : lastFilter_;

  // An index equal to count means the code was not found and takes the next free index.
  uint32_t index = static_cast<uint32_t>(count);
  for (size_t i = 0; i < count; ++i) {
    if (std::equal(codes_[i].begin(), codes_[i].end(), request.code.begin(), request.code.end())) {
      index = static_cast<uint32_t>(i);
      break;
    }
  }
  const bool isNew = index == count;
  // A repeated program's run count is its stored count plus one, which matches the R5 default, so
  // R5 is normally left unwritten.
  const uint32_t execCount = isNew ? 0 : execCounts_[index] + 1;
  const uint32_t stored = isNew ? 0 : storedLengths_[index];

  uint8_t first = 0;
  lz::BitWriter bits;
  if (discard) {
    first |= kRecordHasIndex;
    PutNumber(bits, 0);
  } else if (index != last) {
    first |= kRecordHasIndex;
    // Index numbers are shifted by one because the number 0 means discard.
    PutNumber(bits, index + 1);
  }
  uint32_t start = request.start;
  if (start >= 258 && NumberBits(start - 258) < NumberBits(start)) {
    first |= kRecordStartPlus258;
    start -= 258;
  }
  PutNumber(bits, start);
  if (request.length != stored) {
    first |= kRecordHasLength;
    PutNumber(bits, request.length);
  }

  // The decoder's initial values of R0..R6; a register equal to its default costs nothing.
  const uint32_t defaults[7] = {0, 0, 0, 0x3C000, request.length, execCount, 0};
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 7; ++i) {
    if (request.registers[i] && *request.registers[i] != defaults[i]) mask |= 1u << i;
  }
  if (mask != 0) {
    first |= kRecordHasRegisters;
    bits.put(mask, 7);
    for (uint32_t i = 0; i < 7; ++i) {
      if (mask & (1u << i)) PutNumber(bits, *request.registers[i]);
    }
  }
  // The bytecode is sent only when it defines a new program; known programs are named by index
  // alone.
  if (isNew) {
    PutNumber(bits, static_cast<uint32_t>(request.code.size()));
    for (const uint8_t b : request.code) bits.put(b, 8);
  }
  if (!request.userData.empty()) {
    first |= kRecordHasUserData;
    PutNumber(bits, static_cast<uint32_t>(request.userData.size()));
    for (const uint8_t b : request.userData) bits.put(b, 8);
  }
  bits.alignToByte();
  std::vector<uint8_t> bytes;
  bits.takeBytes(bytes);
  if (bytes.size() > kMaxRecordBytes) return false;

  // The length code: 1..6 directly, 7..262 with a byte, else 16 bits. The
  // decoder's steps read "code 6: a byte + 7" and "length 8: 16 bits" one
  // after the other, so 8 through the byte form could be read as asking for
  // 16 more bits; it goes out in the 16-bit form, which reads alike either way.
  const size_t n = bytes.size();
  // Length code examples: 5 bytes give code 4, 100 give 6, 8 or 300 give 7. n is never 0, since
  // the start number always adds at least 6 bits.
  first |= static_cast<uint8_t>(n <= 6 ? n - 1 : (n <= 262 && n != 8 ? 6 : 7));
  record.first = first;
  record.bytes = std::move(bytes);

  // The decoder's updates, in its order.
  if (discard) reset();
  lastFilter_ = index;
  if (isNew) {
    codes_.emplace_back(request.code.begin(), request.code.end());
    storedLengths_.push_back(0);
    execCounts_.push_back(0);
  } else {
    execCounts_[index] = execCount;
  }
  // Runs after the append, so index is valid for new definitions too.
  storedLengths_[index] = request.length;
  return true;
}

void WriteRecordLz(const FilterRecord& record, lz::BitWriter& bits) {
  bits.put(record.first, 8);
  const size_t n = record.bytes.size();
  switch (record.first & 7) {
    case 6:
      // Code 6 carries n - 7, which fits a byte because n is at most 262 there.
      bits.put(static_cast<uint32_t>(n - 7), 8);
      break;
    case 7:
      bits.put(static_cast<uint32_t>(n), 16);
      break;
    default:
      break;
  }
  for (const uint8_t b : record.bytes) bits.put(b, 8);
}

std::vector<uint8_t> RecordPpmSymbols(const FilterRecord& record) {
  std::vector<uint8_t> symbols;
  symbols.push_back(record.first);
  const size_t n = record.bytes.size();
  switch (record.first & 7) {
    case 6:
      symbols.push_back(static_cast<uint8_t>(n - 7));
      break;
    case 7:
      // The 16-bit length goes out high byte first.
      symbols.push_back(static_cast<uint8_t>(n >> 8));
      symbols.push_back(static_cast<uint8_t>(n));
      break;
    default:
      break;
  }
  symbols.insert(symbols.end(), record.bytes.begin(), record.bytes.end());
  return symbols;
}

}  // namespace zev::filters
