// The filter machine: number and bytecode parsing, every instruction, the
// step budget, the memory edge, the result area; and the standard filters,
// natively on the documented examples and against the interpreter running
// their bytecode on the same blocks.
//
// Programs are written with the packer's VmAssembler (tools/zev/filters),
// whose encoder shares no code with FilterVM's parser; the number forms and
// the relative jump table are also checked on hand-written bits.
#include "unpack/filter_vm.h"

#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <random>
#include <vector>

#include "archive/crc32.h"
#include "platform/endian.h"
#include "support/bit_writer.h"
#include "tools/zev/filters/standard_programs.h"
#include "tools/zev/filters/vm_assembler.h"
#include "unpack/standard_filters.h"

using namespace zev::filters;
using Bytes = std::vector<uint8_t>;

namespace {

// Test programs store what they compute here, and Probe reads it back as little-endian words.
// Tests that read kProbe load blocks of at most three bytes at address 0, so block data never
// reaches it.
constexpr uint32_t kProbe = 0x100;  // where test programs leave results

// A program with the global area a filter record would give it: the
// registers of the record, the block length, zeros elsewhere.
void SetUpGlobals(FilterProgram& program, const uint32_t (&regs)[7], uint32_t blockLength) {
  for (int i = 0; i < 7; i++) program.initRegs[i] = regs[i];
  // Resize(0) comes first so that a program reused across runs does not grow its global area. Add
  // then appends only the fixed part, and callers can Append user data after it, as
  // GlobalAndStaticDataAreLaidOutForTheRun does.
  program.globalData.Resize(0);
  uint8_t* g = program.globalData.Add(kFilterFixedGlobalSize);
  // R0..R6 fill the first 28 bytes as little-endian words, the same values that initRegs receives.
  for (int i = 0; i < 7; i++) StoreLittle32(g + 4 * i, regs[i]);
  StoreLittle32(g + kFilterGlobalBlockLength, blockLength);
}

// One FilterVM and one FilterProgram serve a whole test. Each prepare or run overwrites the
// commands, globals and output fields that the previous call left behind.
class FilterVmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The CRC table is built before any prepareProgram call, because a standard program is
    // recognised by the CRC of its code.
    BuildCrc32Table();
    vm.initMemory();
    // Clearing the spare bytes too means Probe and the memory checks read 0 wherever nothing was
    // written. LoadBlockClipsAtTheMemoryEnd relies on those spare bytes starting at zero.
    memset(vm.memory(), 0, kFilterMemorySize + kFilterMemorySpare);
  }

  // Prepares `code`, loads `block` and runs once; returns the result bytes.
  Bytes Run(const Bytes& code, const Bytes& block, uint32_t r0 = 0, uint32_t r1 = 0,
            uint32_t r6 = 0, bool* completed = nullptr) {
    // A failed prepare is reported, but the run still goes ahead on whatever the program holds, so
    // the test continues and can show further differences.
    EXPECT_TRUE(vm.prepareProgram(code.data(), static_cast<uint32_t>(code.size()), program));
    return RunPrepared(block, r0, r1, r6, completed);
  }

  Bytes RunPrepared(const Bytes& block, uint32_t r0 = 0, uint32_t r1 = 0, uint32_t r6 = 0,
                    bool* completed = nullptr) {
    uint32_t size = static_cast<uint32_t>(block.size());
    // R0, R1 and R6 come from the caller. R3 points at the global area and R4 holds the block
    // length, as a filter record would give them. R2 and R5 stay zero. R7 is not passed in, and
    // the tests below expect the run to start it at kFilterMemorySize.
    uint32_t regs[7] = {r0, r1, 0, kFilterGlobalAddress, size, 0, r6};
    SetUpGlobals(program, regs, size);
    // The block always sits at address 0. If the program sets no result area of its own, the
    // output is these same bytes, as WrongCheckBytePassesTheBlockThrough shows.
    vm.loadBlock(0, block.data(), size);
    bool ok = vm.runProgram(program);
    // runProgram returns false when the step budget runs out, and the caller can see that through
    // `completed`.
    if (completed != nullptr) *completed = ok;
    // The result is read wherever outputPos and outputSize point after the run. A filter that
    // writes its output after the block, such as Delta, is therefore read from there and not from
    // address 0.
    const uint8_t* out = vm.memory() + program.outputPos;
    return Bytes(out, out + program.outputSize);
  }

  // Little-endian word at kProbe + offset. Memory starts zeroed, so a word the program never
  // stored reads as 0.
  uint32_t Probe(uint32_t offset = 0) { return LoadLittle32(vm.memory() + kProbe + offset); }

  FilterVM vm;
  FilterProgram program;
};

// ---- numbers ----------------------------------------------------------------------

TEST(FilterReadNumberTest, EachFormGivesItsValueAndLength) {
  // Each case is a list of (value, bit count) fields written in order: a 2-bit form selector, then
  // the payload. `bits` is the total the reader must consume.
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, int>> fields;
    uint32_t value;
    int bits;
  } cases[] = {
      {"four bits", {{0, 2}, {9, 4}}, 9, 6},
      {"byte", {{1, 2}, {0xA7, 8}}, 0xA7, 10},
      {"negative byte", {{1, 2}, {0, 4}, {0x80, 8}}, 0xFFFFFF80, 14},
      {"sixteen bits", {{2, 2}, {0xBEEF, 16}}, 0xBEEF, 18},
      {"thirty-two bits", {{3, 2}, {0xDEAD, 16}, {0xBEEF, 16}}, 0xDEADBEEF, 34},
  };
  for (const Case& c : cases) {
    // Leading bits from 0 to 7 move the number across every alignment within a byte, so reads that
    // straddle byte boundaries are covered.
    for (int lead = 0; lead < 8; lead++) {  // at every bit offset
      BitWriter w;
      w.put(0x55, lead);
      for (auto [v, n] : c.fields) w.put(v, n);
      // Set bits follow the number. A reader that consumed too many bits would fail the position
      // check below, and might also fold these ones into the value.
      w.put(0xFFFFFFFF, 24);  // what follows must stay unread
      BitReader r;
      r.buffer = w.bytes.data();
      r.skipBits(lead);
      EXPECT_EQ(FilterReadNumber(r), c.value) << c.name << " at offset " << lead;
      // The bit position after the read, inPos * 8 + inBit, must equal the leading bits plus the
      // form's declared length. For example, lead 3 with the 32-bit form ends at bit 37.
      EXPECT_EQ(r.inPos * 8 + r.inBit, lead + c.bits) << c.name;
    }
  }
}

// ---- preparation ------------------------------------------------------------------

TEST_F(FilterVmTest, RelativeJumpImmediatesBecomeCommandIndices) {
  // A jump as command 10, its raw immediate written directly.
  struct Case {
    // Together the cases give the conversion table for a jump at command 10. Immediates 0..7 jump
    // forward by the immediate (3 → 13). 8..15 jump back by 16 − imm (8 → 2). 16..135 jump forward
    // by imm − 8 (135 → 137). 136..255 jump back by 264 − imm (255 → 1). 256 and above are
    // absolute indices imm − 256 (300 → 44). A target below 0 wraps as an unsigned value.
    uint32_t immediate, target;
  } cases[] = {{3, 13},  {0, 10},    {7, 17},
               {8, 2},   {10, 4},    {15, 9},
               {16, 18}, {135, 137}, {136, 0xFFFFFF8A /* 10 - 128 */},
               {255, 1}, {300, 44},  {256, 0}};
  for (const Case& c : cases) {
    // JMP, conditional JZ and CALL must all get the same conversion of their first operand.
    for (uint32_t opcode : {kFilterJmp, kFilterJz, kFilterCall}) {
      VmAssembler a;
      // Ten NOPs put the jump at command index 10, so each target minus 10 is the relative
      // distance in commands.
      for (int i = 0; i < 10; i++) a.emit(kFilterNop);
      a.emit(opcode, Imm(c.immediate));
      Bytes code = a.build();
      ASSERT_TRUE(vm.prepareProgram(code.data(), static_cast<uint32_t>(code.size()), program));
      // Twelve commands: ten NOPs, the jump, and the RET that preparation appends at the end.
      ASSERT_EQ(program.commandCount, 12u);
      EXPECT_EQ(program.commands[10].op1.value, c.target) << "immediate " << c.immediate;
    }
  }
  // Not a jump: an immediate of MOV or PUSH stays as written.
  VmAssembler a;
  a.emit(kFilterPush, Imm(3));
  Bytes code = a.build();
  ASSERT_TRUE(vm.prepareProgram(code.data(), static_cast<uint32_t>(code.size()), program));
  EXPECT_EQ(program.commands[0].op1.value, 3u);
}

