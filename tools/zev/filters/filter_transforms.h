// The packer's side of the standard filters: one forward transform per
// filter, each the exact inverse of what the decoder's native program does to
// a block, so that decode(forward(block)) gives the block back bit for bit.
//
// The transforms work on one block and take the parameters its filter
// record carries (file offset, channels, row stride, red position). They
// follow the decoder's loops step by step rather than an idealised version
// of each filter: the block edges, the signed loop bounds and the order in
// which the decoder reads its own output decide which bytes may change, and
// any drift from them would corrupt data silently.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zev::filters {

// Block lengths the decoder's standard programs accept (exclusive bounds).
constexpr uint32_t kCodeBlockLimit = 0x3C000;  // E8, E8E9, Itanium
constexpr uint32_t kDataBlockLimit = 0x1E000;  // RGB, Audio, Delta, Upcase

// The E8/E8E9 operand mapping for an operand at `offset` (block position of
// the operand plus the block's file offset, below 2^31): returns the stored
// value `a` whose decoding gives back the relative operand `relative`. The
// decoder's three cases split the 32-bit range into four intervals whose
// images tile it, so the mapping is a bijection.
int32_t E8OperandForward(int32_t relative, uint32_t offset);
// The decoder's mapping, the other way round (kept beside its inverse for
// the planner's cost estimates and the tests).
int32_t E8OperandDecode(int32_t stored, uint32_t offset);

// E8 (calls only) or E8E9 (calls and jumps), in place. `fileOffset` is the
// count of the entry's bytes before the block. False, with the block left
// untouched, when the block is too long or fileOffset + length reaches 2^31
// (beyond that the decoder's signed sums would overflow).
bool ForwardE8(std::span<uint8_t> block, uint32_t fileOffset, bool alsoE9);

// Itanium branch targets, in place; false when the block is too long.
bool ForwardItanium(std::span<uint8_t> block, uint32_t fileOffset);

// Delta over `channels` byte-interleaved channels; the result is the block's
// length, channel by channel. False for 0 channels or a block too long.
bool ForwardDelta(std::span<const uint8_t> block, uint32_t channels, std::vector<uint8_t>& out);

// RGB with the row stride `width` (the record's R0 is width + 3) and the red
// position `redPos` (R1). The decoder predicts each byte from the row above
// at width bytes back and reads it from its output; that byte has already
// been decoded only when width is a multiple of 3 (else it lies in a channel
// decoded later), so other widths are refused, as are widths below 3.
bool ForwardRgb(std::span<const uint8_t> block, uint32_t width, uint32_t redPos,
                std::vector<uint8_t>& out);

// Audio over `channels` byte-interleaved channels (the bytes of a frame).
bool ForwardAudio(std::span<const uint8_t> block, uint32_t channels, std::vector<uint8_t>& out);

// Upcase: capitals A..Z become the byte 2 and the lower-case letter, the
// byte 2 becomes 2, 2. The result is longer than the block; false when it
// reaches the decoder's limit.
bool ForwardUpcase(std::span<const uint8_t> block, std::vector<uint8_t>& out);

}  // namespace zev::filters
