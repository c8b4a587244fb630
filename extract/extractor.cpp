// The extraction driver: the walk over an archive's blocks and the life of
// one entry, from its header to a finished file (or to no file at all).
//
// The shape of ProcessEntry worth knowing:
//   - a file block is first matched and its names made safe;
//   - the output is created only after the user was told and asked what
//     there is to ask;
//   - in a solid archive an entry that is not written is still pushed
//     through the decoder without output, because the next entry's data
//     depends on it;
//   - a test ("T") takes every step but those that touch the file system:
//     no folder, no output, no question about one; the data goes to the
//     pipeline's test sink and is checked like an extracted entry's;
//   - the data itself is UnpackEntryData's: it sets the pipeline up, copies
//     or decodes, compares the CRC and returns an UnpackResult; only this
//     file turns a result into a message and an exit code
//     (ReportUnpackResult);
//   - a created output is finished (time, close, attributes) only when its
//     data passed the check; otherwise its DiskFile deletes it when it ends.
//   - the "ACL" and "STM" service blocks that follow a written entry are
//     applied to its output (ntfs_data.h).
#include "extract/extractor.h"

#include <string.h>

#include <new>

#include "archive/archive_reader.h"
#include "archive/volumes.h"
#include "extract/ntfs_data.h"
#include "extract/output_files.h"
#include "platform/disk_file.h"
#include "platform/error_reporter.h"
#include "platform/interface_text.h"
#include "platform/memory.h"
#include "platform/names.h"
#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"
#include "unpack/unpacker.h"

