// Files named on the command line that zev reads whole: a comment (-z), a
// translation (--lang), an icon (--icon), a self-extractor's module and the
// first line of a password file. Each has a limit, from what the format or a
// self-extractor can hold, or the one the usage text gives; the read stops
// one byte past it, so a device or a pipe that never ends (/dev/zero, a FIFO
// fed forever) is refused like a large file instead of filling the memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zev {

// The reason given for a file that holds no archive zev can read.
inline constexpr char kNotAnArchive[] = "not an archive (unknown format, or damaged)";

// Why `path` cannot be opened for reading: "no such file", "is a folder" or
// the system's reason ("permission denied"), in lower case for the end of a
// "zev: FILE: REASON" line; "" when it opens.
std::string WhyUnreadable(const std::filesystem::path& path);

// At most `count` bytes from the start of `path`. Error "cannot open WHAT
// 'FILE': REASON" or "cannot read WHAT 'FILE'" when it cannot be read that far.
std::vector<uint8_t> ReadFileStart(const std::filesystem::path& path, uint64_t count,
                                   const std::string& what);

// The whole of `path`, which must hold at most `limit` bytes; beyond it
// Error "WHAT 'FILE' is larger than LIMIT bytes" and `why` (", the most a
// comment may hold"), the file read no further than limit + 1 bytes.
std::vector<uint8_t> ReadLimitedFile(const std::filesystem::path& path, uint64_t limit,
                                     const std::string& what, const std::string& why = "");

}  // namespace zev
