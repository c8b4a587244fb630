// FilterScheduler: filter records, definitions and pending filters (see
// filter_scheduler.h).
#include "unpack/filter_scheduler.h"

#include <new>

#include "platform/endian.h"

namespace {

// Zeroed bytes behind a record's parsed bytes: a read that starts inside
// them (and is refused afterwards) peeks at most this far.
constexpr uint32_t kParseSlack = 16;

// The record's fields have not run past its bytes.
bool Within(const BitReader& bits, uint32_t loaded) {
  uint32_t pos = static_cast<uint32_t>(bits.inPos);
  return pos < loaded || (pos == loaded && bits.inBit == 0);
}

template <class T>
T* Create() {
  return new (AllocOrDie(sizeof(T))) T();
}

template <class T>
void Destroy(T* object) {
  if (object == nullptr) return;
  object->~T();
  FreeBlock(object);
}

}  // namespace

FilterScheduler::~FilterScheduler() {
  discardFilters();
  FreeBlock(record);
  FreeBlock(parse);
}

uint8_t* FilterScheduler::recordBuffer() {
  if (record == nullptr) record = static_cast<uint8_t*>(AllocOrDie(kMaxRecordLength));
  return record;
}

void FilterScheduler::discardFilters() {
  for (uint32_t i = 0; i < definitions.Size(); ++i) Destroy(definitions[i]);
  for (uint32_t i = 0; i < pending.Size(); ++i) Destroy(pending[i]);
  definitions.Clear();
  pending.Clear();
  storedLengths.Clear();
  lastFilter = 0;
}

// The filled slots move down in order over the empty ones; the first empty
// slot after them (a new one when none is empty) takes the new filter.
uint32_t FilterScheduler::takeSlot() {
  uint32_t filled = 0;
  for (uint32_t i = 0; i < pending.Size(); ++i) {
    if (pending[i] != nullptr) pending[filled++] = pending[i];
  }
  for (uint32_t i = filled; i < pending.Size(); ++i) pending[i] = nullptr;
  if (filled == pending.Size()) pending.Push(nullptr);
  return filled;
}

