// FilterVM: bytecode preparation and the interpreter.
//
// The interpreter's inner loop is a switch over prepared FilterCommand
// records. Each step first turns both operands into byte pointers (a
// register, the command's own value field, or a masked memory address), so
// the instructions themselves are written once for registers, immediates and
// memory alike, and byte mode is one branch in the load and the store.
// Registers are aliased as little-endian bytes (a byte-mode operand is the
// register's low byte), which the static_assert below pins.
#include "unpack/filter_vm.h"

#include <string.h>

#include "archive/crc32.h"
#include "platform/endian.h"
#include "unpack/standard_filters.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "register operands are addressed as little-endian bytes");

const uint8_t kFilterOpcodeFlags[kFilterBytecodeOpcodes] = {
    0x06, 0x46, 0x46, 0x46, 0x29, 0x29, 0x45, 0x45,  // MOV CMP ADD SUB JZ JNZ INC DEC
    0x09, 0x46, 0x46, 0x46, 0x46, 0x29, 0x29, 0x29,  // JMP XOR AND OR TEST JS JNS JB
    0x29, 0x29, 0x29, 0x01, 0x01, 0x11, 0x10, 0x05,  // JBE JA JAE PUSH POP CALL RET NOT
    0x46, 0x46, 0x46, 0x45, 0x00, 0x00, 0x20, 0x40,  // SHL SHR SAR NEG PUSHA POPA PUSHF POPF
    0x02, 0x02, 0x06, 0x06, 0x06, 0x66, 0x66, 0x00,  // MOVZX MOVSX XCHG MUL DIV ADC SBB NOP
};

const StandardFilterSignature kStandardFilterSignatures[kStandardFilterCount] = {
    {53, 0xAD576887, kStandardE8},       {57, 0x3CD7E57E, kStandardE8E9},
    {120, 0x3769893F, kStandardItanium}, {29, 0x0E06077D, kStandardDelta},
    {149, 0x1C2C5DC8, kStandardRgb},     {216, 0xBC85E701, kStandardAudio},
    {40, 0x46B9C560, kStandardUpcase},
};

namespace {

// Bytes the parser may look at past the last code byte while it decodes a
// command that turns out to be truncated: the longest command (6-bit opcode,
// byte-mode bit, two memory operands with 32-bit bases: 83 bits) plus the
// reader's three-byte peek.
constexpr uint32_t kParserSlack = 11 + kBitReaderPeekBytes + 2;

// ---- bytecode ------------------------------------------------------------------

void ReadOperand(BitReader& reader, bool byteMode, FilterOperand& op) {
  uint32_t b = reader.peek16();
  op.base = 0;
  if (b & 0x8000) {
    op.kind = kFilterOperandRegister;
    op.value = (b >> 12) & 7;
    reader.skipBits(4);
  } else if ((b & 0xC000) == 0) {
    op.kind = kFilterOperandImmediate;
    if (byteMode) {
      op.value = (b >> 6) & 0xFF;
      reader.skipBits(10);
    } else {
      reader.skipBits(2);
      op.value = FilterReadNumber(reader);
    }
  } else {
    op.kind = kFilterOperandMemory;
    if ((b & 0x2000) == 0) {
      op.value = (b >> 10) & 7;
      reader.skipBits(6);
    } else if ((b & 0x1000) == 0) {
      op.value = (b >> 9) & 7;
      reader.skipBits(7);
      op.base = FilterReadNumber(reader);
    } else {
      op.value = kFilterNoRegister;
      reader.skipBits(4);
      op.base = FilterReadNumber(reader);
    }
  }
}

// Whether the reader has consumed bits beyond `size` bytes.
bool PastEnd(const BitReader& reader, uint32_t size) {
  return static_cast<uint64_t>(reader.inPos) * 8 + static_cast<uint32_t>(reader.inBit) >
         static_cast<uint64_t>(size) * 8;
}

// A command with both operands of kind none.
FilterCommand BareCommand(uint32_t opcode) {
  FilterCommand c;
  c.opcode = opcode;
  c.byteMode = false;
  c.op1 = c.op2 = FilterOperand{kFilterOperandNone, 0, 0};
  return c;
}

// ---- interpreter helpers ---------------------------------------------------------

inline uint32_t FlagsOf(uint32_t r) { return r == 0 ? kFilterFlagZero : (r & kFilterFlagSign); }

// Carry joins the flags only of a non-zero result.
inline uint32_t FlagsWithCarry(uint32_t r, bool carry) {
  return r == 0 ? kFilterFlagZero : (r & kFilterFlagSign) | (carry ? kFilterFlagCarry : 0);
}

inline uint32_t Load(const uint8_t* p, bool byteMode) { return byteMode ? *p : LoadLittle32(p); }

inline void Store(uint8_t* p, bool byteMode, uint32_t v) {
  if (byteMode) {
    *p = static_cast<uint8_t>(v);
  } else {
    StoreLittle32(p, v);
  }
}

}  // namespace