TEST_F(FilterVmTest, OperandFormsAndStaticDataParse) {
  VmAssembler a;
  // R(n) parses as register n. Mem(r) is memory addressed through register r, with base 0. Mem(r,
  // d) keeps d as the base. MemAt(addr) carries the absolute address in the base field.
  a.emit(kFilterMov, R(5), Mem(2));
  a.emit(kFilterMov, Mem(3, 0x1C), MemAt(0x3C020));
  a.emitByte(kFilterAdd, R(1), Imm(0xFE));
  // A full 32-bit immediate with all high bits set must come back as written, not shortened to a
  // byte.
  a.emit(kFilterSub, R(1), Imm(0xFFFFFF80));
  // Static data is appended after the code by build and must come out of preparation in
  // staticData, in order.
  Bytes code = a.build({1, 2, 3});
  ASSERT_TRUE(vm.prepareProgram(code.data(), static_cast<uint32_t>(code.size()), program));
  ASSERT_EQ(program.commandCount, 5u);  // four and the closing return
  ASSERT_EQ(program.staticData.Size(), 3u);
  EXPECT_EQ(program.staticData[2], 3);
  const FilterCommand* c = program.commands.Data();
  EXPECT_EQ(c[0].op1.kind, kFilterOperandRegister);
  EXPECT_EQ(c[0].op1.value, 5u);
  EXPECT_EQ(c[0].op2.kind, kFilterOperandMemory);
  EXPECT_EQ(c[0].op2.value, 2u);
  EXPECT_EQ(c[0].op2.base, 0u);
  EXPECT_EQ(c[1].op1.base, 0x1Cu);
  EXPECT_EQ(c[1].op2.base, 0x3C020u);
  EXPECT_TRUE(c[2].byteMode);
  EXPECT_EQ(c[2].op2.value, 0xFEu);
  EXPECT_FALSE(c[3].byteMode);
  EXPECT_EQ(c[3].op2.value, 0xFFFFFF80u);
  EXPECT_EQ(c[4].opcode, kFilterRet);
}

TEST_F(FilterVmTest, WrongCheckBytePassesTheBlockThrough) {
  VmAssembler a;
  a.emit(kFilterMov, MemAt(0), Imm(0x12345678));
  Bytes code = a.build();
  // The first byte is a check byte, the XOR of all the following bytes (FilterStream recomputes it
  // the same way). With one bit flipped the check fails. Preparation still succeeds, but it keeps
  // only a lone RET, so the MOV never runs and the loaded block comes back unchanged from position
  // 0.
  code[0] ^= 1;
  Bytes block = {9, 8, 7, 6, 5};
  ASSERT_TRUE(vm.prepareProgram(code.data(), static_cast<uint32_t>(code.size()), program));
  ASSERT_EQ(program.commandCount, 1u);
  EXPECT_EQ(program.commands[0].opcode, kFilterRet);
  EXPECT_EQ(RunPrepared(block), block);
  EXPECT_EQ(program.outputPos, 0u);
}

TEST_F(FilterVmTest, CorruptCodeIsRefused) {
  VmAssembler a;
  a.emit(kFilterMov, R(1), Imm(0x12345678));  // a 32-bit immediate, cut short below
  Bytes whole = a.build();
  // Dropping two bytes leaves the MOV's 32-bit immediate incomplete. The check byte is recomputed
  // next, so the refusal comes from parsing and not from the check.
  Bytes cut(whole.begin(), whole.end() - 2);
  cut[0] = 0;
  for (size_t i = 1; i < cut.size(); i++) cut[0] ^= cut[i];
  Bytes longStatic = VmAssembler().build(Bytes(20, 7));
  // The static-data header still announces 20 bytes but only a few remain. The check byte is made
  // good again, so only the length overrun can cause the refusal.
  longStatic.resize(10);  // static data cut short: its last byte runs past the end
  longStatic[0] = 0;
  for (size_t i = 1; i < longStatic.size(); i++) longStatic[0] ^= longStatic[i];
  // One byte past kFilterCodeLimit must be refused whatever the bytes are.
  Bytes tooLong(kFilterCodeLimit + 1, 0);

  EXPECT_FALSE(vm.prepareProgram(cut.data(), static_cast<uint32_t>(cut.size()), program));
  // A refused program is left with exactly one command, not with the commands parsed before the
  // failure.
  EXPECT_EQ(program.commandCount, 1u);
  // Cut in the padding of its last byte instead, the command is whole.
  EXPECT_TRUE(vm.prepareProgram(whole.data(), static_cast<uint32_t>(whole.size()), program));
  EXPECT_EQ(program.commandCount, 2u);
  EXPECT_EQ(program.commands[0].op2.value, 0x12345678u);
  // A zero code size is refused even though the buffer is valid.
  EXPECT_FALSE(vm.prepareProgram(whole.data(), 0, program));
  EXPECT_EQ(program.commandCount, 1u);
  EXPECT_FALSE(vm.prepareProgram(tooLong.data(), static_cast<uint32_t>(tooLong.size()), program));
  EXPECT_FALSE(
      vm.prepareProgram(longStatic.data(), static_cast<uint32_t>(longStatic.size()), program));
  // A refusal caused by static data leaves no partial static data behind.
  EXPECT_EQ(program.staticData.Size(), 0u);
  // The same static data whole is fine.
  Bytes whole20 = VmAssembler().build(Bytes(20, 7));
  EXPECT_TRUE(vm.prepareProgram(whole20.data(), static_cast<uint32_t>(whole20.size()), program));
  EXPECT_EQ(program.staticData.Size(), 20u);
}

// ---- instructions -----------------------------------------------------------------

// op r0, r1 (or op r0 alone) with r0 = x, r1 = y and the flags preset; the
// result register and the flags land at kProbe and kProbe + 4.
struct InstructionCase {
  const char* name;
  uint32_t opcode;
  bool byteMode;
  // flagsIn is loaded with PUSH and POPF before the operation. result is R0 after it, and flags is
  // the value PUSHF saw right after the operation.
  uint32_t x, y, flagsIn;
  uint32_t result, flags;
};

class InstructionTest : public FilterVmTest,
                        public ::testing::WithParamInterface<InstructionCase> {};

TEST_P(InstructionTest, ResultAndFlags) {
  const InstructionCase& c = GetParam();
  VmAssembler a;
  a.emit(kFilterMov, R(0), Imm(c.x));
  a.emit(kFilterMov, R(1), Imm(c.y));
  // A pushed immediate popped into the flags is how the program presets them to an exact value,
  // carry included for ADC and SBB.
  a.emit(kFilterPush, Imm(c.flagsIn));
  a.emit(kFilterPopf);
  // One-operand instructions (INC, DEC, NEG, NOT) act on R0 alone, and R1's value only matters to
  // two-operand forms.
  a.emit(c.opcode, R(0), R(1), c.byteMode);
  a.emit(kFilterPushf);
  // PUSHF followed by POP into memory is the only route from the flags to a place the test can
  // read.
  a.emit(kFilterPop, MemAt(kProbe + 4));
  a.emit(kFilterMov, MemAt(kProbe), R(0));
  Run(a.build(), {});
  EXPECT_EQ(Probe(), c.result) << c.name;
  EXPECT_EQ(Probe(4), c.flags) << c.name;
}

// Short names for the three flag bits, so each case can write its expected flags as a sum such as
// S | C.
constexpr uint32_t Z = kFilterFlagZero, S = kFilterFlagSign, C = kFilterFlagCarry;

