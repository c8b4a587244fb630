// CRC-32, reflected, polynomial 0xEDB88320: the one checksum routine of the
// engine (headers, packed-data checks, the filter machine, text lookup).
//
// Speed matters because every extracted byte passes through it. The table
// loop is "slicing by 8": once the pointer is 8-aligned it takes 8 bytes per
// step as two little-endian 32-bit words and looks up each byte in its own
// table, so the eight lookups of a step do not depend on each other. The seven
// extra tables cost 7 KB of zero-initialised data and are built at run time
// with the main one, so they add nothing to the size of the module on disk.
//
// On x86-64 processors with carry-less multiplication, long runs go through a
// folding loop instead (see FoldCrc32); the table loop still takes the bytes
// after the last whole 16-byte block, short inputs and every other processor.
// Either way the result is the same as feeding one byte at a time.

#include "archive/crc32.h"

#include "platform/endian.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

uint32_t Crc32Table[256];

namespace {

// Slice k holds the effect of a byte that is followed by k more bytes.
uint32_t gSlices[7][256];

#if defined(__x86_64__)

// Below this the folding set-up costs more than it saves.
constexpr size_t kFoldMinimum = 64;

// 0: not asked yet, 1: folding in use, -1: table loop only. Racing first
// callers store the same answer, hence relaxed atomics are enough.
int gFoldState = 0;

bool UseFolding() {
  int state = __atomic_load_n(&gFoldState, __ATOMIC_RELAXED);
  if (state == 0) {
    // CPUID leaf 1, ECX: bit 1 carry-less multiplication, bit 19 SSE4.1.
    // Asked directly: the compiler's CPU-model helper would bring 5 KB of
    // its library into the modules.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    bool known = __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0;
    state = known && (ecx & (1u << 1)) != 0 && (ecx & (1u << 19)) != 0 ? 1 : -1;
    __atomic_store_n(&gFoldState, state, __ATOMIC_RELAXED);
  }
  return state > 0;
}

// Folding with carry-less multiplication. With P the CRC polynomial (degree
// 32), the register after a message M is M * x^32 mod P in bit-reflected
// form; the 128-bit lanes below hold message bits with bit 0 as the highest
// power. Multiplying a 64-bit half that sits n bits before the end of a lane
// by x^n mod P moves it onto that later position without changing the
// remainder, so four lanes eat 64 bytes per step; the multiplier is 33 bits
// long so pclmulqdq takes it as one 64-bit operand.
//
// The constants, with r(v) the 32-bit bit reversal of v (the extra << 1
// lines the reflected product up with the lane):
//   k1 = r(x^(4*128+32) mod P) << 1    k2 = r(x^(4*128-32) mod P) << 1
//   k3 = r(x^(128+32) mod P) << 1      k4 = r(x^(128-32) mod P) << 1
//   k5 = r(x^64 mod P) << 1
//   P' = 33-bit reversal of P (x^32 included)
//   u  = 33-bit reversal of floor(x^64 / P), the Barrett multiplier.
// x^n mod P comes from shifting 1 left n times and subtracting (xor) P
// whenever bit 32 gets set; floor(x^64 / P) from ordinary polynomial long
// division. The tests check every length and alignment against the bitwise
// definition, so a wrong constant cannot slip through.
//
#define KESTRIN_CLMUL __attribute__((target("pclmul,sse4.1")))

KESTRIN_CLMUL inline __m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// lane moved forward and added onto next: its low half times the low
// constant of k, its high half times the high one.
KESTRIN_CLMUL inline __m128i Fold(__m128i lane, __m128i k, __m128i next) {
  __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
  __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// count is a multiple of 16 and at least 64.
KESTRIN_CLMUL uint32_t FoldCrc32(uint32_t crc, const uint8_t* p, size_t count) {
  const __m128i k1k2 = _mm_set_epi64x(0x1C6E41596, 0x154442BD4);
  const __m128i k3k4 = _mm_set_epi64x(0x0CCAA009E, 0x1751997D0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163CD6124);
  const __m128i polyMu = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);

  __m128i a = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i b = Load(p + 16);
  __m128i c = Load(p + 32);
  __m128i d = Load(p + 48);
  p += 64;
  count -= 64;
  for (; count >= 64; count -= 64, p += 64) {
    a = Fold(a, k1k2, Load(p));
    b = Fold(b, k1k2, Load(p + 16));
    c = Fold(c, k1k2, Load(p + 32));
    d = Fold(d, k1k2, Load(p + 48));
  }

  a = Fold(a, k3k4, b);
  a = Fold(a, k3k4, c);
  a = Fold(a, k3k4, d);
  for (; count >= 16; count -= 16, p += 16) a = Fold(a, k3k4, Load(p));

  // 128 bits to 96: the low half times k4 onto the high half.
  a = _mm_xor_si128(_mm_srli_si128(a, 8), _mm_clmulepi64_si128(a, k3k4, 0x10));
  // 96 bits to 64: the low 32 bits times k5 onto the rest.
  a = _mm_xor_si128(_mm_srli_si128(a, 4), _mm_clmulepi64_si128(_mm_and_si128(a, low32), k5, 0x00));
  // Barrett reduction: q = (low 32 bits * u) mod x^32, then a - q * P.
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(a, low32), polyMu, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), polyMu, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(a, q), 1));
}

#endif

}  // namespace

void BuildCrc32Table() {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; bit++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    Crc32Table[i] = c;
  }
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = Crc32Table[i];
    for (int k = 0; k < 7; k++) {
      c = Crc32Table[c & 0xFF] ^ (c >> 8);
      gSlices[k][i] = c;
    }
  }
}

bool EnableCrc32Folding(bool enable) {
#if defined(__x86_64__)
  __atomic_store_n(&gFoldState, 0, __ATOMIC_RELAXED);
  if (enable) return UseFolding();
  __atomic_store_n(&gFoldState, -1, __ATOMIC_RELAXED);
#else
  (void)enable;
#endif
  return false;
}

uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t count) {
  // Entry 1 is 0 only before the table was built.
  if (Crc32Table[1] == 0) BuildCrc32Table();
  const uint8_t* p = static_cast<const uint8_t*>(data);

#if defined(__x86_64__)
  if (count >= kFoldMinimum && UseFolding()) {
    size_t blocks = count & ~static_cast<size_t>(15);
    crc = FoldCrc32(crc, p, blocks);
    p += blocks;
    count -= blocks;
  }
#endif

  for (; count > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0; count--, p++)
    crc = Crc32Table[(crc ^ *p) & 0xFF] ^ (crc >> 8);

  for (; count >= 8; count -= 8, p += 8) {
    uint32_t low = LoadLittle32(p) ^ crc;
    uint32_t high = LoadLittle32(p + 4);
    crc = gSlices[6][low & 0xFF] ^ gSlices[5][(low >> 8) & 0xFF] ^ gSlices[4][(low >> 16) & 0xFF] ^
          gSlices[3][low >> 24] ^ gSlices[2][high & 0xFF] ^ gSlices[1][(high >> 8) & 0xFF] ^
          gSlices[0][(high >> 16) & 0xFF] ^ Crc32Table[high >> 24];
  }

  for (; count > 0; count--, p++) crc = Crc32Table[(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}
