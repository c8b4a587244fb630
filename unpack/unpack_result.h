// UnpackResult: what code that turns untrusted packed bytes into unpacked
// bytes gives back, and SAFETY_CHECK, the one way it refuses them.
//
// The rule for everything that works on an entry's data below the extraction
// driver - the store copy and the LZ decoder, the PPM and filter decoders
// next: it
// never prints, never asks the user and never ends the process. It returns a
// result and stops; the extraction driver alone (ReportUnpackResult in
// extract/extractor.cpp) turns a result into the message and the exit code.
// That keeps the wording of every failure in one place, and lets each
// decoder run on memory buffers in tests and fuzz targets, where a bad stream
// must end in a result and never in a crash or an exit.
//
// SAFETY_CHECK(condition) guards every use of a value that comes from the
// archive and could take the code outside a buffer, a table or a loop bound:
// when the condition does not hold, the enclosing function returns
// UnpackResult::BadData at once. `grep SAFETY_CHECK` therefore lists the
// trust boundaries of the decoders. (The header reader, which reports
// through the front end itself, marks its own with LIKELY_VALID.) In debug
// builds the refusing check leaves its file and line in gBadDataFile and
// gBadDataLine, so a debugger or a fuzz crash log can tell which check
// refused a stream.
#pragma once

#include "platform/types.h"

enum class UnpackResult : uint8_t {
  Ok,
  BadData,      // the bytes break the format or fail their check
  WriteFailed,  // the output did not take the bytes
  OutOfMemory,  // a table or model could not be had
  Cancelled,    // the user asked to stop
};

#ifndef NDEBUG
inline const char* gBadDataFile = nullptr;
inline int gBadDataLine = 0;

inline UnpackResult BadDataAt(const char* file, int line) {
  gBadDataFile = file;
  gBadDataLine = line;
  return UnpackResult::BadData;
}
#define UNPACK_BAD_DATA() BadDataAt(__FILE__, __LINE__)
#else
#define UNPACK_BAD_DATA() UnpackResult::BadData
#endif

// The refusal is the rare case: the branch hint keeps it out of the way of
// the path every good stream takes.
#define SAFETY_CHECK(condition)                                      \
  do {                                                               \
    if (__builtin_expect(!(condition), 0)) return UNPACK_BAD_DATA(); \
  } while (0)