// Rules the cases pin down: a zero result sets Z alone, with CF clear even when the addition
// wrapped (0xFFFFFFFF + 1, and ADC 0xFFFFFFFF + 0 + carry). Otherwise SF copies bit 31 and CF is
// set only on a real carry or borrow, clearing any carry-in. CMP and TEST set flags but store
// nothing. MUL, DIV, NOT, MOV and NOP keep the flags they found. DIV by zero leaves R0 unchanged.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, InstructionTest,
    ::testing::Values(
        InstructionCase{"add wraps to zero: ZF, no CF", kFilterAdd, false, 0xFFFFFFFF, 1, 0, 0, Z},
        InstructionCase{"add carries", kFilterAdd, false, 0xFFFFFFFF, 2, 0, 1, C},
        InstructionCase{"add into the sign bit", kFilterAdd, false, 0x7FFFFFFF, 1, C, 0x80000000,
                        S},
        InstructionCase{"sub borrows", kFilterSub, false, 0, 1, 0, 0xFFFFFFFF, S | C},
        InstructionCase{"sub to zero", kFilterSub, false, 5, 5, C, 0, Z},
        InstructionCase{"cmp stores nothing", kFilterCmp, false, 1, 2, 0, 1, S | C},
        InstructionCase{"cmp above", kFilterCmp, false, 3, 2, S, 3, 0},
        InstructionCase{"inc never carries", kFilterInc, false, 0xFFFFFFFF, 0, C, 0, Z},
        InstructionCase{"dec to minus one", kFilterDec, false, 0, 0, 0, 0xFFFFFFFF, S},
        InstructionCase{"neg of zero", kFilterNeg, false, 0, 0, C, 0, Z},
        InstructionCase{"neg carries", kFilterNeg, false, 1, 0, 0, 0xFFFFFFFF, S | C},
        InstructionCase{"xor to zero", kFilterXor, false, 0xF0F0, 0xF0F0, C, 0, Z},
        InstructionCase{"and", kFilterAnd, false, 0x8000FFFF, 0xFFFF0000, 0, 0x80000000, S},
        InstructionCase{"or", kFilterOr, false, 0x0F, 0xF0, Z, 0xFF, 0},
        InstructionCase{"test stores nothing", kFilterTest, false, 6, 1, 0, 6, Z},
        InstructionCase{"adc with carry in", kFilterAdc, false, 5, 5, C, 11, 0},
        InstructionCase{"adc wraps to zero: no CF", kFilterAdc, false, 0xFFFFFFFF, 0, C, 0, Z},
        InstructionCase{"adc carries", kFilterAdc, false, 0xFFFFFFFF, 1, C, 1, C},
        InstructionCase{"adc back to x with carry in", kFilterAdc, false, 5, 0xFFFFFFFF, C, 5, C},
        InstructionCase{"adc without carry in", kFilterAdc, false, 5, 5, 0, 10, 0},
        InstructionCase{"sbb borrows", kFilterSbb, false, 5, 5, C, 0xFFFFFFFF, S | C},
        InstructionCase{"sbb back to x with carry in", kFilterSbb, false, 5, 0xFFFFFFFF, C, 5, C},
        InstructionCase{"sbb without carry in", kFilterSbb, false, 5, 3, 0, 2, 0},
        InstructionCase{"mul keeps the low half and the flags", kFilterMul, false, 0x10000, 0x10001,
                        S | C, 0x10000, S | C},
        InstructionCase{"div unsigned", kFilterDiv, false, 0xFFFFFFFE, 2, Z, 0x7FFFFFFF, Z},
        InstructionCase{"div by zero does nothing", kFilterDiv, false, 100, 0, C, 100, C},
        InstructionCase{"not keeps the flags", kFilterNot, false, 0x0F0F0F0F, 0, Z, 0xF0F0F0F0, Z},
        InstructionCase{"mov", kFilterMov, false, 1, 0xCAFEBABE, S, 0xCAFEBABE, S},
        InstructionCase{"nop", kFilterNop, false, 7, 8, C, 7, C}));

// Counts are taken modulo 32, so 33 shifts by one: 7 >> 33 gives 3 with CF. CF is the last bit
// shifted out (0x70 >> 5 leaves 3, and bit 4 was set). With a count of 0, SHL sets CF from bit 0
// and SHR from bit 31. SAR copies the sign bit into the vacated top bits: 0x80000000 by 4 gives
// 0xF8000000.
INSTANTIATE_TEST_SUITE_P(
    Shifts, InstructionTest,
    ::testing::Values(
        InstructionCase{"shl out of the top: ZF and CF", kFilterShl, false, 0x80000000, 1, 0, 0,
                        Z | C},
        InstructionCase{"shl by 0: x, CF = bit 0", kFilterShl, false, 3, 0, 0, 3, C},
        InstructionCase{"shl by 0, bit 0 clear", kFilterShl, false, 2, 0, C, 2, 0},
        InstructionCase{"shl by 33 shifts by 1", kFilterShl, false, 0x40000001, 33, 0, 0x80000002,
                        S},
        InstructionCase{"shr by 33 shifts by 1", kFilterShr, false, 7, 33, 0, 3, C},
        InstructionCase{"shr to zero: ZF and CF", kFilterShr, false, 1, 1, 0, 0, Z | C},
        InstructionCase{"shr by 0: CF = bit 31", kFilterShr, false, 0x80000000, 0, 0, 0x80000000,
                        S | C},
        InstructionCase{"sar keeps the sign", kFilterSar, false, 0x80000000, 4, 0, 0xF8000000, S},
        InstructionCase{"sar of a negative value", kFilterSar, false, 0xFFFFFFF8, 3, 0, 0xFFFFFFFF,
                        S},
        InstructionCase{"sar of a positive value", kFilterSar, false, 0x70, 5, 0, 3, C}));

// In byte mode the operation runs on zero-extended bytes: the flags come from
// the full 32-bit result and only its low byte is stored.
INSTANTIATE_TEST_SUITE_P(
    ByteMode, InstructionTest,
    ::testing::Values(
        InstructionCase{"add 0xFF + 1 stores 0, ZF clear", kFilterAdd, true, 0x123456FF, 1, 0,
                        0x12345600, 0},
        InstructionCase{"dec of 0 stores 0xFF and sets SF", kFilterDec, true, 0xAB00, 0, 0, 0xABFF,
                        S},
        InstructionCase{"sub borrows from the byte", kFilterSub, true, 0x1101, 0x202, 0, 0x11FF,
                        S | C},
        InstructionCase{"cmp uses the low bytes only", kFilterCmp, true, 0x1005, 0x2005, 0, 0x1005,
                        Z},
        InstructionCase{"mov replaces the low byte", kFilterMov, true, 0x11223344, 0xAA, 0,
                        0x112233AA, 0},
        InstructionCase{"shl moves bits above the byte", kFilterShl, true, 0x1181, 4, 0, 0x1110, 0},
        InstructionCase{"sar of a byte is logical", kFilterSar, true, 0x80, 7, 0, 1, 0},
        InstructionCase{"not of the low byte", kFilterNot, true, 0x1234, 0, 0, 0x12CB, 0},
        InstructionCase{"neg of the low byte", kFilterNeg, true, 0x7701, 0, 0, 0x77FF, S | C},
        InstructionCase{"xor of the low bytes", kFilterXor, true, 0xFF0F, 0x00FF, 0, 0xFFF0, 0}));

TEST_F(FilterVmTest, ConditionalJumpsFollowTheFlags) {
  struct Case {
    uint32_t opcode;
    // Each condition lists four flag values for which it jumps and four for which it falls
    // through, repeats included. JBE jumps on C or Z, and JA only when both are clear.
    uint32_t takenWhen[4];  // flags values for which the jump is taken
    uint32_t notTakenWhen[4];
  } cases[] = {
      {kFilterJz, {Z, Z | C, Z | S, Z}, {0, C, S, S | C}},
      {kFilterJnz, {0, C, S, S | C}, {Z, Z | C, Z | S, Z}},
      {kFilterJs, {S, S | C, S, S}, {0, Z, C, Z | C}},
      {kFilterJns, {0, Z, C, Z | C}, {S, S | C, S, S}},
      {kFilterJb, {C, C | Z, C | S, C}, {0, Z, S, Z | S}},
      {kFilterJae, {0, Z, S, Z | S}, {C, C | Z, C | S, C}},
      {kFilterJbe, {C, Z, C | Z, S | Z}, {0, S, 0, S}},
      {kFilterJa, {0, S, 0, S}, {C, Z, C | Z, S | Z}},
  };
  for (const Case& c : cases) {
    for (int taken = 0; taken < 2; taken++) {
      for (uint32_t flags : taken ? c.takenWhen : c.notTakenWhen) {
        VmAssembler a;
        int there = a.newLabel();
        a.emit(kFilterPush, Imm(flags));
        a.emit(kFilterPopf);
        // If the jump is taken, control lands at `there` and stores 2. If not, it stores 1 and
        // then leaves the program through jumpOut, so 2 is never written over it.
        a.jump(c.opcode, there);
        a.emit(kFilterMov, MemAt(kProbe), Imm(1));
        // A jump past the last command ends the run normally, so the fall-through path never
        // reaches the store of 2.
        a.jumpOut(kFilterJmp);
        a.bind(there);
        a.emit(kFilterMov, MemAt(kProbe), Imm(2));
        Run(a.build(), {});
        EXPECT_EQ(Probe(), taken ? 2u : 1u) << "opcode " << c.opcode << " flags " << flags;
      }
    }
  }
}