// A record is taken whole or not at all: its fields are read and checked
// first, and only then do the lists change. A refused record thus leaves
// no half-made definition or filter for a later solid entry to run into.
bool FilterScheduler::addFilter(uint8_t first, const uint8_t* bytes, uint32_t length,
                                uint32_t windowPos, uint32_t flushedPos) {
  machine.initMemory();
  if (parse == nullptr) {
    parse = static_cast<uint8_t*>(AllocOrDie(kRecordParseLimit + kParseSlack));
  }
  const uint32_t loaded = length < kRecordParseLimit ? length : kRecordParseLimit;
  memcpy(parse, bytes, loaded);
  memset(parse + loaded, 0, kParseSlack);
  BitReader bits;
  bits.buffer = parse;

  // Fields, in the record's order.
  bool discard = false;
  uint32_t index = lastFilter;
  if (first & 0x80) {
    uint32_t n = FilterReadNumber(bits);
    if (!Within(bits, loaded)) return false;
    discard = n == 0;
    index = discard ? 0 : n - 1;
  }
  const uint32_t definitionCount = discard ? 0 : definitions.Size();
  if (index > definitionCount) return false;
  const bool isNew = index == definitionCount;

  uint32_t start = FilterReadNumber(bits);
  if (first & 0x40) start += 258;
  bool haveLength = (first & 0x20) != 0;
  uint32_t blockLength = haveLength ? FilterReadNumber(bits) : 0;
  if (!Within(bits, loaded)) return false;

  uint32_t regs[7] = {};
  bool regSet[7] = {};
  if (first & 0x10) {
    uint32_t mask = bits.readBits(7);
    for (uint32_t i = 0; i < 7; ++i) {
      if (mask & (1u << i)) {
        regSet[i] = true;
        regs[i] = FilterReadNumber(bits);
      }
    }
    if (!Within(bits, loaded)) return false;
  }

  // The code of a new definition (at most the parsed bytes).
  const uint8_t* code;
  uint32_t codeSize = 0;
  int32_t codeAt = 0, codeBit = 0;
  if (isNew) {
    codeSize = FilterReadNumber(bits);
    if (!Within(bits, loaded) || codeSize == 0 || codeSize >= 0x10000) return false;
    codeAt = bits.inPos;
    codeBit = bits.inBit;
    // Skips the code: 8 bits per byte, checked against the record's end.
    if (codeSize > loaded) return false;
    uint64_t endBit = static_cast<uint64_t>(codeAt) * 8 + codeBit + uint64_t{codeSize} * 8;
    if (endBit > uint64_t{loaded} * 8) return false;
    bits.inPos = static_cast<int32_t>(endBit >> 3);
    bits.inBit = static_cast<int32_t>(endBit & 7);
  }

  uint32_t dataSize = 0;
  int32_t dataAt = 0, dataBit = 0;
  if (first & 0x08) {
    dataSize = FilterReadNumber(bits);
    if (!Within(bits, loaded) || dataSize >= 0x10000) return false;
    dataAt = bits.inPos;
    dataBit = bits.inBit;
    uint64_t endBit = static_cast<uint64_t>(dataAt) * 8 + dataBit + uint64_t{dataSize} * 8;
    if (endBit > uint64_t{loaded} * 8) return false;
  }

  // A new definition's code is prepared before anything changes: code the
  // machine cannot parse refuses the record.
  FilterDefinition* definition = nullptr;
  if (isNew) {
    // Byte-aligned code (the usual case) is prepared where it lies; other
    // code is shifted into the record buffer, which the caller is done with.
    if (codeBit == 0) {
      code = parse + codeAt;
    } else {
      uint8_t* aligned = recordBuffer();
      BitReader codeBits;
      codeBits.buffer = parse;
      codeBits.inPos = codeAt;
      codeBits.inBit = codeBit;
      for (uint32_t i = 0; i < codeSize; ++i) {
        aligned[i] = static_cast<uint8_t>(codeBits.readBits(8));
      }
      code = aligned;
    }
    definition = Create<FilterDefinition>();
    if (!machine.prepareProgram(code, codeSize, definition->program)) {
      Destroy(definition);
      return false;
    }
  }

  // Everything checked: the lists change from here on.
  if (discard) discardFilters();
  lastFilter = index;
  if (isNew) {
    definitions.Push(definition);
    storedLengths.Push(0);
  } else {
    definition = definitions[index];
    definition->execCount += 1;
  }

  PendingFilter* filter = Create<PendingFilter>();
  pending[takeSlot()] = filter;
  filter->execCount = definition->execCount;
  filter->filterStart = (start + windowPos) & 0x3FFFFF;
  filter->filterLength = haveLength ? blockLength : storedLengths[index];
  filter->nextWindow = flushedPos != windowPos && ((flushedPos - windowPos) & 0x3FFFFF) <= start;
  storedLengths[index] = filter->filterLength;

  FilterProgram& program = filter->program;
  for (uint32_t i = 0; i < 7; ++i) program.initRegs[i] = 0;
  program.initRegs[3] = 0x3C000;
  program.initRegs[4] = filter->filterLength;
  program.initRegs[5] = filter->execCount;
  for (uint32_t i = 0; i < 7; ++i) {
    if (regSet[i]) program.initRegs[i] = regs[i];
  }

  FilterProgram& shared = definition->program;
  program.sharedCommands = shared.commands.Data();
  program.commandCount = shared.commandCount;
  uint32_t staticSize = shared.staticData.Size();
  if (staticSize > 0 && staticSize < 0x2000)
    program.staticData.Append(shared.staticData.Data(), staticSize);

  uint8_t* global = program.globalData.Add(64 + dataSize);
  for (uint32_t i = 0; i < 7; ++i) StoreLittle32(global + 4 * i, program.initRegs[i]);
  StoreLittle32(global + 0x1C, filter->filterLength);
  StoreLittle32(global + 0x2C, filter->execCount);
  if (dataSize > 0) {
    BitReader dataBits;
    dataBits.buffer = parse;
    dataBits.inPos = dataAt;
    dataBits.inBit = dataBit;
    for (uint32_t i = 0; i < dataSize; ++i)
      global[64 + i] = static_cast<uint8_t>(dataBits.readBits(8));
  }
  return true;
}

const uint8_t* FilterScheduler::runAndRelease(uint32_t i, int64_t writtenSize,
                                              uint32_t& resultLength) {
  PendingFilter* filter = pending[i];
  FilterProgram& program = filter->program;
  const uint64_t written = static_cast<uint64_t>(writtenSize);
  program.initRegs[6] = static_cast<uint32_t>(written);
  StoreLittle32(program.globalData.Data() + 0x24, static_cast<uint32_t>(written));
  StoreLittle32(program.globalData.Data() + 0x28, static_cast<uint32_t>(written >> 32));
  machine.runProgram(program);
  const uint8_t* result = machine.memory() + program.outputPos;
  resultLength = program.outputSize;
  Destroy(filter);
  pending[i] = nullptr;
  return result;
}