namespace {

// Service block whose presence ends extraction at the next file block.
const char kStopServiceName[] = "AV";
// Entries whose name part starts so are the archive's own and never written.
const char kReservedPrefix[] = "__zev_";
constexpr int kReservedPrefixLength = 6;

// Output space is reserved in advance only for entries that do not claim an
// absurd expansion (more than 2048 unpacked bytes per packed byte) and, for
// very large ones, only when the archive could hold the packed data at all -
// and never beyond what the entry can produce: a stored entry writes no more
// than its packed bytes, whatever its header claims. A good entry wrote
// exactly its declared size, so a file never ends longer than its data.
// An entry of unknown size declares nothing to reserve by: a stored one gets
// its packed size when its packed bytes lie in the archive file (a good one
// writes every one of them, and more when it goes on in a next volume), a
// compressed one nothing, since only decoding it tells its size.
constexpr int64_t kReserveRatio = 2048;
constexpr int64_t kReserveLargeSize = 100000000;

// Stored data is copied whatever version the entry claims; everything else
// is decoded, and only the two versions of the one format the Unpacker
// knows can be.
constexpr int kUnpackVersion29 = 29;
constexpr int kUnpackVersion36 = 36;
bool MethodSupported(const FileHeader& header) {
  return header.method == kMethodStore || header.unpVersion == kUnpackVersion29 ||
         header.unpVersion == kUnpackVersion36;
}

// The length an output is given before its data; 0 reserves nothing.
int64_t ReserveLength(ArchiveReader& reader, const FileHeader& header) {
  if (reader.brokenHeader) return 0;
  // Sizes come from the archive: a negative one (high half with its top bit
  // set) means nothing sensible, and the product must not overflow.
  if (header.fullPackSize < 0) return 0;
  if (header.unpSizeUnknown) {
    if (header.method != kMethodStore || reader.nextBlock > reader.Length()) return 0;
    return header.fullPackSize;
  }
  if (header.fullUnpSize < 0) return 0;
  bool plausible = header.fullPackSize > INT64_MAX / kReserveRatio ||
                   header.fullPackSize * kReserveRatio > header.fullUnpSize;
  if (!plausible) return 0;
  if (header.fullUnpSize >= kReserveLargeSize && reader.Length() <= header.fullPackSize) return 0;
  if (header.method == kMethodStore && header.fullPackSize < header.fullUnpSize) {
    return header.fullPackSize;
  }
  return header.fullUnpSize;
}

// The names an entry is written under. Both forms are cleaned alike
// (CleanOutputName: safe relative path, no control characters, no device
// names), and the ANSI name is the one every line and question shows. So when
// the wide name is the one the file system gets, the ANSI name becomes its
// shown form: a different narrow name in the header (a decoy) never stands
// for the file that is written or replaced.
struct EntryNaming {
  bool tooLong;                   // no usable name: the entry is skipped
  bool deviceRenamed;             // a device component got its "_"
  char beforeDevices[kNameSize];  // the shown name before that
};

// A name that is skipped for its length is shown by its start.
constexpr size_t kShownLongNameLength = 100;

void NameEntry(const FileHeader& header, char* name, wchar* wideName, EntryNaming* naming) {
  naming->tooLong = header.nameTooLong;
  naming->deviceRenamed = false;
  wideName[0] = 0;
  if ((header.flags & kFileWideName) != 0) {
    WideCopyN(wideName, header.wideName, kNameSize);
    wideName[kNameSize - 1] = 0;
    MakeSafeOutputName(wideName);
  }

  uint32_t devices;
  if (UseWideName(wideName)) {
    naming->tooLong = header.wideNameTooLong;
    WideToShownAnsi(wideName, naming->beforeDevices, kNameSize);
    devices = RenameDeviceComponents(wideName);
    if (!WideToShownAnsi(wideName, name, kNameSize)) naming->tooLong = true;
  } else {
    // A wide name the system does not use still gives the ANSI name when it
    // has one that the file system takes.
    char converted[kNameSize * 2];
    if (wideName[0] != 0 && WideToAnsi(wideName, converted, sizeof(converted)) &&
        strlen(converted) < static_cast<size_t>(kNameSize) && IsAcceptableName(converted)) {
      CopyText(name, converted, kNameSize);
      naming->tooLong = header.wideNameTooLong;
    }
    MakeSafeOutputName(name);
    CopyText(naming->beforeDevices, name, kNameSize);
    devices = RenameDeviceComponents(name);
    RenameDeviceComponents(wideName);
  }
  if ((devices & kCleanedTooLong) != 0) naming->tooLong = true;
  naming->deviceRenamed = (devices & kCleanedDevices) != 0;

  if (naming->tooLong) {
    // Shown by its start; the name is not used for anything else.
    const char* end = name;
    while (*end != 0 && static_cast<size_t>(end - name) < kShownLongNameLength) {
      end = NextChar(end);
    }
    if (*end != 0) CopyText(name + (end - name), "...", 4);
  }
}

}  // namespace

// ---- the run ---------------------------------------------------------------------

Extractor::Extractor(ExtractOptions& givenOptions)
    : options(givenOptions),
      unpacker(nullptr),
      testOnly(false),
      archiveName{},
      archiveWideName{},
      filePassword{},
      extractedCount(0),
      matchedCount(0),
      allMatchesExact(true),
      previousExtracted(false),
      markerSeen(false),
      continuesInNextVolume(false),
      outputName{},
      outputWideName{},
      passwordCancelled(false),
      decodedBefore(false),
      restartStream(false) {}

Extractor::~Extractor() {
  if (unpacker != nullptr) {
    unpacker->~Unpacker();
    FreeBlock(unpacker);
  }
  WipeMemory(filePassword, sizeof(filePassword));
}

Unpacker& Extractor::TheUnpacker() {
  if (unpacker == nullptr) {
    // The engine's heap, like every allocation: a failure ends the run with
    // "Not enough memory" inside AllocOrDie and initWindow.
    unpacker = new (AllocOrDie(sizeof(Unpacker))) Unpacker(pipeline);
    unpacker->initWindow(nullptr);
  }
  return *unpacker;
}