// A relative jump immediate d of the command at `index` becomes a command
// index: short forward and backward hops get the small encodings, and 256 on
// names an absolute index.
uint32_t FilterJumpTarget(uint32_t d, uint32_t index) {
  if (d >= 256) return d - 256;
  int32_t delta = static_cast<int32_t>(d);
  if (delta >= 136) {
    delta -= 264;
  } else if (delta >= 16) {
    delta -= 8;
  } else if (delta >= 8) {
    delta -= 16;
  }
  return index + static_cast<uint32_t>(delta);
}

uint32_t FilterReadNumber(BitReader& reader) {
  uint32_t b = reader.peek16();
  switch (b >> 14) {
    case 0:
      reader.skipBits(6);
      return (b >> 10) & 0xF;
    case 1:
      if ((b & 0x3C00) == 0) {
        reader.skipBits(14);
        return 0xFFFFFF00 | ((b >> 2) & 0xFF);
      }
      reader.skipBits(10);
      return (b >> 6) & 0xFF;
    case 2:
      reader.skipBits(2);
      return reader.readBits(16);
    default: {
      reader.skipBits(2);
      uint32_t high = reader.readBits(16);
      return (high << 16) | reader.readBits(16);
    }
  }
}

FilterVM::~FilterVM() { FreeBlock(memory_); }

void FilterVM::initMemory() {
  if (memory_ != nullptr) return;
  memory_ = static_cast<uint8_t*>(AllocOrDie(kFilterMemorySize + kFilterMemorySpare));
  memset(memory_, 0, kFilterMemorySize + kFilterMemorySpare);
}

void FilterVM::loadBlock(uint32_t address, const uint8_t* bytes, uint32_t size) {
  if (address >= kFilterMemorySize || size == 0 || memory_ + address == bytes) return;
  uint32_t room = kFilterMemorySize - address;
  memmove(memory_ + address, bytes, size < room ? size : room);
}

// ---- preparation -------------------------------------------------------------------

