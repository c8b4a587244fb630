// The standard filter programs in native code.
//
// Sizes and positions come from the registers, which a filter record may set
// to anything, so each program first brings them into range and every loop
// then works on known-good bounds: the block length must be below the
// program's limit (negative lengths, which the programs' signed comparisons
// would never loop over, end the program at the same point), and the few
// addresses that the registers can push outside the output area (RGB's row
// width) are masked like the interpreter masks every address.
#include "unpack/standard_filters.h"

#include <string.h>

#include "platform/endian.h"
#include "unpack/filter_vm.h"

namespace {

constexpr int32_t kX86Limit = 0x3C000;
constexpr int32_t kItaniumLimit = 0x3C000;
constexpr int32_t kOutputAreaLimit = 0x1E000;

void SetResultPosition(uint8_t* memory, uint32_t position) {
  StoreLittle32(memory + kFilterGlobalAddress + kFilterGlobalBlockStart, position);
}

// ---- E8, E8E9: x86 call and jump targets ---------------------------------------

// The next opcode byte at or after `from`, or null. Each byte value keeps its
// own memchr hit, renewed only once the scan has passed it, so every byte of
// the block is searched at most once per value however the two interleave.
class OpcodeScan {
 public:
  OpcodeScan(const uint8_t* end, uint8_t first, uint8_t second)
      : end_(end), values_{first, second}, count_(first == second ? 1 : 2) {}

  const uint8_t* next(const uint8_t* from) {
    const uint8_t* best = nullptr;
    for (int i = 0; i < count_; i++) {
      if (hits_[i] != nullptr && hits_[i] < from) hits_[i] = nullptr;
      if (hits_[i] == nullptr && searchedTo_[i] <= from) {
        hits_[i] = static_cast<const uint8_t*>(memchr(from, values_[i], end_ - from));
        searchedTo_[i] = hits_[i] != nullptr ? hits_[i] : end_;
      }
      if (hits_[i] != nullptr && (best == nullptr || hits_[i] < best)) best = hits_[i];
    }
    return best;
  }

