// Forward transforms of the standard filters. Each function mirrors the
// decoder's loop for its filter; the comments name the decoder step a line
// inverts.
#include "tools/zev/filters/filter_transforms.h"

#include <cstdlib>

namespace zev::filters {

namespace {

uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

constexpr int64_t kE8Range = 0x1000000;

}  // namespace

// ---------------------------------------------------------------------------
// E8 / E8E9
// ---------------------------------------------------------------------------
//
// The decoder, for a stored operand a at offset o (0 <= o < 2^31):
//   a in [-o, -1]        -> a + 2^24, which covers [2^24 - o, 2^24 - 1]
//   a in [0, 2^24)       -> a - o,    which covers [-o, 2^24 - o - 1]
//   a < -o or a >= 2^24  -> a unchanged
// The first two images are adjacent and together cover [-o, 2^24 - 1], the
// third is the rest, so every relative operand has exactly one stored form.
// Sums are taken in 64 bits: with o below 2^31 none of them leaves int32.

int32_t E8OperandForward(int32_t relative, uint32_t offset) {
  const int64_t r = relative;
  const int64_t o = offset;
  if (r >= kE8Range || r < -o) return relative;
  if (r < kE8Range - o) return static_cast<int32_t>(r + o);
  return static_cast<int32_t>(r - kE8Range);
}

int32_t E8OperandDecode(int32_t stored, uint32_t offset) {
  const int64_t a = stored;
  const int64_t o = offset;
  if (a < 0) return a + o >= 0 ? static_cast<int32_t>(a + kE8Range) : stored;
  if (a < kE8Range) return static_cast<int32_t>(a - o);
  return stored;
}

bool ForwardE8(std::span<uint8_t> block, uint32_t fileOffset, bool alsoE9) {
  if (block.size() >= kCodeBlockLimit) return false;
  if (uint64_t{fileOffset} + block.size() >= 0x80000000u) return false;
  const uint8_t second = alsoE9 ? 0xE9 : 0xE8;
  const int32_t size = static_cast<int32_t>(block.size());
  uint8_t* data = block.data();
  // Opcode bytes never change and operands are skipped whole, so scanning
  // the original finds the positions the decoder will find in the output.
  for (int32_t pos = 0; pos < size - 4;) {
    const uint8_t b = data[pos++];
    if (b != 0xE8 && b != second) continue;
    const uint32_t o = static_cast<uint32_t>(pos) + fileOffset;
    const int32_t r = static_cast<int32_t>(LoadLe32(data + pos));
    StoreLe32(data + pos, static_cast<uint32_t>(E8OperandForward(r, o)));
    pos += 4;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Itanium
// ---------------------------------------------------------------------------
//
// The decoder subtracts the bundle number (file offset / 16, counted on) from
// the 20-bit target of every branch slot; the forward transform adds it. The
// template bits and the opcode field that select a slot lie outside the
// target field, so the original selects the same slots.

namespace {

constexpr uint8_t kBundleMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

uint32_t GetBits(const uint8_t* data, uint32_t bitPos, uint32_t count) {
  return (LoadLe32(data + bitPos / 8) >> (bitPos % 8)) & ((1u << count) - 1);
}

void SetBits(uint8_t* data, uint32_t value, uint32_t bitPos, uint32_t count) {
  const uint32_t shift = bitPos % 8;
  const uint32_t mask = ((1u << count) - 1) << shift;
  const uint32_t word = LoadLe32(data + bitPos / 8);
  StoreLe32(data + bitPos / 8, (word & ~mask) | ((value << shift) & mask));
}

}  // namespace

bool ForwardItanium(std::span<uint8_t> block, uint32_t fileOffset) {
  if (block.size() >= kCodeBlockLimit) return false;
  const int32_t size = static_cast<int32_t>(block.size());
  uint32_t bundleNo = fileOffset >> 4;
  for (int32_t pos = 0; pos < size - 21; pos += 16, ++bundleNo) {
    uint8_t* bundle = block.data() + pos;
    const int t = (bundle[0] & 0x1F) - 16;
    if (t < 0) continue;
    const uint8_t slots = kBundleMasks[t];
    for (uint32_t k = 0; k < 3; ++k) {
      if (!(slots & (1u << k))) continue;
      const uint32_t p = k * 41 + 5;
      if (GetBits(bundle, p + 37, 4) != 5) continue;
      const uint32_t target = GetBits(bundle, p + 13, 20);
      SetBits(bundle, (target + bundleNo) & 0xFFFFF, p + 13, 20);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Delta, RGB, Audio: the decoder reads its input in order and writes each
// channel's bytes at their interleaved places, so the forward transforms
// read the interleaved places and append in order.
// ---------------------------------------------------------------------------

bool ForwardDelta(std::span<const uint8_t> block, uint32_t channels, std::vector<uint8_t>& out) {
  if (channels == 0 || block.size() >= kDataBlockLimit) return false;
  out.clear();
  out.reserve(block.size());
  for (uint32_t ch = 0; ch < channels; ++ch) {
    uint8_t prev = 0;
    for (size_t i = ch; i < block.size(); i += channels) {
      // decoder: prev = prev - in; out = prev
      out.push_back(static_cast<uint8_t>(prev - block[i]));
      prev = block[i];
    }
  }
  return true;
}

bool ForwardRgb(std::span<const uint8_t> block, uint32_t width, uint32_t redPos,
                std::vector<uint8_t>& out) {
  if (block.size() >= kDataBlockLimit || width < 3 || width % 3 != 0) return false;
  const int32_t size = static_cast<int32_t>(block.size());
  // Undo the decoder's last step first: red and blue were stored minus green.
  std::vector<uint8_t> t(block.begin(), block.end());
  if (redPos < kDataBlockLimit) {
    for (int32_t i = static_cast<int32_t>(redPos); i < size - 2; i += 3) {
      const uint8_t g = t[i + 1];
      t[i] = static_cast<uint8_t>(t[i] - g);
      t[i + 2] = static_cast<uint8_t>(t[i + 2] - g);
    }
  }
  out.clear();
  out.reserve(block.size());
  const int32_t w = static_cast<int32_t>(width);
  for (int32_t ch = 0; ch < 3; ++ch) {
    uint32_t prev = 0;
    for (int32_t i = ch; i < size; i += 3) {
      uint32_t pred = prev;
      const int32_t u = i - w;
      if (u >= 3) {
        const int32_t up = t[u];
        const int32_t upLeft = t[u - 3];
        const int32_t full = static_cast<int32_t>(prev) + up - upLeft;
        const int32_t pa = std::abs(full - static_cast<int32_t>(prev));
        const int32_t pb = std::abs(full - up);
        const int32_t pc = std::abs(full - upLeft);
        if (pa <= pb && pa <= pc) {
          pred = prev;
        } else {
          pred = static_cast<uint32_t>(pb <= pc ? up : upLeft);
        }
      }
      // decoder: out = prev = pred - in
      out.push_back(static_cast<uint8_t>(pred - t[i]));
      prev = t[i];
    }
  }
  return true;
}

bool ForwardAudio(std::span<const uint8_t> block, uint32_t channels, std::vector<uint8_t>& out) {
  if (channels == 0 || block.size() >= kDataBlockLimit) return false;
  out.clear();
  out.reserve(block.size());
  for (uint32_t ch = 0; ch < channels; ++ch) {
    uint32_t prevByte = 0;
    int32_t prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    uint32_t n = 0;
    for (size_t i = ch; i < block.size(); i += channels, ++n) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      const uint32_t pred = (static_cast<uint32_t>(8 * static_cast<int32_t>(prevByte) + k1 * d1 +
                                                   k2 * d2 + k3 * d3) >>
                             3) &
                            0xFF;
      const uint8_t v = block[i];
      const uint8_t cur = static_cast<uint8_t>(pred - v);  // decoder: v = pred - cur
      out.push_back(cur);
      prevDelta = static_cast<int8_t>(static_cast<uint8_t>(v - prevByte));
      prevByte = v;
      const int32_t D = static_cast<int8_t>(cur) * 8;
      dif[0] += static_cast<uint32_t>(std::abs(D));
      dif[1] += static_cast<uint32_t>(std::abs(D - d1));
      dif[2] += static_cast<uint32_t>(std::abs(D + d1));
      dif[3] += static_cast<uint32_t>(std::abs(D - d2));
      dif[4] += static_cast<uint32_t>(std::abs(D + d2));
      dif[5] += static_cast<uint32_t>(std::abs(D - d3));
      dif[6] += static_cast<uint32_t>(std::abs(D + d3));
      if ((n & 0x1F) == 0) {
        uint32_t best = 0, min = dif[0];
        dif[0] = 0;
        for (uint32_t j = 1; j < 7; ++j) {
          if (dif[j] < min) {
            min = dif[j];
            best = j;
          }
          dif[j] = 0;
        }
        switch (best) {
          case 1:
            k1 -= k1 >= -16 ? 1 : 0;
            break;
          case 2:
            k1 += k1 < 16 ? 1 : 0;
            break;
          case 3:
            k2 -= k2 >= -16 ? 1 : 0;
            break;
          case 4:
            k2 += k2 < 16 ? 1 : 0;
            break;
          case 5:
            k3 -= k3 >= -16 ? 1 : 0;
            break;
          case 6:
            k3 += k3 < 16 ? 1 : 0;
            break;
          default:
            break;
        }
      }
    }
  }
  return true;
}

bool ForwardUpcase(std::span<const uint8_t> block, std::vector<uint8_t>& out) {
  out.clear();
  for (const uint8_t b : block) {
    if (b == 2) {
      out.push_back(2);
      out.push_back(2);
    } else if (b >= 'A' && b <= 'Z') {
      out.push_back(2);
      out.push_back(static_cast<uint8_t>(b + 32));  // decoder: b - 32
    } else {
      out.push_back(b);
    }
    if (out.size() >= kDataBlockLimit) return false;
  }
  return true;
}

}  // namespace zev::filters