TEST_F(FilterVmTest, JumpTargetsComeFromRegistersAndMemoryToo) {
  VmAssembler a;
  a.emit(kFilterMov, R(2), Imm(4));
  a.emit(kFilterMov, MemAt(0x200), Imm(6));
  // Register and memory operands of a jump hold absolute command indices, not relative ones. R2 =
  // 4 jumps to command 4, skipping the first 0xBAD store.
  a.emit(kFilterJmp, R(2));
  a.emit(kFilterMov, MemAt(kProbe), Imm(0xBAD));
  // Memory at 0x200 holds 6, so this jumps over the second 0xBAD store to the ADD.
  a.emit(kFilterJmp, MemAt(0x200));  // command 4
  a.emit(kFilterMov, MemAt(kProbe), Imm(0xBAD));
  a.emit(kFilterAdd, MemAt(kProbe), Imm(1));  // command 6
  a.emit(kFilterJmp, Imm(0x10000));           // far past the end: the run is over
  a.emit(kFilterMov, MemAt(kProbe), Imm(0xBAD));
  bool completed = false;
  Run(a.build(), {}, 0, 0, 0, &completed);
  EXPECT_TRUE(completed);
  // Memory was zeroed in SetUp and only the single ADD ran, so 1 here proves both stores of 0xBAD
  // were skipped and the run stopped at the far jump.
  EXPECT_EQ(Probe(), 1u);
}

TEST_F(FilterVmTest, MovzxMovsxXchgAndMemoryOperands) {
  VmAssembler a;
  // Little-endian, so bytes 0x300..0x303 become 7F FF 80 00.
  a.emit(kFilterMov, MemAt(0x300), Imm(0x80FF7F));
  a.emit(kFilterMov, R(3), Imm(0x2FF));
  // R3 = 0x2FF plus base 1 addresses 0x300. MOVZX and MOVSX read one byte there, 0x7F, which gives
  // 0x7F either way. At 0x302 the byte 0x80 sign-extends to 0xFFFFFF80.
  a.emit(kFilterMovzx, R(0), Mem(3, 1));  // byte at 0x300
  a.emit(kFilterMovsx, R(1), Mem(3, 1));
  a.emit(kFilterMovsx, R(2), MemAt(0x302));
  a.emit(kFilterMov, MemAt(kProbe), R(0));
  a.emit(kFilterMov, MemAt(kProbe + 4), R(1));
  a.emit(kFilterMov, MemAt(kProbe + 8), R(2));
  a.emit(kFilterMov, R(4), Imm(0x11111111));
  // A 32-bit XCHG puts 0x0080FF7F in R4 and 0x11111111 in memory at 0x300.
  a.emit(kFilterXchg, R(4), MemAt(0x300));
  a.emit(kFilterMov, MemAt(kProbe + 12), R(4));
  // In byte mode XCHG moves only R0's low byte, 0x7F, into 0x303. That turns the word at 0x300
  // from 0x11111111 into 0x7F111111, the last check below.
  a.emitByte(kFilterXchg, R(0), MemAt(0x303));  // swaps one byte each way
  Run(a.build(), {});
  EXPECT_EQ(Probe(), 0x7Fu);
  EXPECT_EQ(Probe(4), 0x7Fu);
  EXPECT_EQ(Probe(8), 0xFFFFFF80u);
  EXPECT_EQ(Probe(12), 0x80FF7Fu);
  EXPECT_EQ(LoadLittle32(vm.memory() + 0x300), 0x7F111111u);
}

TEST_F(FilterVmTest, ImmediateOperandsAreWritableAndPersist) {
  // XCHG with an immediate swaps memory with the command's own field, so the
  // value seen at kProbe alternates run after run; a second program sharing
  // the commands sees the same field.
  VmAssembler a;
  // The immediate 5 lives in the prepared command's op2 field. XCHG writes the old memory word
  // into that field, so each run both reads and changes the program.
  a.emit(kFilterXchg, MemAt(kProbe), Imm(5));
  Bytes code = a.build();
  ASSERT_TRUE(vm.prepareProgram(code.data(), static_cast<uint32_t>(code.size()), program));
  std::vector<uint32_t> seen;
  // Memory is not cleared between runs. Run 1 swaps memory 0 with field 5 (probe 5, field 0), run
  // 2 gives probe 0 and field 5, and run 3 gives probe 5 and field 0 again.
  for (int run = 0; run < 3; run++) {
    RunPrepared({});
    seen.push_back(Probe());
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{5, 0, 5}));
  FilterProgram pending;
  // pending owns no commands and points at the prepared program's. Its run swaps memory 5 with
  // field 0, so the probe reads 0 and the shared field, seen through program, becomes 5.
  pending.sharedCommands = program.commands.Data();
  pending.commandCount = program.commandCount;
  vm.runProgram(pending);
  EXPECT_EQ(Probe(), 0u);
  EXPECT_EQ(program.commands[0].op2.value, 5u);
}

// ---- stack, calls, returns -----------------------------------------------------------

TEST_F(FilterVmTest, PushaPopaLayoutAndRoundTrip) {
  VmAssembler a;
  for (uint32_t i = 0; i < 7; i++) a.emit(kFilterMov, R(i), Imm(0x100 + i));
  // PUSHA stores R0..R6 and then the old R7 downward from the stack top, lowering R7 by 32 bytes
  // (eight words).
  a.emit(kFilterPusha);
  a.emit(kFilterMov, MemAt(kProbe), R(7));
  for (uint32_t i = 0; i < 7; i++) a.emit(kFilterMov, R(i), Imm(0));
  a.emit(kFilterPopa);
  for (uint32_t i = 0; i < 8; i++) a.emit(kFilterMov, MemAt(kProbe + 4 + 4 * i), R(i));
  Run(a.build(), {});
  // The stored R7 is kFilterMemorySize − 32, eight words below the starting top.
  EXPECT_EQ(Probe(), kFilterMemorySize - 32);
  for (uint32_t i = 0; i < 7; i++) {
    // R0 sits just under the top and R6 seven words down, so register i is found at top − 4 × (i +
    // 1).
    EXPECT_EQ(LoadLittle32(vm.memory() + kFilterMemorySize - 4 * (i + 1)), 0x100 + i);
    EXPECT_EQ(Probe(4 + 4 * i), 0x100 + i) << "register " << i;
  }
  // The lowest word is R7's value before the push, kFilterMemorySize. POPA reloads it, so R7 ends
  // back at the top instead of keeping the pushed-down value.
  EXPECT_EQ(LoadLittle32(vm.memory() + kFilterMemorySize - 32), kFilterMemorySize);
  EXPECT_EQ(Probe(4 + 28), kFilterMemorySize) << "R7 reloaded from the stack top";
}

TEST_F(FilterVmTest, CallReturnPushAndPop) {
  VmAssembler a;
  int sub = a.newLabel();
  a.emit(kFilterPush, R(7));  // the old R7
  a.emit(kFilterPop, MemAt(kProbe));
  // CALL pushes the index of the command after it. PUSH, POP and CALL are commands 0..2, so 3 is
  // pushed, at the top minus 4 because R7 starts at kFilterMemorySize.
  a.jump(kFilterCall, sub);
  a.emit(kFilterMov, MemAt(kProbe + 4), R(0));
  a.emit(kFilterMov, MemAt(kProbe + 8), R(7));
  a.jumpOut(kFilterJmp);
  a.bind(sub);
  // Reading the word under the top of memory inside the subroutine captures the return index that
  // CALL pushed.
  a.emit(kFilterMov, MemAt(kProbe + 12), MemAt(kFilterMemorySize - 4));  // return index
  a.emit(kFilterMov, R(0), Imm(77));
  a.emit(kFilterRet);
  bool completed = false;
  Run(a.build(), {}, 0, 0, 0, &completed);
  EXPECT_TRUE(completed);
  // The R7 pushed at the start shows the run began with R7 = kFilterMemorySize. After RET, R7 is
  // back at that value (checked at kProbe + 8).
  EXPECT_EQ(Probe(), kFilterMemorySize);
  EXPECT_EQ(Probe(4), 77u);
  EXPECT_EQ(Probe(8), kFilterMemorySize);
  EXPECT_EQ(Probe(12), 3u);
}

TEST_F(FilterVmTest, ReturnOnEmptyStackEndsTheRun) {
  VmAssembler a;
  // With R7 at the top of memory the stack is empty, so RET ends the run successfully and the
  // store after it never executes.
  a.emit(kFilterRet);
  a.emit(kFilterMov, MemAt(kProbe), Imm(1));
  bool completed = false;
  Run(a.build(), {}, 0, 0, 0, &completed);
  EXPECT_TRUE(completed);
  EXPECT_EQ(Probe(), 0u);
}

// ---- the step budget -------------------------------------------------------------------

