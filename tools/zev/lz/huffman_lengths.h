// Code lengths of a length-limited canonical prefix code from symbol counts,
// and the canonical codes those lengths define.
//
// The lengths built here always fill the code space exactly (a complete
// code wastes no bit patterns), apart from the two degenerate sets: no code
// at all and a single code. The Huffman lengths are cut to the limit and the
// Kraft sum is then repaired, first by lengthening the rarest codes that may
// still grow, then by shortening the most frequent ones while room is left.
// The repair costs a fraction of a percent against an optimal length-limited
// code on real statistics, and it
// is a few lines where package-merge would be a page.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zev::lz {

constexpr uint32_t kMaxCodeLength = 15;

// lengths[i] for counts[i], i < n: 0 for a count of 0; a single used symbol
// gets length 1 (the decoder's one-code table); otherwise a complete code
// with no length above `limit` (2 <= limit <= 15, and n <= 2^limit).
void BuildCodeLengths(const uint32_t* counts, size_t n, uint32_t limit, uint8_t* lengths);

// The canonical code of each symbol from its length: shorter codes first,
// symbol order within one length (the order the decoder's tables assume).
void BuildCanonicalCodes(const uint8_t* lengths, size_t n, uint16_t* codes);

}  // namespace zev::lz