void Extractor::Run() {
  passwordCancelled = false;
  ResetNtfsNotices();
  const char letter = options.commandText[0];
  testOnly = letter == 'T' || letter == 't';
  char name[kNameSize];
  wchar wideName[kNameSize];
  options.archiveNames.Rewind();
  while (options.archiveNames.NextNameInto(name, wideName, kNameSize)) {
    ProcessArchive(name, wideName);
  }
  // Nothing written at all is worth a warning, but no message of its own.
  if (extractedCount == 0) CombineCode(Warning);
}

void RunExtraction(ExtractOptions& options) {
  Extractor extractor(options);
  extractor.Run();
}

void Extractor::ProcessArchive(const char* name, const wchar* wideName) {
  // The header-password question answers into presetPassword, where
  // BeginArchive finds it for the entries.
  ArchiveReader reader(options.presetPassword, options.openShared);
  CopyText(archiveName, name, kNameSize);
  WideCopyN(archiveWideName, EmptyIfNull(wideName), kNameSize);
  archiveWideName[kNameSize - 1] = 0;

  if (!reader.OpenOrReport(name, wideName)) {
    CombineCode(OpenFailed);
    return;
  }
  if (!reader.Identify(true)) {
    // Only a file that says it is an archive is worth a warning.
    if (HasExtension(name, "zev")) CombineCode(Warning);
    return;
  }
  ++options.archivesFound;
  // A wrong password for encrypted headers closes the reader in Identify.
  if (!reader.IsOpen()) return;
  BeginArchive(reader);
  for (;;) {
    int32_t fetched = reader.FetchHeader();
    if (!ProcessEntry(reader, fetched)) break;
  }
}

void Extractor::BeginArchive(ArchiveReader& reader) {
  pipeline.beginArchive(reader);
  matchedCount = 0;
  // A password from an earlier prompt stays unless the options bring one.
  if (options.presetPassword[0] != 0) CopyText(filePassword, options.presetPassword, kPasswordSize);
  continuesInNextVolume = false;
  previousExtracted = false;
  markerSeen = false;
  allMatchesExact = true;
}

// ---- one block ---------------------------------------------------------------------

