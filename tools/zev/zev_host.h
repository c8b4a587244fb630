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
// past 260 characters even in the extended form.
bool ListFolder(const std::filesystem::path& folder, std::vector<std::filesystem::path>* entries,
                std::string* error);

// Whether the standard error stream is a terminal (where a progress line
// may be redrawn in place).
bool StderrIsTerminal();

// The running program's own file; empty when the host cannot tell.
std::filesystem::path ExecutablePath();

}  // namespace zev
