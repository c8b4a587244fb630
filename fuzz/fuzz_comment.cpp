// Fuzz target: arbitrary bytes as an archive file whose comment is read.
//
// The bytes are written to an in-memory file (memfd) and read by name through
// ReadCommentOfFile, the front end's entry, so the whole path runs: open,
// identify, the search for the comment block, its checks, the decoder and the
// UTF-16 conversion. The header-password question is answered, so archives
// with encrypted headers (and encrypted comments) get as far as they can.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/crc32.h"
#include "fuzz/silent_front_end.h"
#include "platform/memory.h"
#include "platform/services.h"
#include "platform/text.h"
#include "unpack/comments.h"

namespace {

int gFd = -1;
char gPath[64];

bool AnswerPassword(const char*, char* password) {
  CopyText(password, "fuzz", kPasswordSize);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gFd = memfd_create("fuzz-comment", 0);
  if (gFd < 0) {
    perror("memfd_create");
    abort();
  }
  snprintf(gPath, sizeof(gPath), "/proc/self/fd/%d", gFd);
  fuzzsupport::InstallSilentFrontEnd(AnswerPassword);
  InitLeadByteTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (ftruncate(gFd, 0) != 0) abort();
  if (size > 0 && pwrite(gFd, data, size, 0) != static_cast<ssize_t>(size)) abort();
  gServiceState.runState = 0;

  uint32_t length = 0;
  char* text = ReadCommentOfFile(gPath, &length);
  if (text != nullptr) {
    // The text is as long as it says and terminated there.
    if (length == 0 || text[length] != 0) __builtin_trap();
    FreeBlock(text);
  } else if (length != 0) {
    __builtin_trap();
  }
  return 0;
}
