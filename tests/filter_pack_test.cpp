// The packer's filters, judged by oracles written here from the decoder's
// description: each forward transform must come back through the decoding
// loop of its filter, each record through a reader that takes addFilter's
// steps, and detection must find the structures of small synthetic files and
// leave text and random bytes alone.
//
// The decoding loops below are test oracles, deliberately plain copies of the
// decoder's steps (signed bounds, in-place updates, output areas behind the
// input) so that the packer's code is checked against the decoder's
// behaviour, not against itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tools/zev/filters/filter_plan.h"
#include "tools/zev/filters/filter_record.h"
#include "tools/zev/filters/filter_transforms.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace zev::filters;

// ---- oracles: the decoder's loops -----------------------------------------------

uint32_t Le32(const uint8_t* p) {
  // Reads four bytes as a little-endian 32-bit value; the caller must make sure all four bytes
  // exist.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
// Writes the value low byte first, the inverse of Le32.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Takes the block by value, so the caller's copy is untouched, and undoes the forward E8 transform
// in place the way the decoder does. f is the block's offset in the output, so each operand's
// absolute position is f plus the index just past its opcode. With e8e9 false, `second` is also
// 0xE8, so E9 bytes never match.
Bytes OracleDecodeE8(Bytes mem, uint32_t f, bool e8e9) {
  const uint8_t second = e8e9 ? 0xE9 : 0xE8;
  const int32_t size = static_cast<int32_t>(mem.size());
  int32_t pos = 0;
  // The signed size keeps the bound correct for short blocks: a block of 0 to 4 bytes gives a
  // limit of -4 to 0, so the loop never starts instead of wrapping around. Opcodes in the last
  // four bytes are never looked at, because a full operand cannot follow them.
  while (pos < size - 4) {
    const uint8_t b = mem[pos];
    pos += 1;
    if (b == 0xE8 || b == second) {
      // The operand is read as signed and widened to 64 bits, so neither a + o nor a - o can
      // overflow. For example, with INT32_MIN and a large f both sums stay exact.
      const int64_t a = static_cast<int32_t>(Le32(&mem[pos]));
      // Worked example from the test below: f = 0 and an opcode at 10 give pos 11, so o = 11. A
      // stored 0x200 lies in [0, 0x1000000) and becomes 0x200 - 11 = 0x1F5. A stored -5 has -5 +
      // 11 >= 0 and becomes 0xFFFFFB. A stored -20 has -20 + 11 < 0 and stays.
      const int64_t o = int64_t{pos} + f;
      if (a < 0) {
        if (a + o >= 0) PutLe32(&mem[pos], static_cast<uint32_t>(a + 0x1000000));
      } else if (a < 0x1000000) {
        PutLe32(&mem[pos], static_cast<uint32_t>(a - o));
      }
      // The operand is skipped only after a match, so bytes inside an operand are never taken for
      // an opcode. Other bytes move on one at a time.
      pos += 4;
    }
  }
  return mem;
}

// Reads n bits starting at bit p, counted from the least significant bit of a little-endian word.
// It always reads four bytes at p / 8, so p % 8 + n must stay within 32 and n must be below 32.
// Here n is 4 or 20, so at most 27 bits are used.
uint32_t OracleGetBits(const uint8_t* d, uint32_t p, uint32_t n) {
  return (Le32(d + p / 8) >> (p % 8)) & ((1u << n) - 1);
}
// Read-modify-write of the same four bytes: only the n bits at p change and all neighbouring bits
// keep their values.
void OracleSetBits(uint8_t* d, uint32_t v, uint32_t p, uint32_t n) {
  const uint32_t mask = ((1u << n) - 1) << (p % 8);
  PutLe32(d + p / 8, (Le32(d + p / 8) & ~mask) | ((v << (p % 8)) & mask));
}

// Undoes the Itanium transform on 16-byte bundles. The five low bits of a bundle's first byte
// select an entry of kMasks; templates below 16, and entries of 0, leave the bundle alone. Each
// set bit k of the entry names a 41-bit slot, starting at bit k * 41 + 5. When the slot's 4-bit
// field at +37 equals 5, the bundle counter f is subtracted modulo 2^20 from its 20-bit field at
// +13.
Bytes OracleDecodeItanium(Bytes mem, uint32_t r6) {
  static const uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  const int32_t size = static_cast<int32_t>(mem.size());
  // The bundle counter starts at the byte offset divided by 16. For example, r6 = 0x12345 starts
  // at 0x1234, and the counter then rises by one per bundle.
  uint32_t f = r6 >> 4;
  // As in the E8 loop, the signed bound means blocks of 21 bytes or fewer are never touched. A
  // 22-byte block processes only the bundle at 0.
  for (int32_t pos = 0; pos < size - 21; pos += 16, f += 1) {
    uint8_t* bundle = &mem[pos];
    const int t = (bundle[0] & 0x1F) - 16;
    if (t >= 0 && kMasks[t] != 0) {
      for (uint32_t k = 0; k < 3; ++k) {
        if (!(kMasks[t] & (1u << k))) continue;
        const uint32_t p = k * 41 + 5;
        if (OracleGetBits(bundle, p + 37, 4) == 5) {
          const uint32_t x = OracleGetBits(bundle, p + 13, 20);
          OracleSetBits(bundle, (x - f) & 0xFFFFF, p + 13, 20);
        }
      }
    }
  }
  return mem;
}

// The data filters write behind the input; the area starts with stale bytes
// so that a read of a byte not yet written shows up.
Bytes OracleMemory(const Bytes& in) {
  // The block occupies [0, size) and the decoded output goes to [size, 2 * size). The fill value
  // 0xA5 stays in place until a byte is written, so the result differs from the original whenever
  // a read happens too early.
  Bytes mem(in.size() * 2 + 8, 0xA5);
  std::copy(in.begin(), in.end(), mem.begin());
  return mem;
}

// The coded input is channel-major: first all of channel 0's differences, then all of channel 1's,
// and so on. Each output byte is the channel's previous output minus the next input byte. Example
// with 1..6 and 2 channels: channel 0 gives 0-1=FF, FF-2=FD, FD-3=FA at even positions, and
// channel 1 gives FC, F7, F1 at odd ones.
Bytes OracleDecodeDelta(const Bytes& in, uint32_t channels) {
  Bytes mem = OracleMemory(in);
  const size_t size = in.size();
  size_t src = 0;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    uint8_t prev = 0;
    // When size is not a multiple of channels, later channels get one byte fewer. src still
    // consumes exactly size bytes in total.
    for (size_t d = size + ch; d < 2 * size; d += channels) {
      prev = static_cast<uint8_t>(prev - mem[src++]);
      mem[d] = prev;
    }
  }
  return Bytes(mem.begin() + size, mem.begin() + 2 * size);
}

// Undoes the RGB filter. r0 is the stride plus 3, as the tests pass width + 3, so `width` here is
// the distance back to the byte above. The channels are decoded one after another, channel-major,
// and each byte is predicted from its left neighbour, the byte above it, and the byte above-left.
Bytes OracleDecodeRgb(const Bytes& in, uint32_t r0, uint32_t r1) {
  Bytes mem = OracleMemory(in);
  const int32_t size = static_cast<int32_t>(in.size());
  const int32_t width = static_cast<int32_t>(r0) - 3;
  uint8_t* out = &mem[size];
  size_t src = 0;
  for (int32_t ch = 0; ch < 3; ++ch) {
    int32_t prev = 0;
    // The prediction reads out[u] and out[u - 3], which must already be decoded. They are only
    // when the row stride is a multiple of 3, so that they fall in the same channel as i. This is
    // why ForwardRgb refuses other widths.
    for (int32_t i = ch; i < size; i += 3) {
      int32_t pred = prev;
      const int32_t u = i - width;
      // Requiring u >= 3 keeps the upper-left neighbour u - 3 inside the output area. Before that,
      // in the first row, the prediction is just the left byte.
      if (u >= 3) {
        const int32_t up = out[u], upLeft = out[u - 3];
        pred = prev + up - upLeft;
        // The predictor chooses whichever of left, up or upper-left is nearest to left + up -
        // upLeft. Ties go to left first, then to up.
        const int32_t pa = std::abs(pred - prev), pb = std::abs(pred - up),
                      pc = std::abs(pred - upLeft);
        if (pa <= pb && pa <= pc) {
          pred = prev;
        } else {
          pred = pb <= pc ? up : upLeft;
        }
      }
      // prev is truncated to a byte here, so the next prediction starts from the stored value and
      // not from an unbounded int.
      prev = static_cast<uint8_t>(pred - mem[src++]);
      out[i] = static_cast<uint8_t>(prev);
    }
  }
  // The last pass adds each triple's middle byte to its two outer bytes, with triples starting at
  // r1. A block of fewer than r1 + 3 bytes skips the pass, which is why the tests use red position
  // 1000.
  for (int32_t i = static_cast<int32_t>(r1); i < size - 2; i += 3) {
    const uint8_t g = out[i + 1];
    out[i] = static_cast<uint8_t>(out[i] + g);
    out[i + 2] = static_cast<uint8_t>(out[i + 2] + g);
  }
  return Bytes(out, out + size);
}

