// The options record a module carries in its own image, for the packer to
// change in the module it writes in front of an archive; the module reads it
// at start-up. Nothing else is kept there: the archive's script holds
// everything an author may choose, and this is only for what the publisher
// decides once for the program (no script can switch it back on).
//
// Layout, as it lies in the module file (every field little-endian):
//   offset  0  16 bytes  kModuleOptionsTag (15 characters and a zero)
//   offset 16   4 bytes  flags (kModuleNoZoneMark, ...), 0 in a built module
// The tag occurs in a module exactly once; a packer that finds it never or
// more than once refuses to patch, since it could not tell which copy the
// module reads. The packer searches the module alone, before a translation
// block or an archive is appended behind it.
#pragma once

#include "platform/types.h"

#define KESTRIN_MODULE_OPTIONS_TAG "KSFX\x1Boptions\x1Bv1"

constexpr size_t kModuleOptionsTagSize = 16;
constexpr size_t kModuleOptionsFlagsOffset = 16;
constexpr size_t kModuleOptionsSize = 20;

// Extracted files do not get the module's own zone (its ":Zone.Identifier"
// stream): an installer that manages trust itself.
constexpr uint32_t kModuleNoZoneMark = 0x0001;
// No person is there to answer (a deployment tool runs the module): the run
// is silent as with "-s", and nothing in it ever waits for an answer. Each
// question gets its non-interactive answer, the errors and the summary go to
// standard error where the process has one, and the exit code tells the rest.
constexpr uint32_t kModuleUnattended = 0x0002;

struct ModuleOptionsRecord {
  char tag[kModuleOptionsTagSize];
  uint32_t flags;
};
static_assert(sizeof(ModuleOptionsRecord) == kModuleOptionsSize, "the record's layout is fixed");
static_assert(sizeof(KESTRIN_MODULE_OPTIONS_TAG) == kModuleOptionsTagSize, "a 16-byte tag");
