// A file's modification time as the host keeps it, in 100 ns units since
// 1970 (UTC): the unit of the archive's extended times. std::filesystem is
// not used because the mingw runtime keeps whole seconds only.
#pragma once

#include <cstdint>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace hosttimes {

#ifdef _WIN32
// FILETIME counts from 1601.
constexpr int64_t kFileTimeOf1970 = 116444736000000000LL;
#endif

// -1 when the file cannot be read.
inline int64_t ModifiedTicks(const std::filesystem::path& path) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  const int64_t ticks = (static_cast<int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                        data.ftLastWriteTime.dwLowDateTime;
  return ticks - kFileTimeOf1970;
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
#endif
}

// Folders too; false when the time could not be set.
inline bool SetModifiedTicks(const std::filesystem::path& path, int64_t ticks) {
#ifdef _WIN32
  const uint64_t fileTime = static_cast<uint64_t>(ticks + kFileTimeOf1970);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(fileTime);
  ft.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = SetFileTime(h, nullptr, nullptr, &ft) != 0;
  CloseHandle(h);
  return ok;
#else
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(ticks / 10000000);
  times[1].tv_nsec = static_cast<long>(ticks % 10000000) * 100;
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
#endif
}

}  // namespace hosttimes