// Undoes the audio filter, channel by channel over channel-major input. Each channel keeps its
// last byte, its last three deltas d1..d3 and the weights k1..k3. The prediction is (8 * prev + k1
// * d1 + k2 * d2 + k3 * d3) >> 3, done in 32-bit arithmetic and masked to a byte. On the first
// sample everything is 0, so the output is 0 - cur.
Bytes OracleDecodeAudio(const Bytes& in, uint32_t channels) {
  Bytes mem = OracleMemory(in);
  const size_t size = in.size();
  uint8_t* out = &mem[size];
  size_t src = 0;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    uint32_t prevByte = 0;
    int32_t prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    uint32_t n = 0;
    for (size_t i = ch; i < size; i += channels, ++n) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      const uint32_t pred = (static_cast<uint32_t>(8 * static_cast<int32_t>(prevByte) + k1 * d1 +
                                                   k2 * d2 + k3 * d3) >>
                             3) &
                            0xFF;
      const uint32_t cur = mem[src++];
      const uint8_t v = static_cast<uint8_t>(pred - cur);
      out[i] = v;
      // The delta is the byte-wrapped difference between the new byte and the previous one,
      // sign-extended. For example, a move from 0x05 to 0xFE gives -7.
      prevDelta = static_cast<int8_t>(static_cast<uint8_t>(v - prevByte));
      prevByte = v;
      // The coding error, scaled by 8, is tested against six nudged variants. Each dif entry adds
      // up how large the error would have been had the matching weight been one step different.
      const int32_t D = static_cast<int8_t>(cur) * 8;
      const int32_t terms[7] = {D, D - d1, D + d1, D - d2, D + d2, D - d3, D + d3};
      for (int j = 0; j < 7; ++j) dif[j] += static_cast<uint32_t>(std::abs(terms[j]));
      // The weights adapt after samples 0, 32, 64, and so on. The first adaptation uses a single
      // sample's sums. The smallest sum wins, ties go to the lower index, and all sums restart
      // from zero.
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
        // The guards let each weight move only within [-17, 16]: a decrement is allowed from -16,
        // an increment only below 16.
        if (best == 1 && k1 >= -16) k1--;
        if (best == 2 && k1 < 16) k1++;
        if (best == 3 && k2 >= -16) k2--;
        if (best == 4 && k2 < 16) k2++;
        if (best == 5 && k3 >= -16) k3--;
        if (best == 6 && k3 < 16) k3++;
      }
    }
  }
  return Bytes(out, out + size);
}

// Byte 2 is an escape. 2 followed by 2 is a literal 2; 2 followed by any other byte is that byte
// minus 32. Example: 'a', 2, 'b', 2, 2 decodes to 'a', 'B', 2. The output can be shorter than the
// input, so dst, not 2 * size, marks its end.
Bytes OracleDecodeUpcase(const Bytes& in) {
  Bytes mem = OracleMemory(in);
  const size_t size = in.size();
  size_t src = 0, dst = size;
  while (src < size) {
    uint8_t b = mem[src++];
    if (b == 2) {
      b = mem[src++];
      if (b != 2) b = static_cast<uint8_t>(b - 32);
    }
    mem[dst++] = b;
  }
  return Bytes(mem.begin() + size, mem.begin() + dst);
}

// ---- inputs ---------------------------------------------------------------------

Bytes Random(size_t n, uint32_t seed) {
  // Only the low byte of each 32-bit draw is kept. A fixed seed makes every input reproducible.
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Bytes thick with E8/E9 opcodes, their operands from every interval of the
// decoder's mapping (small forward and backward targets, huge values).
Bytes CallHeavy(size_t n, uint32_t seed) {
  // A pick of 0 or 1 emits an E8 or E9 with a full operand. A pick of 2 emits a lone E8 whose
  // operand is whatever follows. Operands come from the edge table for k below 10, otherwise they
  // are random in [-0x1000000, 0x1000000).
  std::mt19937 rng(seed);
  Bytes b(n);
  for (size_t i = 0; i < n;) {
    const uint32_t pick = rng() % 6;
    // When fewer than five bytes are left, a pick of 0 or 1 falls through to the else branch,
    // where it produces a random byte.
    if (pick < 2 && i + 5 <= n) {
      b[i] = pick == 0 ? 0xE8 : 0xE9;
      static const int32_t kOperands[] = {0,    1,        -1,        -5,        100,
                                          -100, 0xFFFFFF, 0x1000000, INT32_MIN, INT32_MAX};
      const uint32_t k = rng() % 12;
      const int32_t op =
          k < 10 ? kOperands[k] : static_cast<int32_t>(rng() % 0x2000000) - 0x1000000;
      PutLe32(&b[i + 1], static_cast<uint32_t>(op));
      i += 5;
    } else {
      b[i++] = pick == 2 ? 0xE8 : static_cast<uint8_t>(rng());
    }
  }
  return b;
}

// A smooth signal with noise: what Delta and Audio are for.
Bytes Smooth(size_t n, uint32_t seed) {
  // A sine with a period of about 126 samples swings 100 around 128, plus 0..4 of noise. Values
  // stay in 28..232, so no byte wraps.
  std::mt19937 rng(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    b[i] = static_cast<uint8_t>(128 + 100 * std::sin(i * 0.05) + static_cast<int>(rng() % 5));
  }
  return b;
}

// ---- E8 / E8E9 ------------------------------------------------------------------

TEST(E8OperandMapping, IsABijectionAtEveryIntervalEdge) {
  // Offsets run from 0 up to just below 2^31, so -o and 0x1000000 - o cross both signs and the
  // whole int32 range.
  const uint32_t offsets[] = {0,         1,         11,        0xFFFF,    0xFFFFFF,
                              0x1000000, 0x1000001, 0x2345678, 0x7FFFFFF0};
  for (const uint32_t o : offsets) {
    const int64_t oo = o;
    // These are the edges of the decoder's intervals. -o - 1 and -o bound the negatives that get
    // shifted up. 0 and 0x1000000 bound the operands that get o subtracted. 0x1000000 - o - 1 and
    // 0x1000000 - o bound the image of that subtraction.
    const int64_t edges[] = {INT32_MIN,          -oo - 1,        -oo,      -1,        0,
                             0x1000000 - oo - 1, 0x1000000 - oo, 0xFFFFFF, 0x1000000, INT32_MAX};
    for (const int64_t edge : edges) {
      for (int64_t d = -2; d <= 2; ++d) {
        const int64_t v = edge + d;
        // Values within 2 of INT32_MIN or INT32_MAX that fall outside the int32 range are skipped
        // rather than wrapped.
        if (v < INT32_MIN || v > INT32_MAX) continue;
        const int32_t x = static_cast<int32_t>(v);
        // Forward then decode gives the operand back, and every stored value
        // is the forward image of its decoding: both ways, so a bijection.
        EXPECT_EQ(E8OperandDecode(E8OperandForward(x, o), o), x) << "o=" << o << " r=" << x;
        EXPECT_EQ(E8OperandForward(E8OperandDecode(x, o), o), x) << "o=" << o << " a=" << x;
      }
    }
  }
}

TEST(E8Forward, MatchesTheDecodersWorkedExample) {
  // A 20-byte block, f = 0, the opcode at 10: stored 0x200 decodes to 0x1F5,
  // stored -5 to 0x00FFFFFB, stored -20 stays.
  struct Case {
    int32_t relative, stored;
  } cases[] = {{0x1F5, 0x200}, {0x00FFFFFB, -5}, {-20, -20}};
  for (const Case& c : cases) {
    Bytes block(20, 0);
    block[10] = 0xE8;
    PutLe32(&block[11], static_cast<uint32_t>(c.relative));
    // The transform runs in place on the 20-byte block, with f = 0 as in the worked example.
    ASSERT_TRUE(ForwardE8(block, 0, false));
    EXPECT_EQ(static_cast<int32_t>(Le32(&block[11])), c.stored);
  }
}

TEST(E8Forward, RoundTripsThroughTheDecodingLoop) {
  const uint32_t offsets[] = {0, 3, 0xFFF0, 0xFFFFF0, 0x1000005, 0x7000000};
  for (const bool e8e9 : {false, true}) {
    // Sizes 0 to 64 include every block too short for an operand, as well as operands that end
    // exactly at the block's end.
    for (size_t size = 0; size <= 64; ++size) {
      for (const uint32_t f : offsets) {
        // The seed mixes size and f, so each combination gets its own byte pattern.
        const Bytes original = CallHeavy(size, static_cast<uint32_t>(size * 31 + f));
        Bytes coded = original;
        ASSERT_TRUE(ForwardE8(coded, f, e8e9));
        EXPECT_EQ(OracleDecodeE8(coded, f, e8e9), original) << size << " f=" << f << " " << e8e9;
        // This matches the decoding loop, which never runs for blocks of four bytes or fewer.
        if (size <= 4) {
          EXPECT_EQ(coded, original) << "blocks of 4 bytes or fewer stay as they are";
        }
      }
    }
    for (uint32_t seed = 0; seed < 20; ++seed) {
      const Bytes original = CallHeavy(1000 + seed * 397, seed);
      Bytes coded = original;
      ASSERT_TRUE(ForwardE8(coded, seed * 0x12345, e8e9));
      EXPECT_NE(coded, original);
      EXPECT_EQ(OracleDecodeE8(coded, seed * 0x12345, e8e9), original);
    }
  }
}

TEST(E8Forward, LeavesJumpsAloneUnlessAskedAndRefusesWhatTheDecoderCannotTake) {
  // The block is filled with 0x90 so that no byte other than the one at 0 matches an opcode. The
  // E9 at 0 has operand 0x40, and its position after the opcode is 1.
  Bytes block(12, 0x90);
  block[0] = 0xE9;
  PutLe32(&block[1], 0x40);
  Bytes e8only = block;
  ASSERT_TRUE(ForwardE8(e8only, 0, false));
  EXPECT_EQ(e8only, block);
  Bytes both = block;
  ASSERT_TRUE(ForwardE8(both, 0, true));
  // With f = 0, o is 1, so the stored value must decode to 0x40 through a - o. That gives 0x41.
  EXPECT_EQ(Le32(&both[1]), 0x41u);

  // A block of exactly kCodeBlockLimit bytes is refused. CheckPlan also requires code blocks
  // strictly shorter than the limit.
  Bytes tooLong(kCodeBlockLimit, 0xE8);
  EXPECT_FALSE(ForwardE8(tooLong, 0, true));
  Bytes beyond2G = CallHeavy(100, 1);
  const Bytes copy = beyond2G;
  // The offset plus the block size reaches 0x80000000. The refusal must leave the block unchanged,
  // which the next line checks.
  EXPECT_FALSE(ForwardE8(beyond2G, 0x80000000u - 100, true));
  EXPECT_EQ(beyond2G, copy);
}

// ---- Itanium --------------------------------------------------------------------

// Bundles with branch templates and opcode 5 in many slots.
Bytes BranchBundles(size_t n, uint32_t seed) {
  // The template's top three bits are kept and its low five bits are forced into 16..31, so every
  // bundle is a candidate template. Random slots get opcode field 5 so the 20-bit fields are
  // changed.
  Bytes b = Random(n, seed);
  std::mt19937 rng(seed + 1);
  for (size_t pos = 0; pos + 16 <= n; pos += 16) {
    b[pos] = static_cast<uint8_t>((b[pos] & 0xE0) | (16 + rng() % 16));
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t p = k * 41 + 5 + 37;
      // Slot 2's field lies at bits 124..127, and the four-byte access at byte 15 reaches three
      // bytes beyond the bundle. The guard skips any slot whose access would run past the buffer.
      if (rng() % 2 && (pos + p / 8 + 4) <= n) OracleSetBits(&b[pos], 5, p, 4);
    }
  }
  return b;
}

