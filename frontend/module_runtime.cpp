// The few C++ and C runtime functions a module takes from the toolchain's
// libraries, defined here instead. Those copies carry unwind tables, and
// three small functions were the only reason the Windows modules had .pdata
// and .xdata sections: two file-alignment units (1 KB) of a module that
// every user downloads. Linked into the modules only, never into programs
// that allocate with the library's operator new.
#include <cstddef>
#include <cstdlib>

// The deleting destructors of classes with virtual destructors name these;
// nothing in a module allocates with operator new, so they only ever see
// what the C heap gave (or null).
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

#ifdef _WIN32
extern "C" std::size_t strnlen(const char* text, std::size_t limit) {
  std::size_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  return length;
}
#endif
