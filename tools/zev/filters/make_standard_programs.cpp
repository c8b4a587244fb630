// make_standard_programs: writes standard_programs.cpp, the bytecode of the
// seven standard filter programs.
//
//   make_standard_programs OUTPUT.cpp
//
// Each program is written here with VmAssembler as a real program of the
// filter machine doing what the native filter (unpack/standard_filters.cpp)
// does, then forged to the code size and CRC-32 by which FilterVM recognises
// it (VmAssembler::forge). The build compiles this tool but does not run it:
// its output is checked in, and tests/filter_vm_test.cpp checks the arrays
// (size, CRC, check byte, recognition) and runs each one through the
// interpreter against the native filter. A program that does not fit its
// size is reported and left out, never faked.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/zev/filters/vm_assembler.h"
#include "unpack/filter_vm.h"

using namespace zev::filters;

namespace {

// Registers on entry: R0..R2 from the record, R3 = 0x3C000 (global area),
// R4 = block length, R5 = execution count, R6 = bytes written before,
// R7 = 0x40000 (stack top).

// E8 and E8E9. r1 = pos, r4 = size - 5 (loop while pos <= r4), r2 = pos + f.
void WriteX86(VmAssembler& a, bool jumpsToo) {
  int loop = a.newLabel(), step = a.newLabel(), found = a.newLabel(), next = a.newLabel(),
      negative = a.newLabel();
  // 5 <= size < 0x3C000 as one unsigned test (negative sizes fail it too).
  a.emit(kFilterSub, R(4), Imm(5));
  a.emit(kFilterCmp, R(4), Imm(0x3C000 - 5));
  a.jumpOut(kFilterJae);
  a.emit(kFilterSub, R(1), R(1));
  a.bind(loop);
  if (jumpsToo) {
    a.emitByte(kFilterMov, R(0), Mem(1));
    a.emitByte(kFilterAnd, R(0), Imm(0xFE));
    a.emitByte(kFilterCmp, R(0), Imm(0xE8));
  } else {
    a.emitByte(kFilterCmp, Mem(1), Imm(0xE8));
  }
  a.jump(kFilterJz, found);
  a.bind(step);
  a.emit(kFilterInc, R(1));
  a.emit(kFilterCmp, R(1), R(4));
  a.jump(kFilterJbe, loop);
  a.emit(kFilterRet);
  a.bind(found);
  a.emit(kFilterInc, R(1));
  a.emit(kFilterMov, R(2), R(1));
  a.emit(kFilterAdd, R(2), R(6));
  // r3 = -(top byte, sign-extended): 0 for 0 <= a < 2^24, negative for
  // 2^24 <= a < 2^31 (left alone), positive for a < 0.
  a.emit(kFilterMovsx, R(3), Mem(1, 3));
  a.emit(kFilterNeg, R(3));
  a.jump(kFilterJs, next);
  a.jump(kFilterJnz, negative);
  a.emit(kFilterSub, Mem(1), R(2));  // a - o
  a.bind(next);
  a.emit(kFilterAdd, R(1), Imm(3));
  a.jump(kFilterJnz, step);
  a.bind(negative);
  a.emit(kFilterAdd, R(2), Mem(1));  // a + o
  a.jump(kFilterJs, next);
  a.emitByte(kFilterInc, Mem(1, 3));  // a + 0x1000000
  a.jump(kFilterJnz, next);
}

// Itanium. r1 = bundle, r4 = size - 22 (loop while r1 <= r4), r6 = f,
// r0 = the template's slot mask (shifted right slot by slot), r5 = the slot's
// byte base, r7 = the slot's bit shift (so the code ends by jumping out,
// never by a return that would pop R7).
void WriteItanium(VmAssembler& a) {
  int bundle = a.newLabel(), slot = a.newLabel(), nextSlot = a.newLabel(), next = a.newLabel();
  a.emit(kFilterSub, R(4), Imm(22));
  a.emit(kFilterCmp, R(4), Imm(0x3C000 - 22));
  a.jumpOut(kFilterJae);
  a.emit(kFilterShr, R(6), Imm(4));
  a.emit(kFilterSub, R(1), R(1));
  a.bind(bundle);
  a.emit(kFilterMovzx, R(2), Mem(1));
  a.emit(kFilterTest, R(2), Imm(0x10));
  a.jump(kFilterJz, next);
  // Templates 16..31 pair up; the pair's three slot bits are a nibble of
  // 0x04047064, at (template & 14) * 2.
  a.emit(kFilterAnd, R(2), Imm(14));
  a.emit(kFilterShl, R(2), Imm(1));
  a.emit(kFilterMov, R(0), Imm(0x04047064));
  a.emit(kFilterShr, R(0), R(2));
  a.emit(kFilterMov, R(5), R(1));
  a.emit(kFilterMov, R(7), Imm(2));
  a.bind(slot);
  a.emit(kFilterShr, R(0), Imm(1));  // CF = this slot's bit
  a.jump(kFilterJae, nextSlot);
  a.emit(kFilterMov, R(2), Mem(5, 5));  // opcode field: bit 41k + 42
  a.emit(kFilterShr, R(2), R(7));
  a.emit(kFilterAnd, R(2), Imm(15));
  a.emit(kFilterCmp, R(2), Imm(5));
  a.jump(kFilterJnz, nextSlot);
  a.emit(kFilterMov, R(2), Mem(5, 2));  // target field: bits 41k + 18 .. + 37
  a.emit(kFilterShr, R(2), R(7));
  a.emit(kFilterMov, R(3), R(2));
  a.emit(kFilterSub, R(3), R(6));
  a.emit(kFilterXor, R(3), R(2));
  a.emit(kFilterAnd, R(3), Imm(0xFFFFF));
  a.emit(kFilterShl, R(3), R(7));
  a.emit(kFilterXor, Mem(5, 2), R(3));  // only the field's bits change
  a.bind(nextSlot);
  a.emit(kFilterAdd, R(5), Imm(5));
  a.emit(kFilterInc, R(7));
  a.emit(kFilterCmp, R(7), Imm(5));
  a.jump(kFilterJb, slot);
  a.bind(next);
  a.emit(kFilterAdd, R(1), Imm(16));
  a.emit(kFilterInc, R(6));
  a.emit(kFilterCmp, R(1), R(4));
  a.jump(kFilterJbe, bundle);
  a.jumpOut(kFilterJmp);
}

// RGB. r1 = i, r2 = src with the channel in bits 18 and up (memory
// operands mask them away), r3 = prev (0..255), r4 = size; r0, r5, r6, r7
// are scratch, so the code ends by jumping out. Width and red position are
// read from the global area's copy of R0 and R1.
void WriteRgb(VmAssembler& a) {
  constexpr uint32_t kGlobal = kFilterGlobalAddress;
  int chan = a.newLabel(), inner = a.newLabel(), noPred = a.newLabel(), notPrev = a.newLabel(),
      upLeft = a.newLabel(), store = a.newLabel(), nextChan = a.newLabel(), red = a.newLabel(),
      redLoop = a.newLabel();
  a.emit(kFilterMov, MemAt(kGlobal + kFilterGlobalBlockStart), R(4));
  a.emit(kFilterCmp, R(4), Imm(0x1E000));
  a.jumpOut(kFilterJae);
  a.emit(kFilterSub, R(2), R(2));
  a.bind(chan);
  a.emit(kFilterMov, R(1), R(2));
  a.emit(kFilterShr, R(1), Imm(18));
  a.emit(kFilterCmp, R(1), Imm(3));
  a.jump(kFilterJae, red);
  a.emit(kFilterSub, R(3), R(3));
  a.emit(kFilterCmp, R(1), R(4));
  a.jump(kFilterJae, nextChan);
  a.bind(inner);
  a.emit(kFilterMov, R(0), R(1));  // u - 3 = i - R0: no prediction below 0
  a.emit(kFilterSub, R(0), MemAt(kGlobal));
  a.jump(kFilterJs, noPred);
  a.emit(kFilterAdd, R(0), R(4));  // &out[u - 3]
  a.emit(kFilterMovzx, R(7), Mem(0, 3));
  a.emit(kFilterMovzx, R(6), Mem(0));
  a.emit(kFilterSub, R(7), R(6));  // up - upLeft
  a.emit(kFilterSub, R(6), R(3));  // upLeft - prev
  a.emit(kFilterMov, R(5), R(7));
  a.emit(kFilterSub, R(5), R(6));  // prev + up - 2 upLeft
  int abs1 = a.newLabel(), abs2 = a.newLabel(), abs3 = a.newLabel();
  a.jump(kFilterJns, abs1);
  a.emit(kFilterNeg, R(5));
  a.bind(abs1);  // r5 = pc
  a.emit(kFilterNeg, R(7));
  a.jump(kFilterJns, abs2);
  a.emit(kFilterNeg, R(7));
  a.bind(abs2);  // r7 = pa
  a.emit(kFilterNeg, R(6));
  a.jump(kFilterJns, abs3);
  a.emit(kFilterNeg, R(6));
  a.bind(abs3);  // r6 = pb
  a.emit(kFilterCmp, R(7), R(6));
  a.jump(kFilterJa, notPrev);
  a.emit(kFilterCmp, R(7), R(5));
  a.jump(kFilterJbe, noPred);
  a.bind(notPrev);
  a.emit(kFilterCmp, R(6), R(5));
  a.jump(kFilterJa, upLeft);
  a.emit(kFilterMovzx, R(3), Mem(0, 3));
  a.jump(kFilterJmp, store);
  a.bind(upLeft);
  a.emit(kFilterMovzx, R(3), Mem(0));
  a.bind(noPred);
  a.bind(store);
  a.emitByte(kFilterSub, R(3), Mem(2));
  a.emit(kFilterInc, R(2));
  a.emit(kFilterMov, R(0), R(1));
  a.emit(kFilterAdd, R(0), R(4));
  a.emitByte(kFilterMov, Mem(0), R(3));
  a.emit(kFilterAdd, R(1), Imm(3));
  a.emit(kFilterCmp, R(1), R(4));
  a.jump(kFilterJb, inner);
  a.bind(nextChan);
  a.emit(kFilterAdd, R(2), Imm(0x40000));
  a.jump(kFilterJmp, chan);
  a.bind(red);  // green added to red and blue from the red position on
  a.emit(kFilterMov, R(1), MemAt(kGlobal + 4));
  a.emit(kFilterTest, R(1), R(1));
  a.jumpOut(kFilterJs);
  a.emit(kFilterMov, R(5), R(4));
  a.emit(kFilterSub, R(5), Imm(2));
  a.jumpOut(kFilterJs);
  a.bind(redLoop);
  a.emit(kFilterCmp, R(1), R(5));
  a.jumpOut(kFilterJae);
  a.emit(kFilterMov, R(0), R(1));
  a.emit(kFilterAdd, R(0), R(4));
  a.emitByte(kFilterMov, R(6), Mem(0, 1));
  a.emitByte(kFilterAdd, Mem(0), R(6));
  a.emitByte(kFilterAdd, Mem(0, 2), R(6));
  a.emit(kFilterAdd, R(1), Imm(3));
  a.jump(kFilterJnz, redLoop);
}

// Audio. Does not fit yet: 1978 bits of commands against the 1681 that 216
// bytes leave, so it is reported and left out, and it has not been run.
// The per-channel state lives in a scratch area at 0x3FF00 (r7: the
// stack's top 256 bytes, the program makes no calls) as dwords: dif[0],
// prevByte, prevDelta, n, then three groups of 16 bytes {dif[2m+1],
// dif[2m+2], d(m+1), k(m+1)}, then the channel count and the channel. So
// one pointer walks a group's sums, delta and coefficient together, and a
// sum's address gives its coefficient (address & ~15, + 12) and the
// direction (address & 4). r1 = i, r2 = src, r4 = size; r0, r3, r5, r6 are
// scratch.
void WriteAudio(VmAssembler& a) {
  constexpr uint32_t kGlobal = kFilterGlobalAddress;
  constexpr uint32_t kPrevByte = 4, kPrevDelta = 8, kN = 12, kGroup = 16, kChannels = 64,
                     kChannel = 68;
  constexpr uint32_t kDelta = 8, kK = 12;  // within a group
  int chan = a.newLabel(), zero = a.newLabel(), inner = a.newLabel(), predict = a.newLabel(),
      difLoop = a.newLabel(), minLoop = a.newLabel(), notLess1 = a.newLabel(),
      notLess2 = a.newLabel(), increase = a.newLabel(), next = a.newLabel();
  a.emit(kFilterMov, MemAt(kGlobal + kFilterGlobalBlockStart), R(4));
  a.emit(kFilterCmp, R(4), Imm(0x1E000));
  a.jumpOut(kFilterJae);
  a.emit(kFilterTest, R(0), R(0));  // no channels, or a negative count: nothing
  a.jumpOut(kFilterJs);
  a.jumpOut(kFilterJz);
  a.emit(kFilterSub, R(7), Imm(0x100));
  a.emit(kFilterMov, Mem(7, kChannels), R(0));
  a.emit(kFilterSub, R(2), R(2));
  a.emit(kFilterMov, Mem(7, kChannel), R(2));
  a.bind(chan);
  a.emit(kFilterMov, R(1), Mem(7, kChannel));
  a.emit(kFilterCmp, R(1), Mem(7, kChannels));
  a.jumpOut(kFilterJae);
  a.emit(kFilterCmp, R(1), R(4));
  a.jumpOut(kFilterJae);
  a.emit(kFilterMov, R(6), R(7));
  a.bind(zero);
  a.emit(kFilterMov, Mem(6), Imm(0));
  a.emit(kFilterAdd, R(6), Imm(4));
  a.emitByte(kFilterCmp, R(6), Imm(kChannels));
  a.jump(kFilterJb, zero);
  a.bind(inner);
  // d3 = d2; d2 = prevDelta - d1; d1 = prevDelta
  a.emit(kFilterMov, Mem(7, kGroup * 3 + kDelta), Mem(7, kGroup * 2 + kDelta));
  a.emit(kFilterMov, R(3), Mem(7, kPrevDelta));
  a.emit(kFilterMov, R(5), R(3));
  a.emit(kFilterSub, R(5), Mem(7, kGroup + kDelta));
  a.emit(kFilterMov, Mem(7, kGroup * 2 + kDelta), R(5));
  a.emit(kFilterMov, Mem(7, kGroup + kDelta), R(3));
  a.emit(kFilterMov, R(3), Mem(7, kPrevByte));
  a.emit(kFilterShl, R(3), Imm(3));
  a.emit(kFilterMov, R(6), R(7));
  a.bind(predict);  // + k1 d1 + k2 d2 + k3 d3
  a.emit(kFilterAdd, R(6), Imm(kGroup));
  a.emit(kFilterMov, R(5), Mem(6, kDelta));
  a.emit(kFilterMul, R(5), Mem(6, kK));
  a.emit(kFilterAdd, R(3), R(5));
  a.emitByte(kFilterCmp, R(6), Imm(kGroup * 3));
  a.jump(kFilterJb, predict);
  a.emit(kFilterShr, R(3), Imm(3));
  a.emit(kFilterMovzx, R(5), Mem(2));  // cur
  a.emit(kFilterInc, R(2));
  a.emit(kFilterSub, R(3), R(5));
  a.emit(kFilterAnd, R(3), Imm(0xFF));  // v
  a.emit(kFilterMov, R(6), R(1));
  a.emit(kFilterAdd, R(6), R(4));
  a.emitByte(kFilterMov, Mem(6), R(3));
  a.emit(kFilterMov, R(6), R(3));
  a.emit(kFilterSub, R(6), Mem(7, kPrevByte));
  a.emit(kFilterMovsx, R(6), R(6));
  a.emit(kFilterMov, Mem(7, kPrevDelta), R(6));
  a.emit(kFilterMov, Mem(7, kPrevByte), R(3));
  a.emit(kFilterMovsx, R(5), R(5));
  a.emit(kFilterShl, R(5), Imm(3));  // D
  // |x| as NEG, and NEG again when that made it negative.
  auto absolute = [&a](uint32_t reg) {
    int done = a.newLabel();
    a.emit(kFilterNeg, R(reg));
    a.jump(kFilterJns, done);
    a.emit(kFilterNeg, R(reg));
    a.bind(done);
  };
  a.emit(kFilterMov, R(3), R(5));
  absolute(3);
  a.emit(kFilterAdd, Mem(7), R(3));
  a.emit(kFilterMov, R(6), R(7));
  a.bind(difLoop);  // dif[2m+1] += |D - dm|, dif[2m+2] += |D + dm|
  a.emit(kFilterAdd, R(6), Imm(kGroup));
  a.emit(kFilterMov, R(3), R(5));
  a.emit(kFilterSub, R(3), Mem(6, kDelta));
  absolute(3);
  a.emit(kFilterAdd, Mem(6), R(3));
  a.emit(kFilterMov, R(3), R(5));
  a.emit(kFilterAdd, R(3), Mem(6, kDelta));
  absolute(3);
  a.emit(kFilterAdd, Mem(6, 4), R(3));
  a.emitByte(kFilterCmp, R(6), Imm(kGroup * 3));
  a.jump(kFilterJb, difLoop);
  a.emit(kFilterMov, R(3), Mem(7, kN));
  a.emit(kFilterInc, Mem(7, kN));
  a.emit(kFilterTest, R(3), Imm(31));
  a.jump(kFilterJnz, next);
  // The least sum (the first on ties) picks the coefficient to move.
  a.emit(kFilterMov, R(3), Mem(7));
  a.emit(kFilterMov, R(0), R(7));
  a.emit(kFilterMov, Mem(7), Imm(0));
  a.emit(kFilterMov, R(6), R(7));
  a.bind(minLoop);
  a.emit(kFilterAdd, R(6), Imm(kGroup));
  a.emit(kFilterCmp, Mem(6), R(3));
  a.jump(kFilterJae, notLess1);
  a.emit(kFilterMov, R(3), Mem(6));
  a.emit(kFilterMov, R(0), R(6));
  a.bind(notLess1);
  a.emit(kFilterMov, Mem(6), Imm(0));
  a.emit(kFilterCmp, Mem(6, 4), R(3));
  a.jump(kFilterJae, notLess2);
  a.emit(kFilterMov, R(3), Mem(6, 4));
  a.emit(kFilterMov, R(0), R(6));
  a.emit(kFilterInc, R(0));  // the second sum of the group: bit 0 marks it
  a.bind(notLess2);
  a.emit(kFilterMov, Mem(6, 4), Imm(0));
  a.emitByte(kFilterCmp, R(6), Imm(kGroup * 3));
  a.jump(kFilterJb, minLoop);
  a.emit(kFilterCmp, R(0), R(7));  // dif[0]: no change
  a.jump(kFilterJz, next);
  a.emit(kFilterTest, R(0), Imm(1));
  a.jump(kFilterJnz, increase);
  a.emit(kFilterCmp, Mem(0, kK), Imm(0xFFFFFFEF));  // lowered only from -16 and up
  a.jump(kFilterJz, next);
  a.emit(kFilterDec, Mem(0, kK));
  a.jump(kFilterJmp, next);
  a.bind(increase);
  a.emit(kFilterCmp, Mem(0, kK - 1), Imm(16));  // raised only below 16
  a.jump(kFilterJz, next);
  a.emit(kFilterInc, Mem(0, kK - 1));
  a.bind(next);
  a.emit(kFilterAdd, R(1), Mem(7, kChannels));
  a.emit(kFilterCmp, R(1), R(4));
  a.jump(kFilterJb, inner);
  a.emit(kFilterInc, Mem(7, kChannel));
  a.jump(kFilterJmp, chan);
}

// Delta. r0 = channels, r1 = src, r2 = channels used (at most size),
// r3 = channel, r4 = size, r5 = d, r6 = 2 size, r7 = prev (the code makes no
// calls and ends by jumping out).
void WriteDelta(VmAssembler& a) {
  constexpr uint32_t kGlobal = kFilterGlobalAddress;
  int used = a.newLabel(), chan = a.newLabel(), inner = a.newLabel(), next = a.newLabel();
  a.emit(kFilterMov, MemAt(kGlobal + kFilterGlobalBlockStart), R(4));
  a.emit(kFilterCmp, R(4), Imm(0x1E000));  // negative sizes fail it too
  a.jumpOut(kFilterJae);
  a.emit(kFilterTest, R(0), R(0));  // no channels, or a negative count: nothing
  a.jumpOut(kFilterJs);
  a.jumpOut(kFilterJz);
  a.emit(kFilterMov, R(2), R(0));
  a.emit(kFilterCmp, R(2), R(4));
  a.jump(kFilterJbe, used);
  a.emit(kFilterMov, R(2), R(4));
  a.bind(used);
  a.emit(kFilterMov, R(6), R(4));
  a.emit(kFilterAdd, R(6), R(4));
  a.emit(kFilterSub, R(1), R(1));
  a.emit(kFilterSub, R(3), R(3));
  a.bind(chan);
  a.emit(kFilterCmp, R(3), R(2));
  a.jumpOut(kFilterJae);
  a.emit(kFilterMov, R(5), R(4));
  a.emit(kFilterAdd, R(5), R(3));
  a.emit(kFilterSub, R(7), R(7));
  a.bind(inner);
  a.emit(kFilterCmp, R(5), R(6));
  a.jump(kFilterJae, next);
  a.emitByte(kFilterSub, R(7), Mem(1));
  a.emit(kFilterInc, R(1));
  a.emitByte(kFilterMov, Mem(5), R(7));
  a.emit(kFilterAdd, R(5), R(0));
  a.jump(kFilterJmp, inner);
  a.bind(next);
  a.emit(kFilterInc, R(3));
  a.jump(kFilterJmp, chan);
}

// Upcase. r1 = src, r2 = dst, r4 = size, r0 = the byte. The size test is
// signed like the native filter's: a negative size runs no loop but still
// sets the (empty) result.
void WriteUpcase(VmAssembler& a) {
  constexpr uint32_t kGlobal = kFilterGlobalAddress;
  int loop = a.newLabel(), put = a.newLabel(), store = a.newLabel(), run = a.newLabel();
  a.emit(kFilterSub, R(1), R(1));
  a.emit(kFilterMov, R(2), R(4));
  a.emit(kFilterCmp, R(4), Imm(0x1E000));
  a.jump(kFilterJb, run);
  a.emit(kFilterTest, R(4), R(4));
  a.jumpOut(kFilterJns);
  a.jump(kFilterJmp, store);
  a.bind(run);
  a.bind(loop);
  a.emit(kFilterCmp, R(1), R(4));
  a.jump(kFilterJae, store);
  a.emit(kFilterMovzx, R(0), Mem(1));
  a.emit(kFilterInc, R(1));
  a.emit(kFilterCmp, R(0), Imm(2));
  a.jump(kFilterJnz, put);
  a.emit(kFilterMovzx, R(0), Mem(1));
  a.emit(kFilterInc, R(1));
  a.emit(kFilterCmp, R(0), Imm(2));
  a.jump(kFilterJz, put);
  a.emit(kFilterSub, R(0), Imm(32));
  a.bind(put);
  a.emitByte(kFilterMov, Mem(2), R(0));
  a.emit(kFilterInc, R(2));
  a.jump(kFilterJmp, loop);
  a.bind(store);
  a.emit(kFilterSub, R(2), R(4));
  a.emit(kFilterMov, MemAt(kGlobal + kFilterGlobalBlockLength), R(2));
  a.emit(kFilterMov, MemAt(kGlobal + kFilterGlobalBlockStart), R(4));
}

struct ProgramSpec {
  const char* name;
  StandardFilter number;
  void (*write)(VmAssembler&);
};

const ProgramSpec kPrograms[] = {
    {"E8", kStandardE8, [](VmAssembler& a) { WriteX86(a, false); }},
    {"E8E9", kStandardE8E9, [](VmAssembler& a) { WriteX86(a, true); }},
    {"Itanium", kStandardItanium, WriteItanium},
    {"Rgb", kStandardRgb, WriteRgb},
    {"Audio", kStandardAudio, WriteAudio},
    {"Delta", kStandardDelta, WriteDelta},
    {"Upcase", kStandardUpcase, WriteUpcase},
};

}  // namespace