bool Extractor::ProcessEntry(ArchiveReader& reader, int32_t fetched) {
  // No further header in this volume: the set goes on only when the last
  // entry does.
  if (fetched <= 0) {
    if (!continuesInNextVolume) return false;
    if (!OpenNextVolume(&reader).onContinuation) {
      CombineCode(Warning);
      return false;
    }
    markerSeen = false;
    // Go on with the header the switch has read.
  }

  switch (reader.currentType) {
    case kFileBlock:
      break;
    case kEndBlock:
      if ((reader.end.flags & kEndNextVolume) == 0) return false;
      if (!OpenNextVolume(&reader).onContinuation) {
        CombineCode(Warning);
        return false;
      }
      markerSeen = false;
      // The switch has read the new volume's first block; read it again as
      // the next block of the walk.
      reader.Seek(reader.blockStart, 0);
      return true;
    case kMarkerBlock:
    case kOldMarkerBlock:
      markerSeen = true;
      reader.SkipToNextBlock();
      return true;
    case kServiceBlock:
      if (strcmp(reader.service.name, kStopServiceName) == 0) markerSeen = true;
      // A block that follows an entry that was not written has nothing to
      // apply to. Test runs write nothing. The later parts of a block cut
      // across volumes belong to the block applied from its first part.
      if (previousExtracted && !testOnly &&
          (reader.service.flags & kFileContinuedFromPrevious) == 0) {
        ApplyServiceBlock(options, reader, filePassword, outputName,
                          outputWideName[0] != 0 ? outputWideName : nullptr);
      }
      reader.SkipToNextBlock();
      return true;
    default:
      reader.SkipToNextBlock();
      return true;
  }

  FileHeader& header = reader.file;

  // After a marker nothing more of this volume is written.
  previousExtracted = false;
  if (markerSeen) return false;

  // Every mask has found its one exact entry: nothing further can match.
  if (matchedCount >= options.fileMasks.Count() && allMatchesExact) return false;

  // Names are kept in ANSI from here on.
  OemToAnsi(header.name, header.name);
  char entryName[kNameSize];
  wchar entryWideName[kNameSize];
  CopyText(entryName, header.name, kNameSize);

  bool exact = false;
  bool matched = MatchesMasks(header, &exact) > 0;
  if (matched && !exact) allMatchesExact = false;

  EntryNaming naming;
  NameEntry(header, entryName, entryWideName, &naming);

  // A volume label carries no data and is not written. Moving to the next
  // block (rather than reading on from here) keeps a label that does claim
  // data from having that data read as headers.
  if (reader.IsLabelEntry()) {
    reader.SkipToNextBlock();
    return true;
  }

  // Entries with a version suffix are written only when asked for by their
  // exact name.
  if ((header.flags & kFileVersionSuffix) != 0 && !exact) matched = false;

  reader.NormalizeAttributes();

  continuesInNextVolume = (header.flags & kFileContinuesInNext) != 0;
  bool volumeMissing = false;

  // The start of the entry's packed data.
  reader.Seek(reader.nextBlock - header.fullPackSize, 0);

  bool extract = false;
  // An entry that is not wanted is still decoded in a solid archive.
  bool skipSolid = !matched && reader.isSolid;

  if (matched || skipSolid) {
    const FileNotice notice = skipSolid  ? FileNotice::Skipping
                              : testOnly ? FileNotice::Testing
                                         : FileNotice::Extracting;
    if (!NotifyFile(entryName, notice)) return false;

    // The first encrypted entry asks for the password, once per run.
    if ((header.flags & kFileEncrypted) != 0 && filePassword[0] == 0) {
      if (!AskPassword(entryName, filePassword)) {
        LogError(nullptr);
        LogError(LoadText(kTextWrongPassword), entryName);
        passwordCancelled = true;
        return false;
      }
    }

    CopyText(outputName, entryName, sizeof(outputName));
    if ((header.flags & kFileWideName) != 0) {
      WideCopyN(outputWideName, entryWideName, kNameSize);
      outputWideName[kNameSize - 1] = 0;
    } else {
      outputWideName[0] = 0;
    }

    // A part continued from a previous volume is never started here.
    extract = !skipSolid && (header.flags & kFileContinuedFromPrevious) == 0;

    if (!MethodSupported(header)) {
      ReportMessage(LoadText(kTextUnknownMethod), entryName);
      extract = false;
      CombineCode(Warning);
    }

    // A test writes nothing, so the name an output would get does not
    // matter to it: its data is checked whatever the name.
    const bool writes = extract && !testOnly;
    if (writes && naming.tooLong) {
      // Never written under a cut name.
      ReportMessage(LoadText(kTextNameTooLong), entryName);
      CombineCode(Warning);
      extract = false;
    } else if (writes && naming.deviceRenamed) {
      LogLine(LoadText(kTextDeviceName), naming.beforeDevices, entryName);
    }

    // Folder entries end here; a test counts them as passed.
    if (reader.IsFolderEntry()) {
      if (extract) {
        extractedCount++;
        options.foldersDone++;
        if (!testOnly) MakeFolderEntry(*this, header);
      }
      // As with labels: whatever data a folder claims is not a header.
      reader.SkipToNextBlock();
      return true;
    }

    DiskFile output;
    if (extract && !testOnly && !OpenOutput(*this, output, header)) extract = false;

    // In a solid archive every entry passes through the decoder, written or
    // not, so that the entries after it decode correctly.
    if (!extract && reader.isSolid) {
      skipSolid = true;
      extract = true;
    }

    if (extract) {
      // A device or a pipe as output would take the data nowhere a check
      // could see; that ends the run.
      if (!skipSolid) {
        if (!testOnly && output.IsCharDeviceOrPipe()) ReportWriteFailure(outputName);
        extractedCount++;
        options.filesDone++;
      }

      const bool freshStart = StartsFresh(header);
      UnpackResult result = UnpackEntryData(reader, header, output, skipSolid);
      if (!skipSolid && (header.flags & kFileEncrypted) != 0) {
        result = RetryWithAnotherPassword(reader, header, output, entryName, freshStart, result);
        if (passwordCancelled) return false;
      }
      // Reading may have followed the entry into later volumes.
      continuesInNextVolume = pipeline.continuesInNext();
      volumeMissing = pipeline.volumeMissing();
      if (result != UnpackResult::Ok) {
        if (!skipSolid) options.filesFailed++;
        ReportUnpackResult(result, (header.flags & kFileEncrypted) != 0, entryName, outputName);
      } else if (!skipSolid && !testOnly) {
        // Only a good output is finished; a broken one stays open, and
        // `output` deletes it when it ends.
        previousExtracted = FinishOutput(output, header);
        if (previousExtracted) ++options.filesWritten;
        if (previousExtracted && options.zoneMark != nullptr) {
          WriteZoneMark(outputName, outputWideName[0] != 0 ? outputWideName : nullptr,
                        options.zoneMark, options.zoneMarkSize);
        }
      }
    }
  }

  if (matched) matchedCount++;

  // A volume the entry needed is missing, or the archive closed itself.
  if (volumeMissing || !reader.IsOpen()) return false;

  // Unread data of an entry that was passed over is not a header.
  if (!extract && !reader.isSolid) reader.SkipToNextBlock();
  return true;
}

