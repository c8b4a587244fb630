// Fuzz target: arbitrary bytes as an archive file whose comment is read.
//
// The bytes are written to an in-memory file (memfd) and read by name through
// ReadCommentOfFile, the front end's entry, so the whole path runs: open,
// identify, the search for the comment block, its checks, the decoder and the
// UTF-16 conversion. The header-password question is answered, so archives
// with encrypted headers (and encrypted comments) get as far as they can.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/crc32.h"
#include "fuzz/memory_file.h"
#include "fuzz/silent_front_end.h"
#include "platform/memory.h"
#include "platform/services.h"
#include "platform/text.h"
#include "unpack/comments.h"

namespace {

fuzzsupport::MemoryFile gFile;

bool AnswerPassword(const char*, const char*, char* password) {
  CopyText(password, "fuzz", kPasswordSize);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gFile.Create("fuzz-comment");
  fuzzsupport::InstallSilentFrontEnd(AnswerPassword);
  InitLeadByteTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gFile.Fill(data, size);
  gServiceState.runState = 0;

  uint32_t length = 0;
  char* text = ReadCommentOfFile(gFile.Path(), &length);
  if (text != nullptr) {
    // The text is as long as it says and terminated there.
    if (length == 0 || text[length] != 0) __builtin_trap();
    FreeBlock(text);
  } else if (length != 0) {
    __builtin_trap();
  }
  return 0;
}
