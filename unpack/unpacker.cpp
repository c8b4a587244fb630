// Unpacker: the LZ loop over the window and the window's way out (see
// unpacker.h).
#include "unpack/unpacker.h"

#include <string.h>

#include "platform/endian.h"
#include "platform/memory.h"
#include "unpack/packed_data_io.h"

// ---- symbol tables -------------------------------------------------------------

namespace {

// Length slots: main symbols 271..298 and the repeat-length code.
constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Distance slots: the number of slots for each count of extra bits 0..18;
// each slot's base follows the one before by 2^bits.
struct DistanceSlots {
  uint32_t base[kDistSymbols];
  uint8_t bits[kDistSymbols];
};
constexpr DistanceSlots MakeDistanceSlots() {
  constexpr uint8_t kSlotsPerBits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
  DistanceSlots slots{};
  uint32_t slot = 0, base = 0;
  for (uint32_t bits = 0; bits < 19; ++bits) {
    for (uint32_t k = 0; k < kSlotsPerBits[bits]; ++k, ++slot) {
      slots.base[slot] = base;
      slots.bits[slot] = static_cast<uint8_t>(bits);
      base += 1u << bits;
    }
  }
  return slots;
}
constexpr DistanceSlots kDist = MakeDistanceSlots();
static_assert(kDist.base[59] + (1u << kDist.bits[59]) == Unpacker::kWindowSize,
              "the farthest distance is the window");

// Short distances of the length-2 matches, main symbols 263..270.
constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Far matches get longer: a short match far away would not pay for itself.
constexpr uint32_t kLongerFrom = 0x2000;
constexpr uint32_t kLongestFrom = 0x40000;

static_assert(kLengthBase[27] + (1u << kLengthBits[27]) - 1 + 3 + 2 == Unpacker::kMaxMatchLength,
              "the longest match");

// ---- bit sources ---------------------------------------------------------------

// The fast loop's bit source: the next stream bits, most significant first,
// in a 64-bit buffer. `left` bits at the top are valid; the bits below them
// are zero or the correct stream bits that follow, so a top-up can OR the
// next eight bytes in at bit `left` without masking. A top-up leaves 56..63
// valid bits and reads the eight bytes at `next`, which lie at most 15 bytes
// past the current position. The invariant that ties it to the byte reader:
// the consumed position, in bits from `base`, is (next - base) * 8 - left.
struct FastBits {
  FastBits(const uint8_t* at, uint32_t bitsUsed) : next(at) {
    refill();
    skipBits(bitsUsed);
  }
  void refill() {
    buf |= LoadBig64(next) >> left;
    next += (63 - left) >> 3;
    left |= 56;
  }
  // Valid while left >= 16, which the fast loop's refills keep.
  uint32_t peek16() const { return static_cast<uint32_t>(buf >> 48); }
  void skipBits(uint32_t n) {
    buf <<= n;
    left -= n;
  }
  // An n-bit field, 1 <= n <= 16.
  uint32_t readBits(uint32_t n) {
    uint32_t value = static_cast<uint32_t>(buf >> (64 - n));
    skipBits(n);
    return value;
  }
  void storeTo(BitReader& reader) const {
    size_t consumed = static_cast<size_t>(next - reader.buffer) * 8 - left;
    reader.inPos = static_cast<int32_t>(consumed >> 3);
    reader.inBit = static_cast<int32_t>(consumed & 7);
  }