int main(int argc, char** argv) {
  std::string text, cases, referenceCases;
  int failures = 0;
  for (const ProgramSpec& p : kPrograms) {
    const StandardFilterSignature* sig = nullptr;
    for (const StandardFilterSignature& s : kStandardFilterSignatures) {
      if (s.program == p.number) sig = &s;
    }
    VmAssembler a;
    if (p.write != nullptr) p.write(a);
    std::vector<uint8_t> code;
    std::string error;
    bool interpretable = p.write != nullptr && a.forge(sig->codeSize, sig->crc, code, error);
    if (interpretable) {
      fprintf(stderr, "%s: %zu bits of commands in %u bytes\n", p.name, a.codeBits(),
              sig->codeSize);
    } else {
      // No program that fits: the code is recognised all the same (decoders
      // know the standard programs by size and CRC alone), but run by an
      // interpreter it would only return.
      if (p.write != nullptr) fprintf(stderr, "%s: %s\n", p.name, error.c_str());
      VmAssembler empty;
      if (!empty.forge(sig->codeSize, sig->crc, code, error)) {
        fprintf(stderr, "%s: no code at all: %s\n", p.name, error.c_str());
        failures++;
        continue;
      }
      fprintf(stderr, "%s: recognised code only (no program)\n", p.name);
    }
    auto array = [&text](const std::string& name, const std::vector<uint8_t>& bytes) {
      char line[64];
      snprintf(line, sizeof line, "Code[%zu] = {", bytes.size());
      text += "const uint8_t k" + name + line;
      for (size_t i = 0; i < bytes.size(); i++) {
        snprintf(line, sizeof line, "%s0x%02X", i % 12 == 0 ? "\n    " : " ", bytes[i]);
        text += line;
        if (i + 1 < bytes.size()) text += ",";
      }
      text += "};\n";
    };
    array(std::string("Standard") + p.name, code);
    char line[64];
    snprintf(line, sizeof line, "    case %u:\n", static_cast<unsigned>(p.number));
    cases += line;
    cases += std::string("      return {kStandard") + p.name + "Code, sizeof kStandard" + p.name +
             "Code, " + (interpretable ? "true" : "false") + "};\n";
    // The program at its own length, so that tests can still hold the native
    // filter against it in the interpreter.
    std::string reference = std::string("Standard") + p.name;
    if (!interpretable && p.write != nullptr) {
      reference = std::string("Reference") + p.name;
      array(reference, a.build());
    }
    if (p.write != nullptr) {
      referenceCases += line;
      referenceCases +=
          "      return {k" + reference + "Code, sizeof k" + reference + "Code, true};\n";
    }
  }
  std::string file =
      "// Generated by make_standard_programs (tools/zev/filters): the standard\n"
      "// filter programs written with VmAssembler, padded to their code sizes and\n"
      "// forged to their CRC-32 through four static data bytes and the check byte\n"
      "// (Audio, Delta and Upcase: static data alone, see standard_programs.h;\n"
      "// their programs are kept at their own lengths as the reference codes).\n"
      "// Do not edit; change the generator and run it again.\n"
      "#include \"tools/zev/filters/standard_programs.h\"\n\n"
      "#include \"unpack/filter_vm.h\"\n\n"
      "namespace zev::filters {\n\n"
      "namespace {\n\n";
  file += text;
  file += "\n}  // namespace\n\nStandardProgramCode StandardProgramBytecode(uint32_t number) {\n";
  file += "  switch (number) {\n";
  file += cases;
  file += "    default:\n      return {nullptr, 0, false};\n  }\n}\n\n";
  file += "StandardProgramCode StandardProgramReference(uint32_t number) {\n  switch (number) {\n";
  file += referenceCases;
  file +=
      "    default:\n      return {nullptr, 0, false};\n  }\n}\n\n}  // namespace zev::filters\n";
  FILE* out = argc > 1 ? fopen(argv[1], "w") : stdout;
  if (out == nullptr) return 2;
  fputs(file.c_str(), out);
  if (out != stdout) fclose(out);
  return failures == 0 ? 0 : 1;
}
