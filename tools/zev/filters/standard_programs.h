// The standard filter programs as bytecode, for the packer's filter records
// and for tests.
//
// Made by make_standard_programs (see there): real programs of the filter
// machine, fitted to the code size and CRC-32 that FilterVM recognises.
// E8, E8E9, Itanium and RGB are real programs. Delta and Upcase have none
// (no faithful program fits 29 and 40 bytes together with the 39 bits the
// CRC forge needs), nor has Audio (its program in the generator still needs
// about 300 bits more than 216 bytes leave): their codes carry only forged
// static data, which decoders recognise by size and CRC like the others.
#pragma once

#include <cstdint>

namespace zev::filters {

struct StandardProgramCode {
  const uint8_t* code;
  uint32_t size;
  // The code is a program that does the filter's work when interpreted.
  // Codes without one are still recognised by their size and CRC (and so
  // run natively by every decoder); interpreted, they only return.
  bool interpretable;
};

// The bytecode of standard program `number` (StandardFilter), or
// {nullptr, 0} when there is none.
StandardProgramCode StandardProgramBytecode(uint32_t number);

}  // namespace zev::filters
