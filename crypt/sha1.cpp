// SHA-1 (FIPS 180-1) with the archive format's `keepInput` twist.
//
// The hash is ordinary, but the compression keeps its 16-word message
// schedule in the block it is compressing. With keepInput clear, a block that
// Sha1Update compresses straight from the caller's memory is left holding
// W[64]..W[79] (each word stored little-endian) afterwards. The key derivation
// of archives older than version 36 hashes the same buffer 262144 times and
// so feeds those rewritten bytes back in: the rewrite is part of the format,
// not a side effect we are free to drop.
//
// Speed: one key derivation runs ~100 000 to ~1 000 000 compressions on the
// dialog thread. Rounds are written out five at a time (no per-round
// branches, the working variables rotate through the macro arguments instead
// of being shuffled), and the schedule lives in 16 local words the compiler
// keeps in registers or on the stack. The rewrite is done by storing those
// 16 words back once at the end, which leaves the block exactly as the
// in-place schedule would, at the price of one 64-byte store.

#include <string.h>

#include "crypt/key_setup.h"
#include "platform/endian.h"
#include "platform/memory.h"

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// ---- compression ------------------------------------------------------------

// W[t] for t >= 16, stored into its slot of the 16-word ring before use.
#define SHA1_SCHEDULE(t) \
  (w[(t)&15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))

// One round; the caller rotates the roles of a..e through the arguments.
#define SHA1_ROUND_F1(a, b, c, d, e, word)                      \
  e += Rotl(a, 5) + (((c ^ d) & b) ^ d) + (word) + 0x5A827999u; \
  b = Rotl(b, 30);
#define SHA1_ROUND_F2(a, b, c, d, e, word)              \
  e += Rotl(a, 5) + (b ^ c ^ d) + (word) + 0x6ED9EBA1u; \
  b = Rotl(b, 30);
#define SHA1_ROUND_F3(a, b, c, d, e, word)                            \
  e += Rotl(a, 5) + (((b | c) & d) | (b & c)) + (word) + 0x8F1BBCDCu; \
  b = Rotl(b, 30);
#define SHA1_ROUND_F4(a, b, c, d, e, word)              \
  e += Rotl(a, 5) + (b ^ c ^ d) + (word) + 0xCA62C1D6u; \
  b = Rotl(b, 30);

// Five rounds starting at t, with the usual rotation of roles.
#define SHA1_FIVE(F, t, W)     \
  F(a, b, c, d, e, W((t) + 0)) \
  F(e, a, b, c, d, W((t) + 1)) \
  F(d, e, a, b, c, W((t) + 2)) \
  F(c, d, e, a, b, W((t) + 3)) \
  F(b, c, d, e, a, W((t) + 4))

#define SHA1_INPUT(t) w[t]

// Compresses one 64-byte block into state. When rewriteBlock is set the block
// is left holding the final schedule words W[64..79], little-endian, exactly
// as running the schedule inside the block itself would leave it.
void Compress(uint32_t state[5], uint8_t* block, bool rewriteBlock) {
  uint32_t w[16];
  for (int k = 0; k < 16; k++) w[k] = LoadBig32(block + 4 * k);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

  // Five rounds bring the roles back to where they started, so each stage
  // is a loop over five written-out rounds: a quarter of the code of all 80
  // written out (the modules are built for size), the same work per round.
  for (int t = 0; t < 15; t += 5) {
    SHA1_FIVE(SHA1_ROUND_F1, t, SHA1_INPUT)
  }
  // Round 15 uses w[15] directly; the schedule starts at t = 16.
  SHA1_ROUND_F1(a, b, c, d, e, w[15])
  SHA1_ROUND_F1(e, a, b, c, d, SHA1_SCHEDULE(16))
  SHA1_ROUND_F1(d, e, a, b, c, SHA1_SCHEDULE(17))
  SHA1_ROUND_F1(c, d, e, a, b, SHA1_SCHEDULE(18))
  SHA1_ROUND_F1(b, c, d, e, a, SHA1_SCHEDULE(19))
  for (int t = 20; t < 40; t += 5) {
    SHA1_FIVE(SHA1_ROUND_F2, t, SHA1_SCHEDULE)
  }
  for (int t = 40; t < 60; t += 5) {
    SHA1_FIVE(SHA1_ROUND_F3, t, SHA1_SCHEDULE)
  }
  for (int t = 60; t < 80; t += 5) {
    SHA1_FIVE(SHA1_ROUND_F4, t, SHA1_SCHEDULE)
  }

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;

  if (rewriteBlock) {
    for (int k = 0; k < 16; k++) StoreLittle32(block + 4 * k, w[k]);
  }
}

#undef SHA1_SCHEDULE
#undef SHA1_ROUND_F1
#undef SHA1_ROUND_F2
#undef SHA1_ROUND_F3
#undef SHA1_ROUND_F4
#undef SHA1_FIVE
#undef SHA1_INPUT

}  // namespace

// ---- streaming interface ----------------------------------------------------

void Sha1Init(Sha1Context* context) {
  context->state[0] = 0x67452301u;
  context->state[1] = 0xEFCDAB89u;
  context->state[2] = 0x98BADCFEu;
  context->state[3] = 0x10325476u;
  context->state[4] = 0xC3D2E1F0u;
  context->countLow = 0;
  context->countHigh = 0;
}

// keepInput set: the caller's bytes are never written (the schedule runs in a
// private copy - here, local words). keepInput clear: whole blocks taken
// straight from `data` are left rewritten, see the top of this file.
void Sha1Update(Sha1Context* context, uint8_t* data, size_t length, bool keepInput) {
  if (length == 0) return;
  const bool rewrite = !keepInput;

  size_t used = (context->countLow >> 3) & 63;
  const uint64_t bits = static_cast<uint64_t>(length) << 3;
  const uint32_t oldLow = context->countLow;
  context->countLow += static_cast<uint32_t>(bits);
  context->countHigh += static_cast<uint32_t>(bits >> 32) + (context->countLow < oldLow ? 1 : 0);
  // Lengths of 2^61 bytes and more would lose their top bits here; no caller
  // comes anywhere near that (the largest input is a few hundred bytes).

  size_t taken = 0;
  if (used + length > 63) {
    taken = 64 - used;
    memcpy(context->buffer + used, data, taken);
    Compress(context->state, context->buffer, rewrite);
    for (; taken + 63 < length; taken += 64) Compress(context->state, data + taken, rewrite);
    used = 0;
  }
  memcpy(context->buffer + used, data + taken, length - taken);
}

void Sha1Final(Sha1Context* context, uint32_t digest[5], bool keepInput) {
  uint8_t lengthBytes[8];
  StoreBig32(lengthBytes, context->countHigh);
  StoreBig32(lengthBytes + 4, context->countLow);
  // 0x80, then zeros up to 56 mod 64. Handed over in one piece: it never
  // reaches 64 bytes past a block boundary, so nothing is compressed straight
  // from it and the flag cannot change it.
  uint8_t padding[64] = {0x80};
  const size_t used = (context->countLow >> 3) & 63;
  Sha1Update(context, padding, used < 56 ? 56 - used : 120 - used, keepInput);
  Sha1Update(context, lengthBytes, 8, keepInput);

  for (int i = 0; i < 5; i++) digest[i] = context->state[i];
  WipeMemory(context, sizeof *context);
}
