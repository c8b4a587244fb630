// Basic types shared by the whole engine.
//
// The engine is written once for Windows and for POSIX hosts. Everything that
// differs between them sits behind platform/os.h; this header only fixes the
// vocabulary: fixed-width integers, the UTF-16 code unit used for wide names,
// and the buffer sizes that every name and text field shares.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One UTF-16 code unit. Win32 calls it WCHAR; on POSIX hosts wchar_t is 32
// bits wide, so the engine never uses wchar_t and converts at the OS boundary.
typedef char16_t wchar;

// Sizes of fixed text buffers, in characters, terminator included.
constexpr int kNameSize = 1024;        // paths and names (ANSI and wide)
constexpr int kScriptLineSize = 4096;  // script lines and values
constexpr int kMessageSize = 256;      // message texts
constexpr int kPasswordSize = 128;     // passwords

// The process exit code. No other value is ever produced.
enum ExitCode : int32_t {
  Success = 0,
  Warning = 1,
  Fatal = 2,
  BadChecksum = 3,
  WriteFailed = 5,
  OpenFailed = 6,
  OutOfMemory = 8,
  CreateFailed = 9,
  Cancelled = 255,
};

// Win32 attribute bits the engine looks at; the POSIX layer maps onto them.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrLabel = 0x08;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
