// The extraction driver: from an ExtractOptions record to files on disk.
//
// RunExtraction opens each named archive, walks its blocks with an
// ArchiveReader and decides for every file block whether it is written,
// skipped, or only decoded to keep a solid archive's state current. The
// entry's packed bytes flow through the Extractor's one PackedDataIO, set up
// afresh for each entry by UnpackEntryData; the decoder and the store copy
// see only its two ends and report back an UnpackResult, which the driver
// alone turns into messages and exit codes.
//
// The command "T" tests instead of extracting: every entry is decoded and
// checked exactly as for "X", but its bytes go nowhere, and no folder or
// file is created, asked about or finished.
//
// Names from the archive are hostile: every name is cut to its safe relative
// form before anything touches the file system, so every output lands at or
// below the current folder (which the front end has made the destination).
#pragma once

#include "extract/extract_options.h"
#include "platform/types.h"
#include "unpack/packed_data_io.h"

class ArchiveReader;
class Unpacker;
class DiskFile;
struct FileHeader;

class Extractor {
 public:
  explicit Extractor(ExtractOptions& options);
  // Releases the decoder and its window; wipes filePassword.
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  // The whole run: every archive of options.archiveNames in order.
  void Run();
  void ProcessArchive(const char* name, const wchar* wideName);
  // Resets the per-archive fields for a freshly identified archive.
  void BeginArchive(ArchiveReader& reader);
  // One block, `fetched` being FetchHeader's result for it. False ends the
  // archive.
  bool ProcessEntry(ArchiveReader& reader, int32_t fetched);
  // The data of a file entry whose output is open (or, with solidStateOnly,
  // that is only decoded for the solid stream; or, in a test, that has no
  // output): sets the pipeline up, copies or decodes the packed bytes and
  // compares the CRC. Leaves the reader on the next block. Ok when the data
  // is good - or, with solidStateOnly, when nothing ended the entry early,
  // since such an entry has no check of its own.
  UnpackResult UnpackEntryData(ArchiveReader& reader, const FileHeader& header, DiskFile& output,
                               bool solidStateOnly);
  // Whether the entry's data step begins from the decoder's fresh state (so
  // that it can be repeated from that state); asked before the step.
  bool StartsFresh(const FileHeader& header) const;
  // After the data step of an encrypted entry that is checked: when it
  // failed with a password the user typed and nothing has passed with yet,
  // and the step can be repeated (`freshStart`, one volume), asks again and
  // repeats the step with the new password, until it passes, the same
  // password is given again (damage) or the question is cancelled
  // (passwordCancelled set, the archive ends). A pass confirms the password.
  // Returns the last step's result.
  UnpackResult RetryWithAnotherPassword(ArchiveReader& reader, const FileHeader& header,
                                        DiskFile& output, const char* entryName, bool freshStart,
                                        UnpackResult result);
  // The decoder, made with its window when the first compressed entry needs
  // it and kept for the rest of the run, so that a solid archive's entries
  // continue from one another and an archive of stored entries never pays
  // for the window.
  Unpacker& TheUnpacker();
  // Number (from 1) of the first mask the header's name matches, or 0;
  // *exact tells whether that mask is the whole name.
  uint32_t MatchesMasks(const FileHeader& header, bool* exact);

  ExtractOptions& options;
  PackedDataIO pipeline;
  // Reads and writes through `pipeline`; null until TheUnpacker makes it.
  Unpacker* unpacker;
  // The command is "T": entries are decoded and checked, nothing is written.
  bool testOnly;
  char archiveName[kNameSize];
  wchar archiveWideName[kNameSize];
  char filePassword[kPasswordSize];
  uint32_t extractedCount;  // folders and files written in the whole run
  uint32_t matchedCount;    // entries of this archive that matched a mask
  bool allMatchesExact;     // every match so far named its entry exactly
  bool previousExtracted;   // service blocks that follow apply to outputName
  bool markerSeen;          // a marker or "AV" block was passed in this volume
  // The last file entry goes on in the next volume (its part read last, when
  // its data was read): a volume that ends without an end block is followed.
  bool continuesInNextVolume;
  char outputName[kNameSize + 1];
  wchar outputWideName[kNameSize];  // empty when the entry has no wide name
  bool passwordCancelled;
  // The decoder has decoded an entry in this run: a solid entry goes on
  // from it. Until then a solid entry begins from the decoder's fresh state.
  bool decodedBefore;
  // The data step decodes from a fresh state whatever the entry's solid
  // flag says: an entry tried again after a wrong password, whose first try
  // began from that state.
  bool restartStream;
};

// The driver's entry point for the front end.
void RunExtraction(ExtractOptions& options);

// What the driver makes of an entry's data step that did not end Ok:
//   BadData      "CRC failed in the encrypted file %s (wrong password ?)" for
//                an encrypted entry, else "CRC failed in %s", and the
//                BadChecksum code; the walk goes on;
//   WriteFailed  the write error for outputName, which ends the run;
//   OutOfMemory  "Not enough memory", which ends the run;
//   Cancelled    the user break, which ends the run once extraction started.
void ReportUnpackResult(UnpackResult result, bool encrypted, const char* entryName,
                        const char* outputName);

// Mask test of an entry name (folder masks, wildcard name parts, the
// "__zev_" rule); every comparison ignores case.
bool MaskMatch(const char* mask, const char* name);
// "*" and "?" matching with the DOS rules for dots: "*.*" matches every
// name, "*." only names without an extension.
bool WildcardMatch(const char* pattern, const char* text);