TEST(ItaniumForward, RoundTripsThroughTheDecodingLoop) {
  // 0xFFFFFFF0 makes the bundle counter start at 0xFFFFFFF, so the counter wraps during the block.
  const uint32_t offsets[] = {0, 16, 0x12345, 0xFFFFFFF0};
  // Sizes 0 to 39 step by one around the 21-byte threshold, then jump by 37 to 40, 77, 114, 151
  // and 188.
  for (size_t size = 0; size <= 200; size += (size < 40 ? 1 : 37)) {
    for (const uint32_t f : offsets) {
      const Bytes original = BranchBundles(size, static_cast<uint32_t>(size + f));
      Bytes coded = original;
      ASSERT_TRUE(ForwardItanium(coded, f));
      EXPECT_EQ(OracleDecodeItanium(coded, f), original) << size << " f=" << f;
      if (size <= 21) {
        EXPECT_EQ(coded, original) << "blocks of 21 bytes or fewer stay as they are";
      }
      // Of these sizes, only 188 is at least 160.
      if (size >= 160 && f != 0) {
        EXPECT_NE(coded, original);
      }
    }
  }
}

// ---- Delta, RGB, Audio, Upcase ---------------------------------------------------

TEST(DataForward, DeltaMatchesTheDecodersWorkedExample) {
  // The decoder turns 1..6 with 2 channels into FF FC FD F7 FA F1.
  const Bytes decoded = {0xFF, 0xFC, 0xFD, 0xF7, 0xFA, 0xF1};
  EXPECT_EQ(OracleDecodeDelta(Bytes{1, 2, 3, 4, 5, 6}, 2), decoded);
  Bytes coded;
  // ForwardDelta fills `coded`, which starts empty, instead of working in place, because the
  // decoder writes its output in a separate area behind the input.
  ASSERT_TRUE(ForwardDelta(decoded, 2, coded));
  EXPECT_EQ(coded, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(DataForward, DeltaAndAudioRoundTripForEveryChannelCountAndOddSizes) {
  // Sizes 31, 32, 33 and 65 fall around the audio filter's adaptation every 32 samples. Odd sizes
  // leave channels of unequal length.
  const size_t sizes[] = {0, 1, 2, 3, 5, 7, 31, 32, 33, 65, 100, 1001, 4099};
  for (uint32_t channels = 1; channels <= 5; ++channels) {
    for (const size_t size : sizes) {
      for (const bool smooth : {false, true}) {
        const uint32_t seed = static_cast<uint32_t>(size * 7 + channels);
        const Bytes original = smooth ? Smooth(size, seed) : Random(size, seed);
        Bytes coded;
        // The same `coded` vector is reused for Delta and Audio, so each Forward call must fill it
        // completely, not append.
        ASSERT_TRUE(ForwardDelta(original, channels, coded));
        EXPECT_EQ(OracleDecodeDelta(coded, channels), original)
            << "delta " << channels << "/" << size;
        ASSERT_TRUE(ForwardAudio(original, channels, coded));
        EXPECT_EQ(OracleDecodeAudio(coded, channels), original)
            << "audio " << channels << "/" << size;
      }
    }
  }
  Bytes out;
  // Zero channels and blocks of kDataBlockLimit bytes are both refused.
  EXPECT_FALSE(ForwardDelta(Bytes(10), 0, out));
  EXPECT_FALSE(ForwardAudio(Bytes(10), 0, out));
  EXPECT_FALSE(ForwardDelta(Bytes(kDataBlockLimit), 1, out));
  EXPECT_FALSE(ForwardAudio(Bytes(kDataBlockLimit), 1, out));
}

TEST(DataForward, RgbRoundTripsForEveryWidthAndRedPosition) {
  // Widths are row strides in bytes. All of them are multiples of 3, and 3 predicts each pixel
  // from its left neighbour only.
  const uint32_t widths[] = {3, 6, 9, 12, 30, 300};
  const uint32_t reds[] = {0, 1, 2, 5, 1000};
  const size_t sizes[] = {0, 1, 2, 3, 4, 8, 10, 11, 99, 100, 901, 3000};
  for (const uint32_t width : widths) {
    for (const uint32_t red : reds) {
      for (const size_t size : sizes) {
        for (const bool smooth : {false, true}) {
          const uint32_t seed = static_cast<uint32_t>(width * 1000 + size + red);
          const Bytes original = smooth ? Smooth(size, seed) : Random(size, seed);
          Bytes coded;
          ASSERT_TRUE(ForwardRgb(original, width, red, coded));
          // The decoder gets the stride plus 3 in R0, and the red position in R1.
          EXPECT_EQ(OracleDecodeRgb(coded, width + 3, red), original)
              << "width " << width << " red " << red << " size " << size;
        }
      }
    }
  }
  // Widths whose upper neighbour lies in a channel decoded later, or below a
  // pixel, cannot be predicted the way the decoder will.
  Bytes out;
  // 0 points at the byte itself, 1 and 2 point into another channel, and 4, 5, 7 and 64 are not
  // multiples of 3.
  for (const uint32_t width : {0u, 1u, 2u, 4u, 5u, 7u, 64u}) {
    EXPECT_FALSE(ForwardRgb(Random(300, 1), width, 0, out)) << width;
  }
}

TEST(DataForward, UpcaseRoundTripsAndMarksCapitals) {
  Bytes coded;
  const Bytes example = {'a', 'B', 2};
  ASSERT_TRUE(ForwardUpcase(example, coded));
  // 'B' becomes the escape followed by 'b' (which is 'B' + 32), and the literal 2 is doubled.
  EXPECT_EQ(coded, (Bytes{'a', 2, 'b', 2, 2}));
  // The texts cover capitals next to the characters just outside A..Z, input that is mostly
  // escapes, an escape in the last byte, and high bytes.
  const std::string texts[] = {"", "Hello World", "ABCXYZ@[`{", std::string("\x02\x02Z\x02", 4),
                               std::string("\xE2\xC2\x00\xFF", 4)};
  for (const std::string& t : texts) {
    const Bytes original(t.begin(), t.end());
    ASSERT_TRUE(ForwardUpcase(original, coded));
    EXPECT_EQ(OracleDecodeUpcase(coded), original) << t;
  }
  const Bytes random = Random(5000, 9);
  ASSERT_TRUE(ForwardUpcase(random, coded));
  EXPECT_EQ(OracleDecodeUpcase(coded), random);
  // Every 'A' takes two coded bytes, so this input would code to kDataBlockLimit bytes, and
  // ForwardUpcase refuses it.
  EXPECT_FALSE(ForwardUpcase(Bytes(kDataBlockLimit / 2, 'A'), coded));
}

// ---- numbers and records ----------------------------------------------------------

// MSB-first reader over a byte buffer; reads past the end give zero bits.
class TestBits {
 public:
  // Holds a reference, so the buffer must outlive the reader.
  explicit TestBits(const Bytes& b) : b_(b) {}
  // Looks at the next 16 bits without moving the position. Bits past the end read as zero, so a
  // number near the end can still be peeked.
  uint32_t peek16() const {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 16; ++i) v = v << 1 | bitAt(pos_ + i);
    return v;
  }
  // Takes n bits, most significant first. n of 32 works because v is built one bit at a time.
  uint32_t get(uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = v << 1 | bitAt(pos_++);
    return v;
  }
  void skip(uint32_t n) { pos_ += n; }
  uint64_t pos() const { return pos_; }
  // The bytecode number format, as the decoder reads it.
  uint32_t number() {
    const uint32_t b = peek16();
    switch (b >> 14) {
      case 0:
        skip(6);
        return (b >> 10) & 0xF;
      case 1:
        // In the 8-bit form a zero top nibble would only repeat a value the 6-bit form already
        // covers. So it marks the 14-bit form for 0xFFFFFF00..0xFFFFFFFF instead, and the 8-bit
        // form holds only 16..255.
        if (((b >> 10) & 0xF) == 0) {
          skip(14);
          return 0xFFFFFF00u | ((b >> 2) & 0xFF);
        }
        skip(10);
        return (b >> 6) & 0xFF;
      case 2:
        // The 16-bit and 32-bit forms skip just the two selector bits and read their value after
        // them.
        skip(2);
        return get(16);
      default: {
        skip(2);
        const uint32_t hi = get(16);
        return hi << 16 | get(16);
      }
    }
  }

 private:
  uint32_t bitAt(uint64_t i) const {
    // Bits are numbered from the high end of each byte, matching the writer's MSB-first order.
    return i / 8 < b_.size() ? (b_[i / 8] >> (7 - i % 8)) & 1 : 0;
  }
  const Bytes& b_;
  // The position can pass the end of the buffer. Callers compare it with the buffer's size in bits
  // to tell whether a read ran over.
  uint64_t pos_ = 0;
};

TEST(NumberEncoding, RoundTripsInItsShortestFormAtEveryBoundary) {
  struct Case {
    uint32_t value, bits;
  } cases[] = {{0, 6},           {15, 6},          {16, 10},         {255, 10},
               {256, 18},        {0xFFFF, 18},     {0x10000, 34},    {0x12345678, 34},
               {0xFFFFFEFF, 34}, {0xFFFFFF00, 14}, {0xFFFFFF80, 14}, {0xFFFFFFFF, 14}};
  for (const Case& c : cases) {
    zev::lz::BitWriter w;
    PutNumber(w, c.value);
    EXPECT_EQ(w.bitCount(), c.bits) << std::hex << c.value;
    // NumberBits must predict the writer's length exactly, since both are checked against the same
    // count.
    EXPECT_EQ(NumberBits(c.value), c.bits) << std::hex << c.value;
    // A marker after the number shows the reader stops exactly where it ends.
    w.put(0x2B, 6);
    // The padding brings the stream to whole bytes. Bits past the marker are never read.
    w.alignToByte();
    Bytes bytes;
    w.takeBytes(bytes);
    TestBits r(bytes);
    EXPECT_EQ(r.number(), c.value);
    EXPECT_EQ(r.get(6), 0x2Bu) << std::hex << c.value;
  }
}

// The decoder's filter lists and addFilter's reading of a record.
struct ReadRecord {
  // Index into the definition list that the record used.
  uint32_t index = 0;
  bool isNew = false;
  // Start as the reader computes it, with 258 already added when 0x40 is set.
  uint32_t start = 0;
  uint32_t length = 0;
  // Registers R0 to R6 after defaults and any written values.
  uint32_t regs[7] = {};
  Bytes code, userData;
};

class TestFilterLists {
 public:
  // Follows the flags of the record's first byte in order. 0x80: an index number. 0x40: add 258 to
  // the start. 0x20: an explicit length. 0x10: a 7-bit register mask. For new definitions: the
  // program bytes. 0x08: user data. Returns false for any record the checks below reject.
  bool add(uint8_t first, const Bytes& bytes, ReadRecord& r) {
    TestBits in(bytes);
    // Without 0x80 the record reuses the previous record's index.
    uint32_t index = last_;
    if (first & 0x80) {
      const uint32_t n = in.number();
      // Index number 0 discards every definition and then defines index 0 anew. Any other n
      // selects definition n - 1.
      if (n == 0) {
        defs_.clear();
        stored_.clear();
        exec_.clear();
        last_ = 0;
        index = 0;
      } else {
        index = n - 1;
      }
    }
    // An index one past the end is a new definition. Anything further is rejected.
    if (index > defs_.size() || index > stored_.size()) return false;
    last_ = index;
    r = ReadRecord{};
    r.index = index;
    r.isNew = index == defs_.size();
    if (r.isNew) {
      defs_.emplace_back();
      stored_.push_back(0);
      exec_.push_back(0);
    } else {
      // The run count starts at 0 for a new definition and rises by one each time the definition
      // is reused. It becomes R5's default.
      exec_[index] += 1;
    }
    r.start = in.number() + ((first & 0x40) ? 258 : 0);
    // Without 0x20 the definition's stored length is reused. A new definition's stored length is
    // 0.
    r.length = (first & 0x20) ? in.number() : (index < stored_.size() ? stored_[index] : 0);
    stored_[index] = r.length;
    r.regs[3] = 0x3C000;
    r.regs[4] = r.length;
    r.regs[5] = exec_[index];
    // Mask bit i, counted from the lowest, says a number for R i follows. Registers whose bit is
    // clear keep their defaults.
    if (first & 0x10) {
      const uint32_t mask = in.get(7);
      for (uint32_t i = 0; i < 7; ++i) {
        if (mask & (1u << i)) r.regs[i] = in.number();
      }
    }
    if (r.isNew) {
      const uint32_t size = in.number();
      // Program sizes must lie in 1 to 0xFFFF. A new definition without a program is rejected.
      if (size == 0 || size >= 0x10000) return false;
      for (uint32_t i = 0; i < size; ++i) r.code.push_back(static_cast<uint8_t>(in.get(8)));
      defs_[index] = r.code;
    } else {
      r.code = defs_[index];
    }
    if (first & 0x08) {
      const uint32_t n = in.number();
      // User data counts of 0x10000 or more are rejected.
      if (n >= 0x10000) return false;
      for (uint32_t i = 0; i < n; ++i) r.userData.push_back(static_cast<uint8_t>(in.get(8)));
    }
    // Bits read past the end come back as zero. So a record is accepted only if every field was
    // read from real bits.
    return in.pos() <= bytes.size() * 8;
  }
  size_t count() const { return defs_.size(); }

 private:
  std::vector<Bytes> defs_;
  // Each definition's stored length and run count, indexed in parallel with defs_.
  std::vector<uint32_t> stored_, exec_;
  uint32_t last_ = 0;
};

// The LZ framing read back: first byte, length, bytes.
bool ReadLzFraming(const Bytes& stream, uint8_t& first, Bytes& bytes) {
  TestBits in(stream);
  // Lengths 1 to 6 fit in the first byte's low three bits. Code 6 adds a byte, for 7 to 262, and
  // code 7 adds 16 bits.
  first = static_cast<uint8_t>(in.get(8));
  // Read as the steps are written, one after the other: a length of 8 from
  // the byte form would go on to read 16 bits. The writer never makes one.
  uint32_t length = (first & 7) + 1;
  if (length == 7) length = in.get(8) + 7;
  if (length == 8) length = in.get(16);
  bytes.clear();
  for (uint32_t i = 0; i < length; ++i) bytes.push_back(static_cast<uint8_t>(in.get(8)));
  // The record must fill the stream exactly. A first byte, whole length fields and whole record
  // bytes always end on a byte boundary, so alignment adds no padding.
  return in.pos() == stream.size() * 8;
}

// The same framing, as a sequence of byte symbols. The 16-bit length comes high byte first. at()
// throws if a length field is missing.
bool ReadPpmFraming(const Bytes& symbols, uint8_t& first, Bytes& bytes) {
  size_t i = 0;
  first = symbols.at(i++);
  uint32_t length = (first & 7) + 1;
  if (length == 7) length = symbols.at(i++) + 7;
  if (length == 8) {
    length = symbols.at(i++) * 256;
    length += symbols.at(i++);
  }
  // The symbols must end exactly at the record's end, with nothing left over.
  if (i + length != symbols.size()) return false;
  bytes.assign(symbols.begin() + static_cast<ptrdiff_t>(i), symbols.end());
  return true;
}

// One record through both framings and the reader.
ReadRecord RoundTrip(const FilterRecord& rec, TestFilterLists& lists) {
  zev::lz::BitWriter w;
  WriteRecordLz(rec, w);
  w.alignToByte();
  Bytes stream;
  w.takeBytes(stream);
  uint8_t first = 0;
  Bytes bytes;
  EXPECT_TRUE(ReadLzFraming(stream, first, bytes));
  EXPECT_EQ(first, rec.first);
  EXPECT_EQ(bytes, rec.bytes);
  EXPECT_TRUE(ReadPpmFraming(RecordPpmSymbols(rec), first, bytes));
  EXPECT_EQ(first, rec.first);
  EXPECT_EQ(bytes, rec.bytes);
  ReadRecord r;
  // The list state persists across calls, so a sequence of records is checked the way the decoder
  // would read it.
  EXPECT_TRUE(lists.add(rec.first, rec.bytes, r));
  return r;
}

TEST(FilterRecords, ReuseDefinitionsByIndexAndLeaveOutStoredLengths) {
  const Bytes codeA = Random(53, 1), codeB = Random(29, 2);
  struct Step {
    const Bytes* code;
    uint32_t length;
    uint8_t expectFlags;  // of 0x80, 0x20
    uint32_t expectIndex;
    bool expectNew;
  } steps[] = {
      // The first definition is index 0 = lastFilter: no index, length stored 0.
      {&codeA, 100, 0x20, 0, true},
      {&codeA, 100, 0x00, 0, false},  // same program, same length: both left out
      {&codeA, 50, 0x20, 0, false},
      {&codeB, 50, 0xA0, 1, true},  // new definition: its stored length starts at 0
      {&codeB, 50, 0x00, 1, false},
      {&codeA, 50, 0x80, 0, false},  // back to A by index; A's length is still 50
      {&codeA, 0, 0x20, 0, false},
  };
  FilterRecordState state;
  TestFilterLists lists;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    FilterRequest req;
    req.code = *s.code;
    req.length = s.length;
    FilterRecord rec;
    ASSERT_TRUE(state.write(req, rec)) << i;
    EXPECT_EQ(rec.first & 0xA0, s.expectFlags) << i;
    const ReadRecord r = RoundTrip(rec, lists);
    EXPECT_EQ(r.index, s.expectIndex) << i;
    EXPECT_EQ(r.isNew, s.expectNew) << i;
    EXPECT_EQ(r.length, s.length) << i;
    EXPECT_EQ(r.code, *s.code) << i;
    EXPECT_EQ(r.start, 0u) << i;
    // After each record, the writer's index and definition count must match the reader's.
    EXPECT_EQ(state.lastFilter(), r.index);
    EXPECT_EQ(state.definitionCount(), lists.count());
  }
}

