// ChooseSegments: which block coder writes which stretch of an entry at -m5.
//
// PPM wins on text (English, source code, markup) and LZ on everything else
// (machine code, tables, images, compressed data), often by a wide margin
// either way, so the entry is cut into stretches of one kind. The rule works
// on chunks of 64 KB: a chunk is text when at least 90% of its non-zero
// bytes are printable ASCII, tab, line ends or whole UTF-8 sequences (zero
// bytes, such as an archive's padding, count for neither kind). A chunk
// with almost nothing but zeros takes the kind of the chunk before it, and a
// single chunk between two of the other kind joins them, so a stray table in
// a text or a string table in a program does not cost two switches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/zev/mixed/stream_encoder.h"

namespace zev {

constexpr size_t kSegmentChunk = size_t{64} << 10;

// True when the bytes look like text by the rule above.
bool LooksLikeText(const uint8_t* data, size_t size);

// The entry's stretches, in order, covering data[0, size); neighbours have
// different coders. An empty entry gives no segment.
std::vector<Segment> ChooseSegments(const uint8_t* data, size_t size);

}  // namespace zev
