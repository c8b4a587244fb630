// The extraction driver: the walk over an archive's blocks and the life of
// one entry, from its header to a finished file (or to no file at all).
//
// ProcessEntry follows the entry through 28 numbered steps; the numbers in
// the comments below are those steps, so a reader can hold the code against
// the description of the walk line by line. The shape worth knowing:
//   - a file block is first matched and its names made safe (steps 3-11);
//   - the output is created only after the user was told and asked what
//     there is to ask (16-22);
//   - in a solid archive an entry that is not written is still pushed
//     through the decoder without output (23), because the next entry's
//     data depends on it;
//   - a created output is finished (time, close, attributes) only when its
//     data passed the check; otherwise its DiskFile deletes it when it ends.
//
// Two places are seams for work that is not part of the engine yet, and say
// so where they stand: the decoder of compressed entries (SEAM(decode)) and
// the service blocks that restore security data and streams
// (SEAM(service-data)).
#include "extract/extractor.h"

#include <string.h>

#include "archive/archive_reader.h"
#include "archive/volumes.h"
#include "extract/output_files.h"
#include "platform/disk_file.h"
#include "platform/error_reporter.h"
#include "platform/interface_text.h"
#include "platform/memory.h"
#include "platform/names.h"
#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kCrcStart = 0xFFFFFFFFu;
// Service block whose presence ends extraction at the next file block.
const char kStopServiceName[] = "AV";
// Entries whose name part starts so are the archive's own and never written.
const char kReservedPrefix[] = "__zev_";
constexpr int kReservedPrefixLength = 6;

// Output space is reserved in advance only for entries that do not claim an
// absurd expansion (more than 2048 unpacked bytes per packed byte) and, for
// very large ones, only when the archive could hold the packed data at all.
constexpr int64_t kReserveRatio = 2048;
constexpr int64_t kReserveLargeSize = 100000000;

// SEAM(decode): the decoder of formats 29 and 36 (Unpacker: LZ, PPM and the
// filter machine) is not part of the engine yet. Until it is, only stored
// entries can be produced and every compressed entry takes the "Unknown
// method" path. When the decoder lands this becomes
//     method == kMethodStore || unpVersion == 29 || unpVersion == 36
// and the decode call below is filled in.
bool MethodSupported(const FileHeader& header) { return header.method == kMethodStore; }

bool ShouldReserve(ArchiveReader& reader, const FileHeader& header) {
  if (reader.brokenHeader) return false;
  // Sizes come from the archive: a negative one (high half with its top bit
  // set) means nothing sensible, and the product must not overflow.
  if (header.fullPackSize < 0 || header.fullUnpSize < 0) return false;
  bool plausible = header.fullPackSize > INT64_MAX / kReserveRatio ||
                   header.fullPackSize * kReserveRatio > header.fullUnpSize;
  if (!plausible) return false;
  return header.fullUnpSize < kReserveLargeSize || reader.Length() > header.fullPackSize;
}

}  // namespace

// ---- the run ---------------------------------------------------------------------

Extractor::Extractor(ExtractOptions& givenOptions)
    : options(givenOptions),
      archiveName{},
      archiveWideName{},
      filePassword{},
      extractedCount(0),
      matchedCount(0),
      allMatchesExact(true),
      previousExtracted(false),
      markerSeen(false),
      outputName{},
      outputWideName{},
      passwordCancelled(false) {}

Extractor::~Extractor() { WipeMemory(filePassword, sizeof(filePassword)); }

void Extractor::Run() {
  passwordCancelled = false;
  commandLetter = options.commandText[0];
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
  // A wrong password for encrypted headers closes the reader in Identify.
  if (!reader.IsOpen()) return;
  BeginArchive(reader);
  for (;;) {
    int32_t fetched = reader.FetchHeader();
    if (!ProcessEntry(reader, fetched)) break;
  }
  // The pipeline must not point at a reader that is about to go.
  sourceArchive = nullptr;
}

