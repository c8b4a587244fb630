// Multi-volume sets: naming the next volume and moving the reader into it.
//
// The first volume is the self-extractor itself (setup.exe), so the naming
// starts from the archive extension "zev". Two numberings exist: the old one
// counts in the extension (setup.zev, setup.z00, setup.z01, ...), the new one
// counts in the name before the extension (setup.part1.zev, setup.part2.zev).
//
// The switch keeps the same ArchiveReader object and only changes its file,
// so every user of the reader (the driver, the pipeline, the service-data
// reader) follows the set without knowing about volumes.
//
// Only a file that is the next volume of the same set is taken: it says it is
// a volume, and it begins with the continuation of the entry the previous
// volume left unfinished (the same name field, marked as continued), or, when
// none was, with no continuation at all. Anything else would splice another
// archive's bytes into an entry or add its entries to the set, so it is
// treated as a volume that is not there. A volume that cannot be had leaves
// the reader where it was, on the previous volume.
#include "archive/volumes.h"

#include <string.h>

#include <type_traits>

#include "archive/archive_reader.h"
#include "platform/interface_text.h"
#include "platform/memory.h"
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

// Moves a character that is not a digit on by one. Stepping stays inside the
// name part: a character that would become a separator or the end of the
// name (".zev" -> "/zev", "[" -> "\\", 0xFF -> 0) would name a file
// somewhere else, so there is then no next name.
bool StepCharacter(char* p) {
  const char stepped = static_cast<char>(*p + 1);
  if (stepped == 0 || stepped == '\\' || stepped == '/') return false;
  *p = stepped;
  return true;
}

// Stepping in the extension: setup.zev -> setup.z00 -> setup.z01; after 99
// the first character after the dot moves on (z99 -> {00, r99 -> s00, and
// 999 -> A00).
bool StepOldStyle(char* dot) {
  if (!IsDigit(dot[2]) || !IsDigit(dot[3])) {
    strcpy(dot + 2, "00");
    return true;
  }
  for (char* p = dot + 3; p > dot + 1; --p) {
    if (*p != '9') {
      ++*p;
      return true;
    }
    *p = '0';
  }
  if (dot[1] == '9') {
    dot[1] = 'A';
    return true;
  }
  return StepCharacter(dot + 1);
}

