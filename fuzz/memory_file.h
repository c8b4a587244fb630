// The file a fuzz target hands its input to the engine through: an
// in-memory file (memfd) that the engine opens by name like any archive.
//
// It lives in tmpfs, which accepts seeks to any non-negative 64-bit
// position, so a block that claims an enormous size is followed to the end
// of the file as on Windows, instead of failing the seek.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

class MemoryFile {
 public:
  // Made once, in LLVMFuzzerInitialize; any failure ends the run.
  void Create(const char* label) {
    fd_ = memfd_create(label, 0);
    if (fd_ < 0) {
      perror("memfd_create");
      abort();
    }
    snprintf(path_, sizeof(path_), "/proc/self/fd/%d", fd_);
  }
  // Replaces the contents with the input.
  void Fill(const uint8_t* data, size_t size) {
    if (ftruncate(fd_, 0) != 0) abort();
    if (size > 0 && pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) abort();
  }
  const char* Path() const { return path_; }

 private:
  int fd_ = -1;
  char path_[64] = {};
};

}  // namespace fuzzsupport
