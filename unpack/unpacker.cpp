// Unpacker: the LZ loop over the window and the window's way out (see
// unpacker.h).
#include "unpack/unpacker.h"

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

}  // namespace

// ---- lifetime ------------------------------------------------------------------

Unpacker::Unpacker(PackedDataIO& pipe) : io(pipe) {}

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
    for (uint32_t& d : recentDist) d = 0;
    lastDistance = lastLength = 0;
    for (uint8_t& length : tables.previousLengths) length = 0;
    windowPos = flushedPos = 0;
    windowFill = 0;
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
    windowPos &= kWindowMask;
    if (in.inPos > in.inputBorder && !in.refill(io)) {
      // Past the packed bytes without an end mark: complete only if the
      // entry already has all its bytes.
      UnpackResult result = flushWindow();
      if (result != UnpackResult::Ok) return result;
      if (in.readFailed || writtenSize < destSize) return UNPACK_BAD_DATA();
      return UnpackResult::Ok;
    }
    // Keep one longest match of room before bytes not yet written out (and
    // never let the ring fill up, where full and empty would look alike).
    if (kWindowSize - ((windowPos - flushedPos) & kWindowMask) <= kMaxMatchLength) {
      UnpackResult result = flushWindow();
      if (result != UnpackResult::Ok) return result;
      // The stream decodes past the entry's end: what belongs to the entry
      // is out, the rest is not wanted.
      if (writtenSize > destSize) return UnpackResult::Ok;
    }
    // Seam: PPM blocks. readTableSet refuses them until they are decoded,
    // so blockMode is always Lz here.
    bool endOfEntry = false;
    UnpackResult result = decodeLzSymbol(endOfEntry);
    if (result != UnpackResult::Ok) return finishEntry(result);
    if (endOfEntry) {
      // An end mark before the entry has all its bytes is a broken stream.
      result = finishEntry(UnpackResult::Ok);
      if (result == UnpackResult::Ok && writtenSize < destSize) return UNPACK_BAD_DATA();
      return result;
    }
  }
}

UnpackResult Unpacker::readTableSet() {
  UnpackResult result = readTables(in, io, tables, blockMode);
  if (result != UnpackResult::Ok) return result;
  // Seam: PPM blocks. The PPM set-up will read its header here.
  SAFETY_CHECK(blockMode == BlockKind::Lz);
  prevLowDist = 0;
  lowDistRepeats = 0;
  return UnpackResult::Ok;
}