TEST(FilterRecords, CarryStartRegistersAndUserData) {
  const Bytes code = Random(40, 3), data = Random(300, 4);
  struct Case {
    uint32_t start;
    std::array<std::optional<uint32_t>, 7> regs;
    size_t dataBytes;
    uint8_t expectFlags;  // of 0x40, 0x10, 0x08
  } cases[] = {
      {0, {}, 0, 0x00},
      {257, {}, 0, 0x00},
      {258, {}, 0, 0x40},  // 0 in 6 bits beats 258 in 18
      {258 + 15, {}, 0, 0x40},
      {258 + 0xFFFF, {}, 0, 0x40},   // 18 bits against 34
      {258 + 0x10000, {}, 0, 0x00},  // 34 bits either way
      {0x200000, {}, 0, 0x00},       // both take 34 bits: the flag buys nothing
      {0, {4u, 2u, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, 0, 0x10},
      // Defaults (R3 0x3C000, R4 the length, R5 the count, others 0) are not written.
      {0, {0u, std::nullopt, std::nullopt, 0x3C000u, 77u, 0u, std::nullopt}, 0, 0x00},
      {0, {std::nullopt, std::nullopt, 9u, 0x3C001u, 78u, std::nullopt, 0xFFFFFFFFu}, 0, 0x10},
      {0, {}, 1, 0x08},
      {5, {1u, 0u, 0u, 0u, 0u, 0u, 0u}, 300, 0x18},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    FilterRecordState state;
    TestFilterLists lists;
    FilterRequest req;
    req.code = code;
    req.length = 77;
    req.start = c.start;
    req.registers = c.regs;
    // Takes the first dataBytes of the 300-byte buffer. 0 means no user data.
    req.userData = std::span<const uint8_t>(data).first(c.dataBytes);
    FilterRecord rec;
    ASSERT_TRUE(state.write(req, rec)) << i;
    // 0x58 keeps just the start, register and user-data flags.
    EXPECT_EQ(rec.first & 0x58, c.expectFlags) << i;
    const ReadRecord r = RoundTrip(rec, lists);
    EXPECT_EQ(r.start, c.start) << i;
    // The defaults the reader assumes for a new definition: R3 0x3C000, R4 the length of 77, R5 a
    // run count of 0.
    uint32_t expected[7] = {0, 0, 0, 0x3C000, 77, 0, 0};
    for (int k = 0; k < 7; ++k) {
      if (c.regs[k]) expected[k] = *c.regs[k];
      EXPECT_EQ(r.regs[k], expected[k]) << i << " R" << k;
    }
    EXPECT_EQ(r.userData, Bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(c.dataBytes)))
        << i;
  }
}