// ---- an entry's data ---------------------------------------------------------------

UnpackResult Extractor::UnpackEntryData(ArchiveReader& reader, const FileHeader& header,
                                        DiskFile& output, bool solidStateOnly) {
  const UnpackedSink sink = solidStateOnly ? UnpackedSink::SolidSkip()
                            : testOnly     ? UnpackedSink::Test()
                                           : UnpackedSink::File(output);
  pipeline.beginEntry(reader, header, filePassword, sink);
  // What the data is held to, taken before a volume switch renews `header`.
  const bool sizeKnown = !header.unpSizeUnknown;
  const int64_t declaredSize = header.fullUnpSize;
  const bool stored = header.method == kMethodStore;

  // The output gets the length it will have before any data.
  if (sink.kind == UnpackedSink::kFile) {
    const int64_t ahead = ReserveLength(reader, header);
    if (ahead > 0) output.Reserve(ahead);
  }

  UnpackResult result = UnpackResult::Ok;
  // A part continued from a previous volume has no start to decode from.
  if ((header.flags & kFileContinuedFromPrevious) == 0) {
    if (stored) {
      // Without a size, every packed byte is the entry's.
      result = pipeline.unstore(sizeKnown ? declaredSize : -1);
    } else if (!MethodSupported(header)) {
      // A version the decoder does not know, here only on the decoded-only
      // path of a solid archive: nothing to decode, and no window to make
      // for it.
      result = UNPACK_BAD_DATA();
    } else {
      // The entry's own solid flag decides whether decoding goes on from
      // the window, distances and tables the entry before it left.
      Unpacker& decoder = TheUnpacker();
      if (sizeKnown) {
        decoder.setDestSize(declaredSize);
      } else {
        decoder.setDestSizeUnknown();
      }
      const bool solid = (header.flags & kFileSolid) != 0 && !restartStream;
      result = decoder.decode(header.unpVersion, solid);
      // In this run a solid entry from here on goes on from what was decoded.
      decodedBefore = true;
    }
  }
  pipeline.endEntry();

  // Past whatever the copy or the decoder left unread.
  if (reader.IsOpen()) reader.SkipToNextBlock();

  // An entry decoded only for the solid stream has no check of its own: a
  // fault in it shows in the entries after it.
  if (solidStateOnly && result == UnpackResult::BadData) return UnpackResult::Ok;
  if (result != UnpackResult::Ok || solidStateOnly) return result;
  SAFETY_CHECK(pipeline.unpackedCrc32() == header.fileCrc);
  // The CRC covers only what was written: an entry that ends short of its
  // declared size (or claims one it never had) fails like damaged data.
  if (sizeKnown) {
    SAFETY_CHECK(declaredSize >= 0 &&
                 pipeline.unpackedSize() == static_cast<uint64_t>(declaredSize));
  } else if (stored) {
    // A stored entry of unknown size is all of its packed bytes: one whose
    // data ends early (a cut archive) is short, whatever its CRC says, and
    // would otherwise keep the length reserved for it.
    SAFETY_CHECK(pipeline.allPackedRead());
  }
  return UnpackResult::Ok;
}

