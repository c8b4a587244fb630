// Multi-volume sets: naming the next volume and moving the reader into it.
//
// The first volume is the self-extractor itself (setup.exe), so the naming
// starts from the archive extension "zev". Two numberings exist: the old one
// counts in the extension (setup.zev, setup.z00, setup.z01, ...), the new one
// counts in the name before the extension (setup.part1.zev, setup.part2.zev).
//
// The switch keeps the same ArchiveReader object and only changes its file,
// so every user of the reader (the driver, the pipeline, the service-data
// reader) follows the set without knowing about volumes. A volume that cannot
// be found leaves the reader where it was, on the previous volume.
#include "archive/volumes.h"

#include <string.h>

#include "archive/archive_reader.h"
#include "platform/interface_text.h"
#include "platform/names.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

// Longest name the 1024-character buffers hold, without the terminator.
constexpr size_t kLongestName = kNameSize - 1;

// Versions before this one did not checksum the parts of a split entry.
constexpr uint8_t kFirstPartCheckVersion = 20;
constexpr uint32_t kPartNotChecked = 0xFFFFFFFFu;

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Stepping in the extension: setup.zev -> setup.z00 -> setup.z01; after 99
// the first character after the dot moves on (z99 -> {00, r99 -> s00).
void StepOldStyle(char* dot) {
  if (!IsDigit(dot[2]) || !IsDigit(dot[3])) {
    strcpy(dot + 2, "00");
    return;
  }
  char* p = dot + 3;
  for (;;) {
    if (++*p != '9' + 1) return;
    if (p - 1 == dot) {
      *p = 'A';
      return;
    }
    *p = '0';
    --p;
  }
}

// Stepping the number before the extension: part1 -> part2, part09 ->
// part10, part9 -> part10 (a new leading "1" when the carry runs out).
void StepNewStyle(char* name) {
  char* p = VolumeNumberPosition(name);
  for (;;) {
    if (*p != '9') {
      ++*p;
      return;
    }
    *p = '0';
    if (p == name || !IsDigit(p[-1])) {
      // The "1" goes in front of the run of zeros; the rest moves right,
      // terminator included.
      memmove(p + 1, p, strlen(p) + 1);
      *p = '1';
      return;
    }
    --p;
  }
}

// How many characters the stepped name may add at most: ".zev" for a name
// without extension, "zev" for an empty one, "00" for an old-style extension
// of one character, and one inserted digit.
constexpr size_t kLongestGrowth = 4 + 1;

}  // namespace

bool StepVolumeName(char* name, bool oldStyle) {
  // Work on a copy with room for the growth, and hand the result back only
  // when it fits the caller's 1024 characters; a name that would not fit is
  // no name of any file this system can open.
  const size_t length = strlen(name);
  if (length > kLongestName) return false;
  char work[kNameSize + kLongestGrowth];
  memcpy(work, name, length + 1);

  char* dot = const_cast<char*>(FindExtension(work));
  if (dot == nullptr) {
    strcat(work, ".zev");
    dot = const_cast<char*>(FindExtension(work));
  } else if (dot[1] == 0 || CompareIgnoreCase(dot + 1, "exe") == 0 ||
             CompareIgnoreCase(dot + 1, "sfx") == 0) {
    strcpy(dot + 1, "zev");
  }

  if (oldStyle) {
    StepOldStyle(dot);
  } else {
    StepNewStyle(work);
  }

  if (strlen(work) > kLongestName) return false;
  strcpy(name, work);
  return true;
}

namespace {

// The switch; `packedCrc` is null for the driver's switch between entries,
// which has no finished part to check.
VolumeSwitch SwitchVolume(ArchiveReader* reader, const uint32_t* packedCrc) {
  VolumeSwitch result;
  const uint32_t type = reader->currentType;
  FileHeader& header = type == kServiceBlock ? reader->service : reader->file;
  const bool split =
      (type == kFileBlock || type == kServiceBlock) && (header.flags & kFileContinuesInNext) != 0;

  // The finished part carries the CRC of its own packed bytes. A mismatch is
  // only reported: the entry's data check at its end decides its fate.
  if (packedCrc != nullptr && split && header.unpVersion >= kFirstPartCheckVersion &&
      header.fileCrc != kPartNotChecked && (*packedCrc ^ 0xFFFFFFFFu) != header.fileCrc) {
    ReportMessage(LoadText(kTextPackedCrcFailed), header.name);
  }

  const int64_t position = reader->Tell();
  reader->Close();

  char next[kNameSize];
  CopyText(next, reader->name, sizeof(next));
  const bool oldStyle = (reader->main.flags & kMainNewNumbering) == 0;
  bool opened = false;
  if (StepVolumeName(next, oldStyle)) {
    bool triedOldStyle = false;
    for (;;) {
      if (reader->Open(next, nullptr, false, false)) {
        opened = true;
        break;
      }
      if (!triedOldStyle) {
        // A set made with the new numbering whose files were renamed to the
        // old scheme is still found without asking.
        triedOldStyle = true;
        char alternative[kNameSize];
        CopyText(alternative, reader->name, sizeof(alternative));
        if (StepVolumeName(alternative, true) && reader->Open(alternative, nullptr, false, false)) {
          opened = true;
          break;
        }
      }
      if (!AskNextVolume(next)) break;
    }
  }

  if (!opened) {
    ReportMessage(LoadText(kTextVolumeAbsent));
    // The reader still holds the previous volume's names: Open only stores
    // names when it succeeds.
    reader->Open(reader->name, reader->wideName, false, false);
    reader->Seek(position, 0);
    return result;
  }
  result.opened = true;

  reader->IdentifyOrFail(true);

  char line[kNameSize];
  OsFormat(line, sizeof(line), LoadText(kTextExtractingFrom), NamePart(reader->name));
  LogPlain(line);

  bool onContinuation = true;
  if (split) {
    onContinuation = reader->FindHeaderOfType(type) > 0;
  } else {
    reader->FetchHeader();
  }

  if (onContinuation && reader->currentType == kFileBlock) {
    reader->NormalizeAttributes();
    reader->Seek(reader->nextBlock - reader->file.fullPackSize, 0);
  }

  // Without its continuation the header still describes the previous part;
  // reading by it would take unrelated bytes as the entry's data, so nothing
  // is left to read. A split entry whose continuation is missing from the new
  // volume is a broken set: the reader is not on the continuation block.
  result.onContinuation = onContinuation;
  if (onContinuation) {
    result.continuesInNextVolume = (header.flags & kFileContinuesInNext) != 0;
    result.packedSize = header.fullPackSize;
  }
  // Only the pipeline reads on in the new volume and needs its size. The
  // driver's switch does not ask: its reader may have closed itself on a
  // header it could not decrypt.
  if (packedCrc != nullptr) result.archiveSize = static_cast<uint64_t>(reader->Length());
  return result;
}

}  // namespace

VolumeSwitch OpenNextVolume(ArchiveReader* reader) { return SwitchVolume(reader, nullptr); }

VolumeSwitch OpenNextVolume(ArchiveReader* reader, uint32_t packedCrc) {
  return SwitchVolume(reader, &packedCrc);
}
