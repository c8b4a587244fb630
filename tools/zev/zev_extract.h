// The "x" and "t" commands: the engine's own extraction driver on an archive,
// with the console front end for lines, progress and questions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zev {

struct ExtractRequest {
  std::string archive;                        // first volume (or self-extractor)
  std::optional<std::filesystem::path> into;  // -o DIR; default: the current folder
  std::string password;                       // -p; empty: asked when needed
  bool overwrite = false;                     // -y: replace existing files unasked
  // "t": every entry is decoded and checked; nothing is created.
  bool test = false;
  // The progress line (zev_progress.h) in place of the console's bar: bytes
  // of the archive read, speed and time left. For a volume set the total
  // grows as each volume is opened.
  bool progress = false;
  // -q: only warnings and errors - no line per entry, no closing line.
  bool quiet = false;
};

// Runs RunExtraction and returns the engine's exit code (CurrentExitCode).
// A fatal error inside the engine ends the process with its code. An archive
// that cannot be opened, or is none, is reported by zev itself ("zev: FILE:
// REASON"); a test closes with its verdict ("All OK: 12 files, 3 folders",
// "2 of 12 files failed").
int ExtractArchive(const ExtractRequest& request);

}  // namespace zev