TEST(FilterRecords, CompareRegistersWithTheDefaultsOfTheirRun) {
  // R5 defaults to the definition's run count, which grows with each reuse:
  // asking for 0 on a reused definition must be written, asking for the
  // count must not.
  const Bytes code = Random(25, 9);
  struct Step {
    std::optional<uint32_t> r5;
    bool expectRegisters;
    uint32_t expectR5;
  } steps[] = {
      {0u, false, 0}, {0u, true, 0}, {2u, false, 2}, {std::nullopt, false, 3}, {1u, true, 1}};
  FilterRecordState state;
  TestFilterLists lists;
  for (size_t i = 0; i < std::size(steps); ++i) {
    FilterRequest req;
    req.code = code;
    req.length = 64;
    req.registers[5] = steps[i].r5;
    FilterRecord rec;
    ASSERT_TRUE(state.write(req, rec)) << i;
    EXPECT_EQ((rec.first & 0x10) != 0, steps[i].expectRegisters) << i;
    EXPECT_EQ(RoundTrip(rec, lists).regs[5], steps[i].expectR5) << i;
  }
}

TEST(FilterRecords, FrameEveryRecordLength) {
  // User data sizes that put the record at each framing boundary: lengths
  // 1..6 in the first byte, 7..262 with a byte, longer with 16 bits.
  const Bytes code = Random(20, 5);
  FilterRecordState state;
  TestFilterLists lists;
  FilterRecord rec;
  // A first record defines the program, so later records reuse it and their length depends only on
  // the user data.
  FilterRequest first;
  first.code = code;
  ASSERT_TRUE(state.write(first, rec));
  RoundTrip(rec, lists);
  std::vector<size_t> lengthsSeen;
  for (size_t n = 0; n <= 600; ++n) {
    const Bytes data = Random(n, static_cast<uint32_t>(n));
    FilterRequest req;
    req.code = code;
    req.userData = data;
    ASSERT_TRUE(state.write(req, rec));
    const size_t length = rec.bytes.size();
    lengthsSeen.push_back(length);
    // Shadows the outer `code`. From here on it is the length code in the first byte.
    const uint32_t code = rec.first & 7;
    // 8 bytes take the 16-bit form: through the byte form a reader that
    // takes the steps one after the other would read 16 bits more.
    EXPECT_EQ(code, length <= 6 ? length - 1 : (length <= 262 && length != 8 ? 6 : 7)) << length;
    EXPECT_EQ(RoundTrip(rec, lists).userData, data);
  }
  // Makes sure the data sizes from 0 to 600 actually produced a record at each boundary length.
  for (const size_t boundary : {1, 6, 7, 8, 9, 262, 263}) {
    EXPECT_NE(std::find(lengthsSeen.begin(), lengthsSeen.end(), boundary), lengthsSeen.end())
        << boundary;
  }
}