  const uint8_t* next;
  uint64_t buf = 0;
  uint32_t left = 0;
};

// Between a match's length bits and its distance fields the fast loop tops
// its buffer up; the careful loop peeks the bytes afresh for every field.
inline void TopUp(FastBits& bits) { bits.refill(); }
inline void TopUp(BitReader&) {}

// Literals one fast iteration may write before a match (one top-up gives at
// least 56 bits, enough for three main symbols).
constexpr uint32_t kFastLiterals = 2;
// Most bits one fast iteration consumes: up to three main symbols (all but
// the last literals), then the last one's fields: length bits, distance code,
// raw distance bits and low-distance code.
constexpr int32_t kFastIterationBits = (kFastLiterals + 1) * 15 + 5 + 15 + 14 + 15;
// Bytes a top-up reads beyond the position it starts from.
constexpr int32_t kFastLoadReach = 16;
// The fast loop runs while its load pointer (at most 8 bytes past the
// position) is this far below inputEnd. Then (a) every byte it loads is a
// valid byte, so it decodes exactly what the byte reader would, and (b) every
// symbol it starts lies at or below inputBorder, where the careful loop would
// not have refilled either.
constexpr int32_t kFastInputMargin = 40;
static_assert(kFastInputMargin >= (kFastIterationBits + 7) / 8 + kFastLoadReach, "loads in bounds");
static_assert(kFastInputMargin >= PackedInput::kInputMargin + (kFastLiterals * 15 + 7) / 8 + 1,
              "no symbol of a fast iteration starts past inputBorder");
// The fast loop writes its literals and then at most a longest match; the
// room rule must hold before each of those symbols.
constexpr uint32_t kFastWindowRoom = Unpacker::kMaxMatchLength + kFastLiterals;

// ---- match copies ---------------------------------------------------------------

inline void Copy8(uint8_t* to, const uint8_t* from) {
  uint64_t v;
  memcpy(&v, from, 8);
  memcpy(to, &v, 8);
}
inline void Copy4(uint8_t* to, const uint8_t* from) {
  uint32_t v;
  memcpy(&v, from, 4);
  memcpy(to, &v, 4);
}
inline void Copy2(uint8_t* to, const uint8_t* from) {
  uint16_t v;
  memcpy(&v, from, 2);
  memcpy(to, &v, 2);
}

// Copies `length` (>= 2) bytes from `distance` (>= 1) back to `to`, with the
// result of a copy one byte at a time: where the match overlaps itself it
// repeats its last `distance` bytes. Neither side may wrap. Nothing past
// to + length is written: in a ring window the bytes ahead of the position
// are the oldest history, which later matches may still reach.
//
// distance >= 8: each 8-byte move reads only bytes already final, and the
// last move ends exactly at the end (overlapping the one before it, which
// rewrites equal bytes). Shorter matches use two overlapping 4- or 2-byte
// moves the same way. distance 1 is a fill. distance 2..7: once the first
// `stride` bytes (the smallest multiple of distance that is >= 8) are
// written one at a time, the match repeats with period stride, so the rest
// is the distance >= 8 case at distance stride.
inline __attribute__((always_inline)) void CopyWithin(uint8_t* to, uint32_t length,
                                                      uint32_t distance) {
  if (distance < 8) {
    if (distance == 1) {
      memset(to, to[-1], length);
      return;
    }
    constexpr uint8_t kStride[8] = {0, 8, 8, 9, 8, 10, 12, 14};
    uint32_t stride = kStride[distance];
    const uint8_t* from = to - distance;
    if (length < stride + 8) {
      for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
      return;
    }
    for (uint32_t i = 0; i < stride; ++i) to[i] = from[i];
    to += stride;
    length -= stride;
    distance = stride;
  }
  const uint8_t* from = to - distance;
  uint8_t* const end = to + length;
  if (length >= 8) {
    while (end - to > 8) {
      Copy8(to, from);
      to += 8;
      from += 8;
    }
    Copy8(end - 8, end - 8 - distance);
  } else if (length >= 4) {
    Copy4(to, from);
    Copy4(end - 4, end - 4 - distance);
  } else {
    Copy2(to, from);
    Copy2(end - 2, end - 2 - distance);
  }
}

// The definition: one byte at a time, every position masked. Returns the new
// position.
uint32_t CopyMasked(uint8_t* window, uint32_t pos, uint32_t length, uint32_t distance) {
  uint32_t from = (pos - distance) & Unpacker::kWindowMask;
  for (uint32_t i = 0; i < length; ++i) {
    window[pos] = window[from];
    pos = (pos + 1) & Unpacker::kWindowMask;
    from = (from + 1) & Unpacker::kWindowMask;
  }
  return pos;
}

// ---- match fields ------------------------------------------------------------------

// The fields that follow main symbols 258..298, and the history they update:
// the one place both loops take a match from. Returns the length (0: symbol
// 258 with no match to repeat) and the distance. Nothing here can fail; the
// caller checks the distance against the window.
template <class Bits>
inline uint32_t MatchFields(Bits& bits, const LzTables& tables, Unpacker::MatchState& s,
                            uint32_t symbol, uint32_t& distance) {
  if (symbol >= 271) {
    uint32_t slot = symbol - 271;
    uint32_t length = kLengthBase[slot] + 3u;
    if (kLengthBits[slot] != 0) length += bits.readBits(kLengthBits[slot]);
    TopUp(bits);

    uint32_t distSlot = tables.distTable.decode(bits);
    distance = kDist.base[distSlot] + 1;
    uint32_t extra = kDist.bits[distSlot];
    if (extra > 0 && distSlot <= 9) {
      distance += bits.readBits(extra);
    } else if (extra > 0) {
      // Far distances: the high bits raw, the low 4 bits from their own code
      // (or the last low value again, for a run of 16 distances).
      if (extra > 4) distance += bits.readBits(extra - 4) << 4;
      if (s.lowDistRepeats > 0) {
        --s.lowDistRepeats;
        distance += s.prevLowDist;
      } else {
        uint32_t low = tables.lowDistTable.decode(bits);
        if (low == 16) {
          s.lowDistRepeats = 15;
          distance += s.prevLowDist;
        } else {
          distance += low;
          s.prevLowDist = low;
        }
      }
    }
    if (distance >= kLongerFrom) {
      ++length;
      if (distance >= kLongestFrom) ++length;
    }
    s.recentDist[3] = s.recentDist[2];
    s.recentDist[2] = s.recentDist[1];
    s.recentDist[1] = s.recentDist[0];
    s.recentDist[0] = distance;
    s.lastDistance = distance;
    s.lastLength = length;
    return length;
  }

  if (symbol >= 259 && symbol <= 262) {
    // One of the recent distances, moved to the front.
    uint32_t k = symbol - 259;
    distance = s.recentDist[k];
    for (; k > 0; --k) s.recentDist[k] = s.recentDist[k - 1];
    s.recentDist[0] = distance;
    uint32_t slot = tables.repLenTable.decode(bits);
    uint32_t length = kLengthBase[slot] + 2u;
    if (kLengthBits[slot] != 0) length += bits.readBits(kLengthBits[slot]);
    s.lastDistance = distance;
    s.lastLength = length;
    return length;
  }

  if (symbol == 258) {
    // Repeat the last match; nothing to repeat at the start of an entry.
    distance = s.lastDistance;
    return s.lastLength;
  }

  // 263..270: a match of 2 bytes at a short distance.
  uint32_t k = symbol - 263;
  distance = kShortBase[k] + 1u + bits.readBits(kShortBits[k]);
  s.recentDist[3] = s.recentDist[2];
  s.recentDist[2] = s.recentDist[1];
  s.recentDist[1] = s.recentDist[0];
  s.recentDist[0] = distance;
  s.lastDistance = distance;
  s.lastLength = 2;
  return 2;
}

}  // namespace

