// The seven standard filter programs as native code.
//
// FilterVM recognises their bytecode by size and CRC-32 and runs these
// instead: they are the filters real archives use on nearly every filtered
// block, and as native loops they cost a fraction of an interpreted run.
// Each works on the machine's memory and registers exactly as its bytecode
// would after runProgram has set them up: the block at address 0, its length
// in R4, the global area at kFilterGlobalAddress. The registers are the
// record's to choose, so every loop bound and address derived from them is
// checked: whatever they hold, no access leaves the kFilterMemorySize +
// kFilterMemorySpare bytes of memory.
#pragma once

#include "platform/types.h"

// Runs standard program `program` (StandardFilter, 1..7; other numbers do
// nothing) on `memory` with registers `regs` (R0..R7).
void runStandard(uint32_t program, uint8_t* memory, const uint32_t* regs);
