// The standard filter programs as bytecode, for the packer's filter records
// and for tests.
//
// Made by make_standard_programs (see there): real programs of the filter
// machine, fitted to the code size and CRC-32 that FilterVM recognises.
// E8, E8E9, Itanium and RGB are here. Three are missing: Delta and Upcase,
// for which no faithful program fits 29 and 40 bytes together with the 39
// bits the CRC forge needs, and Audio, whose program in the generator still
// needs about 300 bits more than its 216 bytes leave (the generator says so
// and leaves it out).
#pragma once

#include <cstdint>

namespace zev::filters {

struct StandardProgramCode {
  const uint8_t* code;
  uint32_t size;
};

// The bytecode of standard program `number` (StandardFilter), or
// {nullptr, 0} when there is none.
StandardProgramCode StandardProgramBytecode(uint32_t number);

}  // namespace zev::filters
