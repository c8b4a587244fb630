// Host file queries of the packer: the one place where the tool differs
// between POSIX hosts and Windows.
#include "tools/zev/zev_host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/zev/zev_writer.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zev {

#ifdef _WIN32

namespace {

FileStamp FromFileTime(const FILETIME& ft) {
  // 100 ns units since 1601-01-01 -> seconds since 1970-01-01.
  const int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const int64_t sinceUnix = ticks - 116444736000000000LL;
  FileStamp stamp;
  stamp.seconds = sinceUnix / 10000000;
  int64_t rest = sinceUnix % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --stamp.seconds;
  }
  stamp.remainder = static_cast<uint32_t>(rest);
  return stamp;
}

}  // namespace

std::optional<HostEntry> QueryHostEntry(const std::filesystem::path& path, std::string* error) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    if (error)
      *error =
          "cannot examine '" + path.string() + "' (error " + std::to_string(GetLastError()) + ")";
    return std::nullopt;
  }
  HostEntry entry;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    entry.kind = HostKind::kLink;
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    entry.kind = HostKind::kFolder;
  } else {
    entry.kind = HostKind::kFile;
  }
  entry.size = entry.kind == HostKind::kFile
                   ? (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow
                   : 0;
  entry.attributes = data.dwFileAttributes &
                     (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive);
  if (entry.kind == HostKind::kFile && !(entry.attributes & kAttrArchive)) {
    // Files always carry the archive bit in the archive, as on POSIX hosts.
    entry.attributes |= kAttrArchive;
  }
  entry.modified = FromFileTime(data.ftLastWriteTime);
  entry.created = FromFileTime(data.ftCreationTime);
  entry.accessed = FromFileTime(data.ftLastAccessTime);
  return entry;
}

#else  // POSIX

namespace {

FileStamp FromTimespec(const struct timespec& ts) {
  FileStamp stamp;
  stamp.seconds = static_cast<int64_t>(ts.tv_sec);
  stamp.remainder = static_cast<uint32_t>(ts.tv_nsec / 100);
  return stamp;
}

}  // namespace

std::optional<HostEntry> QueryHostEntry(const std::filesystem::path& path, std::string* error) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (error) *error = "cannot examine '" + path.string() + "': " + std::strerror(errno);
    return std::nullopt;
  }
  HostEntry entry;
  if (S_ISLNK(st.st_mode)) {
    entry.kind = HostKind::kLink;
  } else if (S_ISDIR(st.st_mode)) {
    entry.kind = HostKind::kFolder;
  } else if (S_ISREG(st.st_mode)) {
    entry.kind = HostKind::kFile;
  }
  entry.size = entry.kind == HostKind::kFile ? static_cast<uint64_t>(st.st_size) : 0;
  entry.attributes = entry.kind == HostKind::kFolder ? kAttrDirectory : kAttrArchive;
  if (!(st.st_mode & S_IWUSR)) entry.attributes |= kAttrReadOnly;
  entry.modified = FromTimespec(st.st_mtim);
  entry.accessed = FromTimespec(st.st_atim);
#if defined(__linux__) && defined(STATX_BTIME)
  struct statx sx;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
      (sx.stx_mask & STATX_BTIME)) {
    FileStamp born;
    born.seconds = sx.stx_btime.tv_sec;
    born.remainder = sx.stx_btime.tv_nsec / 100;
    entry.created = born;
  }
#endif
  return entry;
}

#endif

#ifdef _WIN32

std::filesystem::path LongPath(const std::filesystem::path& path) {
  const std::wstring given = path.wstring();
  const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD got = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
  if (got == 0 || got >= needed) return path;
  full.resize(got);
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC" + full.substr(1);
  return L"\\\\?\\" + full;
}

bool ListFolder(const std::filesystem::path& folder, std::vector<std::filesystem::path>* entries,
                std::string* error) {
  WIN32_FIND_DATAW found;
  const std::wstring mask = (folder / L"*").wstring();
  HANDLE search = FindFirstFileW(mask.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;
    if (error) *error = "error " + std::to_string(code);
    return false;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") entries->push_back(folder / name);
  } while (FindNextFileW(search, &found));
  const DWORD code = GetLastError();
  FindClose(search);
  if (code == ERROR_NO_MORE_FILES) return true;
  if (error) *error = "error " + std::to_string(code);
  return false;
}

#else

std::filesystem::path LongPath(const std::filesystem::path& path) { return path; }

bool ListFolder(const std::filesystem::path& folder, std::vector<std::filesystem::path>* entries,
                std::string* error) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    entries->push_back(it->path());
  }
  if (ec && error) *error = ec.message();
  return !ec;
}

#endif

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

std::filesystem::path ExecutablePath() {
#ifdef _WIN32
  wchar_t path[32768];
  DWORD length = GetModuleFileNameW(nullptr, path, sizeof(path) / sizeof(path[0]));
  if (length == 0 || length >= sizeof(path) / sizeof(path[0])) return {};
  return std::filesystem::path(std::wstring(path, length));
#else
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
#endif
}

}  // namespace zev