TEST_F(FilterVmTest, ExhaustedBudgetFailsTheRunAndPatchesTheCode) {
  // Two steps per turn (INC and the taken jump) out of 25,000,000.
  VmAssembler a;
  int loop = a.newLabel();
  a.bind(loop);
  a.emit(kFilterInc, MemAt(kProbe));
  a.jump(kFilterJmp, loop);
  bool completed = true;
  Bytes block = {1, 2, 3};
  // When the budget runs out, runProgram reports failure and the output is the loaded block,
  // unchanged.
  EXPECT_EQ(Run(a.build(), block, 0, 0, 0, &completed), block);
  EXPECT_FALSE(completed);
  // Every turn spends two steps, so the counter stops at half the budget.
  EXPECT_EQ(Probe(), static_cast<uint32_t>(kFilterStepBudget / 2));
  // After the failed run the first command is replaced by RET, so the program can no longer loop.
  EXPECT_EQ(program.commands[0].opcode, kFilterRet);
  // The rerun ends at once on the patched RET and leaves the counter where it was.
  RunPrepared(block, 0, 0, 0, &completed);
  EXPECT_TRUE(completed);
  EXPECT_EQ(Probe(), static_cast<uint32_t>(kFilterStepBudget / 2)) << "ran again";
}

TEST_F(FilterVmTest, FailedSharedRunPatchesTheSharedCode) {
  VmAssembler a;
  int loop = a.newLabel();
  a.bind(loop);
  a.jump(kFilterJmp, loop);
  Bytes code = a.build();
  ASSERT_TRUE(vm.prepareProgram(code.data(), static_cast<uint32_t>(code.size()), program));
  FilterProgram pending;
  pending.sharedCommands = program.commands.Data();
  pending.commandCount = program.commandCount;
  // The endless loop fails the budget on a program that only borrows its commands. The patch to
  // RET lands in the owning program's commands, so every later run through either of them stops at
  // once.
  EXPECT_FALSE(vm.runProgram(pending));
  EXPECT_EQ(program.commands[0].opcode, kFilterRet);
}

// ---- memory and the result area ---------------------------------------------------------

TEST_F(FilterVmTest, AddressesWrapAtTheMemoryEdge) {
  VmAssembler a;
  // A 32-bit access at the last address is not wrapped. It spills into the spare bytes after the
  // memory, so the value at kFilterMemorySize − 1 through + 2 is 44 33 22 11.
  a.emit(kFilterMov, MemAt(kFilterMemoryMask), Imm(0x11223344));  // into the spare bytes
  a.emit(kFilterMov, MemAt(kProbe), MemAt(kFilterMemoryMask));
  // The address R1 + 0xE8 is masked to the memory, landing at 0x20 + 0xE8 = 0x108.
  a.emit(kFilterMov, R(1), Imm(kFilterMemorySize + 0x20));  // masks to 0x20 + base
  a.emit(kFilterMov, Mem(1, 0xE8), Imm(0xABCD));
  // 0xFFFFFFFF + 0x105 wraps to 0x104 in 32 bits. The byte-mode store writes only that one byte.
  a.emit(kFilterMov, R(2), Imm(0xFFFFFFFF));  // -1 + 0x105 = kProbe + 4
  a.emitByte(kFilterMov, Mem(2, 0x105), Imm(0x5A));
  // The push stores at R7 − 4 = −2, which masks to kFilterMemorySize − 2. Its 32-bit write runs
  // into the first two spare bytes, replacing 33 22 with zeros.
  a.emit(kFilterMov, R(7), Imm(2));  // a push at 2 - 4 lands at the top
  a.emit(kFilterPush, Imm(0xCAFE));
  a.jumpOut(kFilterJmp);
  Run(a.build(), {});
  const uint8_t* m = vm.memory();
  EXPECT_EQ(Probe(), 0x11223344u) << "32-bit read at the last address";
  // The push overwrote the spare bytes at kFilterMemorySize and + 1, so only the one at + 2 still
  // shows the earlier write's 0x11.
  EXPECT_EQ(m[kFilterMemorySize + 2], 0x11) << "32-bit write at the last address";
  EXPECT_EQ(LoadLittle32(m + 0x108), 0xABCDu);
  EXPECT_EQ(m[kProbe + 4], 0x5A);
  EXPECT_EQ(LoadLittle32(m + kFilterMemorySize - 2), 0xCAFEu);
}

TEST_F(FilterVmTest, ResultAreaReachingTheEndIsEmpty) {
  struct Case {
    uint32_t pos, length;
    bool empty;
  } cases[] = {{0x3FFF0, 0xF, false},  {0x3FFF0, 0x10, true},
               {0x100, 0x3FF00, true}, {0x100, 0x3FEFF, false},
               {0x40010, 4, false},  // positions are masked first
               {0, 0, false}};
  for (const Case& c : cases) {
    VmAssembler a;
    // The program sets the result area through the global block start and length. After the run,
    // the VM reads them back into outputPos and outputSize.
    a.emit(kFilterMov, MemAt(kFilterGlobalAddress + kFilterGlobalBlockStart), Imm(c.pos));
    a.emit(kFilterMov, MemAt(kFilterGlobalAddress + kFilterGlobalBlockLength), Imm(c.length));
    Run(a.build(), {1, 2, 3});
    // A start plus length of 0x40000 or more gives an empty result at 0, while 0x3FFFF still
    // passes. The start is masked before the sum, so 0x40010 becomes 0x10 and is accepted.
    if (c.empty) {
      EXPECT_EQ(program.outputPos, 0u) << std::hex << c.pos << "+" << c.length;
      EXPECT_EQ(program.outputSize, 0u);
    } else {
      EXPECT_EQ(program.outputPos, c.pos & kFilterMemoryMask);
      EXPECT_EQ(program.outputSize, c.length);
    }
  }
}

TEST_F(FilterVmTest, GlobalAndStaticDataAreLaidOutForTheRun) {
  VmAssembler a;
  a.emit(kFilterMov, MemAt(kProbe), R(4));
  // The four user bytes appended after the fixed globals are read here as one word.
  a.emit(kFilterMov, MemAt(kProbe + 4), MemAt(kFilterGlobalAddress + 0x40));  // user data
  // Static data follows the user data, so with four user bytes it begins at offset 0x44.
  a.emit(kFilterMov, MemAt(kProbe + 8), MemAt(kFilterGlobalAddress + 0x44));  // static data
  a.emit(kFilterMov, MemAt(kProbe + 12), R(7));
  Bytes code = a.build({0xA1, 0xA2, 0xA3, 0xA4});
  ASSERT_TRUE(vm.prepareProgram(code.data(), static_cast<uint32_t>(code.size()), program));
  uint32_t regs[7] = {0, 0, 0, kFilterGlobalAddress, 3, 0, 0};
  SetUpGlobals(program, regs, 3);
  const uint8_t user[4] = {0xB1, 0xB2, 0xB3, 0xB4};
  program.globalData.Append(user, 4);
  ASSERT_TRUE(vm.runProgram(program));
  // R4 holds the block length given in the registers, 3. R7 must be the top of memory.
  EXPECT_EQ(Probe(), 3u);
  EXPECT_EQ(Probe(4), 0xB4B3B2B1u);
  EXPECT_EQ(Probe(8), 0xA4A3A2A1u);
  EXPECT_EQ(Probe(12), kFilterMemorySize);
}

TEST_F(FilterVmTest, LoadBlockClipsAtTheMemoryEnd) {
  Bytes bytes(64, 0xEE);
  // Of 64 bytes loaded 16 below the end only 16 are copied, and the spare bytes after the memory
  // stay as SetUp left them.
  vm.loadBlock(kFilterMemorySize - 16, bytes.data(), 64);
  EXPECT_EQ(vm.memory()[kFilterMemorySize - 1], 0xEE);
  EXPECT_EQ(vm.memory()[kFilterMemorySize], 0) << "spare bytes untouched";
  // A start at or past the memory end copies nothing.
  vm.loadBlock(kFilterMemorySize, bytes.data(), 64);  // outside: nothing
  // Overlapping copy inside the memory.
  for (int i = 0; i < 8; i++) vm.memory()[i] = static_cast<uint8_t>(i);
  // The source and destination overlap. The result 0,1,0,1,2,3,4,5 is the original bytes 0..5
  // shifted by two, so the copy reads its source as it was before writing. A forward byte-by-byte
  // copy would repeat 0,1.
  vm.loadBlock(2, vm.memory(), 6);
  EXPECT_EQ(Bytes(vm.memory(), vm.memory() + 8), (Bytes{0, 1, 0, 1, 2, 3, 4, 5}));
}

// ---- standard filters, natively ---------------------------------------------------------

