// A fresh, empty folder per test, removed again at the end (read-only bits
// are cleared first so that nothing a test left behind blocks the removal).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

class TempFolder {
 public:
  TempFolder() {
    namespace fs = std::filesystem;
    static std::atomic<int> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path candidate = fs::temp_directory_path() /
                           ("kestrin-" + std::to_string(stamp) + "-" + std::to_string(counter++));
      std::error_code ec;
      if (fs::create_directory(candidate, ec)) {
        path_ = candidate;
        break;
      }
    }
    EXPECT_FALSE(path_.empty()) << "no temporary folder could be made";
  }
  ~TempFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The folder as an ANSI name for the engine.
  std::string Ansi() const { return path_.string(); }
  // An ANSI name inside the folder ("sub/file" may use either separator).
  std::string Name(const std::string& relative) const {
    return Ansi() + static_cast<char>(std::filesystem::path::preferred_separator) + relative;
  }

  // Writes a file with the given contents; returns its ANSI name.
  std::string WriteFile(const std::string& relative, const std::string& contents) const {
    std::string name = Name(relative);
    std::ofstream out(std::filesystem::path(name), std::ios::binary);
    out << contents;
    return name;
  }

 private:
  std::filesystem::path path_;
};

// Reads a whole file (empty when it cannot be read).
inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