 private:
  const uint8_t* end_;
  uint8_t values_[2];
  int count_;
  const uint8_t* hits_[2] = {nullptr, nullptr};
  const uint8_t* searchedTo_[2] = {nullptr, nullptr};
};

void X86Filter(uint8_t* memory, const uint32_t* regs, bool jumpsToo) {
  int32_t size = static_cast<int32_t>(regs[4]);
  if (size < 0 || size >= kX86Limit) return;
  const uint32_t fileOffset = regs[6];
  const int32_t end = size - 4;
  if (end <= 0) return;
  // Most bytes are not opcodes: the library's scan finds the next one.
  OpcodeScan scan(memory + end, 0xE8, jumpsToo ? 0xE9 : 0xE8);
  for (int32_t pos = 0; pos < end;) {
    const uint8_t* hit = scan.next(memory + pos);
    if (hit == nullptr) break;
    pos = static_cast<int32_t>(hit - memory) + 1;
    uint8_t* operand = memory + pos;
    int32_t address = static_cast<int32_t>(LoadLittle32(operand));
    uint32_t offset = static_cast<uint32_t>(pos) + fileOffset;
    if (address < 0) {
      if (static_cast<int32_t>(static_cast<uint32_t>(address) + offset) >= 0) {
        StoreLittle32(operand, static_cast<uint32_t>(address) + 0x1000000);
      }
    } else if (address < 0x1000000) {
      StoreLittle32(operand, static_cast<uint32_t>(address) - offset);
    }
    pos += 4;
  }
}

// ---- Itanium: branch targets in 16-byte bundles -----------------------------------

uint32_t GetBits(const uint8_t* data, uint32_t bitPos, uint32_t count) {
  return (LoadLittle32(data + bitPos / 8) >> (bitPos & 7)) & ((1u << count) - 1);
}

void SetBits(uint8_t* data, uint32_t value, uint32_t bitPos, uint32_t count) {
  uint8_t* p = data + bitPos / 8;
  uint32_t shift = bitPos & 7;
  uint32_t mask = ((1u << count) - 1) << shift;
  StoreLittle32(p, (LoadLittle32(p) & ~mask) | ((value << shift) & mask));
}

void ItaniumFilter(uint8_t* memory, const uint32_t* regs) {
  static const uint8_t kBundleMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  int32_t size = static_cast<int32_t>(regs[4]);
  if (size < 0 || size >= kItaniumLimit) return;
  uint32_t fileOffset = regs[6] >> 4;
  // Bundles read up to 3 bytes past their 16 (the last slot's field); the
  // bound keeps them inside the block.
  for (int32_t pos = 0; pos < size - 21; pos += 16, fileOffset++) {
    uint8_t* bundle = memory + pos;
    int32_t t = (bundle[0] & 0x1F) - 16;
    if (t < 0) continue;
    uint32_t slots = kBundleMasks[t];
    for (uint32_t k = 0; k < 3; k++) {
      if ((slots & (1u << k)) == 0) continue;
      uint32_t p = k * 41 + 5;
      if (GetBits(bundle, p + 37, 4) != 5) continue;
      uint32_t target = GetBits(bundle, p + 13, 20);
      SetBits(bundle, (target - fileOffset) & 0xFFFFF, p + 13, 20);
    }
  }
}

// ---- Delta: byte-interleaved channels stored as differences ---------------------

void DeltaFilter(uint8_t* memory, const uint32_t* regs) {
  int32_t size = static_cast<int32_t>(regs[4]);
  SetResultPosition(memory, regs[4]);
  if (size < 0 || size >= kOutputAreaLimit) return;
  int64_t channels = static_cast<int32_t>(regs[0]);
  // Channels from `size` on hold no bytes: stopping there changes nothing.
  int64_t usedChannels = channels < size ? channels : size;
  uint32_t src = 0;
  for (int64_t ch = 0; ch < usedChannels; ch++) {
    uint8_t prev = 0;
    for (int64_t d = size + ch; d < 2 * static_cast<int64_t>(size); d += channels) {
      prev = static_cast<uint8_t>(prev - memory[src++]);
      memory[d] = prev;
    }
  }
}

// ---- RGB: rows predicted from the left and upper neighbours ---------------------

void RgbFilter(uint8_t* memory, const uint32_t* regs) {
  int32_t size = static_cast<int32_t>(regs[4]);
  SetResultPosition(memory, regs[4]);
  if (size < 0 || size >= kOutputAreaLimit) return;
  const uint32_t width = regs[0] - 3;
  const int32_t redPos = static_cast<int32_t>(regs[1]);
  const uint32_t out = static_cast<uint32_t>(size);
  // A width below 3 points the upper neighbour past the current byte; such
  // an address is masked into the memory like the interpreter's would be.
  auto at = [&](uint32_t index) -> uint8_t& { return memory[(out + index) & kFilterMemoryMask]; };
  uint32_t src = 0;
  for (int32_t ch = 0; ch < 3; ch++) {
    uint32_t prev = 0;
    for (int32_t i = ch; i < size; i += 3) {
      int32_t u = static_cast<int32_t>(static_cast<uint32_t>(i) - width);
      uint32_t pred = prev;
      if (u >= 3) {
        int32_t up = at(static_cast<uint32_t>(u));
        int32_t upLeft = at(static_cast<uint32_t>(u) - 3);
        int32_t left = static_cast<int32_t>(prev);
        int32_t full = left + up - upLeft;
        int32_t pa = full > left ? full - left : left - full;
        int32_t pb = full > up ? full - up : up - full;
        int32_t pc = full > upLeft ? full - upLeft : upLeft - full;
        if (pa <= pb && pa <= pc) {
          pred = prev;
        } else {
          pred = static_cast<uint32_t>(pb <= pc ? up : upLeft);
        }
      }
      prev = (pred - memory[src++]) & 0xFF;
      at(static_cast<uint32_t>(i)) = static_cast<uint8_t>(prev);
    }
  }
  // A negative red position would walk below the output area for up to 2^31
  // steps; valid streams never give one, and it is left out.
  if (redPos < 0) return;
  for (int32_t i = redPos; i < size - 2; i += 3) {
    uint8_t g = at(static_cast<uint32_t>(i) + 1);
    at(static_cast<uint32_t>(i)) += g;
    at(static_cast<uint32_t>(i) + 2) += g;
  }
}

// ---- Audio: channels with an adaptive linear predictor ----------------------------

inline uint32_t Abs(int32_t v) { return static_cast<uint32_t>(v < 0 ? -v : v); }

void AudioFilter(uint8_t* memory, const uint32_t* regs) {
  int32_t size = static_cast<int32_t>(regs[4]);
  SetResultPosition(memory, regs[4]);
  if (size < 0 || size >= kOutputAreaLimit) return;
  int64_t channels = static_cast<int32_t>(regs[0]);
  int64_t usedChannels = channels < size ? channels : size;
  uint8_t* out = memory + size;
  uint32_t src = 0;
  for (int64_t ch = 0; ch < usedChannels; ch++) {
    uint32_t prevByte = 0;
    int32_t prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    uint32_t n = 0;
    for (int64_t i = ch; i < size; i += channels, n++) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      uint32_t sum = 8 * prevByte + static_cast<uint32_t>(k1 * d1 + k2 * d2 + k3 * d3);
      uint32_t pred = (sum >> 3) & 0xFF;
      uint32_t cur = memory[src++];
      uint32_t v = (pred - cur) & 0xFF;
      out[i] = static_cast<uint8_t>(v);
      prevDelta = static_cast<int8_t>(v - prevByte);
      prevByte = v;

      int32_t d = static_cast<int8_t>(cur) * 8;
      dif[0] += Abs(d);
      dif[1] += Abs(d - d1);
      dif[2] += Abs(d + d1);
      dif[3] += Abs(d - d2);
      dif[4] += Abs(d + d2);
      dif[5] += Abs(d - d3);
      dif[6] += Abs(d + d3);
      if ((n & 0x1F) != 0) continue;
      uint32_t best = 0, least = dif[0];
      dif[0] = 0;
      for (uint32_t j = 1; j < 7; j++) {
        if (dif[j] < least) {
          least = dif[j];
          best = j;
        }
        dif[j] = 0;
      }
      switch (best) {
        case 1:
          if (k1 >= -16) k1--;
          break;
        case 2:
          if (k1 < 16) k1++;
          break;
        case 3:
          if (k2 >= -16) k2--;
          break;
        case 4:
          if (k2 < 16) k2++;
          break;
        case 5:
          if (k3 >= -16) k3--;
          break;
        case 6:
          if (k3 < 16) k3++;
          break;
        default:
          break;
      }
    }
  }
}

