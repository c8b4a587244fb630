// Fuzz target: the "ACL" and "STM" service blocks of an archive.
//
// The bytes are an archive (in an in-memory file): every service block met
// in a walk is loaded and checked the way the extraction applies it, and its
// descriptor or stream name goes through the checks that stand between the
// archive and the system. The raw bytes also go straight into both checks,
// so they meet arbitrary input even where no block decodes. What passes a
// check must be what the check promises: a descriptor whose every part lies
// within its data, a stream name that is one plain name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "extract/ntfs_data.h"
#include "fuzz/memory_file.h"
#include "fuzz/silent_front_end.h"
#include "platform/memory.h"
#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"
#include "unpack/comments.h"

namespace {

fuzzsupport::MemoryFile gFile;
constexpr int kMaxHeaders = 100000;

bool PasswordAsked(const char*, const char*, char*) { __builtin_trap(); }

void CheckDescriptor(const uint8_t* data, size_t size) {
  uint32_t parts = 0;
  if (!DescriptorParts(data, size, &parts)) return;
  if ((parts & ~(kSecurityOwner | kSecurityGroup | kSecurityDacl | kSecuritySacl)) != 0) {
    __builtin_trap();
  }
  // Every part it reports was read from within the data: a header at least.
  if (parts != 0 && size < 20) __builtin_trap();
}

void CheckStream(const wchar* units, size_t count) {
  wchar out[kNameSize];
  if (!CheckStreamName(units, count, out, kNameSize)) return;
  const size_t length = WideLength(out);
  if (length < 2 || out[0] != ':') __builtin_trap();
  for (size_t i = 1; i < length; ++i) {
    if (out[i] == ':' || out[i] == '\\' || out[i] == '/' || out[i] < 0x20) __builtin_trap();
  }
  if (length == 2 && out[1] == '.') __builtin_trap();
  if (length == 3 && out[1] == '.' && out[2] == '.') __builtin_trap();
}

void CheckBlock(ArchiveReader& reader) {
  const FileHeader& header = reader.service;
  if (strcmp(header.name, "STM") == 0) {
    const size_t count = header.extraData.Size() / 2;
    GrowArray<wchar> units;
    units.Add(static_cast<uint32_t>(count + 1));
    BytesToWide(header.extraData.Data(), units.Data(), count);
    CheckStream(units.Data(), count);
  }
  GrowArray<uint8_t> data;
  if (LoadServiceData(reader, &data, nullptr, "fuzz") && strcmp(header.name, "ACL") == 0) {
    CheckDescriptor(data.Data(), data.Size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gFile.Create("fuzz-service");
  fuzzsupport::InstallSilentFrontEnd(PasswordAsked);
  InitLeadByteTable();
  BuildCrc32Table();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckDescriptor(data, size);
  {
    GrowArray<wchar> units;
    units.Add(static_cast<uint32_t>(size / 2 + 1));
    BytesToWide(data, units.Data(), size / 2);
    CheckStream(units.Data(), size / 2);
  }

  gFile.Fill(data, size);
  gServiceState.runState = 0;
  char password[kPasswordSize] = "fuzz";
  ArchiveReader reader(password, false);
  if (!reader.Open(gFile.Path(), nullptr, false, false)) abort();
  if (reader.Identify(true) && reader.IsOpen()) {
    for (int i = 0; i < kMaxHeaders && reader.IsOpen(); i++) {
      if (reader.FetchHeader() == 0) break;
      if (reader.currentType == kServiceBlock) CheckBlock(reader);
      if (!reader.IsOpen()) break;
      reader.SkipToNextBlock();
    }
  }
  reader.Close();
  return 0;
}
