// Unpacker: the decoder of compression format 29/36, LZ blocks over a 4 MB
// sliding window, fed by PackedDataIO::readPacked and emptied through
// PackedDataIO::writeUnpacked.
//
// The window is a ring: positions are masked, and output leaves it in large
// stretches only when the room before not-yet-written bytes drops to one
// longest match, so most entries are written in a handful of calls and a
// match never overwrites bytes that still have to go out. The window and the
// input buffer are allocated once per object and reused for every entry;
// nothing is allocated per symbol. In a solid sequence the window, the
// distance history and the tables carry over from entry to entry.
//
// Speed comes from two loops over one symbol grammar. The fast loop runs
// while the input holds kFastInputMargin valid bytes beyond the position and
// the window has room for a longest match (and one more literal) before both
// its end and the unwritten bytes: those bounds are checked once per
// iteration in the loop condition, so inside it there is no refill test, no
// flush test and no masking. It reads through a 64-bit bit buffer that is
// topped up with one unaligned load and decodes up to two literals per
// top-up, and copies matches that do not wrap with word-sized moves. The
// careful loop does everything else one symbol at a time exactly as the
// format's main loop is defined (refill at inputBorder, flush when the room
// runs low, masked positions): near the end of the input buffer, near the
// window's end or the unwritten bytes, at end-of-block and filter symbols.
// Both loops take a match's fields from one template (matchFields), so they
// cannot drift apart; the fast loop only leaves out tests its bounds make
// true.
//
// decode never prints, asks or ends the process: it returns an UnpackResult.
// Whatever was decoded before the stream broke is still written out (the
// caller's CRC check judges it), and the result says BadData. Values from the
// stream that select a table entry, a window position or a loop bound pass a
// SAFETY_CHECK; in particular a match may not reach back beyond what the
// entry's window holds (distance 0 included), so stale bytes of an earlier
// archive can never surface in an entry's output.
//
// PPM blocks go through the model one symbol at a time (ppmStep), in runs
// that check the careful loop's bounds once per symbol and leave the steps
// before each symbol to it when a bound is reached (decodePpmRun). A reserved
// escape byte introduces the control sequences that end the entry, switch
// back to a table set, copy a match or write the escape byte itself. The
// model (PpmModel) reads its range-coded bytes from the same input buffer and
// carries over, like the window, across solid entries.
//
// Filter records (main symbol 257, the PPM escape 3) announce blocks of the
// window that a program must transform before they are written: the
// FilterScheduler keeps them, and flushWindow runs each one when its block is
// complete and writes the result in the block's place. The room rule before
// each symbol therefore measures from flushedPos, which a waiting block
// holds back; a block that could never complete ends the entry.
#pragma once

#include "platform/types.h"
#include "unpack/filter_scheduler.h"
#include "unpack/lz_tables.h"
#include "unpack/packed_input.h"
#include "unpack/ppm_model.h"
#include "unpack/unpack_result.h"

class PackedDataIO;

class Unpacker {
 public:
  static constexpr uint32_t kWindowSize = 4194304;
  static constexpr uint32_t kWindowMask = kWindowSize - 1;
  // The longest LZ match: length slot 27 with all 5 extra bits set, plus 3,
  // plus the two bonuses for far distances.
  static constexpr uint32_t kMaxMatchLength = 224 + 31 + 3 + 2;
  // The longest PPM match: a length byte plus 32.
  static constexpr uint32_t kMaxPpmMatchLength = 255 + 32;

  explicit Unpacker(PackedDataIO& io);
  ~Unpacker();
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  // Uses `window` (kWindowSize bytes, kept by the caller) or, when it is
  // null, allocates one; then prepares a non-solid start.
  void initWindow(uint8_t* window);
  // Unpacked size of the next entry: bytes beyond it are never written, and
  // an entry that ends short of it is broken.
  void setDestSize(int64_t size) {
    destSize = size;
    destSizeKnown = true;
  }
  // The next entry's size is not known: it is what the stream gives up to
  // its end mark or the end of its packed bytes, all of it written.
  void setDestSizeUnknown() {
    destSize = kUnboundedSize;
    destSizeKnown = false;
  }
  // Decodes one entry of unpack version 29 or 36 (any other is BadData).
  // A solid entry goes on from the window, distances and tables of the one
  // before it.
  UnpackResult decode(int unpackVersion, bool solid);
  // The PPM model, for tests that watch it restart.
  const PpmModel& ppmModel() const { return ppm; }

  // The distance history and the low-distance run: what a match's fields
  // read and update.
  struct MatchState {
    uint32_t recentDist[4] = {};
    uint32_t lastDistance = 0;
    uint32_t lastLength = 0;
    uint32_t prevLowDist = 0;
    uint32_t lowDistRepeats = 0;
  };

 private:
  void startEntry(bool solid);
  UnpackResult readTableSet();
  bool beforeSymbol(UnpackResult& stop, uint32_t room);
  UnpackResult decodePpmRun(bool& endOfEntry);
  UnpackResult ppmStep(bool& endOfEntry);
  UnpackResult ppmMatch(uint32_t length, uint32_t distance);
  UnpackResult decodeFast(bool& progressed);
  UnpackResult decodeCarefulSymbol(bool& endOfEntry);
  UnpackResult readLzFilter();
  UnpackResult readPpmFilter();
  void copyMatch(uint32_t length, uint32_t distance);
  void wrapWindowPos();
  UnpackResult finishEntry(UnpackResult result);
  UnpackResult flushWindow();
  UnpackResult writeArea(uint32_t start, uint32_t end);
  UnpackResult writeData(const uint8_t* bytes, uint32_t size);

  PackedDataIO& io;
  PackedInput in;
  LzTables tables;
  BlockKind blockMode = BlockKind::Lz;
  PpmModel ppm;
  // The byte that introduces PPM control sequences; a PPM block header may
  // change it for the rest of the entry and the solid entries after it.
  int ppmEscape = 2;

  uint8_t* window = nullptr;
  bool externalWindow = false;
  uint32_t windowPos = 0;
  uint32_t flushedPos = 0;
  // The window has been written all the way round since the last non-solid
  // start. Until then it holds exactly windowPos bytes of history, which is
  // how far back a match may reach; afterwards the whole window.
  bool windowFull = false;

  MatchState match;
  // Filter records, their definitions and the blocks still to be filtered.
  FilterScheduler filters;

  // No entry reaches this many bytes, so with it as destSize every byte is
  // written and the stream never "goes past the entry's end".
  static constexpr int64_t kUnboundedSize = INT64_MAX;
  int64_t destSize = 0;
  bool destSizeKnown = true;
  int64_t writtenSize = 0;
};