class StandardFilterTest : public FilterVmTest {
 protected:
  // Runs standard program `number` on `block` with the registers a record
  // would give; returns its result.
  Bytes RunNative(uint32_t number, const Bytes& block, uint32_t r0 = 0, uint32_t r1 = 0,
                  uint32_t r6 = 0, uint32_t r4 = UINT32_MAX) {
    uint32_t size = static_cast<uint32_t>(block.size());
    // r4 can differ from the real length so that tests can feed a negative or limit-sized length
    // register. The global block length set below always stays the real size.
    uint32_t regs[7] = {r0, r1, 0, kFilterGlobalAddress, r4 == UINT32_MAX ? size : r4, 0, r6};
    program.commands.Resize(0);
    // A two-command program, STANDARD with the filter number in op1 and then RET, is what
    // preparation produces for recognised bytecode. It runs the native filter without any code to
    // parse.
    FilterCommand c{kFilterStandard, false, {kFilterOperandNone, number, 0}, {}};
    c.op2.kind = kFilterOperandNone;
    program.commands.Push(c);
    c.opcode = kFilterRet;
    program.commands.Push(c);
    program.commandCount = 2;
    SetUpGlobals(program, regs, size);
    vm.loadBlock(0, block.data(), size);
    EXPECT_TRUE(vm.runProgram(program));
    const uint8_t* out = vm.memory() + program.outputPos;
    return Bytes(out, out + program.outputSize);
  }
};

Bytes E8Block(uint8_t opcode, uint32_t operand) {
  // 20 bytes of 0x90 with the opcode at 10 and its 32-bit operand at 11..14, so the operand's
  // position in the block is 11.
  Bytes block(20, 0x90);
  block[10] = opcode;
  StoreLittle32(block.data() + 11, operand);
  return block;
}

// In these cases a converted operand is the stored value minus the operand's position, 11 plus R6.
// For example 0x200 − 0xB gives 0x1F5, and with R6 = 0x100, 0x200 − 0x10B gives 0xF5. A negative
// operand x is converted only if x + position ≥ 0, by adding 2^24: −5 + 11 ≥ 0 gives 0x00FFFFFB,
// while −20 + 11 < 0 stays unchanged.
TEST_F(StandardFilterTest, X86OperandsFollowTheExamples) {
  struct Case {
    const char* name;
    uint32_t program;
    uint8_t opcode;
    uint32_t operand, r6, expected;
  } cases[] = {
      {"positive, below 2^24: minus the offset", kStandardE8, 0xE8, 0x200, 0, 0x1F5},
      {"file offset counts", kStandardE8, 0xE8, 0x200, 0x100, 0xF5},
      {"negative, reaching 0: plus 2^24", kStandardE8, 0xE8, 0xFFFFFFFB, 0, 0x00FFFFFB},
      {"negative, below 0: left alone", kStandardE8, 0xE8, 0xFFFFFFEC, 0, 0xFFFFFFEC},
      {"2^24 and above: left alone", kStandardE8, 0xE8, 0x1000000, 0, 0x1000000},
      {"E8 ignores E9", kStandardE8, 0xE9, 0x200, 0, 0x200},
      {"E8E9 converts E9", kStandardE8E9, 0xE9, 0x200, 0, 0x1F5},
      {"E8E9 converts E8", kStandardE8E9, 0xE8, 0xFFFFFFFB, 0, 0x00FFFFFB},
  };
  for (const Case& c : cases) {
    Bytes out = RunNative(c.program, E8Block(c.opcode, c.operand), 0, 0, c.r6);
    ASSERT_EQ(out.size(), 20u) << c.name;
    EXPECT_EQ(LoadLittle32(out.data() + 11), c.expected) << c.name;
  }
}

TEST_F(StandardFilterTest, ShortAndNegativeBlocksStayUnchanged) {
  Bytes e8 = {0xE8, 0, 1, 0, 0};
  for (uint32_t program : {kStandardE8, kStandardE8E9}) {
    // One to four bytes cannot hold an opcode plus a full operand, so these blocks stay unchanged.
    // The five-byte block does get converted.
    for (size_t n = 1; n <= 4; n++) {
      Bytes block(e8.begin(), e8.begin() + n);
      EXPECT_EQ(RunNative(program, block), block) << "size " << n;
    }
    Bytes five = e8;
    EXPECT_NE(RunNative(program, five), e8) << "five bytes do convert";
    // A negative size register leaves the block alone.
    RunNative(program, e8, 0, 0, 0, 0xFFFFFFF0);
    EXPECT_EQ(Bytes(vm.memory(), vm.memory() + 5), e8);
  }
  Bytes bundle(21, 0);
  bundle[0] = 0x10;
  bundle[15] = 0x50;  // slot 2's opcode field = 5
  // The bundle marks slot 2 as a branch with opcode field 5, and R6 = 0x100 would change a zero
  // target. The 21-byte block stays unchanged, while ItaniumRebasesBranchTargets converts a
  // 22-byte one.
  EXPECT_EQ(RunNative(kStandardItanium, bundle, 0, 0, 0x100), bundle);
}

TEST_F(StandardFilterTest, ItaniumRebasesBranchTargets) {
  // Template 0x10 marks slot 2 (bits 87..127): opcode field at bit 124, the
  // target at bits 100..119. The file offset counts in bundles of 16 bytes.
  Bytes block(22, 0);
  block[0] = 0x10;
  auto setField = [&](uint32_t pos, uint32_t bits, uint32_t value) {
    for (uint32_t i = 0; i < bits; i++) {
      uint8_t& byte = block[(pos + i) / 8];
      uint8_t mask = static_cast<uint8_t>(1 << ((pos + i) % 8));
      byte = ((value >> i) & 1) ? (byte | mask) : (byte & ~mask);
    }
  };
  setField(124, 4, 5);
  setField(100, 20, 0x12345);
  // Bits 96..99 lie right below the 20-bit target, so a field write that clobbered its neighbours
  // would show here.
  block[12] |= 0x0B;  // bits 96..99, next to the target: must survive
  Bytes expected = block;
  for (uint32_t i = 0; i < 20; i++) {
    uint32_t pos = 100 + i;
    uint8_t mask = static_cast<uint8_t>(1 << (pos % 8));
    // R6 = 0x210 counts 0x21 bundles, so only the target's 20 bits change, to 0x12345 − 0x21.
    expected[pos / 8] =
        (((0x12345 - 0x21) >> i) & 1) ? (expected[pos / 8] | mask) : (expected[pos / 8] & ~mask);
  }
  EXPECT_EQ(RunNative(kStandardItanium, block, 0, 0, 0x210), expected);
  Bytes other = block;
  // With template 0x14 the same bytes are left untouched.
  other[0] = 0x14;  // template without branch slots
  EXPECT_EQ(RunNative(kStandardItanium, other, 0, 0, 0x210), other);
}

TEST_F(StandardFilterTest, DeltaChannels) {
  // With two channels the block is read in order, one channel after another, and each channel's
  // running difference (previous − byte, starting at 0) goes to every second output position.
  // Channel 0 takes 1,2,3 to positions 0,2,4 as FF, FD, FA. Channel 1 takes 4,5,6 as FC, F7, F1.
  EXPECT_EQ(RunNative(kStandardDelta, {1, 2, 3, 4, 5, 6}, 2),
            (Bytes{0xFF, 0xFC, 0xFD, 0xF7, 0xFA, 0xF1}));
  struct Case {
    uint32_t channels;
    Bytes expected;
  } cases[] = {
      {1, {0xFF, 0xFD, 0xFA, 0xF6, 0xF1, 0xEB}}, {3, {0xFF, 0xFD, 0xFB, 0xFD, 0xF9, 0xF5}},
      {4, {0xFF, 0xFD, 0xFB, 0xFA, 0xFD, 0xF9}}, {6, {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA}},
      {9, {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA}},  // channels beyond the block hold nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunNative(kStandardDelta, {1, 2, 3, 4, 5, 6}, c.channels), c.expected)
        << c.channels << " channels";
    // The result is written just after the input, at the block length, so input and output do not
    // overlap.
    EXPECT_EQ(program.outputPos, 6u);
  }
  // Zero or negative channels: nothing written, the result area still set.
  memset(vm.memory() + 6, 0x33, 6);
  // With 0 or negative channels nothing is written, yet outputPos is still 6, so the 0x33 bytes
  // placed there come back.
  EXPECT_EQ(RunNative(kStandardDelta, {1, 2, 3, 4, 5, 6}, 0), Bytes(6, 0x33));
  EXPECT_EQ(RunNative(kStandardDelta, {1, 2, 3, 4, 5, 6}, 0xFFFFFFFF), Bytes(6, 0x33));
}

TEST_F(StandardFilterTest, UpcaseMarkers) {
  // Byte 2 followed by a letter gives that letter minus 32 ('b' → 'B'), and 2,2 gives a single 2.
  // The result is written after the input.
  EXPECT_EQ(RunNative(kStandardUpcase, {'a', 2, 'b', 2, 2}), (Bytes{'a', 'B', 2}));
  EXPECT_EQ(RunNative(kStandardUpcase, {'x', 'y'}), (Bytes{'x', 'y'}));
  EXPECT_EQ(program.outputPos, 2u);
  EXPECT_EQ(RunNative(kStandardUpcase, {}), Bytes{});
}

