// ChooseSegments: text or binary by chunks (see segment_choice.h).
#include "tools/zev/mixed/segment_choice.h"

namespace zev {

namespace {

enum class Kind : uint8_t { kText, kBinary, kZeros };

// Length of the UTF-8 sequence starting at data[0] (2..4), or 0 when the
// bytes there are not one.
size_t Utf8Sequence(const uint8_t* data, size_t left) {
  const uint8_t b = data[0];
  size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
  if (n == 0 || b >= 0xF5 || n > left) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((data[i] & 0xC0) != 0x80) return 0;
  }
  return n;
}

Kind Classify(const uint8_t* data, size_t size) {
  size_t text = 0, zeros = 0;
  for (size_t i = 0; i < size;) {
    const uint8_t b = data[i];
    if (b == 0) {
      ++zeros;
      ++i;
    } else if ((b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r' || b == '\f') {
      ++text;
      ++i;
    } else if (size_t n = b >= 0x80 ? Utf8Sequence(data + i, size - i) : 0; n != 0) {
      text += n;
      i += n;
    } else {
      ++i;
    }
  }
  const size_t nonZero = size - zeros;
  // Fewer than one byte in sixteen non-zero: padding, not content.
  if (nonZero * 16 < size) return Kind::kZeros;
  return text * 10 >= nonZero * 9 ? Kind::kText : Kind::kBinary;
}

}  // namespace

bool LooksLikeText(const uint8_t* data, size_t size) { return Classify(data, size) == Kind::kText; }

std::vector<Segment> ChooseSegments(const uint8_t* data, size_t size) {
  std::vector<Kind> kinds;
  for (size_t at = 0; at < size; at += kSegmentChunk) {
    const size_t n = size - at < kSegmentChunk ? size - at : kSegmentChunk;
    kinds.push_back(Classify(data + at, n));
  }
  // Zeros take the kind before them (the first ones the kind after them).
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] != Kind::kZeros) continue;
    if (i > 0) {
      kinds[i] = kinds[i - 1];
      continue;
    }
    size_t j = i;
    while (j < kinds.size() && kinds[j] == Kind::kZeros) ++j;
    kinds[i] = j < kinds.size() ? kinds[j] : Kind::kBinary;
  }
  // A single chunk between two of the other kind joins them.
  for (size_t i = 1; i + 1 < kinds.size(); ++i) {
    if (kinds[i - 1] == kinds[i + 1] && kinds[i] != kinds[i - 1]) kinds[i] = kinds[i - 1];
  }
  std::vector<Segment> segments;
  for (size_t i = 0; i < kinds.size(); ++i) {
    const BlockCoder coder = kinds[i] == Kind::kText ? BlockCoder::kPpm : BlockCoder::kLz;
    const size_t at = i * kSegmentChunk;
    const size_t n = size - at < kSegmentChunk ? size - at : kSegmentChunk;
    if (!segments.empty() && segments.back().coder == coder) {
      segments.back().size += n;
    } else {
      segments.push_back({coder, n});
    }
  }
  return segments;
}

}  // namespace zev