// ---- lifetime ------------------------------------------------------------------

Unpacker::Unpacker(PackedDataIO& pipe) : io(pipe) { ppm.attach(in, io); }

Unpacker::~Unpacker() {
  if (!externalWindow) FreeBlock(window);
}

void Unpacker::initWindow(uint8_t* callerWindow) {
  if (!externalWindow) FreeBlock(window);
  externalWindow = callerWindow != nullptr;
  window = externalWindow ? callerWindow : static_cast<uint8_t*>(AllocOrDie(kWindowSize));
  startEntry(false);
}

void Unpacker::startEntry(bool solid) {
  if (!solid) {
    tables.tablesValid = false;
    match = MatchState{};
    for (uint8_t& length : tables.previousLengths) length = 0;
    windowPos = flushedPos = 0;
    windowFull = false;
    ppmEscape = 2;
    filters.discardFilters();
  }
  in.reset();
  writtenSize = 0;
}

// ---- the main loop ---------------------------------------------------------------

UnpackResult Unpacker::decode(int unpackVersion, bool solid) {
  SAFETY_CHECK(unpackVersion == 29 || unpackVersion == 36);
  SAFETY_CHECK(window != nullptr);
  startEntry(solid);
  // Up to the first table set nothing has been decoded, so a failure here
  // writes nothing.
  if (!in.refill(io)) return UNPACK_BAD_DATA();
  if (!solid || !tables.tablesValid) {
    UnpackResult result = readTableSet();
    if (result != UnpackResult::Ok) return result;
  }

  for (;;) {
    UnpackResult stop;
    bool endOfEntry = false;
    UnpackResult result;
    if (blockMode == BlockKind::Ppm) {
      if (!beforeSymbol(stop, kMaxPpmMatchLength)) return stop;
      result = decodePpmRun(endOfEntry);
    } else {
      if (!beforeSymbol(stop, kMaxMatchLength)) return stop;
      bool progressed = false;
      result = decodeFast(progressed);
      if (result != UnpackResult::Ok) return finishEntry(result);
      // The fast loop stops before a symbol its bounds do not cover; that
      // one goes the careful way, after the steps that precede every symbol.
      if (progressed && !beforeSymbol(stop, kMaxMatchLength)) return stop;
      result = decodeCarefulSymbol(endOfEntry);
    }
    if (result != UnpackResult::Ok) return finishEntry(result);
    if (endOfEntry) {
      // An end mark before the entry has all its bytes is a broken stream;
      // an entry of unknown size ends here whatever it holds.
      result = finishEntry(UnpackResult::Ok);
      if (result == UnpackResult::Ok && destSizeKnown && writtenSize < destSize) {
        return UNPACK_BAD_DATA();
      }
      return result;
    }
  }
}