// A password the user typed in this run is checked by the first encrypted
// entry that is decoded with it: that entry failing means a mistyped
// password far more often than damage, so the user is told and asked again,
// and the entry is tried again from its start. The retry must see what the
// first try saw: its output starts empty again (the open file is emptied, so
// no replace question comes twice), the reader goes back to the entry's
// packed data and the pipeline derives the key from the new password. The
// decoder's state is the one thing a failed try leaves behind, and a fresh
// start resets all of it. So an entry is tried again when a fresh start is
// what its first try began from: it starts its own stream (no solid flag),
// or it is the first entry of a solid stream the decoder meets in this run
// (the packer marks every entry after an archive's first one as solid, a
// folder included, so a solid archive's first file may carry the flag), or
// it is stored. An entry that goes on from entries decoded before it would
// need their window back, which the wrong key has spoilt: it is not tried
// again. Nor is one whose data goes on in another volume: its start lies in
// a volume that is no longer open.
bool Extractor::StartsFresh(const FileHeader& header) const {
  return header.method == kMethodStore || (header.flags & kFileSolid) == 0 || !decodedBefore;
}

UnpackResult Extractor::RetryWithAnotherPassword(ArchiveReader& reader, const FileHeader& header,
                                                 DiskFile& output, const char* entryName,
                                                 bool freshStart, UnpackResult result) {
  const bool oneVolume = (header.flags & (kFileContinuesInNext | kFileContinuedFromPrevious)) == 0;
  while (result == UnpackResult::BadData && freshStart && oneVolume &&
         PasswordMayBeWrong(filePassword)) {
    switch (AskPasswordAgain(entryName, filePassword)) {
      case PasswordRetry::kNone:
        // As a cancelled first question: the archive ends here.
        LogError(nullptr);
        LogError(LoadText(kTextWrongPassword), entryName);
        passwordCancelled = true;
        return result;
      case PasswordRetry::kSamePassword:
        return result;  // damaged, reported as such
      case PasswordRetry::kNewPassword:
        break;
    }
    if (output.IsOpen()) {
      output.Seek(0, 0);
      output.Truncate();
    }
    reader.Seek(reader.nextBlock - header.fullPackSize, 0);
    restartStream = true;
    result = UnpackEntryData(reader, header, output, false);
    restartStream = false;
  }
  // An entry without packed data passes with any password: it confirms none.
  if (result == UnpackResult::Ok && header.fullPackSize > 0) ConfirmPassword(filePassword);
  return result;
}

void ReportUnpackResult(UnpackResult result, bool encrypted, const char* entryName,
                        const char* outputName) {
  switch (result) {
    case UnpackResult::Ok:
      break;
    case UnpackResult::BadData:
      ReportMessage(LoadText(encrypted ? kTextEncryptedCrcFailed : kTextCrcFailed), entryName);
      CombineCode(BadChecksum);
      break;
    case UnpackResult::WriteFailed:
      ReportWriteFailure(outputName);
    case UnpackResult::OutOfMemory:
      ReportOutOfMemory();
    case UnpackResult::Cancelled:
      // As PollCancel ends a run; before the first archive there is no run
      // to end and the entry only stays unfinished.
      CombineCode(Cancelled);
      Terminate(Cancelled);
      break;
  }
}

// ---- masks ------------------------------------------------------------------------------

