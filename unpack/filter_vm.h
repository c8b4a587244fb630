// FilterVM: the machine that runs filter programs over blocks of output.
//
// A filter program arrives as bytecode in a filter record; it is parsed once
// per definition (prepareProgram) into fixed FilterCommand records and then
// run once per block (runProgram). Parsing up front keeps the interpreter a
// single switch over plain structs: no bit reading, no flag-byte lookups and
// no operand decoding happen while a program runs, only the location of each
// operand is computed (a register, the command's own value field, or a
// masked memory address).
//
// The seven standard programs never reach the interpreter: prepareProgram
// recognises them by code size and CRC-32 and turns them into one STANDARD
// command that calls their native code (standard_filters.h).
//
// Untrusted programs are contained by construction: every memory address is
// masked to kFilterMemoryMask and the memory has four spare bytes past it, so
// a 32-bit access at the last address stays inside; jump targets past the
// code end the run; and every run has a budget of kFilterStepBudget steps.
// Nothing here prints or ends the process, except that the machine's memory
// comes from AllocOrDie like every engine buffer.
#pragma once

#include "platform/memory.h"
#include "platform/types.h"
#include "unpack/bit_reader.h"

// The machine's address space and its areas.
constexpr uint32_t kFilterMemorySize = 0x40000;
constexpr uint32_t kFilterMemoryMask = kFilterMemorySize - 1;
// Spare bytes after the masked range: a 32-bit access at the last address.
constexpr uint32_t kFilterMemorySpare = 4;
constexpr uint32_t kFilterWorkSize = 0x3C000;
constexpr uint32_t kFilterGlobalAddress = 0x3C000;
constexpr uint32_t kFilterGlobalSize = 0x2000;
// The fixed part of the global area; user data follows it.
constexpr uint32_t kFilterFixedGlobalSize = 0x40;
// Offsets into the global area.
constexpr uint32_t kFilterGlobalBlockLength = 0x1C;
constexpr uint32_t kFilterGlobalBlockStart = 0x20;
constexpr uint32_t kFilterGlobalWrittenLow = 0x24;
constexpr uint32_t kFilterGlobalWrittenHigh = 0x28;
constexpr uint32_t kFilterGlobalExecCount = 0x2C;
// Bytecode beyond this many bytes cannot be parsed.
constexpr uint32_t kFilterCodeLimit = 0x8000;
// Taken jumps, calls and returns a run may make, counted with the other steps.
constexpr int32_t kFilterStepBudget = 25000000;
constexpr uint32_t kFilterRegisterCount = 8;
constexpr uint32_t kFilterStackRegister = 7;

// vmFlags bits.
constexpr uint32_t kFilterFlagCarry = 1;
constexpr uint32_t kFilterFlagZero = 2;
constexpr uint32_t kFilterFlagSign = 0x80000000;

enum FilterOpcode : uint32_t {
  kFilterMov = 0,
  kFilterCmp = 1,
  kFilterAdd = 2,
  kFilterSub = 3,
  kFilterJz = 4,
  kFilterJnz = 5,
  kFilterInc = 6,
  kFilterDec = 7,
  kFilterJmp = 8,
  kFilterXor = 9,
  kFilterAnd = 10,
  kFilterOr = 11,
  kFilterTest = 12,
  kFilterJs = 13,
  kFilterJns = 14,
  kFilterJb = 15,
  kFilterJbe = 16,
  kFilterJa = 17,
  kFilterJae = 18,
  kFilterPush = 19,
  kFilterPop = 20,
  kFilterCall = 21,
  kFilterRet = 22,
  kFilterNot = 23,
  kFilterShl = 24,
  kFilterShr = 25,
  kFilterSar = 26,
  kFilterNeg = 27,
  kFilterPusha = 28,
  kFilterPopa = 29,
  kFilterPushf = 30,
  kFilterPopf = 31,
  kFilterMovzx = 32,
  kFilterMovsx = 33,
  kFilterXchg = 34,
  kFilterMul = 35,
  kFilterDiv = 36,
  kFilterAdc = 37,
  kFilterSbb = 38,
  kFilterNop = 39,
  kFilterStandard = 40,
};
// Opcodes the bytecode can name (STANDARD is made only by recognition).
constexpr uint32_t kFilterBytecodeOpcodes = 40;

// The flag byte of each bytecode opcode: operand count, byte mode allowed,
// jump, call or return (the bits prepareProgram consults).
constexpr uint8_t kFilterOperandCountMask = 0x03;
constexpr uint8_t kFilterByteModeAllowed = 0x04;
constexpr uint8_t kFilterJumps = 0x08;
constexpr uint8_t kFilterCallsOrReturns = 0x10;
extern const uint8_t kFilterOpcodeFlags[kFilterBytecodeOpcodes];

