// Host file queries of the packer: the one place where the tool differs
// between POSIX hosts and Windows.
#include "tools/zev/zev_host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "tools/zev/zev_names.h"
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

// Converts a FILETIME into a FileStamp of whole seconds since 1970 plus a remainder in 100 ns
// units.
FileStamp FromFileTime(const FILETIME& ft) {
  // 100 ns units since 1601-01-01 -> seconds since 1970-01-01.
  const int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const int64_t sinceUnix = ticks - 116444736000000000LL;
  FileStamp stamp;
  stamp.seconds = sinceUnix / 10000000;
  int64_t rest = sinceUnix % 10000000;
  // C++ division truncates toward zero, so a moment before 1970 would get a negative remainder.
  // This step floors instead: one tick before 1970 gives seconds -1 and remainder 9999999, which
  // keeps the remainder in 0..9999999.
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
  // On failure `error` gets the Win32 error number and nothing is filled.
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    if (error)
      *error =
          "cannot examine '" + path.string() + "' (error " + std::to_string(GetLastError()) + ")";
    return std::nullopt;
  }
  HostEntry entry;
  // The reparse bit is tested before the folder bit. A linked folder carries both bits, so it is
  // reported as kLink, not kFolder.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    entry.kind = HostKind::kLink;
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    entry.kind = HostKind::kFolder;
  } else {
    entry.kind = HostKind::kFile;
  }
  // Only a file has a size, joined from the two 32-bit halves; folders and links report 0.
  entry.size = entry.kind == HostKind::kFile
                   ? (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow
                   : 0;
  // Only these five attribute bits pass the mask, so any other attribute bit the host sets does
  // not reach the archive.
  entry.attributes = data.dwFileAttributes &
                     (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive);
  if (entry.kind == HostKind::kFile && !(entry.attributes & kAttrArchive)) {
    // Files always carry the archive bit in the archive, as on POSIX hosts.
    entry.attributes |= kAttrArchive;
  }
  // Windows supplies all three times, so `created` is always set here; on POSIX hosts it is set
  // only when statx reports a birth time.
  entry.modified = FromFileTime(data.ftLastWriteTime);
  entry.created = FromFileTime(data.ftCreationTime);
  entry.accessed = FromFileTime(data.ftLastAccessTime);
  return entry;
}

// ---- NTFS data --------------------------------------------------------------

namespace {

// Makes `path` absolute, with backslashes, for the wide Win32 calls below. When
// std::filesystem::absolute fails, the path is used as given.
std::wstring AbsoluteWide(const std::filesystem::path& path) {
  // The extended form (LongPath) is absolute already, and the library would
  // take its "\\?" for a root name of its own.
  if (path.native().rfind(L"\\\\?\\", 0) == 0) return path.native();
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  return absolute.make_preferred().wstring();
}

std::string ShownStream(const std::u16string& name) { return Utf16ToUtf8(name); }

constexpr SECURITY_INFORMATION kStoredSecurity =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

}  // namespace

bool HostHasNtfsData() { return true; }

std::optional<std::vector<uint8_t>> ReadSecurityDescriptor(const std::filesystem::path& path,
                                                           std::string* error) {
  const std::wstring name = AbsoluteWide(path);
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return std::nullopt;
  };
  // Through a handle rather than by name: the name may be in the extended
  // "\\?\" form, which not every system's by-name security call takes.
  HANDLE file = CreateFileW(name.c_str(), READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // The file is opened with READ_CONTROL access only and all three share modes.
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all. Any open failure ends here with
  // the Win32 error number.
  if (file == INVALID_HANDLE_VALUE) {
    return fail("cannot read the security descriptor of '" + Shown(path) + "' (error " +
                std::to_string(GetLastError()) + ")");
  }
  std::vector<uint8_t> descriptor;
  DWORD need = 0;
  // The size query, then the call; a descriptor that grew in between is
  // asked for again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Pass one hands over a null buffer of size 0. That fails with ERROR_INSUFFICIENT_BUFFER and
    // puts the size in `need`. Pass two normally succeeds with that size; only a descriptor that
    // grew between passes needs pass three.
    if (GetKernelObjectSecurity(file, kStoredSecurity,
                                descriptor.empty() ? nullptr : descriptor.data(),
                                static_cast<DWORD>(descriptor.size()), &need)) {
      CloseHandle(file);
      // On success the buffer is trimmed when `need` reports fewer bytes than it holds; a zero
      // `need` leaves it as allocated.
      if (need > 0 && need < descriptor.size()) descriptor.resize(need);
      return descriptor;
    }
    const DWORD code = GetLastError();
    // Any other error fails at once, and so does a too-small report whose `need` asks for no more
    // than the buffer already has. Retrying either would only repeat the same call.
    if (code != ERROR_INSUFFICIENT_BUFFER || need <= descriptor.size()) {
      CloseHandle(file);
      return fail("cannot read the security descriptor of '" + Shown(path) + "' (error " +
                  std::to_string(code) + ")");
    }
    descriptor.assign(need, 0);
  }
  // All three passes ran short of room, so the handle is closed and the read gives up.
  CloseHandle(file);
  return fail("the security descriptor of '" + Shown(path) + "' keeps changing");
}