// What comes before each symbol: the position back into the window, a
// refill when the input runs low, a flush when the room runs low. False
// when the entry ends here, with its result in `stop`.
bool Unpacker::beforeSymbol(UnpackResult& stop, uint32_t room) {
  wrapWindowPos();
  if (in.inPos > in.inputBorder && !in.refill(io)) {
    // Past the packed bytes without an end mark: complete only if the
    // entry already has all its bytes (one of unknown size has them now).
    stop = flushWindow();
    if (stop == UnpackResult::Ok && (in.readFailed || (destSizeKnown && writtenSize < destSize))) {
      stop = UNPACK_BAD_DATA();
    }
    return false;
  }
  // Keep one longest match of the block's kind (`room`) before bytes not
  // yet written out (and never let the ring fill up, where full and empty
  // would look alike).
  if (kWindowSize - ((windowPos - flushedPos) & kWindowMask) <= room) {
    stop = flushWindow();
    if (stop != UnpackResult::Ok) return false;
    // The stream decodes past the entry's end: what belongs to the entry
    // is out, the rest is not wanted.
    if (writtenSize > destSize) return false;
    // A filter block that still is not complete when the window is all
    // but full never will be (no filter takes more than the VM memory):
    // decoding on would overwrite the bytes waiting for it.
    if (kWindowSize - ((windowPos - flushedPos) & kWindowMask) <= room) {
      stop = UNPACK_BAD_DATA();
      return false;
    }
  }
  return true;
}

void Unpacker::wrapWindowPos() {
  if (windowPos >= kWindowSize) {
    windowPos &= kWindowMask;
    windowFull = true;
  }
}

// The fast loop. Runs while the bounds in its condition hold and stops
// before a symbol they do not cover (or before symbols 256 and 257, which
// the careful loop handles), leaving the input position, the window position
// and the match history as the careful loop would have them.
UnpackResult Unpacker::decodeFast(bool& progressed) {
  // Input: the load pointer stays kFastInputMargin below the valid end.
  if (in.inputEnd - in.inPos <= kFastInputMargin + 8) return UnpackResult::Ok;
  const uint8_t* const inputStop = in.buffer + in.inputEnd - kFastInputMargin;
  // Window: room for its literals and a longest match before the unwritten
  // bytes (when they lie ahead) or else before the window's end; so no
  // flush falls due and nothing wraps. windowPos < kWindowSize here.
  uint32_t roomEnd = flushedPos > windowPos ? flushedPos : kWindowSize;
  if (roomEnd - windowPos <= kFastWindowRoom) return UnpackResult::Ok;
  const uint32_t windowStop = roomEnd - kFastWindowRoom;

  FastBits bits(in.buffer + in.inPos, static_cast<uint32_t>(in.inBit));
  MatchState s = match;  // in registers, not behind the window's stores
  uint8_t* const win = window;
  uint32_t pos = windowPos;
  const int32_t startInPos = in.inPos, startInBit = in.inBit;
  // Until the window has gone round once, a match reaches back only to its
  // start: the bytes before pos.
  const uint32_t reachAll = windowFull ? kWindowSize : 0;
  UnpackResult result = UnpackResult::Ok;

  while (bits.next < inputStop && pos < windowStop) {
    bits.refill();
    uint32_t entry = tables.mainTable.lookup(bits.peek16());
    uint32_t symbol = entry >> 4;
    if (symbol < 256) {
      bits.skipBits(entry & 15);
      win[pos++] = static_cast<uint8_t>(symbol);
      // At least 41 bits remain: two more main symbols need no top-up.
      entry = tables.mainTable.lookup(bits.peek16());
      symbol = entry >> 4;
      if (symbol < 256) {
        bits.skipBits(entry & 15);
        win[pos++] = static_cast<uint8_t>(symbol);
        entry = tables.mainTable.lookup(bits.peek16());
        symbol = entry >> 4;
        if (symbol < 256) {
          bits.skipBits(entry & 15);
          win[pos++] = static_cast<uint8_t>(symbol);
          continue;
        }
      }
    }
    // End of block and filter definitions: left unread for the careful loop.
    if (symbol == 256 || symbol == 257) break;
    bits.skipBits(entry & 15);
    bits.refill();
    uint32_t distance = 0;
    uint32_t length = MatchFields(bits, tables, s, symbol, distance);
    if (length == 0) continue;
    if (__builtin_expect(distance - 1 >= (reachAll > pos ? reachAll : pos), 0)) {
      result = UNPACK_BAD_DATA();
      break;
    }
    if (distance <= pos) {
      CopyWithin(win + pos, length, distance);
      pos += length;
    } else {
      // The source lies across the window's end (the window is full).
      pos = CopyMasked(win, pos, length, distance);
    }
  }

  bits.storeTo(in);
  match = s;
  windowPos = pos;
  progressed = in.inPos != startInPos || in.inBit != startInBit;
  return result;
}

