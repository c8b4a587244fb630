// Fuzz target: arbitrary bytes as an archive file.
//
// The bytes are written to an in-memory file (memfd) and opened by name
// through the reader like any archive. The harness identifies it, walks it
// block by block, and then searches it again the way the comment reader and
// the extractor do. A preset password means encrypted headers are decrypted
// without asking, so the one legitimate way out of the process (cancelling
// the password question) is never taken; any other exit is a finding.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "fuzz/memory_file.h"
#include "fuzz/silent_front_end.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

fuzzsupport::MemoryFile gFile;

bool PasswordAsked(const char*, const char*, char*) {
  // The reader has a password; being asked means it ignored it.
  __builtin_trap();
}

// Bound on headers per walk, a safety net only: each header moves the walk
// forward through a finite file, so the reader stops on its own.
constexpr int kMaxHeaders = 100000;

void Walk(ArchiveReader& reader) {
  for (int i = 0; i < kMaxHeaders && reader.IsOpen(); i++) {
    if (reader.FetchHeader() == 0) break;
    if (reader.currentType == kFileBlock) {
      (void)reader.IsFolderEntry();
      (void)reader.IsLabelEntry();
      reader.NormalizeAttributes();
    }
    reader.SkipToNextBlock();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gFile.Create("fuzz-archive");
  fuzzsupport::InstallSilentFrontEnd(PasswordAsked);
  InitLeadByteTable();
  BuildCrc32Table();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gFile.Fill(data, size);
  gServiceState.runState = 0;

  char password[kPasswordSize] = "fuzz";
  ArchiveReader reader(password, false);
  if (!reader.Open(gFile.Path(), nullptr, false, false)) abort();

  if (reader.Identify(true) && reader.IsOpen()) {
    Walk(reader);
    if (reader.IsOpen()) {
      // Again from the first block after the main block, as the comment
      // reader and the extractor search.
      const int64_t first =
          static_cast<int64_t>(reader.archiveOffset) + kSignatureSize + reader.main.headSize;
      reader.Seek(first, 0);
      reader.FindServiceBlock("CMT");
      if (reader.IsOpen()) {
        reader.Seek(first, 0);
        reader.FindHeaderOfType(kEndBlock);
      }
    }
  }
  reader.Close();
  return 0;
}