void Extractor::BeginArchive(ArchiveReader& reader) {
  archiveSize = static_cast<uint64_t>(reader.Length());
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
  // 1. No further header in this volume: the set goes on only when the last
  //    entry does.
  if (fetched <= 0) {
    if (!continuesInNextVolume) return false;
    if (!OpenNextVolume(&reader).onContinuation) {
      CombineCode(Warning);
      return false;
    }
    markerSeen = false;
    // Go on with the header the switch has read.
  }

  // 2. Blocks other than file blocks.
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
      if (previousExtracted) {
        // SEAM(service-data): the "ACL" and "STM" blocks that follow an
        // extracted entry are applied to it here (security descriptor and
        // alternate streams, with outputName and outputWideName, the latter
        // only when non-empty). That part is not built yet: nothing is
        // applied and the block is passed over.
      }
      reader.SkipToNextBlock();
      return true;
    default:
      reader.SkipToNextBlock();
      return true;
  }

  FileHeader& header = reader.file;

  // 3. A file block. After a marker nothing more of this volume is written.
  previousExtracted = false;
  if (markerSeen) return false;

  // 4. Every mask has found its one exact entry: nothing further can match.
  if (matchedCount >= options.fileMasks.Count() && allMatchesExact) return false;

  // 5. Names are kept in ANSI from here on.
  OemToAnsi(header.name, header.name);
  char entryName[kNameSize];
  wchar entryWideName[kNameSize];
  CopyText(entryName, header.name, kNameSize);
  entryWideName[0] = 0;

  // 6.
  bool exact = false;
  bool matched = MatchesMasks(header, &exact) > 0;
  if (matched && !exact) allMatchesExact = false;

  // 7. The wide name, made safe, gives the ANSI name too when it has one
  //    that the file system takes.
  if ((header.flags & kFileWideName) != 0) {
    SafeRelativePath(header.wideName, entryWideName);
    // The wide form of the safe path keeps a bare "..", which names the
    // folder above the destination; as a file or folder name it is only a
    // way out. It is dropped like the ANSI form drops it.
    if (entryWideName[0] == u'.' && entryWideName[1] == u'.' && entryWideName[2] == 0) {
      entryWideName[0] = 0;
    }
    char converted[kNameSize * 2];
    if (entryWideName[0] != 0 && WideToAnsi(entryWideName, converted, sizeof(converted)) &&
        strlen(converted) < static_cast<size_t>(kNameSize) && IsAcceptableName(converted)) {
      CopyText(entryName, converted, kNameSize);
    }
  }

  // 8.
  {
    char safe[kNameSize];
    SafeRelativePath(entryName, safe);
    CopyText(entryName, safe, kNameSize);
  }

  // 9. A volume label carries no data and is not written. Moving to the next
  //    block (rather than reading on from here) keeps a label that does
  //    claim data from having that data read as headers.
  if (reader.IsLabelEntry()) {
    reader.SkipToNextBlock();
    return true;
  }

  // 10. Entries with a version suffix are written only when asked for by
  //     their exact name.
  if ((header.flags & kFileVersionSuffix) != 0 && !exact) matched = false;

  // 11.
  reader.NormalizeAttributes();

  // 12.
  continuesInNextVolume = (header.flags & kFileContinuesInNext) != 0;
  nextVolumeMissing = false;

  // 13. The start of the entry's packed data.
  reader.Seek(reader.nextBlock - header.fullPackSize, 0);

  // 14.
  bool decodeOnly = false;
  bool extract = false;
  bool skipSolid = false;

  // 15. An entry that is not wanted is still decoded in a solid archive.
  if (!matched) skipSolid = reader.isSolid;

  if (matched || skipSolid) {
    // 16.
    if (!NotifyFile(entryName, skipSolid)) return false;

    // 17. The first encrypted entry asks for the password, once per run.
    if ((header.flags & kFileEncrypted) != 0 && filePassword[0] == 0) {
      if (!AskPassword(entryName, filePassword)) {
        LogError(nullptr);
        LogError(LoadText(kTextWrongPassword), entryName);
        passwordCancelled = true;
        return false;
      }
    }

    // 18.
    CopyText(outputName, entryName, sizeof(outputName));
    if ((header.flags & kFileWideName) != 0) {
      WideCopyN(outputWideName, entryWideName, kNameSize);
      outputWideName[kNameSize - 1] = 0;
    } else {
      outputWideName[0] = 0;
    }

    // 19. A part continued from a previous volume is never started here.
    extract = !skipSolid && (header.flags & kFileContinuedFromPrevious) == 0;

    // 20.
    if (!MethodSupported(header)) {
      ReportMessage(LoadText(kTextUnknownMethod), entryName);
      extract = false;
      CombineCode(Warning);
    }

    // 21. Folder entries end here.
    if (reader.IsFolderEntry()) {
      if (extract) {
        extractedCount++;
        MakeFolderEntry(*this, header);
      }
      // As with labels: whatever data a folder claims is not a header.
      reader.SkipToNextBlock();
      return true;
    }

    DiskFile output;

    // 22.
    if (extract && !OpenOutput(*this, output, header)) extract = false;

    // 23. In a solid archive every entry passes through the decoder, written
    //     or not, so that the entries after it decode correctly.
    if (!extract && reader.isSolid) {
      skipSolid = true;
      decodeOnly = true;
      extract = true;
    }

    if (extract) {
      // 24.1 A device or a pipe as output would take the data nowhere a
      //      check could see; that ends the run.
      if (!skipSolid) {
        if (output.IsCharDeviceOrPipe()) ReportWriteFailure(outputName);
        extractedCount++;
      }

      // 24.2 The pipeline for this entry.
      packedReadForFile = 0;
      unpackedWritten = 0;
      unpackedCrc = kCrcStart;
      packedCrc = kCrcStart;
      setDecryption((header.flags & kFileEncrypted) != 0 ? header.unpVersion : 0, filePassword,
                    (header.flags & kFileSalt) != 0 ? header.salt : nullptr,
                    header.unpVersion >= 36);
      packedLeft = header.fullPackSize;
      setFiles(&reader, &output);
      testMode = decodeOnly;
      skipCrc = skipSolid;

      // 24.3 The output gets its final length before any data.
      if (!decodeOnly && ShouldReserve(reader, header)) output.Reserve(header.fullUnpSize);

      // 24.4 The data.
      if ((header.flags & kFileContinuedFromPrevious) == 0) {
        if (header.method == kMethodStore) {
          unstore(header.fullUnpSize);
        } else {
          // SEAM(decode): unpacker's destination size = fullUnpSize, then
          // decode(unpVersion, flags & kFileSolid). Until the decoder
          // exists this is reached only for an entry that MethodSupported
          // refused, on the decoded-only path of a solid archive, and there
          // is nothing to decode yet; the block is skipped below.
        }
      }

      // 24.5
      if (reader.IsOpen()) reader.SkipToNextBlock();

      // 24.6 The data check.
      bool good = true;
      if (!skipSolid) {
        good = (unpackedCrc ^ kCrcStart) == header.fileCrc;
        if (!good) {
          bool encrypted = (header.flags & kFileEncrypted) != 0;
          ReportMessage(LoadText(encrypted ? kTextEncryptedCrcFailed : kTextCrcFailed), entryName);
          CombineCode(BadChecksum);
        }
      }

      // 24.7 Only a good output is finished; a broken one stays open.
      if (!decodeOnly && good) {
        FinishOutput(output, header);
        previousExtracted = true;
      }
      // The output dies with this scope: never leave the pipeline pointing
      // at it.
      destFile = nullptr;
    }
    // 25. `output` ends here; an output that was created but not finished is
    //     deleted by it.
  }

  // 26.
  if (matched) matchedCount++;

  // 27.
  if (nextVolumeMissing || !reader.IsOpen()) return false;

  // 28.
  if (!extract && !reader.isSolid) reader.SkipToNextBlock();
  return true;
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

  // 1. The mask names the entry, or a folder that holds it.
  if (CompareIgnoreCaseN(mask, name, static_cast<int>(maskLength)) == 0 &&
      strnlen(name, maskLength) == maskLength) {
    char next = name[maskLength];
    if (next == 0 || next == '\\' || next == '/') return true;
  }

  // 2. The mask is the entry's folder.
  char maskFolder[kNameSize];
  char nameFolder[kNameSize];
  CopyFolderPart(mask, maskFolder);
  CopyFolderPart(name, nameFolder);
  if (CompareIgnoreCase(mask, nameFolder) == 0) return true;

  // 3. Wildcards in the folder part: the whole path is matched as one.
  if (HasWildcards(maskFolder, nullptr)) return WildcardMatch(mask, name);

  // 4. Folder parts: a wildcard mask reaches into subfolders of its folder,
  //    a plain one names exactly one folder.
  if (HasWildcards(mask, nullptr)) {
    size_t folderLength = strlen(maskFolder);
    if (folderLength > 0 &&
        CompareIgnoreCaseN(nameFolder, maskFolder, static_cast<int>(folderLength)) != 0) {
      return false;
    }
  } else if (CompareIgnoreCase(maskFolder, nameFolder) != 0) {
    return false;
  }

  // 5. The archive's own entries.
  const char* namePart = NamePart(name);
  if (CompareIgnoreCaseN(namePart, kReservedPrefix, kReservedPrefixLength) == 0) return false;

  // 6.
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