UnpackResult Unpacker::readTableSet() {
  UnpackResult result = readTables(in, io, tables, blockMode);
  if (result != UnpackResult::Ok) return result;
  // A PPM block header starts at the byte readTables aligned to.
  if (blockMode == BlockKind::Ppm) return ppm.readPpmHeader(ppmEscape);
  match.prevLowDist = 0;
  match.lowDistRepeats = 0;
  return UnpackResult::Ok;
}

// ---- PPM blocks ------------------------------------------------------------------

// One byte from the model, or a control sequence after the escape byte:
//   escape 0        a table set (LZ or PPM) follows
//   escape 2        end of the entry
//   escape 3        a filter definition
//   escape 4 d d d l  a match of l + 32 bytes at distance d + 2
//   escape 5 l      a run of l + 4 copies of the last byte
//   escape other    the escape byte itself
UnpackResult Unpacker::ppmStep(bool& endOfEntry) {
  int ch = ppm.decodeChar();
  SAFETY_CHECK(ch >= 0);
  if (ch != ppmEscape) {
    window[windowPos++] = static_cast<uint8_t>(ch);
    return UnpackResult::Ok;
  }
  int code = ppm.decodeChar();
  SAFETY_CHECK(code >= 0);
  switch (code) {
    case 0:
      return readTableSet();
    case 2:
      endOfEntry = true;
      return UnpackResult::Ok;
    case 3:
      return readPpmFilter();
    case 4: {
      uint32_t distance = 0;
      for (int i = 0; i < 3; ++i) {
        int b = ppm.decodeChar();
        SAFETY_CHECK(b >= 0);
        distance = (distance << 8) | static_cast<uint32_t>(b);
      }
      int length = ppm.decodeChar();
      SAFETY_CHECK(length >= 0);
      return ppmMatch(static_cast<uint32_t>(length) + 32, distance + 2);
    }
    case 5: {
      int length = ppm.decodeChar();
      SAFETY_CHECK(length >= 0);
      return ppmMatch(static_cast<uint32_t>(length) + 4, 1);
    }
    default:
      window[windowPos++] = static_cast<uint8_t>(ppmEscape);
      return UnpackResult::Ok;
  }
}

