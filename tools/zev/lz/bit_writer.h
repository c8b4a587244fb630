// BitWriter: the most-significant-bit-first writer of the packed stream, the
// mirror of the decoder's bit input.
//
// Bits gather in a 64-bit accumulator and leave it a whole byte at a time, so
// a put of up to 32 bits costs a shift, an or and at most four byte stores.
// Fields of the stream are never wider than 18 bits, so 32 is plenty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zev::lz {

class BitWriter {
 public:
  // Appends the low `count` bits of `value` (0 <= count <= 32), most
  // significant first.
  void put(uint32_t value, uint32_t count) {
    if (count == 0) return;
    acc_ = (acc_ << count) | (value & ((count == 32) ? 0xFFFFFFFFu : ((1u << count) - 1)));
    pending_ += count;
    while (pending_ >= 8) {
      pending_ -= 8;
      bytes_.push_back(static_cast<uint8_t>(acc_ >> pending_));
    }
  }
  // Pads with zero bits up to the next byte boundary, as the decoder skips
  // to one before each table set and at the start of every entry.
  void alignToByte() {
    if (pending_ > 0) put(0, 8 - pending_);
  }
  uint64_t bitCount() const { return bytes_.size() * 8 + pending_; }
  // The whole bytes written so far; moves them out and keeps the bits of an
  // unfinished byte.
  void takeBytes(std::vector<uint8_t>& out) {
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    bytes_.clear();
  }

 private:
  uint64_t acc_ = 0;
  uint32_t pending_ = 0;  // bits in acc_ not yet stored, always < 8 between calls
  std::vector<uint8_t> bytes_;
};

}  // namespace zev::lz
