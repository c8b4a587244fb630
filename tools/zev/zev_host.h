// What the packer needs to know about a file or folder on the host, in one
// query: its kind, size, attribute word and times. The only host-specific
// code of the tool lives behind this (zev_host.cpp): POSIX stat/statx, or the
// Win32 attribute query, which keeps sub-second times that the standard
// library's file clock loses on some hosts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/zev/zev_times.h"

namespace zev {

enum class HostKind { kFile, kFolder, kLink, kOther };

struct HostEntry {
  HostKind kind = HostKind::kOther;
  uint64_t size = 0;
  // Windows-style attribute word: on POSIX hosts 0x10 for a folder, 0x20
  // for a file, plus 0x01 when the owner has no write permission; on Windows
  // the file's own read-only, hidden, system, folder and archive bits.
  uint32_t attributes = 0;
  FileStamp modified;
  std::optional<FileStamp> created;  // birth time where the host keeps one
  FileStamp accessed;
};

// Describes `path` without following a final symbolic link. Nothing (and
// `error` set) when the path cannot be examined.
std::optional<HostEntry> QueryHostEntry(const std::filesystem::path& path, std::string* error);

// The form of `path` the host's calls take at any length: on Windows the
// extended form of its full path ("\\?\C:\...", "\\?\UNC\server\share\..."),
// which neither the system nor the C runtime's folder listing limits to 260
// characters; on POSIX hosts the path itself. Everything found below it
// keeps that form.
std::filesystem::path LongPath(const std::filesystem::path& path);

// The entries of `folder` (without "." and ".."), each as `folder` / name;
// false when the folder cannot be read. On Windows the system's own search,
// since the C runtime's folder listing under std::filesystem loses its way
// past 260 characters even in the extended form, and the library's joining
// would take a name such as "a:s" (a stream some hosts keep as a file beside
// "a") for a path on drive "a:", losing the folder.
bool ListFolder(const std::filesystem::path& folder, std::vector<std::filesystem::path>* entries,
                std::string* error);

// ---- NTFS security descriptors and alternate data streams (--ntfs) ----
//
// Only the Windows build reads them; elsewhere the queries below refuse with
// kNoNtfsData. Paths are made absolute first, so that a one-letter name is
// never taken for a drive when ":stream" is appended to it.

inline constexpr char kNoNtfsData[] =
    "--ntfs needs the Windows build of zev: this system has no NTFS security descriptors or "
    "streams";

bool HostHasNtfsData();

// The self-relative security descriptor of `path` with its owner, group and
// DACL. Nothing, with `error` set, when it cannot be read.
std::optional<std::vector<uint8_t>> ReadSecurityDescriptor(const std::filesystem::path& path,
                                                           std::string* error);

// The names of the named data streams of `path` (":name", without the
// ":$DATA" type), sorted by UTF-16 units; never the unnamed main stream.
// Some hosts keep a stream as a file of its own named "file:stream" beside
// the file and do not report it through the stream query; those are found
// too. `error` is set (and the list may be short) when the query failed for
// another reason than the file system having no streams.
std::vector<std::u16string> ListStreams(const std::filesystem::path& path, std::string* error);

// The contents of stream `name` (as ListStreams gives it) of `path`; throws
// Error when it cannot be read whole.
std::vector<uint8_t> ReadStream(const std::filesystem::path& path, const std::u16string& name);

// Whether a folder entry is such a stream kept as a file ("file:stream" next
// to an existing "file"): it is stored as the stream of that file, never as
// an entry of its own. Always false on hosts without NTFS data, where ':' is
// an ordinary character of a name.
bool IsStreamKeptAsFile(const std::filesystem::path& child);

// The running program's own file; empty when the host cannot tell.
std::filesystem::path ExecutablePath();

}  // namespace zev