// Stepping the number before the extension: part1 -> part2, part09 ->
// part10, part9 -> part10 (a new leading "1" when the carry runs out). Only
// the name part counts: the folders around a set are no part of its numbering.
// False when there is nothing to step.
bool StepNewStyle(char* name) {
  char* const start = NamePart(name);
  char* p = VolumeNumberPosition(name);
  // A name part without digits has its first character moved on, as a bare
  // name does: arc.zev -> brc.zev, and /tmp/arc.zev -> /tmp/brc.zev.
  if (!IsDigit(*p)) return StepCharacter(p);
  for (;;) {
    if (*p != '9') {
      ++*p;
      return true;
    }
    *p = '0';
    if (p == start || !IsDigit(p[-1])) {
      // The "1" goes in front of the run of zeros; the rest moves right,
      // terminator included.
      memmove(p + 1, p, strlen(p) + 1);
      *p = '1';
      return true;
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

  if (!(oldStyle ? StepOldStyle(dot) : StepNewStyle(work))) return false;

  if (strlen(work) > kLongestName) return false;
  strcpy(name, work);
  return true;
}

namespace {

// ---- which file is the next volume ---------------------------------------------------

// Everything opening and reading a volume sets in the reader. The switch
// keeps it while it tries files that may not be the next volume, and puts it
// back when none is taken, so that the reader is where it was. The header
// cipher and salt are not kept: every encrypted header sets them afresh.
struct ReaderState {
  char name[kNameSize];
  wchar wideName[kNameSize];
  int64_t position;
  ReaderWalkState walk;
  FileHeaderFields file;
  FileHeaderFields service;
  GrowArray<uint8_t> serviceExtraData;
};

static_assert(std::is_trivially_copyable_v<FileHeaderFields> &&
                  std::is_trivially_copyable_v<ReaderWalkState>,
              "the reader's state is kept and put back by plain copies");

void CopyBytes(GrowArray<uint8_t>& to, const GrowArray<uint8_t>& from) {
  to.Resize(0);
  to.Append(from.Data(), from.Size());
}

void SaveState(ArchiveReader* reader, ReaderState* state) {
  CopyText(state->name, reader->name, kNameSize);
  WideCopyN(state->wideName, reader->wideName, kNameSize);
  state->wideName[kNameSize - 1] = 0;
  state->position = reader->Tell();
  state->walk = *reader;
  state->file = reader->file;
  state->service = reader->service;
  CopyBytes(state->serviceExtraData, reader->service.extraData);
}

// Reopens the previous volume at its old position with everything the reader
// knew about it.
void RestoreState(ArchiveReader* reader, const ReaderState& state) {
  reader->Close();
  CopyText(reader->name, state.name, kNameSize);
  WideCopyN(reader->wideName, state.wideName, kNameSize);
  reader->Open(state.name, state.wideName, false, false);
  reader->Seek(state.position, 0);
  static_cast<ReaderWalkState&>(*reader) = state.walk;
  static_cast<FileHeaderFields&>(reader->file) = state.file;
  static_cast<FileHeaderFields&>(reader->service) = state.service;
  CopyBytes(reader->service.extraData, state.serviceExtraData);
}

// What the next volume has to begin with.
struct Expected {
  // Type of the block the reader is handed over on when `split`.
  uint32_t type;
  // The switch happens inside this entry: the reader goes to its continuation.
  bool split;
  // The entry the previous volume left unfinished, whoever switches (the
  // pipeline inside it, or the driver at the end block when the entry was
  // passed over); null when the previous volume ended between entries.
  const FileHeaderFields* unfinished;
};

// The parts of one entry carry the same name field; the continuation flag
// says the block is not an entry's start.
bool ContinuesEntry(const FileHeaderFields& part, const FileHeaderFields& entry) {
  return (part.flags & kFileContinuedFromPrevious) != 0 && part.nameSize == entry.nameSize &&
         part.nameFieldCrc == entry.nameFieldCrc;
}

// Looks at the file the reader has just identified. True when it is the next
// volume of the set; the reader is then on the block the switch hands over:
// the split entry's continuation, or the volume's first block.
//
// The end block's volume number is not looked at: it is optional (the
// packer does not write it) and would be found only by walking the whole
// volume.
bool IsNextVolume(ArchiveReader* reader, const Expected& expected) {
  // Every volume of a set says so in its main header.
  if (!reader->isVolume) return false;
  // Headers that could not be decrypted closed the file: nothing can be
  // read from it, so it is refused only when a continuation was needed.
  if (!reader->IsOpen()) return expected.unfinished == nullptr;

  const int64_t firstBlock = reader->Tell();
  const uint32_t sought = expected.split ? expected.type : kFileBlock;
  const bool found = reader->FindHeaderOfType(sought) > 0;
  const FileHeader& reached = sought == kServiceBlock ? reader->service : reader->file;
  if (expected.unfinished != nullptr) {
    // The unfinished entry goes on at the first block of its kind.
    if (!found || !ContinuesEntry(reached, *expected.unfinished)) return false;
  } else if (found && (reached.flags & kFileContinuedFromPrevious) != 0) {
    // Nothing was left unfinished, so nothing may go on here: this volume
    // follows another one.
    return false;
  }
  if (!expected.split && reader->IsOpen() && reader->blockStart != firstBlock) {
    reader->Seek(firstBlock, 0);
    reader->FetchHeader();
  }
  return true;
}

// Opens `name` in the reader and keeps it when it is the next volume; a file
// that is not is closed again.
bool TryVolume(ArchiveReader* reader, const char* name, const Expected& expected) {
  if (!reader->Open(name, nullptr, false, false)) return false;
  // Something that is not an archive at all ends the run here.
  reader->IdentifyOrFail(true);
  if (IsNextVolume(reader, expected)) return true;
  reader->Close();
  return false;
}

// ---- the switch ------------------------------------------------------------------------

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

  ReaderState saved;
  SaveState(reader, &saved);
  reader->Close();

  // A split entry is the last of its volume, so when the driver switches at
  // the end block the last file block read tells whether an entry goes on.
  Expected expected;
  expected.type = type;
  expected.split = split;
  if (split) {
    expected.unfinished = type == kServiceBlock ? &saved.service : &saved.file;
  } else {
    expected.unfinished = (saved.file.flags & kFileContinuesInNext) != 0 ? &saved.file : nullptr;
  }

  // A file that is not the next volume counts as no file at all: the old
  // style name is tried, then the user is asked, for as long as the user
  // answers.
  char next[kNameSize];
  CopyText(next, saved.name, sizeof(next));
  const bool oldStyle = (saved.walk.main.flags & kMainNewNumbering) == 0;
  bool taken = false;
  if (StepVolumeName(next, oldStyle)) {
    bool triedOldStyle = false;
    for (;;) {
      if (TryVolume(reader, next, expected)) {
        taken = true;
        break;
      }
      if (!triedOldStyle) {
        // A set made with the new numbering whose files were renamed to the
        // old scheme is still found without asking.
        triedOldStyle = true;
        char alternative[kNameSize];
        CopyText(alternative, saved.name, sizeof(alternative));
        if (StepVolumeName(alternative, true) && strcmp(alternative, next) != 0 &&
            TryVolume(reader, alternative, expected)) {
          taken = true;
          break;
        }
      }
      if (!AskNextVolume(next)) break;
    }
  }

  if (!taken) {
    ReportMessage(LoadText(kTextVolumeAbsent));
    RestoreState(reader, saved);
    return result;
  }
  result.opened = true;
  result.onContinuation = true;

  char line[kNameSize];
  OsFormat(line, sizeof(line), LoadText(kTextExtractingFrom), NamePart(reader->name));
  LogPlain(line);

  if (reader->currentType == kFileBlock) {
    reader->NormalizeAttributes();
    reader->Seek(reader->nextBlock - reader->file.fullPackSize, 0);
  }

  // The header now describes the continuation.
  result.continuesInNextVolume = (header.flags & kFileContinuesInNext) != 0;
  result.packedSize = header.fullPackSize;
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
