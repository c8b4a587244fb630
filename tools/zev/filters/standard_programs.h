// The standard filter programs as bytecode, for the packer's filter records
// and for tests.
//
// Made by make_standard_programs (see there): real programs of the filter
// machine, fitted to the code size and CRC-32 that FilterVM recognises.
// E8, E8E9, Itanium and RGB are real programs. The programs for Delta,
// Upcase and Audio are longer than their codes (29, 40 and 216 bytes, of
// which the CRC forge takes 39 bits): those codes carry only forged static
// data, which decoders recognise by size and CRC like the others, and the
// programs themselves are kept as reference codes for the tests.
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

// A program of the filter machine doing standard program `number`'s work,
// for running in the interpreter: the standard code where that is a
// program, otherwise the program at its own length (which is not recognised
// as the standard program). {nullptr, 0} when there is none.
StandardProgramCode StandardProgramReference(uint32_t number);

}  // namespace zev::filters