TEST_F(StandardFilterTest, RgbFirstRowAndGreenAddedBack) {
  // Width 6 (R0 = 9): one row of two pixels, so every prediction is the left
  // neighbour; then green is added to red and blue from position 0.
  EXPECT_EQ(RunNative(kStandardRgb, {1, 2, 3, 4, 5, 6}, 9, 0),
            (Bytes{0xFC, 0xFD, 0xF8, 0xF6, 0xF9, 0xEE}));
  EXPECT_EQ(program.outputPos, 6u);
}

TEST_F(StandardFilterTest, AudioFirstSamples) {
  // For the first samples the expected bytes equal a running difference per channel: 0 − 5 = FB,
  // FB − 3 = F8. With two channels, 5,7 fill positions 0 and 2, and 3,1 fill positions 1 and 3.
  EXPECT_EQ(RunNative(kStandardAudio, {5, 3}, 1), (Bytes{0xFB, 0xF8}));
  EXPECT_EQ(RunNative(kStandardAudio, {5, 7, 3, 1}, 2), (Bytes{0xFB, 0xFD, 0xF4, 0xFC}));
}

TEST_F(StandardFilterTest, BlocksAtTheLimitAreLeftAlone) {
  struct Case {
    uint32_t program, limit;
    // Blocks whose R4 equals the limit are left unchanged. Delta, RGB and Audio still set the
    // global block start to that limit, while the others leave it at 0. Byte 0 = 0x10 and the E8
    // fill would give each filter something to change.
    bool setsPosition;
  } cases[] = {{kStandardE8, 0x3C000, false},      {kStandardE8E9, 0x3C000, false},
               {kStandardItanium, 0x3C000, false}, {kStandardDelta, 0x1E000, true},
               {kStandardRgb, 0x1E000, true},      {kStandardAudio, 0x1E000, true},
               {kStandardUpcase, 0x1E000, false}};
  for (const Case& c : cases) {
    Bytes block(64, 0xE8);
    block[0] = 0x10;
    // R0 = 3 gives the channel filters a valid count, so only the length can be what stops them.
    RunNative(c.program, block, 3, 0, 0, c.limit);
    EXPECT_EQ(Bytes(vm.memory(), vm.memory() + 64), block) << "program " << c.program;
    EXPECT_EQ(LoadLittle32(vm.memory() + kFilterGlobalAddress + kFilterGlobalBlockStart),
              c.setsPosition ? c.limit : 0u)
        << "program " << c.program;
  }
}

// ---- the standard programs' bytecode ------------------------------------------------------

TEST_F(StandardFilterTest, BytecodeIsRecognisedAsTheStandardProgram) {
  int found = 0;
  for (const StandardFilterSignature& s : kStandardFilterSignatures) {
    StandardProgramCode code = StandardProgramBytecode(s.program);
    if (code.code == nullptr) continue;
    found++;
    ASSERT_EQ(code.size, s.codeSize) << "program " << s.program;
    EXPECT_EQ(CodeCrc32(code.code, code.size), s.crc);
    // The signature CRC is the usual CRC-32: start at 0xFFFFFFFF and invert at the end.
    EXPECT_EQ(UpdateCrc32(0xFFFFFFFF, code.code, code.size) ^ 0xFFFFFFFF, s.crc);
    uint8_t x = 0;
    for (uint32_t i = 1; i < code.size; i++) x ^= code.code[i];
    // Byte 0 is the check byte, the XOR of every following byte.
    EXPECT_EQ(code.code[0], x);
    ASSERT_TRUE(vm.prepareProgram(code.code, code.size, program));
    ASSERT_EQ(program.commandCount, 2u);
    EXPECT_EQ(program.commands[0].opcode, kFilterStandard);
    EXPECT_EQ(program.commands[0].op1.kind, kFilterOperandNone);
    EXPECT_EQ(program.commands[0].op1.value, s.program);
    EXPECT_EQ(program.commands[1].opcode, kFilterRet);
    EXPECT_EQ(program.staticData.Size(), 0u);
    // One changed static byte (check byte kept right) is just another program.
    Bytes changed(code.code, code.code + code.size);
    // Flipping the same bit in byte 3 and in the check byte keeps the check valid. The CRC
    // changes, though, so the code is prepared as an ordinary program.
    changed[3] ^= 0x40;
    changed[0] ^= 0x40;
    ASSERT_TRUE(vm.prepareProgram(changed.data(), code.size, program));
    EXPECT_NE(program.commands[0].opcode, kFilterStandard);
  }
  // At least two standard programs must come with bytecode.
  EXPECT_GE(found, 2);
}

// The interpreter running a standard program's bytecode must leave the same
// result as the native filter, on the same block and registers.
TEST_F(StandardFilterTest, InterpretedBytecodeMatchesNativeCode) {
  std::mt19937 rng(11);
  auto x86Block = [&](size_t n) {
    Bytes b(n);
    for (auto& v : b) {
      uint32_t r = rng() % 8;
      // Half the bytes are E8, E9, FF or 00, which gives frequent opcodes and operands at both
      // edges of the conversion range.
      v = r == 0 ? 0xE8 : r == 1 ? 0xE9 : r == 2 ? 0xFF : r == 3 ? 0x00 : uint8_t(rng());
    }
    return b;
  };
  struct Block {
    Bytes bytes;
    uint32_t r6;
  };
  std::vector<Block> blocks;
  for (size_t n : {0, 1, 4, 5, 6, 9, 20, 257, 4096}) {
    // R6 values include one near 2^31 and one that is negative as a signed word, so position
    // arithmetic that overflows would show.
    for (uint32_t r6 : {0u, 1000u, 0x7FFFFFF0u, 0xFFFFFF00u}) blocks.push_back({x86Block(n), r6});
  }
  Bytes e8edges = {0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0xE8, 0xE8, 0, 0, 0, 0xE8, 0xFF, 0xFF, 0xFF, 0x00};
  blocks.push_back({e8edges, 0});
  blocks.push_back({x86Block(0x3C000 - 1), 12345});
  // 0x3C000 − 1 bytes are converted and 0x3C000 bytes stay unchanged, which checks the limit in
  // the interpreted code too.
  blocks.push_back({x86Block(0x3C000), 0});  // at the limit: unchanged

  // Itanium: bundles with branch templates and opcode fields of 5 often.
  auto bundles = [&](size_t n) {
    Bytes b(n);
    for (auto& v : b) v = uint8_t(rng());
    for (size_t i = 0; i < n; i++) {
      // Every 16th byte starts a bundle and always has bit 4 set, with the other template bits
      // random.
      if (i % 16 == 0) b[i] = uint8_t(0x10 | (rng() & 0xEF));
      // About a third of the later bytes in each bundle get 5 in bits 2..5, so opcode fields of 5
      // turn up often in the bits the filter examines.
      if (i % 16 >= 5 && rng() % 3 == 0) b[i] = uint8_t((b[i] & 0x03) | (5 << 2));
    }
    return b;
  };
  std::vector<Block> itanium;
  for (size_t n : {0, 21, 22, 37, 38, 53, 1000, 4099}) {
    for (uint32_t r6 : {0u, 0x1230u, 0xFFFFFFF0u}) itanium.push_back({bundles(n), r6});
  }
  itanium.push_back({bundles(0x3C000 - 1), 0x777});
  itanium.push_back({bundles(0x3C000), 0});

  FilterVM interpreter;
  interpreter.initMemory();
  // With recognition off, the standard bytecode is not replaced by the native filter but actually
  // interpreted.
  interpreter.setStandardRecognition(false);
  struct Run {
    uint32_t number;
    const std::vector<Block>* blocks;
    uint32_t r0, r1;
  } runs[] = {{kStandardE8, &blocks, 0, 0},
              {kStandardE8E9, &blocks, 0, 0},
              {kStandardItanium, &itanium, 0, 0}};
  for (const Run& run : runs) {
    const uint32_t number = run.number;
    StandardProgramCode code = StandardProgramBytecode(number);
    ASSERT_NE(code.code, nullptr);
    FilterProgram interpreted;
    ASSERT_TRUE(interpreter.prepareProgram(code.code, code.size, interpreted));
    ASSERT_GT(interpreted.commandCount, 2u);
    for (const Block& b : *run.blocks) {
      // The native result comes from the fixture's VM, and the interpreted one from the separate
      // interpreter fed the same block and registers.
      Bytes native = RunNative(number, b.bytes, run.r0, run.r1, b.r6);
      uint32_t size = static_cast<uint32_t>(b.bytes.size());
      uint32_t regs[7] = {run.r0, run.r1, 0, kFilterGlobalAddress, size, 0, b.r6};
      SetUpGlobals(interpreted, regs, size);
      interpreter.loadBlock(0, b.bytes.data(), size);
      ASSERT_TRUE(interpreter.runProgram(interpreted));
      const uint8_t* out = interpreter.memory() + interpreted.outputPos;
      EXPECT_EQ(Bytes(out, out + interpreted.outputSize), native)
          << "program " << number << ", " << size << " bytes, r6 " << b.r6;
    }
  }
}