enum FilterOperandKind : uint32_t {
  kFilterOperandRegister = 0,
  kFilterOperandImmediate = 1,
  kFilterOperandMemory = 2,
  kFilterOperandNone = 3,
};
// `value` of a memory operand without register: it names a ninth register
// that always holds 0, so the interpreter adds a register for every memory
// operand and needs no second test.
constexpr uint32_t kFilterNoRegister = 8;

// Plain records (GrowArray zeroes new ones): set every field.
struct FilterOperand {
  uint32_t kind;
  // Register number (kinds 0 and 2), the immediate (1), 0 (3).
  uint32_t value;
  // Added to the register of a memory operand.
  uint32_t base;
};

struct FilterCommand {
  uint32_t opcode;
  bool byteMode;
  FilterOperand op1;
  FilterOperand op2;
};

struct FilterProgram {
  // Prepared code (a filter definition owns it).
  GrowArray<FilterCommand> commands;
  // When set, a run executes these commands instead of its own: a pending
  // filter runs its definition's code. Not const on purpose: a run writes
  // immediates in place and a failed run patches the first command, and both
  // must persist in the definition's code.
  FilterCommand* sharedCommands = nullptr;
  uint32_t commandCount = 0;
  GrowArray<uint8_t> staticData;
  // Image of the global area for the next run (at least
  // kFilterFixedGlobalSize bytes when set up by a filter record).
  GrowArray<uint8_t> globalData;
  uint32_t initRegs[7] = {};
  // Where the last run left its result in memory(), and its length.
  uint32_t outputPos = 0;
  uint32_t outputSize = 0;
};

// A number of the bytecode or of a filter record, in one of its four forms
// (4 bits, 8 bits, a negative byte, 16 or 32 bits after a 2-bit tag).
uint32_t FilterReadNumber(BitReader& reader);

// The command index a relative jump immediate d of command `index` names
// (the packer's assembler picks its encodings with the same rule).
uint32_t FilterJumpTarget(uint32_t d, uint32_t index);

// Program numbers of the standard programs (the op1 value of STANDARD).
enum StandardFilter : uint32_t {
  kStandardNone = 0,
  kStandardE8 = 1,
  kStandardE8E9 = 2,
  kStandardItanium = 3,
  kStandardRgb = 4,
  kStandardAudio = 5,
  kStandardDelta = 6,
  kStandardUpcase = 7,
};
constexpr uint32_t kStandardFilterCount = 7;

// The (code size, CRC-32) pair that names a standard program.
struct StandardFilterSignature {
  uint32_t codeSize;
  uint32_t crc;
  StandardFilter program;
};
extern const StandardFilterSignature kStandardFilterSignatures[kStandardFilterCount];

class FilterVM {
 public:
  FilterVM() = default;
  ~FilterVM();
  FilterVM(const FilterVM&) = delete;
  FilterVM& operator=(const FilterVM&) = delete;

  // Allocates the memory (zeroed) the first time; later calls keep it as it is.
  void initMemory();

  // Parses `size` bytes of bytecode into program.commands and staticData.
  // A wrong check byte gives a program that only returns (its block passes
  // through). Returns false when the code is corrupt - empty, longer than
  // kFilterCodeLimit, or with static data or a command running past its last
  // byte (except a command begun in the last byte's padding bits, which is
  // dropped); the program then also holds just the return, and the caller
  // should treat the record as broken.
  bool prepareProgram(const uint8_t* code, uint32_t size, FilterProgram& program);

  // Runs the program over the block already in memory and sets its
  // outputPos and outputSize. Returns false when the run failed (the step
  // budget ran out); the code's first command is then a return for good.
  // Needs initMemory.
  bool runProgram(FilterProgram& program);

  // Copies min(size, kFilterMemorySize - address) bytes to address, unless
  // the address is outside the memory or the bytes are already there.
  void loadBlock(uint32_t address, const uint8_t* bytes, uint32_t size);

  // kFilterMemorySize + kFilterMemorySpare bytes, or null before initMemory.
  uint8_t* memory() { return memory_; }
  const uint8_t* memory() const { return memory_; }

  // Test hook: with recognition off, the standard programs' bytecode is
  // parsed and interpreted like any other program.
  void setStandardRecognition(bool enabled) { recognizeStandard_ = enabled; }

 private:
  bool execute(FilterCommand* code, uint32_t count);

  uint8_t* memory_ = nullptr;
  // R0..R7, then the constant 0 used by memory operands without register.
  uint32_t regs_[kFilterRegisterCount + 1] = {};
  uint32_t flags_ = 0;
  // The parser's buffer: kFilterCodeLimit bytes plus the reader's slack.
  GrowArray<uint8_t> parserBuffer_;
  bool recognizeStandard_ = true;
};