uint32_t Extractor::MatchesMasks(const FileHeader& header, bool* exact) {
  *exact = false;
  if (strnlen(header.name, kNameSize) >= static_cast<size_t>(kNameSize) ||
      WideLength(header.wideName) >= static_cast<size_t>(kNameSize)) {
    return 0;
  }
  options.fileMasks.Rewind();
  const char* mask = nullptr;
  uint32_t number = 0;
  while (options.fileMasks.NextName(&mask, nullptr)) {
    ++number;
    if (MaskMatch(mask, header.name)) {
      *exact = CompareIgnoreCase(mask, header.name) == 0;
      return number;
    }
  }
  return 0;
}

bool MaskMatch(const char* mask, const char* name) {
  size_t maskLength = strlen(mask);
  // Masks come from the front end, but a too long one simply matches nothing
  // rather than overflowing the folder buffers below.
  if (maskLength >= static_cast<size_t>(kNameSize) ||
      strlen(name) >= static_cast<size_t>(kNameSize)) {
    return false;
  }

  // The mask names the entry, or a folder that holds it.
  if (CompareIgnoreCaseN(mask, name, static_cast<int>(maskLength)) == 0 &&
      strnlen(name, maskLength) == maskLength) {
    char next = name[maskLength];
    if (next == 0 || next == '\\' || next == '/') return true;
  }

  // The mask is the entry's folder.
  char maskFolder[kNameSize];
  char nameFolder[kNameSize];
  CopyFolderPart(mask, maskFolder);
  CopyFolderPart(name, nameFolder);
  if (CompareIgnoreCase(mask, nameFolder) == 0) return true;

  // Wildcards in the folder part: the whole path is matched as one.
  if (HasWildcards(maskFolder, nullptr)) return WildcardMatch(mask, name);

  // Folder parts: a wildcard mask reaches into subfolders of its folder, a
  // plain one names exactly one folder.
  if (HasWildcards(mask, nullptr)) {
    size_t folderLength = strlen(maskFolder);
    if (folderLength > 0 &&
        CompareIgnoreCaseN(nameFolder, maskFolder, static_cast<int>(folderLength)) != 0) {
      return false;
    }
  } else if (CompareIgnoreCase(maskFolder, nameFolder) != 0) {
    return false;
  }

  // The archive's own entries.
  const char* namePart = NamePart(name);
  if (CompareIgnoreCaseN(namePart, kReservedPrefix, kReservedPrefixLength) == 0) return false;

  return WildcardMatch(NamePart(mask), namePart);
}

bool WildcardMatch(const char* pattern, const char* text) {
  for (;;) {
    char p = *pattern;
    if (p == 0) return *text == 0;
    if (p == '?') {
      if (*text == 0) return false;
      ++pattern;
      ++text;
      continue;
    }
    if (p == '*') {
      if (pattern[1] == 0) return true;
      if (pattern[1] == '.') {
        // The DOS shortcuts for "*.*", "*." and "*.ext".
        if (pattern[2] == '*' && pattern[3] == 0) return true;
        const char* dot = strchr(text, '.');
        if (pattern[2] == 0 && (dot == nullptr || dot[1] == 0)) return true;
        if (dot != nullptr) {
          text = dot;
          if (strpbrk(pattern + 1, "*?") == nullptr && strchr(text + 1, '.') == nullptr) {
            return CompareIgnoreCase(pattern + 2, text + 1) == 0;
          }
        }
      }
      // Otherwise the rest of the pattern is tried at every remaining
      // position of the text (the empty end excluded).
      for (; *text != 0; ++text) {
        if (WildcardMatch(pattern + 1, text)) return true;
      }
      return false;
    }
    if (OsAnsiUpperChar(p) != OsAnsiUpperChar(*text)) {
      // "name." matches "name": a final dot stands for no extension.
      if (p == '.' && *text == 0) return WildcardMatch(pattern + 1, text);
      return false;
    }
    ++pattern;
    ++text;
  }
}
