// Filter records as the packer writes them: the bytes that announce a
// filtered block to the decoder, in the LZ stream after main symbol 257 or in
// the PPM stream after the escape and the code 3.
//
// FilterRecordState mirrors the decoder's own bookkeeping (the list of filter
// definitions, the length stored for each, the last definition used) so that
// a record can lean on it: a block whose program is already defined names it
// by index, or not at all when it is the last one used, and leaves out its
// length when it matches the one stored. Both sides must make the same
// updates in the same order; the state is reset where the decoder discards
// its filters (at the start of every non-solid entry).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tools/zev/lz/bit_writer.h"

namespace zev::filters {

// Flags of a record's first byte.
constexpr uint8_t kRecordHasIndex = 0x80;
constexpr uint8_t kRecordStartPlus258 = 0x40;
constexpr uint8_t kRecordHasLength = 0x20;
constexpr uint8_t kRecordHasRegisters = 0x10;
constexpr uint8_t kRecordHasUserData = 0x08;

// The decoder reads at most this many record bytes and a code or user data
// size must stay below 0x10000.
constexpr size_t kMaxRecordBytes = 0x8000;
constexpr size_t kMaxCodeBytes = 0xFFFF;

// The bytecode number format, shortest form: 0..15 in 6 bits, 16..255 in 10,
// 0xFFFFFF00..0xFFFFFFFF in 14, up to 0xFFFF in 18, the rest in 34.
uint32_t NumberBits(uint32_t value);
void PutNumber(lz::BitWriter& bits, uint32_t value);

// One record: the first byte (flags and length code) and the record bytes.
struct FilterRecord {
  uint8_t first = 0;
  std::vector<uint8_t> bytes;
};

// What the packer wants the decoder to do for one block.
struct FilterRequest {
  // The program's bytecode; it defines a new filter the first time it is seen.
  std::span<const uint8_t> code;
  // Block start relative to the decoder's window position when it reads the
  // record: 0 when the record goes right before the block's first byte.
  uint32_t start = 0;
  // Block length as the decoder sees it (the coded bytes).
  uint32_t length = 0;
  // R0..R6 to set; registers left empty, or given their default (R3 the
  // global area 0x3C000, R4 the length, R5 the run count, others 0), are not
  // written. R6 is overwritten by the decoder with the file offset anyway.
  std::array<std::optional<uint32_t>, 7> registers{};
  // Bytes the program finds in its global area at 0x3C040.
  std::span<const uint8_t> userData{};
  // Drop every definition first (index number 0), both here and in the decoder.
  bool discardFirst = false;
};

class FilterRecordState {
 public:
  // Builds the record for `request` and makes the decoder's updates. False,
  // with the state unchanged, when the request cannot be expressed (no code,
  // code or user data of 0x10000 bytes or more, a record over 0x8000 bytes).
  bool write(const FilterRequest& request, FilterRecord& record);
  // The decoder's discardFilters.
  void reset();

  size_t definitionCount() const { return codes_.size(); }
  uint32_t lastFilter() const { return lastFilter_; }

 private:
  std::vector<std::vector<uint8_t>> codes_;
  std::vector<uint32_t> storedLengths_;
  std::vector<uint32_t> execCounts_;
  uint32_t lastFilter_ = 0;
};

// The record framed for the LZ stream: the first byte, the length in 0, 8 or
// 16 more bits, then the record bytes (the caller has written symbol 257).
void WriteRecordLz(const FilterRecord& record, lz::BitWriter& bits);
// The record framed for the PPM stream: the symbols that follow the escape
// and the code 3.
std::vector<uint8_t> RecordPpmSymbols(const FilterRecord& record);

}  // namespace zev::filters