TEST(FilterRecords, DiscardAndResetMirrorTheDecoder) {
  const Bytes codeA = Random(30, 6), codeB = Random(31, 7);
  FilterRecordState state;
  TestFilterLists lists;
  FilterRecord rec;
  for (const Bytes* code : {&codeA, &codeB}) {
    FilterRequest req;
    req.code = *code;
    req.length = 10;
    ASSERT_TRUE(state.write(req, rec));
    RoundTrip(rec, lists);
  }
  // Index number 0 empties both sides' lists, then defines the program anew.
  FilterRequest discard;
  discard.code = codeB;
  discard.length = 10;
  discard.discardFirst = true;
  ASSERT_TRUE(state.write(discard, rec));
  // The discard shows up as the index flag, carrying index number 0.
  EXPECT_EQ(rec.first & 0x80, 0x80);
  ReadRecord r = RoundTrip(rec, lists);
  EXPECT_TRUE(r.isNew);
  EXPECT_EQ(r.index, 0u);
  EXPECT_EQ(r.code, codeB);
  // Both earlier definitions are gone and only the new one counts.
  EXPECT_EQ(state.definitionCount(), 1u);

  // reset() is the decoder's discard at a non-solid entry: the next record
  // must define its program again.
  state.reset();
  // A fresh reader stands for a decoder that has thrown away its lists, which is what reset()
  // mirrors.
  TestFilterLists fresh;
  FilterRequest again;
  again.code = codeB;
  again.length = 10;
  ASSERT_TRUE(state.write(again, rec));
  r = RoundTrip(rec, fresh);
  EXPECT_TRUE(r.isNew);
  EXPECT_EQ(r.code, codeB);
}

TEST(FilterRecords, RefuseWhatTheDecoderWouldReject) {
  // 0x10000 bytes is one past the reader's limit for both program size and user data count.
  const Bytes big(0x10000, 1), code = Random(10, 8);
  struct Case {
    std::span<const uint8_t> code, data;
  } cases[] = {
      {{}, {}},
      {big, {}},
      {code, big},
      {code, std::span<const uint8_t>(big).first(kMaxRecordBytes)},  // record over 0x8000 bytes
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    FilterRecordState state;
    FilterRequest req;
    req.code = cases[i].code;
    req.userData = cases[i].data;
    FilterRecord rec;
    EXPECT_FALSE(state.write(req, rec)) << i;
    // A refused write must not leave a definition behind in the writer's state.
    EXPECT_EQ(state.definitionCount(), 0u) << i;
  }
}

// ---- detection --------------------------------------------------------------------

void PutLe16(Bytes& b, size_t at, uint32_t v) {
  // Little-endian 16-bit store. Only the low 16 bits of v are used.
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32At(Bytes& b, size_t at, uint32_t v) { PutLe32(&b[at], v); }
// The low word goes first, then the high word.
void PutLe64(Bytes& b, size_t at, uint64_t v) {
  PutLe32(&b[at], static_cast<uint32_t>(v));
  PutLe32(&b[at + 4], static_cast<uint32_t>(v >> 32));
}

// A PE image: .text at 0x400..0x3400 (random bytes, no statistics would call
// it code), .data after it.
Bytes SmallPe(uint32_t machine) {
  // The first 0x400 bytes are zeroed so the header fields hold only what is written below. The
  // rest of the file stays random.
  Bytes b = Random(0x4000, 11);
  std::fill(b.begin(), b.begin() + 0x400, 0);
  b[0] = 'M';
  b[1] = 'Z';
  // Offset 0x3C holds the offset of the PE signature, here 0x80. The machine field follows the
  // signature at 0x84, the section count at 0x86, and the optional header size at 0x94.
  PutLe32At(b, 0x3C, 0x80);
  std::memcpy(&b[0x80], "PE\0\0", 4);
  PutLe16(b, 0x84, machine);
  PutLe16(b, 0x86, 2);
  PutLe16(b, 0x94, 0xF0);
  // The section table follows the 4-byte signature, the 20-byte file header and the 0xF0-byte
  // optional header, which puts it at 0x188.
  const size_t table = 0x80 + 24 + 0xF0;
  // In each 40-byte section entry, +16 is the raw size, +20 the raw file offset and +36 the
  // characteristics. The first section is 0x3000 bytes at 0x400, the second 0x400 bytes at 0x3400.
  PutLe32At(b, table + 16, 0x3000);
  PutLe32At(b, table + 20, 0x400);
  PutLe32At(b, table + 36, 0x60000020);
  PutLe32At(b, table + 40 + 16, 0x400);
  PutLe32At(b, table + 40 + 20, 0x3400);
  PutLe32At(b, table + 40 + 36, 0xC0000040);
  return b;
}

// ELF with a section table: an executable PROGBITS section at 0x1000..0x5000.
Bytes SmallElf(bool is64, uint32_t machine) {
  Bytes b = Random(0x6000, 12);
  std::fill(b.begin(), b.begin() + 0x100, 0);
  std::memcpy(&b[0],
              "\x7F"
              "ELF",
              4);
  // e_ident byte 4 selects 32 or 64 bits and byte 5 = 1 selects little-endian. The machine field
  // sits at 18.
  b[4] = is64 ? 2 : 1;
  b[5] = 1;
  PutLe16(b, 18, machine);
  const size_t sh = 0x5800;
  if (is64) {
    // The 64-bit header holds the section table offset at 0x28, the entry size at 0x3A and the
    // entry count at 0x3C.
    PutLe64(b, 0x28, sh);
    PutLe16(b, 0x3A, 0x40);
    PutLe16(b, 0x3C, 2);
    // Section 0 is zeroed, and section 1 gets type, flags, file offset 0x1000 and size 0x4000.
    std::fill(b.begin() + sh, b.begin() + sh + 0x80, 0);
    PutLe32At(b, sh + 0x40 + 4, 1);
    PutLe64(b, sh + 0x40 + 8, 6);
    PutLe64(b, sh + 0x40 + 0x18, 0x1000);
    PutLe64(b, sh + 0x40 + 0x20, 0x4000);
  } else {
    // The 32-bit header uses 0x20, 0x2E and 0x30 for the same fields, and entries are 0x28 bytes.
    PutLe32At(b, 0x20, sh);
    PutLe16(b, 0x2E, 0x28);
    PutLe16(b, 0x30, 2);
    std::fill(b.begin() + sh, b.begin() + sh + 0x50, 0);
    PutLe32At(b, sh + 0x28 + 4, 1);
    PutLe32At(b, sh + 0x28 + 8, 6);
    PutLe32At(b, sh + 0x28 + 0x10, 0x1000);
    PutLe32At(b, sh + 0x28 + 0x14, 0x4000);
  }
  return b;
}

// A 24-bit BMP whose pixels are smooth gradients with a little noise.
Bytes SmallBmp(uint32_t width, uint32_t height) {
  // BMP rows are padded to a multiple of 4. Width 40 gives 120 bytes and width 41 gives 124.
  const uint32_t stride = (width * 3 + 3) & ~3u;
  Bytes b(54 + stride * height, 0);
  b[0] = 'B';
  b[1] = 'M';
  // The 54-byte header consists of the file size at 2, the pixel offset at 10, an info header of
  // 40 bytes at 14, width, height, one plane and 24 bits per pixel.
  PutLe32At(b, 2, static_cast<uint32_t>(b.size()));
  PutLe32At(b, 10, 54);
  PutLe32At(b, 14, 40);
  PutLe32At(b, 18, width);
  PutLe32At(b, 22, height);
  PutLe16(b, 26, 1);
  PutLe16(b, 28, 24);
  std::mt19937 rng(13);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &b[54 + y * stride + x * 3];
      // Brightness noise shared by the three channels of a pixel, as in
      // photographs: subtracting the pixel's own green cancels it.
      const uint32_t g = ((x * 2 + y * 3) & 0x7F) + rng() % 32;
      p[0] = static_cast<uint8_t>(g + 20 + rng() % 2);
      p[1] = static_cast<uint8_t>(g + rng() % 2);
      p[2] = static_cast<uint8_t>(g + 40 + rng() % 2);
    }
  }
  return b;
}