std::vector<std::u16string> ListStreams(const std::filesystem::path& path, std::string* error) {
  const std::wstring file = AbsoluteWide(path);
  // Both searches below feed this set, which drops duplicates and sorts by wchar_t, that is by
  // UTF-16 units on Windows.
  std::set<std::wstring> names;

  WIN32_FIND_STREAM_DATA stream;
  HANDLE found = FindFirstStreamW(file.c_str(), FindStreamInfoStandard, &stream, 0);
  if (found != INVALID_HANDLE_VALUE) {
    do {
      // ":name:$DATA"; the main stream is "::$DATA". Streams of other types
      // are not reported by this query.
      std::wstring name = stream.cStreamName;
      const std::wstring suffix = L":$DATA";
      // A name without the ":$DATA" suffix, or with nothing before it, is skipped.
      if (name.size() <= suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      name.resize(name.size() - suffix.size());
      // For example, ":s:$DATA" becomes ":s" and is kept. The main stream "::$DATA" becomes ":",
      // of size 1, and is left out.
      if (name.size() > 1) names.insert(name);
    } while (FindNextStreamW(found, &stream));
    FindClose(found);
  } else {
    const DWORD code = GetLastError();
    // No stream at all (a folder without any), or a file system without
    // streams.
    if (code != ERROR_HANDLE_EOF && code != ERROR_INVALID_PARAMETER &&
        code != ERROR_INVALID_FUNCTION && code != ERROR_CALL_NOT_IMPLEMENTED && error) {
      *error =
          "cannot list the streams of '" + Shown(path) + "' (error " + std::to_string(code) + ")";
    }
  }

  // Streams kept as "file:stream" files beside the file: the folder search
  // lists them under that name, while the stream query above reports none.
  // On NTFS the search below fails at once (':' is not a name character).
  const std::wstring own = std::filesystem::path(file).filename().wstring() + L":";
  WIN32_FIND_DATAW entry;
  HANDLE side = FindFirstFileW((file + L":*").c_str(), &entry);
  if (side != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name.size() > own.size() && name.compare(0, own.size(), own) == 0 &&
          name.find(L':', own.size()) == std::wstring::npos &&
          !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        names.insert(name.substr(own.size() - 1));
      }
    } while (FindNextFileW(side, &entry));
    FindClose(side);
  }

  std::vector<std::u16string> result;
  // Each wchar_t is copied unit for unit into a char16_t.
  for (const std::wstring& name : names) result.emplace_back(name.begin(), name.end());
  return result;
}

std::vector<uint8_t> ReadStream(const std::filesystem::path& path, const std::u16string& name) {
  // The stream name already starts with ':', so "C:\d\a" plus ":s" opens "C:\d\a:s".
  const std::wstring full = AbsoluteWide(path) + std::wstring(name.begin(), name.end());
  auto failure = [&](DWORD code) {
    return Error("cannot read stream " + ShownStream(name) + " of '" + Shown(path) + "' (error " +
                 std::to_string(code) + ")");
  };
  HANDLE file = CreateFileW(full.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw failure(GetLastError());
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    throw failure(code);
  }
  // A stream of 0xFFFFFFFF bytes or more is refused before any memory is taken for it.
  if (size.QuadPart >= 0xFFFFFFFFLL) {
    CloseHandle(file);
    throw Error("stream " + ShownStream(name) + " of '" + Shown(path) +
                "' is too large (a stream is stored whole, below 4 GB)");
  }
  std::vector<uint8_t> data(static_cast<size_t>(size.QuadPart));
  size_t have = 0;
  while (have < data.size()) {
    DWORD got = 0;
    // ReadFile takes a DWORD count, so the stream is read in pieces of at most 1 MiB (1 << 20
    // bytes) until the size found above is filled.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - have, 1 << 20));
    if (!ReadFile(file, data.data() + have, want, &got, nullptr) || got == 0) {
      // If a read returns zero bytes before that point, the stream shrank after its size was
      // taken. This is reported as ERROR_HANDLE_EOF rather than through GetLastError.
      const DWORD code = got == 0 ? ERROR_HANDLE_EOF : GetLastError();
      CloseHandle(file);
      throw failure(code);
    }
    have += got;
  }
  CloseHandle(file);
  return data;
}

bool IsStreamKeptAsFile(const std::filesystem::path& child) {
  const std::wstring name = child.filename().wstring();
  const size_t colon = name.find(L':');
  // A name without a colon, or one that starts with one, has no owner name, so it is never such a
  // stream.
  if (colon == std::wstring::npos || colon == 0) return false;
  // The text before the first colon names the owner in the same folder, and only an existing owner
  // counts. For example, "C:\d\a:s" checks "C:\d\a".
  const std::wstring owner = (child.parent_path() / name.substr(0, colon)).wstring();
  return GetFileAttributesW(owner.c_str()) != INVALID_FILE_ATTRIBUTES;
}

