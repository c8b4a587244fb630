// Volume naming: the extractor's stepping rule, mirrored.
#include "tools/zev/zev_volumes.h"

#include <cstring>
#include <system_error>

#include "tools/zev/zev_writer.h"

namespace zev {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Index of the first byte of the name part: after the last separator, or
// after a drive "X:" when there is no separator.
size_t NamePartStart(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  if (separator != std::string::npos) return separator + 1;
  if (path.size() >= 2 && path[1] == ':') return 2;
  return 0;
}

// Index of the extension's dot within the name part, or npos.
size_t ExtensionDot(const std::string& path) {
  const size_t start = NamePartStart(path);
  const size_t dot = path.rfind('.');
  return dot != std::string::npos && dot >= start ? dot : std::string::npos;
}

// The last digit of the volume number: the last digit group of the path,
// or an earlier group when a dot of the name part lies before it ("a.b1c2"
// numbers by its 1); the first byte when there is no digit at all.
size_t VolumeNumberPosition(const std::string& name) {
  if (name.empty()) return 0;
  size_t p = name.size() - 1;
  while (p > 0 && !IsDigit(name[p])) --p;
  const size_t last = p;
  while (p > 0 && IsDigit(name[p])) --p;
  if (IsDigit(name[p])) return last;
  size_t result = last;
  for (;;) {
    if (name[p] == '.') break;
    if (IsDigit(name[p])) {
      const size_t firstDot = name.find('.', NamePartStart(name));
      if (firstDot != std::string::npos && firstDot < p) result = p;
      break;
    }
    if (p == 0) break;
    --p;
  }
  return result;
}

}  // namespace

std::string StepVolumeName(const std::string& original, bool oldStyle) {
  std::string name = original;
  size_t dot = ExtensionDot(name);
  if (dot == std::string::npos) {
    name += ".zev";
    dot = ExtensionDot(name);
  } else {
    const std::string extension = name.substr(dot + 1);
    if (extension.empty() || EqualsIgnoreCase(extension, "exe") ||
        EqualsIgnoreCase(extension, "sfx")) {
      name.replace(dot + 1, std::string::npos, "zev");
    }
  }

  if (oldStyle) {
    // Counting in the extension: .zev -> .z00 -> .z01 ... -> .z99 -> .{00.
    auto at = [&](size_t i) { return i < name.size() ? name[i] : '\0'; };
    if (!IsDigit(at(dot + 2)) || !IsDigit(at(dot + 3))) {
      name.replace(dot + 2, std::string::npos, "00");
      return name;
    }
    size_t p = dot + 3;
    for (;;) {
      if (++name[p] != '9' + 1) return name;
      if (p - 1 == dot) {
        name[p] = 'A';
        return name;
      }
      name[p] = '0';
      --p;
    }
  }

  // Counting before the extension: part1 -> part2, part9 -> part10.
  size_t p = VolumeNumberPosition(name);
  for (;;) {
    if (name[p] != '9') {
      ++name[p];
      return name;
    }
    name[p] = '0';
    if (p == 0 || !IsDigit(name[p - 1])) {
      name.insert(p, 1, '1');
      return name;
    }
    --p;
  }
}

std::filesystem::path FirstVolumeName(const std::filesystem::path& archive, bool oldStyle) {
  if (oldStyle) return archive;
  const std::u8string u8 = archive.filename().u8string();
  const std::string name(u8.begin(), u8.end());
  // Already "NAME.partN.EXT" (or "NAME.partN")?
  const size_t lastDot = name.rfind('.');
  for (size_t end : {name.size(), lastDot}) {
    if (end == std::string::npos) continue;
    size_t digits = end;
    while (digits > 0 && IsDigit(name[digits - 1])) --digits;
    if (digits == end || digits < 5) continue;
    if (EqualsIgnoreCase(name.substr(digits - 5, 5), ".part")) return archive;
  }
  std::string first;
  if (lastDot == std::string::npos || lastDot == 0) {
    // No extension (an executable on POSIX hosts): the number goes last.
    first = name + ".part1";
  } else {
    first = name.substr(0, lastDot) + ".part1" + name.substr(lastDot);
  }
  return archive.parent_path() / std::filesystem::path(std::u8string(first.begin(), first.end()));
}

std::filesystem::path NextVolumeName(const std::filesystem::path& volume, bool oldStyle) {
  const std::u8string u8 = volume.filename().u8string();
  const std::string next = StepVolumeName(std::string(u8.begin(), u8.end()), oldStyle);
  return volume.parent_path() / std::filesystem::path(std::u8string(next.begin(), next.end()));
}

namespace {

std::string ShownPath(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace

std::vector<std::filesystem::path> LaterVolumesPresent(const std::filesystem::path& last,
                                                       bool oldStyle) {
  namespace fs = std::filesystem;
  std::vector<fs::path> found;
  fs::path next = NextVolumeName(last, oldStyle);
  // The old numbering runs out after .{99 in no set of real size; the bound
  // only keeps a name that steps onto itself from looping.
  while (found.size() < 100000) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(next, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) break;
    found.push_back(next);
    next = NextVolumeName(next, oldStyle);
  }
  return found;
}

void RefuseLaterVolume(const std::filesystem::path& leftover) {
  throw Error("'" + ShownPath(leftover) +
              "' would be read as a later volume of this set (left from an earlier, larger "
              "one?); remove it, or use -y to have it removed");
}

void RemoveLaterVolumes(const std::vector<std::filesystem::path>& leftovers) {
  for (const std::filesystem::path& leftover : leftovers) {
    std::error_code ec;
    std::filesystem::remove(leftover, ec);
    if (ec) {
      throw Error("cannot remove '" + ShownPath(leftover) +
                  "', a later volume of an earlier, larger set: " + ec.message());
    }
  }
}

}  // namespace zev
