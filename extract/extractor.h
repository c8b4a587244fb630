// The extraction driver: from an ExtractOptions record to files on disk.
//
// RunExtraction opens each named archive, walks its blocks with an
// ArchiveReader and decides for every file block whether it is written,
// skipped, or only decoded to keep a solid archive's state current. The
// entry's packed bytes flow through the Extractor itself - it IS the
// PackedDataIO of the run, so the pipeline's counters and CRCs are the
// driver's own fields and no second object has to be kept in step with it.
//
// Names from the archive are hostile: every name is cut to its safe relative
// form before anything touches the file system, so every output lands at or
// below the current folder (which the front end has made the destination).
#pragma once

#include "extract/extract_options.h"
#include "platform/types.h"
#include "unpack/packed_data_io.h"

class ArchiveReader;
struct FileHeader;

class Extractor : public PackedDataIO {
 public:
  explicit Extractor(ExtractOptions& options);
  // Wipes filePassword.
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
  // Number (from 1) of the first mask the header's name matches, or 0;
  // *exact tells whether that mask is the whole name.
  uint32_t MatchesMasks(const FileHeader& header, bool* exact);

  ExtractOptions& options;
  // The decoder (Unpacker with its 4 MB window, made once per run) belongs
  // here; it does not exist yet. See the decode seam in extractor.cpp.
  char archiveName[kNameSize];
  wchar archiveWideName[kNameSize];
  char filePassword[kPasswordSize];
  uint32_t extractedCount;  // folders and files written in the whole run
  uint32_t matchedCount;    // entries of this archive that matched a mask
  bool allMatchesExact;     // every match so far named its entry exactly
  bool previousExtracted;   // service blocks that follow apply to outputName
  bool markerSeen;          // a marker or "AV" block was passed in this volume
  char outputName[kNameSize + 1];
  wchar outputWideName[kNameSize];  // empty when the entry has no wide name
  bool passwordCancelled;
};

// The driver's entry point for the front end.
void RunExtraction(ExtractOptions& options);

// Mask test of an entry name (folder masks, wildcard name parts, the
// "__zev_" rule); every comparison ignores case.
bool MaskMatch(const char* mask, const char* name);
// "*" and "?" matching with the DOS rules for dots: "*.*" matches every
// name, "*." only names without an extension.
bool WildcardMatch(const char* pattern, const char* text);
