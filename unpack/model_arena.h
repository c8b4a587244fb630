// ModelArena: the PPM model's memory, one byte block whose size the packed
// stream chooses (1 to 256 MB), handed out in 12-byte units.
//
// A context is one unit and a symbol record half of one, so the model's
// records pack without gaps. Contexts are taken from the top of the units
// area and symbol arrays from the bottom; freed blocks go to 38 size-classed
// last-in-first-out lists; when a class runs dry the free blocks are packed
// together (at most once per 255 such misses) and, as a last resort, units are
// taken from the top of the text area below. When nothing is left an
// allocation returns 0 and the model restarts.
//
// Because that restart changes every later probability, the moment the arena
// runs out is part of the format: the layout, the order in which blocks are
// handed out and the reuse rules below are exactly those the coder ran with,
// and nothing here may be "improved" without breaking every stream. Positions
// are 32-bit offsets into the block; position 0 is never handed out, so 0
// means none.
#pragma once

#include "platform/types.h"

class ModelArena {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr uint32_t kClasses = 38;
  static constexpr uint32_t kMaxUnits = 128;

  ModelArena() = default;
  ~ModelArena() { stopArena(); }
  ModelArena(const ModelArena&) = delete;
  ModelArena& operator=(const ModelArena&) = delete;

  // Prepares an arena of `size` bytes; one of exactly that size stays in
  // place. False when the heap refuses the block (the arena is then empty).
  bool startArena(uint32_t size);
  void stopArena();
  // Empties the arena and lays it out anew.
  void resetArena();

  uint32_t allocContext();
  // A block of at least n units (1..128), or 0.
  uint32_t allocUnits(uint32_t n);
  // A block of n + 1 units holding the first n units of p, or 0.
  uint32_t expandUnits(uint32_t p, uint32_t n);
  // A block of newUnits units holding the first units of p.
  uint32_t shrinkUnits(uint32_t p, uint32_t oldUnits, uint32_t newUnits);
  void freeUnits(uint32_t p, uint32_t n);

  bool hasMemory() const { return arenaSize != 0; }
  uint8_t* base() const { return block; }

  uint32_t arenaSize = 0;
  uint32_t arenaEnd = 0;  // the last position at which a unit may start
  uint32_t textPos = 0;
  uint32_t textLimit = 0;
  uint32_t loUnit = 0;
  uint32_t hiUnit = 0;

  // What tests look at: the unit count of a class and the class of a count.
  uint32_t classUnits(uint32_t i) const { return indexUnits[i]; }
  uint32_t unitsClass(uint32_t n) const { return unitsIndex[n - 1]; }
  uint32_t freeListHead(uint32_t i) const { return freeLists[i]; }

 private:
  uint32_t load32(uint32_t p) const;
  void store32(uint32_t p, uint32_t v);
  void insertNode(uint32_t p, uint32_t i);
  uint32_t removeNode(uint32_t i);
  void splitBlock(uint32_t p, uint32_t oldClass, uint32_t newClass);
  uint32_t allocUnitsSlow(uint32_t i);
  void glueFreeBlocks();

  uint8_t* block = nullptr;
  uint8_t indexUnits[kClasses] = {};
  uint8_t unitsIndex[kMaxUnits] = {};
  uint32_t freeLists[kClasses] = {};
  uint8_t glueCountdown = 0;
};