// Model symbols one after another while the steps before each would do
// nothing: the input has not reached its border (the range decoder refills
// by itself, but only the careful step notices the end of the packed
// bytes), the window position has not reached its end, and a longest
// control sequence still fits before the bytes not yet written out. The
// window limit is worked out once; the model's symbols are the cost, the
// run only saves a call and three tests per byte. Returns when a bound is
// reached (the careful steps then run before the next symbol), at the end of
// the entry, on an error and when a new table set leaves PPM.
UnpackResult Unpacker::decodePpmRun(bool& endOfEntry) {
  // Room is kept when the used part of the ring stays below
  // kWindowSize - kMaxPpmMatchLength, as beforeSymbol counts it.
  const uint32_t roomLimit = flushedPos > windowPos ? flushedPos - kMaxPpmMatchLength
                                                    : flushedPos + kWindowSize - kMaxPpmMatchLength;
  const uint32_t limit = roomLimit < kWindowSize ? roomLimit : kWindowSize;
  for (;;) {
    UnpackResult result = ppmStep(endOfEntry);
    if (result != UnpackResult::Ok || endOfEntry || blockMode != BlockKind::Ppm) return result;
    if (windowPos >= limit || in.inPos > in.inputBorder) return UnpackResult::Ok;
  }
}

// PPM matches leave the LZ distance history alone; like LZ matches they
// reach only bytes this entry or its solid predecessors wrote.
UnpackResult Unpacker::ppmMatch(uint32_t length, uint32_t distance) {
  SAFETY_CHECK(distance - 1 < (windowFull ? kWindowSize : windowPos));
  copyMatch(length, distance);
  return UnpackResult::Ok;
}

// ---- filter records --------------------------------------------------------------

// A filter record in the LZ bit stream: a first byte whose low bits give
// the length (7 and 8 extend it by one or two more bytes), then the bytes.
UnpackResult Unpacker::readLzFilter() {
  const uint32_t first = in.readBits(8);
  uint32_t length = (first & 7) + 1;
  if (length == 7) {
    length = in.readBits(8) + 7;
  } else if (length == 8) {
    length = in.readBits(16);
  }
  uint8_t* bytes = filters.recordBuffer();
  for (uint32_t i = 0; i < length; ++i) {
    // A record may be longer than what the buffer holds ahead: refill as
    // it goes, and stop when the packed data ends before the record does.
    if (in.inPos >= in.inputEnd - 1 && !in.refill(io) && i + 1 < length) {
      return UNPACK_BAD_DATA();
    }
    bytes[i] = static_cast<uint8_t>(in.readBits(8));
  }
  SAFETY_CHECK(!in.overrun());
  SAFETY_CHECK(
      filters.addFilter(static_cast<uint8_t>(first), bytes, length, windowPos, flushedPos));
  return UnpackResult::Ok;
}

// The same record in a PPM block, every byte a model symbol.
UnpackResult Unpacker::readPpmFilter() {
  int first = ppm.decodeChar();
  SAFETY_CHECK(first >= 0);
  uint32_t length = (static_cast<uint32_t>(first) & 7) + 1;
  if (length == 7) {
    int extra = ppm.decodeChar();
    SAFETY_CHECK(extra >= 0);
    length = static_cast<uint32_t>(extra) + 7;
  } else if (length == 8) {
    int high = ppm.decodeChar();
    SAFETY_CHECK(high >= 0);
    int low = ppm.decodeChar();
    SAFETY_CHECK(low >= 0);
    length = static_cast<uint32_t>(high) * 256 + static_cast<uint32_t>(low);
  }
  uint8_t* bytes = filters.recordBuffer();
  for (uint32_t i = 0; i < length; ++i) {
    int b = ppm.decodeChar();
    SAFETY_CHECK(b >= 0);
    bytes[i] = static_cast<uint8_t>(b);
  }
  SAFETY_CHECK(
      filters.addFilter(static_cast<uint8_t>(first), bytes, length, windowPos, flushedPos));
  return UnpackResult::Ok;
}

// One main symbol with its fields, the careful way: a literal, a match, or
// the end of a block.
UnpackResult Unpacker::decodeCarefulSymbol(bool& endOfEntry) {
  uint32_t symbol = tables.mainTable.decode(in);
  if (symbol < 256) {
    window[windowPos++] = static_cast<uint8_t>(symbol);
    return UnpackResult::Ok;
  }
  if (symbol == 256) {
    if (readEndOfBlock(in, tables) == BlockEnd::EndOfEntry) {
      endOfEntry = true;
      return UnpackResult::Ok;
    }
    return readTableSet();
  }
  if (symbol == 257) return readLzFilter();

  uint32_t distance = 0;
  uint32_t length = MatchFields(in, tables, match, symbol, distance);
  if (length == 0) return UnpackResult::Ok;
  // A match reaches only bytes this entry (or its solid predecessors) put in
  // the window; distance 0 would copy a byte onto itself.
  SAFETY_CHECK(distance - 1 < (windowFull ? kWindowSize : windowPos));
  copyMatch(length, distance);
  return UnpackResult::Ok;
}