Bytes SmallWav(uint32_t channels, uint32_t bits, uint32_t frames) {
  // Bytes per frame, all channels together. This is the block align field written at 32.
  const uint32_t align = channels * bits / 8;
  Bytes b(44 + align * frames, 0);
  std::memcpy(&b[0], "RIFF", 4);
  PutLe32At(b, 4, static_cast<uint32_t>(b.size() - 8));
  std::memcpy(&b[8], "WAVEfmt ", 8);
  PutLe32At(b, 16, 16);
  PutLe16(b, 20, 1);
  PutLe16(b, 22, channels);
  PutLe32At(b, 24, 44100);
  PutLe32At(b, 28, 44100 * align);
  PutLe16(b, 32, align);
  PutLe16(b, 34, bits);
  std::memcpy(&b[36], "data", 4);
  PutLe32At(b, 40, align * frames);
  std::mt19937 rng(14);
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < channels; ++c) {
      // Each channel gets a slightly different frequency, so the channels are not copies of each
      // other. The amplitude of 0.6 plus up to 0.033 of noise stays well inside both sample
      // ranges.
      const double s = std::sin(f * (0.01 + 0.003 * c)) * 0.6 + (rng() % 100) / 3000.0;
      // Samples are interleaved: channel c of frame f lies at c times the sample size within the
      // frame.
      uint8_t* p = &b[44 + f * align + c * bits / 8];
      if (bits == 8) {
        p[0] = static_cast<uint8_t>(128 + s * 120);
      } else {
        const int16_t v = static_cast<int16_t>(s * 30000);
        p[0] = static_cast<uint8_t>(v);
        // 16-bit samples are stored little-endian.
        p[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
      }
    }
  }
  return b;
}

Bytes Text(size_t n) {
  static const char* const kWords[] = {"the ", "filter ", "Window ", "of ", "E8 ",     "records, ",
                                       "and ", "Delta\n", "pixel ",  "42 ", "tables. "};
  std::mt19937 rng(15);
  Bytes b;
  // Whole words are added until n is reached, then the last one is cut off. A fixed seed makes the
  // text repeatable.
  while (b.size() < n) {
    const char* w = kWords[rng() % std::size(kWords)];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

// Fixed 12-byte records whose fields count up slowly.
Bytes Table(size_t records) {
  Bytes b(records * 12);
  for (size_t i = 0; i < records; ++i) {
    // Each record holds a counter, a value that grows by about 7, a slow counter and a constant.
    // Each field changes little from one record to the next, so per-byte differences with 12
    // channels come out small.
    PutLe32At(b, i * 12, static_cast<uint32_t>(1000 + i));
    PutLe32At(b, i * 12 + 4, static_cast<uint32_t>(i * 7 + (i % 3)));
    PutLe16(b, i * 12 + 8, static_cast<uint32_t>(i / 10));
    PutLe16(b, i * 12 + 10, 0x5A5A);
  }
  return b;
}

// Code without a header: random bytes with calls to targets inside the data.
Bytes RawCode(size_t n) {
  Bytes b = Random(n, 16);
  std::mt19937 rng(17);
  // A call every 40 to 79 bytes. Each operand is relative to the end of its instruction and
  // reaches a target inside [0, n).
  for (size_t pos = 0; pos + 5 < n; pos += 40 + rng() % 40) {
    b[pos] = 0xE8;
    const int32_t rel = static_cast<int32_t>(rng() % n) - static_cast<int32_t>(pos) - 5;
    PutLe32(&b[pos + 1], static_cast<uint32_t>(rel));
  }
  return b;
}

// A ustar archive of the given members.
Bytes Tar(const std::vector<Bytes>& members) {
  Bytes b;
  for (size_t i = 0; i < members.size(); ++i) {
    Bytes header(512, 0);
    const std::string name = "member" + std::to_string(i);
    std::memcpy(&header[0], name.data(), name.size());
    // The size field holds 11 octal digits, and snprintf's terminating zero fills the field's last
    // byte.
    snprintf(reinterpret_cast<char*>(&header[124]), 12, "%011o",
             static_cast<unsigned>(members[i].size()));
    header[156] = '0';
    std::memcpy(&header[257], "ustar", 5);
    b.insert(b.end(), header.begin(), header.end());
    b.insert(b.end(), members[i].begin(), members[i].end());
    // Each member is padded to a multiple of 512. The two zero blocks after the last member end
    // the archive.
    b.resize((b.size() + 511) & ~size_t{511}, 0);
  }
  b.resize(b.size() + 1024, 0);
  return b;
}

// A half-open byte range [begin, end).
struct Covered {
  uint64_t begin, end;
};

// Checks every plan's invariants and that its blocks decode back, then sums
// up which kinds cover which bytes.
void CheckPlan(const Bytes& file, const std::vector<FilterBlock>& plan, const char* what) {
  uint64_t pos = 0;
  for (const FilterBlock& b : plan) {
    // Blocks must be in increasing order, but gaps between them are allowed.
    EXPECT_GE(b.offset, pos) << what << ": blocks in order, not overlapping";
    EXPECT_GT(b.length, 0u) << what;
    const bool code =
        b.kind == FilterKind::kE8 || b.kind == FilterKind::kE8E9 || b.kind == FilterKind::kItanium;
    EXPECT_LT(b.length, code ? kCodeBlockLimit : kDataBlockLimit) << what;
    pos = b.offset + b.length;
    // ASSERT returns from CheckPlan, so a block past the end is never used to index the file.
    ASSERT_LE(pos, file.size()) << what;
    Bytes coded;
    ASSERT_TRUE(EncodeBlock(file, b, coded)) << what;
    const Bytes original(file.begin() + static_cast<ptrdiff_t>(b.offset),
                         file.begin() + static_cast<ptrdiff_t>(pos));
    // The block's file offset stands in for the decoder's position, both for E8 and, shifted by 4,
    // for Itanium bundles.
    const uint32_t f = static_cast<uint32_t>(b.offset);
    Bytes decoded;
    switch (b.kind) {
      case FilterKind::kE8:
        decoded = OracleDecodeE8(coded, f, false);
        break;
      case FilterKind::kE8E9:
        decoded = OracleDecodeE8(coded, f, true);
        break;
      case FilterKind::kItanium:
        decoded = OracleDecodeItanium(coded, f);
        break;
      case FilterKind::kDelta:
        decoded = OracleDecodeDelta(coded, b.channels);
        break;
      case FilterKind::kAudio:
        decoded = OracleDecodeAudio(coded, b.channels);
        break;
      case FilterKind::kRgb: {
        // Takes R0 and R1 from the registers that would go into the block's record, so the oracle
        // decodes with exactly what the record carries.
        const auto regs = BlockRegisters(b);
        decoded = OracleDecodeRgb(coded, *regs[0], *regs[1]);
        break;
      }
      case FilterKind::kUpcase:
        decoded = OracleDecodeUpcase(coded);
        break;
    }
    EXPECT_EQ(decoded, original) << what << " block at " << b.offset;
  }
}

std::vector<Covered> CoveredBy(const std::vector<FilterBlock>& plan, FilterKind kind) {
  std::vector<Covered> out;
  for (const FilterBlock& b : plan) {
    if (b.kind != kind) continue;
    // Adjacent blocks of the same kind are joined, so splitting a region into several blocks does
    // not change the result.
    if (!out.empty() && out.back().end == b.offset) {
      out.back().end += b.length;
    } else {
      out.push_back({b.offset, b.offset + b.length});
    }
  }
  return out;
}

TEST(FilterPlan, FindsExecutableCodeByItsHeaders) {
  struct Case {
    const char* what;
    Bytes file;
    std::vector<Covered> e8e9;
  } cases[] = {
      {"PE amd64", SmallPe(0x8664), {{0x400, 0x3400}}},
      {"PE i386", SmallPe(0x14C), {{0x400, 0x3400}}},
      {"PE arm64", SmallPe(0xAA64), {}},
      {"ELF x86-64", SmallElf(true, 62), {{0x1000, 0x5000}}},
      {"ELF i386", SmallElf(false, 3), {{0x1000, 0x5000}}},
      {"ELF aarch64", SmallElf(true, 183), {}},
      {"MZ without PE",
       [] {
         Bytes b = SmallPe(0x8664);
         // Changing one byte of the PE signature leaves only the MZ header, which must not be
         // enough to find code.
         b[0x81] = 'X';
         return b;
       }(),
       {}},
  };
  for (const Case& c : cases) {
    PlanOptions small;
    // A 0x1000-byte limit splits the 0x3000-byte .text into three blocks. CoveredBy joins them
    // back into one run.
    small.codeBlock = 0x1000;
    const auto plan = PlanFilters(c.file, small);
    CheckPlan(c.file, plan, c.what);
    const auto got = CoveredBy(plan, FilterKind::kE8E9);
    ASSERT_EQ(got.size(), c.e8e9.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].begin, c.e8e9[i].begin) << c.what;
      EXPECT_EQ(got[i].end, c.e8e9[i].end) << c.what;
    }
    for (const FilterBlock& b : plan) EXPECT_LE(b.length, 0x1000u) << c.what;
  }
}