// RGB against its bytecode: widths and red positions as images give them,
// blocks that end mid-pixel, and the size limit.
TEST_F(StandardFilterTest, InterpretedRgbMatchesNativeCode) {
  std::mt19937 rng(4);
  auto image = [&](size_t n) {
    Bytes b(n);
    uint8_t level = 0;
    // Each byte rises by 0..6 from the previous one, wrapping, which gives smooth data where
    // prediction changes values.
    for (auto& v : b) v = level += uint8_t(rng() % 7);
    return b;
  };
  FilterVM interpreter;
  interpreter.initMemory();
  interpreter.setStandardRecognition(false);
  StandardProgramCode code = StandardProgramBytecode(kStandardRgb);
  ASSERT_NE(code.code, nullptr);
  FilterProgram interpreted;
  ASSERT_TRUE(interpreter.prepareProgram(code.code, code.size, interpreted));
  struct Case {
    size_t size;
    uint32_t r0, r1;
  } cases[] = {{0, 15, 0},      {1, 15, 0},   {2, 15, 1},   {3, 6, 0},    {7, 6, 2},
               {48, 15, 0},     {49, 15, 1},  {50, 9, 2},   {300, 30, 0}, {301, 33, 1},
               {3000, 303, 2},  {3000, 3, 0}, {3000, 4, 0}, {999, 6, 5},  {0x1E000 - 1, 1203, 0},
               {0x1E000, 30, 0}};
  for (const Case& c : cases) {
    Bytes block = image(c.size);
    Bytes native = RunNative(kStandardRgb, block, c.r0, c.r1);
    uint32_t size = static_cast<uint32_t>(c.size);
    uint32_t regs[7] = {c.r0, c.r1, 0, kFilterGlobalAddress, size, 0, 0};
    SetUpGlobals(interpreted, regs, size);
    interpreter.loadBlock(0, block.data(), size);
    ASSERT_TRUE(interpreter.runProgram(interpreted));
    const uint8_t* out = interpreter.memory() + interpreted.outputPos;
    // Both runs must also place the result at the same position.
    EXPECT_EQ(interpreted.outputPos, program.outputPos);
    EXPECT_EQ(Bytes(out, out + interpreted.outputSize), native)
        << c.size << " bytes, R0 " << c.r0 << ", R1 " << c.r1;
  }
}

// Delta, Audio and Upcase against their programs (the reference codes: their
// standard codes are too short to hold them). Both machines start from the
// same memory, and the whole work area must come out the same, not only the
// result: leftovers are what a later program of the stream would read.
TEST_F(StandardFilterTest, InterpretedDataFiltersMatchNativeCode) {
  std::mt19937 rng(29);
  auto noise = [&](size_t n) {
    Bytes b(n);
    for (auto& v : b) v = uint8_t(rng());
    return b;
  };
  auto wave = [&](size_t n) {  // 16-bit samples, two channels, and some noise
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
      double s = 9000 * std::sin(static_cast<double>(i / 4) / 7.0) + int(rng() % 300);
      int16_t v = static_cast<int16_t>(s);
      b[i] = static_cast<uint8_t>(i % 2 == 0 ? v & 0xFF : (v >> 8) & 0xFF);
    }
    return b;
  };
  auto marked = [&](size_t n) {  // text with capital marks, doubled marks and a mark at the end
    Bytes b(n);
    for (auto& v : b) v = rng() % 5 == 0 ? 2 : uint8_t('a' + rng() % 26);
    if (n > 0) b[n - 1] = 2;
    return b;
  };
  // Patterns that drive each coefficient to both of its bounds.
  auto pattern = [](size_t n, uint32_t step, uint32_t period) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>((i % period) * step);
    return b;
  };
  auto pairs = [](size_t n, uint8_t a, uint8_t b) {
    Bytes v(n);
    for (size_t i = 0; i < n; i++) v[i] = i % 2 == 0 ? a : b;
    return v;
  };
  auto text = [](const char* s) { return Bytes(s, s + strlen(s)); };
  struct Case {
    uint32_t number;
    Bytes block;
    uint32_t r0;
    // UINT32_MAX means R4 takes the block length. Any other value overrides R4 only, while the
    // global length stays the real size.
    uint32_t r4 = UINT32_MAX;  // the block length unless set
  } cases[] = {
      {kStandardDelta, noise(0), 1},
      {kStandardDelta, noise(1), 1},
      {kStandardDelta, noise(100), 3},
      {kStandardDelta, noise(4097), 4},
      {kStandardDelta, noise(10), 10},          // one byte per channel
      {kStandardDelta, noise(5), 1000},         // more channels than bytes
      {kStandardDelta, noise(64), 0},           // no channels
      {kStandardDelta, noise(64), 0xFFFFFFFE},  // a negative count
      {kStandardDelta, noise(0x1E000 - 1), 7},
      {kStandardDelta, noise(0x1E000), 2},  // at the limit: the position alone
      {kStandardDelta, noise(64), 2, 0x80000010},
      {kStandardAudio, wave(0), 1},
      {kStandardAudio, wave(1), 1},
      {kStandardAudio, wave(33), 1},
      {kStandardAudio, wave(4000), 2},
      {kStandardAudio, noise(4000), 4},
      {kStandardAudio, wave(70001), 2},  // many adaptation steps
      {kStandardAudio, pattern(20000, 1, 256), 1},
      {kStandardAudio, pairs(4000, 128, 248), 1},
      {kStandardAudio, pattern(20000, 0x80, 2), 1},
      {kStandardAudio, pattern(20000, 0x60, 4), 1},
      {kStandardAudio, pattern(20000, 0x30, 5), 1},
      {kStandardAudio, wave(7), 100},
      {kStandardAudio, wave(64), 0},
      {kStandardAudio, wave(64), 0x80000000},
      {kStandardAudio, wave(0x1E000), 2},
      {kStandardUpcase, text(""), 0},
      {kStandardUpcase, text("\2hello \2world\2\2!"), 0},
      {kStandardUpcase, marked(1), 0},
      {kStandardUpcase, marked(5000), 0},
      {kStandardUpcase, marked(0x1E000 - 1), 0},
      {kStandardUpcase, marked(0x1E000), 0},
      {kStandardUpcase, marked(64), 0, 0x80000000},  // a negative size: empty result
  };
  FilterVM interpreter;
  interpreter.initMemory();
  interpreter.setStandardRecognition(false);
  for (const Case& c : cases) {
    StandardProgramCode code = StandardProgramReference(c.number);
    ASSERT_NE(code.code, nullptr);
    FilterProgram interpreted;
    ASSERT_TRUE(interpreter.prepareProgram(code.code, code.size, interpreted));
    ASSERT_GT(interpreted.commandCount, 2u);
    const uint32_t size = static_cast<uint32_t>(c.block.size());
    // Both machines start from identical noise below the global area, so bytes a filter leaves
    // behind must match as well as its result.
    Bytes before = noise(kFilterGlobalAddress);
    memcpy(vm.memory(), before.data(), before.size());
    memcpy(interpreter.memory(), before.data(), before.size());
    // The native run loads the block over the noise, just as the interpreter does on the next
    // lines.
    Bytes native = RunNative(c.number, c.block, c.r0, 0, 0, c.r4);
    uint32_t regs[7] = {c.r0, 0, 0, kFilterGlobalAddress, c.r4 == UINT32_MAX ? size : c.r4, 0, 0};
    SetUpGlobals(interpreted, regs, size);
    interpreter.loadBlock(0, c.block.data(), size);
    ASSERT_TRUE(interpreter.runProgram(interpreted));
    const uint8_t* out = interpreter.memory() + interpreted.outputPos;
    EXPECT_EQ(interpreted.outputPos, program.outputPos) << "program " << c.number << ", " << size;
    EXPECT_EQ(Bytes(out, out + interpreted.outputSize), native)
        << "program " << c.number << ", " << size << " bytes, R0 " << c.r0;
    // Everything below the global area must be identical, not only the result bytes.
    EXPECT_EQ(memcmp(interpreter.memory(), vm.memory(), kFilterGlobalAddress), 0)
        << "work area, program " << c.number << ", " << size << " bytes, R0 " << c.r0;
  }
}

}  // namespace
