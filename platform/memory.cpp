// Heap access for the whole engine.
//
// Every block comes from the process heap through the OS boundary; a request
// the heap refuses ends the process here, so no caller ever handles null.
#include "platform/memory.h"

#include "platform/error_reporter.h"
#include "platform/os.h"

void* AllocOrDie(size_t size) {
  void* block = OsHeapAlloc(size);
  if (block == nullptr) ReportOutOfMemory();
  return block;
}

void* ReallocOrDie(void* block, size_t size) {
  void* grown = OsHeapReAlloc(block, size);
  if (grown == nullptr) ReportOutOfMemory();
  return grown;
}

void FreeBlock(void* block) { OsHeapFree(block); }

void WipeMemory(void* block, size_t size) {
  // Writes through a volatile pointer cannot be dropped as dead stores, which
  // a plain memset before a free or a return may be.
  volatile uint8_t* p = static_cast<volatile uint8_t*>(block);
  while (size-- != 0) *p++ = 0;
}