#else  // POSIX

namespace {

FileStamp FromTimespec(const struct timespec& ts) {
  FileStamp stamp;
  stamp.seconds = static_cast<int64_t>(ts.tv_sec);
  // tv_nsec is cut down to 100 ns units: 123456789 ns gives 1234567, and the last two digits are
  // dropped.
  stamp.remainder = static_cast<uint32_t>(ts.tv_nsec / 100);
  return stamp;
}

}  // namespace

std::optional<HostEntry> QueryHostEntry(const std::filesystem::path& path, std::string* error) {
  struct stat st;
  // lstat describes a final symbolic link itself rather than its target.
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
  // Everything that is not a folder gets the archive bit, kOther included. Only the owner's write
  // bit decides read-only; group and other permissions play no part.
  entry.attributes = entry.kind == HostKind::kFolder ? kAttrDirectory : kAttrArchive;
  if (!(st.st_mode & S_IWUSR)) entry.attributes |= kAttrReadOnly;
  entry.modified = FromTimespec(st.st_mtim);
  entry.accessed = FromTimespec(st.st_atim);
#if defined(__linux__) && defined(STATX_BTIME)
  // On Linux the birth time comes only from statx, which does not follow a final link, to match
  // lstat. When the call fails or stx_mask lacks STATX_BTIME, `created` stays empty.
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

// ---- NTFS data --------------------------------------------------------------

bool HostHasNtfsData() { return false; }

std::optional<std::vector<uint8_t>> ReadSecurityDescriptor(const std::filesystem::path&,
                                                           std::string* error) {
  if (error) *error = kNoNtfsData;
  return std::nullopt;
}

std::vector<std::u16string> ListStreams(const std::filesystem::path&, std::string* error) {
  if (error) *error = kNoNtfsData;
  return {};
}

std::vector<uint8_t> ReadStream(const std::filesystem::path&, const std::u16string&) {
  throw Error(kNoNtfsData);
}

bool IsStreamKeptAsFile(const std::filesystem::path&) { return false; }

#endif

#ifdef _WIN32

std::filesystem::path LongPath(const std::filesystem::path& path) {
  const std::wstring given = path.wstring();
  // The first call asks for the size, terminator included, and the second fills the buffer. If
  // either call fails, or the path grew between the calls, `path` is returned as given.
  const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD got = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
  if (got == 0 || got >= needed) return path;
  full.resize(got);
  // Paths already in the extended "\\?\" form or the device "\\.\" form are returned unchanged.
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  // A UNC path loses one leading backslash: "\\srv\sh\x" becomes "\\?\UNC\srv\sh\x".
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC" + full.substr(1);
  return L"\\\\?\\" + full;
}

// Both builds append to `entries` without clearing it, so items already in the vector stay.
bool ListFolder(const std::filesystem::path& folder, std::vector<std::filesystem::path>* entries,
                std::string* error) {
  WIN32_FIND_DATAW found;
  std::wstring base = folder.native();
  // A separator is added only when missing, so "C:\d" and "C:\d\" both search "C:\d\*". An empty
  // folder name searches "*" in the current folder.
  if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base += L'\\';
  const std::wstring mask = base + L"*";
  HANDLE search = FindFirstFileW(mask.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // ERROR_FILE_NOT_FOUND from the first search means no entries at all, which counts as success.
    if (code == ERROR_FILE_NOT_FOUND) return true;
    if (error) *error = "error " + std::to_string(code);
    return false;
  }
  do {
    const std::wstring name = found.cFileName;
    // Each name is joined by string concatenation rather than by path operator/, so a name such as
    // "a:s" stays inside this folder.
    if (name != L"." && name != L"..") entries->push_back(std::filesystem::path(base + name));
  } while (FindNextFileW(search, &found));
  // FindNextFileW ends with ERROR_NO_MORE_FILES once every entry has been seen. Any other code
  // means the listing stopped early; the entries found so far are left in `entries` and false is
  // returned.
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
  // The error_code overloads keep the iteration from throwing, and directory_iterator leaves out
  // "." and "..". An error stops the loop, and the entries found so far are kept.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    entries->push_back(it->path());
  }
  if (ec && error) *error = ec.message();
  return !ec;
}

#endif

std::filesystem::path ExecutablePath() {
#ifdef _WIN32
  // 32768 wide characters cover the longest extended-form path. A result that fills the buffer may
  // have been cut, so it is treated as unknown.
  wchar_t path[32768];
  DWORD length = GetModuleFileNameW(nullptr, path, sizeof(path) / sizeof(path[0]));
  if (length == 0 || length >= sizeof(path) / sizeof(path[0])) return {};
  return std::filesystem::path(std::wstring(path, length));
#else
  std::error_code error;
  // Resolves the /proc/self/exe link; a host without it yields an empty path.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
#endif
}

}  // namespace zev
