// FilterScheduler: the filter records of a format 29/36 stream - the
// definitions they bring, the blocks waiting to be filtered and the lengths
// remembered per definition - and the FilterVM that runs them.
//
// A record announces a block of the window that must go through a program
// before it is written; the Unpacker's flushWindow runs a pending filter once
// its whole block has been decoded and writes the result in place of the
// block. Definitions carry the prepared code and are reused by index, so a
// stream that filters every 64 KB of an executable sends its program once.
// Like the window and the model, all of it carries over across solid entries
// and is discarded at a non-solid start (or by a record that asks for it).
//
// Records are outside input: every field that selects a list entry or sizes
// a copy is checked, a record whose fields run past its own bytes is refused,
// and a refused record ends the entry (the filters accepted before it stay
// pending, as they would have in a stream cut short there).
#pragma once

#include "platform/memory.h"
#include "platform/types.h"
#include "unpack/filter_vm.h"

struct FilterDefinition {
  FilterProgram program;
  uint32_t execCount = 0;  // blocks that reused this definition after its first
};

struct PendingFilter {
  uint32_t filterStart = 0;   // window position of the block's first byte
  uint32_t filterLength = 0;  // bytes in the block
  uint32_t execCount = 0;     // the definition's count when announced
  // The block starts on the window's next turn: the first flush after the
  // announcement must not take it for a block of this turn.
  bool nextWindow = false;
  FilterProgram program;  // the definition's commands with this block's data
};

class FilterScheduler {
 public:
  // A record's length field holds at most 16 bits.
  static constexpr uint32_t kMaxRecordLength = 0xFFFF;
  // How many record bytes a record's fields are read from.
  static constexpr uint32_t kRecordParseLimit = 32768;

  FilterScheduler() = default;
  ~FilterScheduler();
  FilterScheduler(const FilterScheduler&) = delete;
  FilterScheduler& operator=(const FilterScheduler&) = delete;

  // Room for one record's bytes (kMaxRecordLength), kept for the object's life.
  uint8_t* recordBuffer();
  // Takes the record `first` + bytes[0..length) announced at `windowPos`
  // while the window is written up to `flushedPos`. False when the record
  // is refused and the entry must end.
  bool addFilter(uint8_t first, const uint8_t* bytes, uint32_t length, uint32_t windowPos,
                 uint32_t flushedPos);
  // Forgets every definition, pending filter and stored length.
  void discardFilters();

  // Pending slots in announcement order; a slot may be empty (null).
  uint32_t slotCount() const { return pending.Size(); }
  PendingFilter* slot(uint32_t i) { return pending[i]; }
  // Runs the filter in slot i over the block already loaded at 0 in the VM
  // memory; `writtenSize` is what the entry wrote before the block. Returns
  // the result, which lies inside the VM memory, and frees the slot.
  const uint8_t* runAndRelease(uint32_t i, int64_t writtenSize, uint32_t& resultLength);

  FilterVM& vm() { return machine; }

 private:
  bool readRecord(uint8_t first, BitReader& bits, uint32_t loaded);
  uint32_t takeSlot();

  GrowArray<FilterDefinition*> definitions;
  GrowArray<PendingFilter*> pending;
  GrowArray<uint32_t> storedLengths;
  uint32_t lastFilter = 0;
  uint8_t* record = nullptr;  // recordBuffer
  uint8_t* parse = nullptr;   // the record's first bytes, with the reader's slack
  FilterVM machine;
};
