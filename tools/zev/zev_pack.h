// The "a" command of the packer: from paths on disk to a new archive.
//
// Naming: a PATH is stored under its own name, so `zev a out.zev photos`
// stores "photos", "photos\a.jpg", ... (names relative to the PATH's parent).
// With `contents` a folder PATH stores only what it holds, named relative to
// the folder itself ("a.jpg", ...); a file PATH is stored under its file name
// either way. Folders come before what they hold, and the entries of a folder
// are sorted by their stored names (UTF-16 units, the same order on every
// host), so the same tree always gives the same archive; the PATHs
// themselves keep the order they were given in.
//
// Symbolic links and special files inside a folder are skipped with a warning;
// a PATH given explicitly is followed when it is a link. The archive being
// written is never packed into itself.
//
// With `ntfs` (Windows build only) every file and folder is followed by an
// "ACL" block (its security descriptor: owner, group, DACL) and one "STM"
// block per alternate data stream, sorted by name; a descriptor that cannot
// be read gives a warning and no "ACL" block. Where the host keeps a stream
// as a file "file:stream" beside the file, that file is stored as the
// stream only, never as an entry of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/zev/zev_writer.h"

namespace zev {

// The most a comment file (-z) may hold. The block's size field would take
// almost 4 GiB, but every self-extractor holds its whole comment in memory
// and shows it as one text: a script and its pages are kilobytes, and 16 MiB
// leaves room for any of them while no read can take the memory.
inline constexpr uint64_t kMaxCommentFile = 16 * 1024 * 1024;

// A comment as stored: its bytes, and whether they are UTF-16 (else ANSI).
struct CommentText {
  std::vector<uint8_t> bytes;
  bool utf16 = false;
};

// A comment's text as given (-z FILE, script options) in its stored form.
// UTF-8 text goes to Windows-1252 when every character fits, else (or with
// `utf16`) to UTF-16; the modules hand the comment on in the ANSI page. Text
// that is not UTF-8 is taken to be ANSI already and stored as it is; with
// `utf16` it is refused (Error naming `shown`).
CommentText EncodeComment(const std::vector<uint8_t>& text, bool utf16, const std::string& shown);

struct PackOptions {
  bool overwrite = false;  // -y
  bool contents = false;   // -e
  // Format options: -p, -hp, -s, -v, --old-volume-names, --sfx.
  WriterOptions writer;
  bool storeCreated = false;                         // creation time in the extended times
  bool storeAccessed = false;                        // access time in the extended times
  std::optional<std::filesystem::path> commentFile;  // -z
  // The comment's text itself (zev_script.h puts it together from -z and the
  // script options); when set, `commentFile` only names it in errors.
  std::optional<std::vector<uint8_t>> commentText;
  bool commentUtf16 = false;  // store the (UTF-8) comment file as UTF-16
  bool ntfs = false;          // --ntfs: descriptors and streams
  // --time / SOURCE_DATE_EPOCH: times held to it, in UTC (zev_repro.h).
  std::optional<FileStamp> fixedTime;
  // Called now and then with the file bytes done and the total of the run.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

struct PackReport {
  size_t files = 0;
  size_t folders = 0;
  uint64_t bytes = 0;
  size_t descriptors = 0;                      // "ACL" blocks written
  size_t streams = 0;                          // "STM" blocks written
  std::vector<std::string> warnings;           // entries skipped, one line each
  std::vector<std::filesystem::path> volumes;  // files written, first volume first
  uint64_t moduleBytes = 0;                    // a self-extractor's module, in the first
};

// Writes `archive` from `inputs`. Throws Error on any failure, in which case
// no archive (and no temporary file) is left behind and an existing archive is
// untouched.
PackReport PackArchive(const std::filesystem::path& archive,
                       const std::vector<std::filesystem::path>& inputs,
                       const PackOptions& options);

}  // namespace zev
