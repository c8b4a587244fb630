// Heap access and the growable arrays every subsystem shares.
//
// The module avoids the C++ standard containers on purpose: pulling them in
// with a static runtime roughly quadruples the size of a small Win32 program.
// GrowArray is the one dynamic container of the engine. It grows by a quarter
// plus 32 elements (or to the size needed when that is larger), and a failed
// growth ends the process through ReportOutOfMemory - callers never see null.
#pragma once

#include <string.h>

#include "platform/error_reporter.h"
#include "platform/types.h"

// Allocation that ends the process with OutOfMemory when the heap says no.
void* AllocOrDie(size_t size);
void* ReallocOrDie(void* block, size_t size);
void FreeBlock(void* block);

// Plain-data array (bytes, wide characters, 32-bit values, POD records).
// Elements are not constructed or destroyed; new elements are zeroed.
template <class T>
class GrowArray {
 public:
  GrowArray() = default;
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;
  ~GrowArray() { Clear(); }

  T* Data() { return data_; }
  const T* Data() const { return data_; }
  uint32_t Size() const { return size_; }
  uint32_t Capacity() const { return capacity_; }
  T& operator[](uint32_t i) { return data_[i]; }
  const T& operator[](uint32_t i) const { return data_[i]; }

  // Grows the size by n (new elements zeroed) and returns the first new one.
  T* Add(uint32_t n) {
    uint32_t old = size_;
    // A count that would wrap the 32-bit size (only corrupt input asks for
    // one) would otherwise "fit" and be zeroed far past the block.
    if (n > UINT32_MAX - old) ReportOutOfMemory();
    Reserve(size_ + n);
    memset(data_ + old, 0, sizeof(T) * n);
    size_ = old + n;
    return data_ + old;
  }
  void Push(const T& value) { *Add(1) = value; }
  void Append(const T* items, uint32_t n) {
    if (n == 0) return;
    T* at = Add(n);
    memcpy(at, items, sizeof(T) * n);
  }
  // Sets the size, keeping the first elements; growth zeroes the new ones.
  void Resize(uint32_t n) {
    if (n > size_) {
      Add(n - size_);
    } else {
      size_ = n;
    }
  }
  // Ensures room for n elements with the shared growth rule.
  void Reserve(uint32_t n) {
    if (n <= capacity_) return;
    uint32_t grown = capacity_ + capacity_ / 4 + 32;
    uint32_t want = grown > n ? grown : n;
    data_ = static_cast<T*>(ReallocOrDie(data_, sizeof(T) * static_cast<size_t>(want)));
    capacity_ = want;
  }
  // Frees the storage.
  void Clear() {
    FreeBlock(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

 private:
  T* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

// Overwrites memory in a way the optimiser may not remove (keys, passwords).
void WipeMemory(void* block, size_t size);
