/*
 * Reads files named on the command line with a bounded size and a readable failure text.
 * WhyUnreadable turns a failed open into a short lower-case reason, and ReadFileStart uses it when
 * its own open fails. ReadFileStart reads up to a byte count in 64 KiB pieces, growing its buffer
 * only as bytes arrive. ReadLimitedFile asks ReadFileStart for one byte past its limit, so any
 * file or endless stream that yields that extra byte is refused without being read further. Both
 * readers throw Error.
 */
#include "tools/zev/zev_input.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "tools/zev/zev_names.h"
#include "tools/zev/zev_writer.h"

namespace zev {

std::string WhyUnreadable(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload keeps a failing status query from throwing; such a path falls through
  // to the open attempt below.
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return "no such file";
  if (std::filesystem::is_directory(status)) return "is a folder";
  // errno is cleared first so that a value left by earlier calls is not reported. When the failed
  // open sets none, "cannot be opened" is given instead.
  errno = 0;
  if (std::ifstream(path, std::ios::binary)) return "";
  std::string reason = errno != 0 ? std::strerror(errno) : "cannot be opened";
  // Only the first letter is lowered: "Permission denied" becomes "permission denied".
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
  return reason;
}

std::vector<uint8_t> ReadFileStart(const std::filesystem::path& path, uint64_t count,
                                   const std::string& what) {
  // A folder opens on some hosts and reads as nothing: it is no file to take.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw Error("cannot read " + what + " '" + Shown(path) + "': it is a folder");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot open " + what + " '" + Shown(path) + "': " + WhyUnreadable(path));
  // Grown as the bytes come rather than sized by a length the file states:
  // a pipe or a device states none.
  constexpr uint64_t kChunk = 1 << 16;
  std::vector<uint8_t> bytes;
  while (bytes.size() < count) {
    const size_t have = bytes.size();
    // For example, a count of 100000 reads 65536 bytes, then 34464.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, count - have));
    bytes.resize(have + want);
    in.read(reinterpret_cast<char*>(bytes.data() + have), static_cast<std::streamsize>(want));
    // The vector is cut back to the bytes actually read. A short read sets eofbit and failbit,
    // which ends the loop below with what was read.
    bytes.resize(have + static_cast<size_t>(in.gcount()));
    if (in.bad()) throw Error("cannot read " + what + " '" + Shown(path) + "'");
    if (!in) break;
  }
  return bytes;
}

std::vector<uint8_t> ReadLimitedFile(const std::filesystem::path& path, uint64_t limit,
                                     const std::string& what, const std::string& why) {
  // For example, with limit 1000 at most 1001 bytes are read. A 1001st byte proves the file too
  // large, while a file of exactly 1000 bytes passes.
  std::vector<uint8_t> bytes = ReadFileStart(path, limit + 1, what);
  if (bytes.size() > limit) {
    throw Error(what + " '" + Shown(path) + "' is larger than " + std::to_string(limit) + " bytes" +
                why);
  }
  return bytes;
}

}  // namespace zev
