// CRC-32 through both of its paths - carry-less folding and the table loop -
// against the bit-at-a-time definition.

#include "archive/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

uint32_t BitwiseCrc(const uint8_t* data, size_t count, uint32_t crc = 0xFFFFFFFFu) {
  for (size_t i = 0; i < count; i++) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Each case runs once with folding allowed and once with the table loop only.
// The folding case is skipped on a processor without carry-less multiply,
// where both would test the same code.
class Crc32PathTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    BuildCrc32Table();
    bool folding = EnableCrc32Folding(GetParam());
    if (GetParam() && !folding) GTEST_SKIP() << "no carry-less multiply on this processor";
  }
  void TearDown() override { EnableCrc32Folding(true); }
};

TEST_P(Crc32PathTest, EveryLengthUpTo600AtEveryAlignment) {
  std::vector<uint8_t> buffer = RandomBytes(600 + 16 + 16, 1);
  // A 16-aligned base, so offset k really is alignment k.
  uint8_t* base = buffer.data() + (16 - reinterpret_cast<uintptr_t>(buffer.data()) % 16) % 16;
  for (size_t offset = 0; offset < 16; offset++) {
    for (size_t length = 0; length <= 600; length++) {
      uint32_t seed = static_cast<uint32_t>(length * 0x9E3779B9u) ^ 0xFFFFFFFFu;
      ASSERT_EQ(UpdateCrc32(seed, base + offset, length), BitwiseCrc(base + offset, length, seed))
          << "offset " << offset << " length " << length;
    }
  }
}

TEST_P(Crc32PathTest, LargeRandomBuffersWholeAndInOddPieces) {
  const size_t kSize = 1 << 20;
  for (uint32_t seed : {7u, 1234u, 0xC0FFEEu}) {
    std::vector<uint8_t> data = RandomBytes(kSize + 3, seed);
    const uint8_t* p = data.data() + seed % 4;
    uint32_t expected = BitwiseCrc(p, kSize);
    EXPECT_EQ(UpdateCrc32(0xFFFFFFFFu, p, kSize), expected) << "seed " << seed;

    // Chained calls split at odd points, with pieces on both sides of the
    // folding threshold, give the same register as one call.
    const size_t kPieces[] = {1, 63, 64, 65, 17, 4095, 127, 3, 100001, 16, 48, 80, 5};
    std::mt19937 random(seed);
    uint32_t crc = 0xFFFFFFFFu;
    size_t done = 0;
    for (size_t i = 0; done < kSize; i++) {
      size_t piece = kPieces[i % (sizeof(kPieces) / sizeof(kPieces[0]))] + random() % 7;
      if (piece > kSize - done) piece = kSize - done;
      crc = UpdateCrc32(crc, p + done, piece);
      done += piece;
    }
    EXPECT_EQ(crc, expected) << "seed " << seed;
  }
}

TEST_P(Crc32PathTest, KnownValuesWithPresetAndInversion) {
  const char* check = "123456789";
  EXPECT_EQ(UpdateCrc32(0xFFFFFFFFu, check, 9) ^ 0xFFFFFFFFu, 0xCBF43926u);
  // Long enough to be folded: 1 KB of zeros and of 0xFF.
  std::vector<uint8_t> zeros(1024, 0), ones(1024, 0xFF);
  EXPECT_EQ(UpdateCrc32(0xFFFFFFFFu, zeros.data(), zeros.size()),
            BitwiseCrc(zeros.data(), zeros.size()));
  EXPECT_EQ(UpdateCrc32(0xFFFFFFFFu, ones.data(), ones.size()),
            BitwiseCrc(ones.data(), ones.size()));
  // A zero register over zero bytes stays zero, whatever the path.
  EXPECT_EQ(UpdateCrc32(0, zeros.data(), zeros.size()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, Crc32PathTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Folding" : "TableLoop";
                         });

}  // namespace