// Copies as if byte by byte, so a distance below the length repeats the last
// `distance` bytes (distance 1 repeats one byte).
void Unpacker::copyMatch(uint32_t length, uint32_t distance) {
  if (distance <= windowPos && windowPos + length <= kWindowSize) {
    // Neither side wraps.
    CopyWithin(window + windowPos, length, distance);
    windowPos += length;
    return;
  }
  if (windowPos + length >= kWindowSize) windowFull = true;
  windowPos = CopyMasked(window, windowPos, length, distance);
}

// ---- the way out -----------------------------------------------------------------

// However an entry ends once decoding has begun, what was decoded goes out.
UnpackResult Unpacker::finishEntry(UnpackResult result) {
  wrapWindowPos();
  UnpackResult written = flushWindow();
  return result != UnpackResult::Ok ? result : written;
}

// Writes the window from flushedPos to windowPos. A pending filter whose
// block is complete runs first and its result is written in place of the
// block; a block still being decoded stops the flush at its start, so the
// stretch before it goes out and the rest waits for a later flush.
UnpackResult Unpacker::flushWindow() {
  uint32_t w = flushedPos;
  uint32_t room = (windowPos - w) & kWindowMask;
  FilterVM& vm = filters.vm();
  for (uint32_t i = 0; i < filters.slotCount(); ++i) {
    PendingFilter* filter = filters.slot(i);
    if (filter == nullptr) continue;
    if (filter->nextWindow) {
      filter->nextWindow = false;
      continue;
    }
    const uint32_t s = filter->filterStart;
    const uint32_t length = filter->filterLength;
    if (((s - w) & kWindowMask) >= room) continue;
    if (w != s) {
      UnpackResult result = writeArea(w, s);
      if (result != UnpackResult::Ok) return result;
      w = s;
      room = (windowPos - w) & kWindowMask;
    }
    if (length > room) {
      for (uint32_t j = i; j < filters.slotCount(); ++j) {
        if (filters.slot(j) != nullptr) filters.slot(j)->nextWindow = false;
      }
      flushedPos = w;
      return UnpackResult::Ok;
    }
    const uint32_t e = (s + length) & kWindowMask;
    if (s < e || e == 0) {
      vm.loadBlock(0, window + s, length);
    } else {
      vm.loadBlock(0, window + s, kWindowSize - s);
      vm.loadBlock(kWindowSize - s, window, e);
    }
    uint32_t resultLength = 0;
    const uint8_t* result = filters.runAndRelease(i, writtenSize, resultLength);
    // Filters announced for the same block, each taking the previous
    // result as its input.
    while (i + 1 < filters.slotCount()) {
      PendingFilter* next = filters.slot(i + 1);
      if (next == nullptr || next->filterStart != s || next->filterLength != resultLength ||
          next->nextWindow) {
        break;
      }
      vm.loadBlock(0, result, resultLength);
      ++i;
      result = filters.runAndRelease(i, writtenSize, resultLength);
    }
    // Filtered output is held to the entry's size like any other: a
    // corrupt stream must not grow the file beyond what its header says.
    UnpackResult written = writeData(result, resultLength);
    if (written != UnpackResult::Ok) return written;
    w = e;
    room = (windowPos - w) & kWindowMask;
  }
  UnpackResult result = writeArea(w, windowPos);
  flushedPos = windowPos;
  return result;
}

UnpackResult Unpacker::writeArea(uint32_t start, uint32_t end) {
  if (end < start) {
    UnpackResult result = writeData(window + start, kWindowSize - start);
    if (result != UnpackResult::Ok) return result;
    return writeData(window, end);
  }
  return writeData(window + start, end - start);
}

// Writes no byte beyond the entry's size, but counts all of them, so
// writtenSize > destSize tells that the stream went past the entry's end.
UnpackResult Unpacker::writeData(const uint8_t* bytes, uint32_t size) {
  UnpackResult result = UnpackResult::Ok;
  if (writtenSize < destSize) {
    int64_t left = destSize - writtenSize;
    int32_t n = static_cast<int32_t>(size < left ? size : left);
    if (n > 0) result = io.writeUnpacked(bytes, n);
  }
  writtenSize += size;
  return result;
}
