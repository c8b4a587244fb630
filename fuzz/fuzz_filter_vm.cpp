// Fuzz target: the filter machine on arbitrary programs and registers.
//
// Input: one mode byte, a 16-bit code length, the code, 28 bytes of
// registers R0..R6, then the block. The code is prepared (standard-program
// recognition on or off by the mode) and run twice over the block, so the
// second run meets whatever the first left in the code (written immediates,
// a failed run's return). Then a standard program picked by the mode runs
// natively with the input's registers, whatever they hold. Every run must
// stay inside the machine's memory and leave a result area inside it; a
// looping program costs a full step budget, as it would in an archive.

#include <cstdint>
#include <cstring>

#include "platform/endian.h"
#include "unpack/filter_vm.h"
#include "unpack/standard_filters.h"

namespace {

FilterVM* gVm = nullptr;

void CheckResult(const FilterProgram& program) {
  if (static_cast<uint64_t>(program.outputPos) + program.outputSize > kFilterMemorySize) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (gVm == nullptr) {
    gVm = new FilterVM;
    gVm->initMemory();
  }
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  size_t codeSize = LoadLittle16(data + 1);
  data += 3;
  size -= 3;
  if (codeSize > size) codeSize = size;
  const uint8_t* code = data;
  data += codeSize;
  size -= codeSize;

  uint32_t regs[8] = {};
  for (int i = 0; i < 7 && size >= 4; i++, data += 4, size -= 4) regs[i] = LoadLittle32(data);
  uint32_t blockSize = size > kFilterWorkSize ? kFilterWorkSize : static_cast<uint32_t>(size);

  FilterProgram program;
  gVm->setStandardRecognition((mode & 1) == 0);
  gVm->prepareProgram(code, static_cast<uint32_t>(codeSize), program);
  for (int i = 0; i < 7; i++) program.initRegs[i] = regs[i];
  uint8_t* global = program.globalData.Add(kFilterFixedGlobalSize);
  for (int i = 0; i < 7; i++) StoreLittle32(global + 4 * i, regs[i]);
  StoreLittle32(global + kFilterGlobalBlockLength, blockSize);
  for (int run = 0; run < 2; run++) {
    gVm->loadBlock(0, data, blockSize);
    gVm->runProgram(program);
    CheckResult(program);
  }

  // The native programs with registers nothing checked; R7 as a run leaves it.
  regs[kFilterStackRegister] = kFilterMemorySize;
  gVm->loadBlock(0, data, blockSize);
  runStandard(1 + (mode >> 1) % kStandardFilterCount, gVm->memory(), regs);
  return 0;
}