bool FilterVM::prepareProgram(const uint8_t* code, uint32_t size, FilterProgram& program) {
  program.commands.Resize(0);
  program.staticData.Resize(0);
  program.commandCount = 0;
  bool intact = true;

  uint8_t check = 0;
  for (uint32_t i = 1; i < size; i++) check ^= code[i];

  if (size == 0 || size > kFilterCodeLimit) {
    intact = false;
  } else if (code[0] == check) {
    StandardFilter standard = kStandardNone;
    if (recognizeStandard_) {
      for (const StandardFilterSignature& s : kStandardFilterSignatures) {
        if (s.codeSize != size) continue;
        if ((UpdateCrc32(0xFFFFFFFF, code, size) ^ 0xFFFFFFFF) == s.crc) standard = s.program;
        break;
      }
    }
    if (standard != kStandardNone) {
      FilterCommand c = BareCommand(kFilterStandard);
      c.op1.value = standard;
      program.commands.Push(c);
    } else {
      parserBuffer_.Resize(kFilterCodeLimit + kParserSlack);
      uint8_t* buffer = parserBuffer_.Data();
      memcpy(buffer, code, size);
      memset(buffer + size, 0, kParserSlack);
      BitReader reader;
      reader.buffer = buffer;
      reader.skipBits(8);
      const int32_t end = static_cast<int32_t>(size);

      if (reader.readBits(1)) {
        uint32_t count = FilterReadNumber(reader) + 1;
        for (uint32_t i = 0; i < count && reader.inPos < end; i++) {
          program.staticData.Push(static_cast<uint8_t>(reader.readBits(8)));
        }
        intact = !PastEnd(reader, size);
      }
      while (intact && reader.inPos < end) {
        // Fewer than 8 bits left are the last byte's padding when they do not
        // hold a whole command; more than that cut short is a broken code.
        const bool inPadding =
            static_cast<uint64_t>(size) * 8 -
                (static_cast<uint64_t>(reader.inPos) * 8 + static_cast<uint32_t>(reader.inBit)) <
            8;
        FilterCommand c = BareCommand(kFilterRet);
        uint32_t b = reader.peek16();
        if ((b & 0x8000) == 0) {
          c.opcode = b >> 12;
          reader.skipBits(4);
        } else {
          c.opcode = (b >> 10) - 24;
          reader.skipBits(6);
        }
        uint8_t flags = kFilterOpcodeFlags[c.opcode];
        c.byteMode = (flags & kFilterByteModeAllowed) ? reader.readBits(1) != 0 : false;
        uint32_t operands = flags & kFilterOperandCountMask;
        if (operands >= 1) ReadOperand(reader, c.byteMode, c.op1);
        if (operands == 2) ReadOperand(reader, c.byteMode, c.op2);
        if (operands == 1 && c.op1.kind == kFilterOperandImmediate &&
            (flags & (kFilterJumps | kFilterCallsOrReturns))) {
          c.op1.value = FilterJumpTarget(c.op1.value, program.commands.Size());
        }
        if (PastEnd(reader, size)) {
          if (inPadding) break;
          intact = false;
        } else {
          program.commands.Push(c);
        }
      }
    }
  }

  if (!intact) {
    program.commands.Resize(0);
    program.staticData.Resize(0);
  }
  program.commands.Push(BareCommand(kFilterRet));
  program.commandCount = program.commands.Size();
  return intact;
}

// ---- running -------------------------------------------------------------------------

bool FilterVM::runProgram(FilterProgram& program) {
  uint8_t* global = memory_ + kFilterGlobalAddress;
  for (uint32_t i = 0; i < 7; i++) regs_[i] = program.initRegs[i];
  regs_[kFilterNoRegister] = 0;

  uint32_t globalSize = program.globalData.Size();
  if (globalSize > kFilterGlobalSize) globalSize = kFilterGlobalSize;
  if (globalSize != 0) memcpy(global, program.globalData.Data(), globalSize);
  uint32_t staticSize = program.staticData.Size();
  if (staticSize > kFilterGlobalSize - globalSize) staticSize = kFilterGlobalSize - globalSize;
  if (staticSize != 0) memcpy(global + globalSize, program.staticData.Data(), staticSize);

  regs_[kFilterStackRegister] = kFilterMemorySize;
  flags_ = 0;

  FilterCommand* code =
      program.sharedCommands != nullptr ? program.sharedCommands : program.commands.Data();
  bool completed = true;
  if (code != nullptr && program.commandCount != 0) {
    completed = execute(code, program.commandCount);
    // The same code would only fail again: every later run returns at once.
    if (!completed) code[0].opcode = kFilterRet;
  }

  uint32_t pos = LoadLittle32(global + kFilterGlobalBlockStart) & kFilterMemoryMask;
  uint32_t length = LoadLittle32(global + kFilterGlobalBlockLength) & kFilterMemoryMask;
  if (pos + length >= kFilterMemorySize) pos = length = 0;
  program.outputPos = pos;
  program.outputSize = length;
  return completed;
}