TEST(FilterPlan, FindsPixelsAndSamples) {
  {
    // 40 pixels: 120-byte rows, a multiple of 3. Blocks of whole rows.
    const Bytes bmp = SmallBmp(40, 60);
    PlanOptions options;
    // Whole rows of 120 bytes under a limit of 1000 give blocks of at most 8 rows, 960 bytes.
    options.dataBlock = 1000;
    const auto plan = PlanFilters(bmp, options);
    CheckPlan(bmp, plan, "bmp");
    ASSERT_FALSE(plan.empty());
    uint64_t covered = 0;
    for (const FilterBlock& b : plan) {
      EXPECT_EQ(b.kind, FilterKind::kRgb);
      EXPECT_EQ(b.stride, 120u);
      EXPECT_EQ(b.length % 120, 0u);
      // R0 is the stride plus 3, the value the decoder subtracts 3 from.
      EXPECT_EQ(*BlockRegisters(b)[0], 123u);
      // Green sits between blue and red, so red/blue minus green starts at 0.
      EXPECT_EQ(b.redPos, 0u);
      covered += b.length;
    }
    EXPECT_EQ(plan.front().offset, 54u);
    // Every pixel byte from offset 54 onward, and nothing else, is covered.
    EXPECT_EQ(covered, 120u * 60);
  }
  {
    // 41 pixels: padded 124-byte rows, which the RGB filter cannot follow.
    const Bytes bmp = SmallBmp(41, 60);
    const auto plan = PlanFilters(bmp);
    CheckPlan(bmp, plan, "padded bmp");
    for (const FilterBlock& b : plan) EXPECT_NE(b.kind, FilterKind::kRgb);
  }
  {
    // Rows of random pixels, each repeated: the LZ coder takes whole rows as
    // matches, the prediction would only blur them.
    Bytes bmp = SmallBmp(40, 60);
    const Bytes row = Random(120, 19);
    // Every row is the same 120 random bytes, so each row after the first is an exact copy of the
    // row above.
    for (size_t y = 0; y < 60; ++y) std::copy(row.begin(), row.end(), bmp.begin() + 54 + y * 120);
    EXPECT_TRUE(PlanFilters(bmp).empty());
  }
  struct Wav {
    uint32_t channels, bits;
  } wavs[] = {{1, 8}, {2, 8}, {1, 16}, {2, 16}, {3, 16}};
  for (const Wav& w : wavs) {
    const Bytes wav = SmallWav(w.channels, w.bits, 20000);
    const auto plan = PlanFilters(wav);
    const std::string what = "wav " + std::to_string(w.channels) + "x" + std::to_string(w.bits);
    CheckPlan(wav, plan, what.c_str());
    ASSERT_FALSE(plan.empty()) << what;
    uint64_t covered = 0;
    const uint32_t frame = w.channels * w.bits / 8;
    for (const FilterBlock& b : plan) {
      EXPECT_TRUE(b.kind == FilterKind::kAudio || b.kind == FilterKind::kDelta) << what;
      // The filter's channels are bytes of a frame, so two 16-bit channels become 4.
      EXPECT_EQ(b.channels, frame) << what;
      EXPECT_EQ(b.length % frame, 0u) << what;
      covered += b.length;
    }
    EXPECT_EQ(plan.front().offset, 44u) << what;
    EXPECT_EQ(covered, 20000u * frame) << what;
  }
}

TEST(FilterPlan, UsesStatisticsOnlyWhereTheyClearlyPay) {
  {
    // 6000 records of 12 bytes, with channels equal to the record size.
    const Bytes table = Table(6000);
    const auto plan = PlanFilters(table);
    CheckPlan(table, plan, "table");
    ASSERT_FALSE(plan.empty());
    for (const FilterBlock& b : plan) {
      EXPECT_EQ(b.kind, FilterKind::kDelta);
      EXPECT_EQ(b.channels, 12u);
    }
  }
  {
    const Bytes code = RawCode(100000);
    const auto plan = PlanFilters(code);
    CheckPlan(code, plan, "raw code");
    ASSERT_FALSE(plan.empty());
    for (const FilterBlock& b : plan) EXPECT_EQ(b.kind, FilterKind::kE8E9);
  }
  // Text, random bytes and zeros must each give an empty plan.
  const Bytes none[] = {Text(200000), Random(200000, 18), Bytes(100000, 0)};
  for (const Bytes& file : none) EXPECT_TRUE(PlanFilters(file).empty());
}

TEST(FilterPlan, LooksInsideTarMembersAtTheirOffsets) {
  const Bytes pe = SmallPe(0x8664), wav = SmallWav(2, 16, 5000), text = Text(30000);
  const Bytes tar = Tar({text, pe, wav});
  const auto plan = PlanFilters(tar);
  CheckPlan(tar, plan, "tar");
  // text at 512, pe header at 512 + 30208, its data 512 bytes on.
  const uint64_t peAt = 512 + ((30000 + 511) & ~511u) + 512;
  // The PE image is 0x4000 bytes, already a multiple of 512, so the WAV data begins one header
  // after it.
  const uint64_t wavAt = peAt + 0x4000 + 512;
  const auto code = CoveredBy(plan, FilterKind::kE8E9);
  ASSERT_EQ(code.size(), 1u);
  EXPECT_EQ(code[0].begin, peAt + 0x400);
  EXPECT_EQ(code[0].end, peAt + 0x3400);
  bool audioAtData = false;
  for (const FilterBlock& b : plan) {
    if (b.offset == wavAt + 44) audioAtData = b.channels == 4;
    // No block may reach into the text member, which spans from 512 up to the PE data.
    EXPECT_FALSE(b.offset < peAt && b.offset + b.length > 512) << "nothing in the text member";
  }
  EXPECT_TRUE(audioAtData);
}

TEST(FilterPlan, SurvivesLyingHeaders) {
  // Offsets and sizes pointing far outside the data: the plan stays inside.
  Bytes pe = SmallPe(0x8664);
  const size_t table = 0x80 + 24 + 0xF0;
  // The section sizes and offsets are set far beyond the 0x4000-byte file, and the ELF section's
  // size to the largest 64-bit value.
  PutLe32At(pe, table + 16, 0xFFFFFFF0);
  PutLe32At(pe, table + 40 + 20, 0xFFFFFF00);
  Bytes elf = SmallElf(true, 62);
  PutLe64(elf, 0x5800 + 0x40 + 0x20, ~uint64_t{0});
  Bytes lfanew = SmallPe(0x8664);
  PutLe32At(lfanew, 0x3C, 0xFFFFFFFF);
  Bytes bmp = SmallBmp(40, 10);
  // The BMP height, the WAV data size and the PE header offset are all set far beyond the file's
  // size.
  PutLe32At(bmp, 22, 0x7FFFFFFF);
  Bytes wav = SmallWav(2, 16, 100);
  PutLe32At(wav, 40, 0xFFFFFFFF);
  Bytes truncated = SmallWav(2, 16, 100);
  // Cut to 30 bytes, the file ends before the 44-byte WAV header is complete.
  truncated.resize(30);
  const std::pair<const char*, Bytes*> files[] = {
      {"pe", &pe}, {"elf", &elf}, {"lfanew", &lfanew}, {"bmp", &bmp}, {"wav", &wav}};
  // CheckPlan asserts that every block ends inside its file, whatever the headers claim.
  for (const auto& [what, file] : files) CheckPlan(*file, PlanFilters(*file), what);
  EXPECT_TRUE(PlanFilters(truncated).empty());
}

}  // namespace