// One main symbol with its fields: a literal, a match, or the end of a block.
UnpackResult Unpacker::decodeLzSymbol(bool& endOfEntry) {
  uint32_t symbol = tables.mainTable.decode(in);
  SAFETY_CHECK(symbol != HuffmanTable::kInvalidSymbol);

  if (symbol < 256) {
    window[windowPos++] = static_cast<uint8_t>(symbol);
    if (windowFill < kWindowSize) ++windowFill;
    return UnpackResult::Ok;
  }

  if (symbol >= 271) {
    uint32_t slot = symbol - 271;
    uint32_t length = kLengthBase[slot] + 3u;
    if (kLengthBits[slot] != 0) length += in.readBits(kLengthBits[slot]);

    uint32_t distSlot = tables.distTable.decode(in);
    SAFETY_CHECK(distSlot != HuffmanTable::kInvalidSymbol);
    uint32_t distance = kDist.base[distSlot] + 1;
    uint32_t bits = kDist.bits[distSlot];
    if (bits > 0 && distSlot <= 9) {
      distance += in.readBits(bits);
    } else if (bits > 0) {
      // Far distances: the high bits raw, the low 4 bits from their own code
      // (or the last low value again, for a run of 16 distances).
      if (bits > 4) distance += in.readBits(bits - 4) << 4;
      if (lowDistRepeats > 0) {
        --lowDistRepeats;
        distance += prevLowDist;
      } else {
        uint32_t low = tables.lowDistTable.decode(in);
        SAFETY_CHECK(low != HuffmanTable::kInvalidSymbol);
        if (low == 16) {
          lowDistRepeats = 15;
          distance += prevLowDist;
        } else {
          distance += low;
          prevLowDist = low;
        }
      }
    }
    if (distance >= kLongerFrom) {
      ++length;
      if (distance >= kLongestFrom) ++length;
    }
    pushDistance(distance);
    lastDistance = distance;
    lastLength = length;
    return copyMatch(length, distance);
  }

  if (symbol == 256) {
    if (readEndOfBlock(in, tables) == BlockEnd::EndOfEntry) {
      endOfEntry = true;
      return UnpackResult::Ok;
    }
    return readTableSet();
  }

  // Seam: filters. Main symbol 257 introduces a filter definition, which is
  // refused until filters are decoded.
  SAFETY_CHECK(symbol != 257);

  if (symbol == 258) {
    // Repeat the last match; nothing to repeat at the start of an entry.
    if (lastLength == 0) return UnpackResult::Ok;
    return copyMatch(lastLength, lastDistance);
  }

  if (symbol <= 262) {
    // One of the recent distances, moved to the front.
    uint32_t k = symbol - 259;
    uint32_t distance = recentDist[k];
    for (; k > 0; --k) recentDist[k] = recentDist[k - 1];
    recentDist[0] = distance;
    uint32_t slot = tables.repLenTable.decode(in);
    SAFETY_CHECK(slot != HuffmanTable::kInvalidSymbol);
    uint32_t length = kLengthBase[slot] + 2u;
    if (kLengthBits[slot] != 0) length += in.readBits(kLengthBits[slot]);
    lastDistance = distance;
    lastLength = length;
    return copyMatch(length, distance);
  }

  // 263..270: a match of 2 bytes at a short distance.
  uint32_t k = symbol - 263;
  uint32_t distance = kShortBase[k] + 1u + in.readBits(kShortBits[k]);
  pushDistance(distance);
  lastDistance = distance;
  lastLength = 2;
  return copyMatch(2, distance);
}

void Unpacker::pushDistance(uint32_t distance) {
  recentDist[3] = recentDist[2];
  recentDist[2] = recentDist[1];
  recentDist[1] = recentDist[0];
  recentDist[0] = distance;
}

// Copies byte by byte, so a distance below the length repeats the last
// `distance` bytes (distance 1 repeats one byte).
UnpackResult Unpacker::copyMatch(uint32_t length, uint32_t distance) {
  // A match reaches only bytes this entry (or its solid predecessors) put in
  // the window; distance 0 would copy a byte onto itself.
  SAFETY_CHECK(distance != 0 && distance <= windowFill);
  uint32_t from = (windowPos - distance) & kWindowMask;
  windowFill = windowFill + length < kWindowSize ? windowFill + length : kWindowSize;
  if (from + length <= kWindowSize && windowPos + length <= kWindowSize) {
    // Neither side wraps: no masking per byte.
    uint8_t* to = window + windowPos;
    const uint8_t* source = window + from;
    for (uint32_t i = 0; i < length; ++i) to[i] = source[i];
    windowPos += length;
  } else {
    for (uint32_t i = 0; i < length; ++i) {
      window[windowPos] = window[from];
      windowPos = (windowPos + 1) & kWindowMask;
      from = (from + 1) & kWindowMask;
    }
  }
  return UnpackResult::Ok;
}

// ---- the way out -----------------------------------------------------------------

// However an entry ends once decoding has begun, what was decoded goes out.
UnpackResult Unpacker::finishEntry(UnpackResult result) {
  windowPos &= kWindowMask;
  UnpackResult written = flushWindow();
  return result != UnpackResult::Ok ? result : written;
}

// Seam: filters. With filters pending this runs the completed ones and
// writes filtered and plain stretches in order.
UnpackResult Unpacker::flushWindow() {
  UnpackResult result = writeArea(flushedPos, windowPos);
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