// One dispatch per command; the comment before each case names what the
// operands are: x and y the values of op1 and op2 (bytes in byte mode), r the
// 32-bit result.
bool FilterVM::execute(FilterCommand* code, uint32_t count) {
  uint8_t* const mem = memory_;
  uint32_t* const regs = regs_;
  uint32_t& sp = regs[kFilterStackRegister];
  int32_t budget = kFilterStepBudget;
  uint32_t ip = 0;
  uint32_t target = 0;

  auto locate = [&](FilterOperand& op) -> uint8_t* {
    switch (op.kind) {
      case kFilterOperandRegister:
        return reinterpret_cast<uint8_t*>(&regs[op.value]);
      case kFilterOperandMemory:
        return mem + ((regs[op.value] + op.base) & kFilterMemoryMask);
      default:
        return reinterpret_cast<uint8_t*>(&op.value);
    }
  };

  for (;;) {
    FilterCommand& c = code[ip];
    uint8_t* a = locate(c.op1);
    uint8_t* b = locate(c.op2);
    const bool bm = c.byteMode;
    bool jump = false;

    switch (c.opcode) {
      case kFilterMov:  // op1 = y
        Store(a, bm, Load(b, bm));
        break;
      case kFilterCmp: {  // flags of x - y
        uint32_t x = Load(a, bm), r = x - Load(b, bm);
        flags_ = FlagsWithCarry(r, r > x);
        break;
      }
      case kFilterAdd: {
        uint32_t x = Load(a, bm), r = x + Load(b, bm);
        flags_ = FlagsWithCarry(r, r < x);
        Store(a, bm, r);
        break;
      }
      case kFilterSub: {
        uint32_t x = Load(a, bm), r = x - Load(b, bm);
        flags_ = FlagsWithCarry(r, r > x);
        Store(a, bm, r);
        break;
      }
      case kFilterJz:  // jump to x (32 bits) on ZF
        jump = (flags_ & kFilterFlagZero) != 0;
        break;
      case kFilterJnz:
        jump = (flags_ & kFilterFlagZero) == 0;
        break;
      case kFilterInc: {  // never CF
        uint32_t r = Load(a, bm) + 1;
        Store(a, bm, r);
        flags_ = FlagsOf(r);
        break;
      }
      case kFilterDec: {
        uint32_t r = Load(a, bm) - 1;
        Store(a, bm, r);
        flags_ = FlagsOf(r);
        break;
      }
      case kFilterJmp:
        jump = true;
        break;
      case kFilterXor: {
        uint32_t r = Load(a, bm) ^ Load(b, bm);
        flags_ = FlagsOf(r);
        Store(a, bm, r);
        break;
      }
      case kFilterAnd: {
        uint32_t r = Load(a, bm) & Load(b, bm);
        flags_ = FlagsOf(r);
        Store(a, bm, r);
        break;
      }
      case kFilterOr: {
        uint32_t r = Load(a, bm) | Load(b, bm);
        flags_ = FlagsOf(r);
        Store(a, bm, r);
        break;
      }
      case kFilterTest:
        flags_ = FlagsOf(Load(a, bm) & Load(b, bm));
        break;
      case kFilterJs:
        jump = (flags_ & kFilterFlagSign) != 0;
        break;
      case kFilterJns:
        jump = (flags_ & kFilterFlagSign) == 0;
        break;
      case kFilterJb:
        jump = (flags_ & kFilterFlagCarry) != 0;
        break;
      case kFilterJbe:
        jump = (flags_ & (kFilterFlagCarry | kFilterFlagZero)) != 0;
        break;
      case kFilterJa:
        jump = (flags_ & (kFilterFlagCarry | kFilterFlagZero)) == 0;
        break;
      case kFilterJae:
        jump = (flags_ & kFilterFlagCarry) == 0;
        break;
      case kFilterPush: {  // x is taken before R7 moves (PUSH R7 pushes the old value)
        uint32_t x = LoadLittle32(a);
        sp -= 4;
        StoreLittle32(mem + (sp & kFilterMemoryMask), x);
        break;
      }
      case kFilterPop:  // op1 is written before R7 moves on
        StoreLittle32(a, LoadLittle32(mem + (sp & kFilterMemoryMask)));
        sp += 4;
        break;
      case kFilterCall: {
        target = LoadLittle32(a);
        sp -= 4;
        StoreLittle32(mem + (sp & kFilterMemoryMask), ip + 1);
        goto take_jump;
      }
      case kFilterRet:
        if (sp >= kFilterMemorySize) return true;
        target = LoadLittle32(mem + (sp & kFilterMemoryMask));
        if (target >= count) return true;
        if (--budget <= 0) return false;
        sp += 4;
        ip = target;
        continue;
      case kFilterNot:  // flags unchanged
        Store(a, bm, ~Load(a, bm));
        break;
      case kFilterShl: {  // CF whatever r is: the last bit shifted out
        uint32_t x = Load(a, bm), y = Load(b, bm);
        uint32_t r = x << (y & 31);
        uint32_t carry = ((x << ((y - 1) & 31)) & 0x80000000) ? kFilterFlagCarry : 0;
        flags_ = FlagsOf(r) | carry;
        Store(a, bm, r);
        break;
      }
      case kFilterShr: {
        uint32_t x = Load(a, bm), y = Load(b, bm);
        uint32_t r = x >> (y & 31);
        uint32_t carry = ((x >> ((y - 1) & 31)) & 1) ? kFilterFlagCarry : 0;
        flags_ = FlagsOf(r) | carry;
        Store(a, bm, r);
        break;
      }
      case kFilterSar: {
        uint32_t x = Load(a, bm), y = Load(b, bm);
        uint32_t r = static_cast<uint32_t>(static_cast<int32_t>(x) >> (y & 31));
        uint32_t carry = ((x >> ((y - 1) & 31)) & 1) ? kFilterFlagCarry : 0;
        flags_ = FlagsOf(r) | carry;
        Store(a, bm, r);
        break;
      }
      case kFilterNeg: {  // CF whenever r is not 0
        uint32_t r = 0 - Load(a, bm);
        flags_ = FlagsWithCarry(r, true);
        Store(a, bm, r);
        break;
      }
      case kFilterPusha: {  // R0 nearest the old top, R7 (its old value) lowest
        uint32_t top = sp;
        for (uint32_t i = 0; i < 8; i++) {
          StoreLittle32(mem + ((top - 4 * (i + 1)) & kFilterMemoryMask), regs[i]);
        }
        sp = top - 32;
        break;
      }
      case kFilterPopa: {  // R7 comes from the stack top, like the others
        uint32_t top = sp;
        for (uint32_t i = 0; i < 8; i++) {
          regs[7 - i] = LoadLittle32(mem + ((top + 4 * i) & kFilterMemoryMask));
        }
        break;
      }
      case kFilterPushf:
        sp -= 4;
        StoreLittle32(mem + (sp & kFilterMemoryMask), flags_);
        break;
      case kFilterPopf:
        flags_ = LoadLittle32(mem + (sp & kFilterMemoryMask));
        sp += 4;
        break;
      case kFilterMovzx:  // op1 (32 bits) = byte at op2
        StoreLittle32(a, *b);
        break;
      case kFilterMovsx:
        StoreLittle32(a, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*b))));
        break;
      case kFilterXchg: {
        uint32_t x = Load(a, bm), y = Load(b, bm);
        Store(a, bm, y);
        Store(b, bm, x);
        break;
      }
      case kFilterMul:  // low 32 bits, flags unchanged
        Store(a, bm, Load(a, bm) * Load(b, bm));
        break;
      case kFilterDiv: {  // unsigned; by 0 nothing happens
        uint32_t y = Load(b, bm);
        if (y != 0) Store(a, bm, Load(a, bm) / y);
        break;
      }
      case kFilterAdc: {
        uint32_t k = flags_ & kFilterFlagCarry;
        uint32_t x = Load(a, bm), r = x + Load(b, bm) + k;
        flags_ = FlagsWithCarry(r, r < x || (r == x && k != 0));
        Store(a, bm, r);
        break;
      }
      case kFilterSbb: {
        uint32_t k = flags_ & kFilterFlagCarry;
        uint32_t x = Load(a, bm), r = x - Load(b, bm) - k;
        flags_ = FlagsWithCarry(r, r > x || (r == x && k != 0));
        Store(a, bm, r);
        break;
      }
      case kFilterNop:
        break;
      case kFilterStandard:
        runStandard(c.op1.value, mem, regs);
        break;
      default:
        // Preparation makes no other opcode; a stray one ends the run.
        return true;
    }

    if (jump) {
      target = LoadLittle32(a);
      goto take_jump;
    }
    budget--;
    if (++ip >= count) return true;
    continue;

  take_jump:
    if (target >= count) return true;
    if (--budget <= 0) return false;
    ip = target;
  }
}
