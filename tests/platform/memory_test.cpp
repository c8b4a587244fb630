// GrowArray's growth rule and element handling.
#include "platform/memory.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

namespace {

// When more room is needed, the new capacity is old + old/4 + 32, unless the needed size is
// larger, in which case it is exactly that size. For example, 122 + 30 + 32 = 184 is below 573, so
// the capacity becomes 573.
TEST(GrowArray, GrowsByAQuarterPlus32OrToTheSizeNeeded) {
  struct Step {
    uint32_t add, size, capacity;
  } steps[] = {
      {1, 1, 32},       // 0 + 0 + 32
      {31, 32, 32},     // fits
      {1, 33, 72},      // 32 + 8 + 32
      {40, 73, 122},    // 72 + 18 + 32
      {500, 573, 573},  // the size needed is larger than 122 + 30 + 32
      {1, 574, 748},    // 573 + 143 + 32
  };
  GrowArray<uint32_t> array;
  for (const Step& s : steps) {
    array.Add(s.add);
    EXPECT_EQ(array.Size(), s.size);
    EXPECT_EQ(array.Capacity(), s.capacity) << "after adding " << s.add;
  }
}

TEST(GrowArray, NewElementsAreZeroedAndOldOnesKept) {
  GrowArray<uint32_t> array;
  for (uint32_t i = 0; i < 100; ++i) array.Push(i * 3 + 1);
  // Shrinking keeps the buffer, so the values 10..99 are still in memory when the array grows
  // again.
  array.Resize(10);
  EXPECT_EQ(array.Size(), 10u);
  array.Resize(300);  // grows over the old values 10..99: they must read as 0
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(array[i], i * 3 + 1);
  for (uint32_t i = 10; i < 300; ++i) ASSERT_EQ(array[i], 0u) << i;
}

TEST(GrowArray, AppendCopiesAndClearFrees) {
  GrowArray<wchar> array;
  const wchar text[] = u"abc";
  // The 4 units include the terminator. An append of zero units changes nothing.
  array.Append(text, 4);
  array.Append(text, 0);
  ASSERT_EQ(array.Size(), 4u);
  EXPECT_EQ(memcmp(array.Data(), text, sizeof(text)), 0);
  // Clear frees the storage outright: capacity goes to 0 and Data to null.
  array.Clear();
  EXPECT_EQ(array.Size(), 0u);
  EXPECT_EQ(array.Capacity(), 0u);
  EXPECT_EQ(array.Data(), nullptr);
  array.Push(u'x');  // usable again after Clear
  EXPECT_EQ(array[0], u'x');
}

TEST(GrowArray, PodRecords) {
  struct Record {
    uint32_t a;
    uint8_t b[7];
  };
  GrowArray<Record> array;
  Record* r = array.Add(3);
  r[2].a = 7;
  EXPECT_EQ(array[2].a, 7u);
  // Records added by Add are zeroed in every byte, the inner array included.
  EXPECT_EQ(array[0].b[6], 0);
}

TEST(Memory, WipeMemoryZeroesEveryByte) {
  char key[33];
  memset(key, 0x5A, sizeof(key));
  // The length passed is 32, so byte 32 must keep its 0x5A, which proves the wipe stops at the
  // length.
  WipeMemory(key, sizeof(key) - 1);
  for (size_t i = 0; i + 1 < sizeof(key); ++i) ASSERT_EQ(key[i], 0) << i;
  EXPECT_EQ(key[32], 0x5A);
}

TEST(Memory, AllocOrDieAndReallocKeepContents) {
  char* block = static_cast<char*>(AllocOrDie(16));
  memcpy(block, "0123456789abcdef", 16);
  // Growing to 1 MiB must keep the first 16 bytes. FreeBlock is expected to accept null.
  block = static_cast<char*>(ReallocOrDie(block, 1 << 20));
  EXPECT_EQ(memcmp(block, "0123456789abcdef", 16), 0);
  // A zero-size request is a valid block, not an exhausted heap.
  block = static_cast<char*>(ReallocOrDie(block, 0));
  EXPECT_NE(block, nullptr);
  FreeBlock(block);
  FreeBlock(nullptr);
}

}  // namespace