// ---- Upcase: capitals marked by the byte 2 ----------------------------------------

void UpcaseFilter(uint8_t* memory, const uint32_t* regs) {
  int32_t size = static_cast<int32_t>(regs[4]);
  if (size >= kOutputAreaLimit) return;
  int32_t src = 0, dst = size;
  while (src < size) {
    uint8_t b = memory[src++];
    if (b == 2) {
      // A marker at the block's end takes the byte after it (inside memory:
      // size is below the limit).
      b = memory[src++];
      if (b != 2) b = static_cast<uint8_t>(b - 32);
    }
    memory[dst++] = b;
  }
  uint8_t* global = memory + kFilterGlobalAddress;
  StoreLittle32(global + kFilterGlobalBlockLength, static_cast<uint32_t>(dst - size));
  StoreLittle32(global + kFilterGlobalBlockStart, regs[4]);
}

}  // namespace

void runStandard(uint32_t program, uint8_t* memory, const uint32_t* regs) {
  switch (program) {
    case kStandardE8:
      X86Filter(memory, regs, false);
      break;
    case kStandardE8E9:
      X86Filter(memory, regs, true);
      break;
    case kStandardItanium:
      ItaniumFilter(memory, regs);
      break;
    case kStandardRgb:
      RgbFilter(memory, regs);
      break;
    case kStandardAudio:
      AudioFilter(memory, regs);
      break;
    case kStandardDelta:
      DeltaFilter(memory, regs);
      break;
    case kStandardUpcase:
      UpcaseFilter(memory, regs);
      break;
    default:
      break;
  }
}
