// Loads and stores of fixed-width integers at byte pointers.
//
// The archive format is little-endian throughout; SHA-1 and the packed bit
// stream (read most significant bit first) are the big-endian users. Every multi-byte field of the
// engine and the packer is read and written through these, so a reader finds each byte-order
// decision by its name.
//
// memcpy into a local, then a byte swap only where the host's order differs:
// no alignment or aliasing assumption about the pointer (archive fields sit
// at any offset), and at any optimisation level the compiler turns the copy
// into one plain load or store, where a shift-and-or chain is only merged
// into one when the optimiser spots the pattern.
#pragma once

#include <string.h>

#include "platform/types.h"

#if !defined(__BYTE_ORDER__) || \
    (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__ && __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__)
#error "endian.h needs a compiler that states the byte order (__BYTE_ORDER__)"
#endif

namespace endian_detail {

constexpr bool kHostIsLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline uint16_t Swap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t Swap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Swap(uint64_t v) { return __builtin_bswap64(v); }

template <typename T>
inline T Load(const uint8_t* p, bool little) {
  T v;
  memcpy(&v, p, sizeof v);
  return little == kHostIsLittle ? v : Swap(v);
}

template <typename T>
inline void Store(uint8_t* p, T v, bool little) {
  if (little != kHostIsLittle) v = Swap(v);
  memcpy(p, &v, sizeof v);
}

}  // namespace endian_detail

// ---- little-endian (the archive format) ---------------------------------------

inline uint16_t LoadLittle16(const uint8_t* p) { return endian_detail::Load<uint16_t>(p, true); }
inline uint32_t LoadLittle32(const uint8_t* p) { return endian_detail::Load<uint32_t>(p, true); }
inline uint64_t LoadLittle64(const uint8_t* p) { return endian_detail::Load<uint64_t>(p, true); }

inline void StoreLittle16(uint8_t* p, uint16_t v) { endian_detail::Store(p, v, true); }
inline void StoreLittle32(uint8_t* p, uint32_t v) { endian_detail::Store(p, v, true); }
inline void StoreLittle64(uint8_t* p, uint64_t v) { endian_detail::Store(p, v, true); }

// ---- big-endian (SHA-1, the packed bit stream) -------------------------------------

inline uint32_t LoadBig32(const uint8_t* p) { return endian_detail::Load<uint32_t>(p, false); }
inline uint64_t LoadBig64(const uint8_t* p) { return endian_detail::Load<uint64_t>(p, false); }
inline void StoreBig32(uint8_t* p, uint32_t v) { endian_detail::Store(p, v, false); }
