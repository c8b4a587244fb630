// Fuzz target: the decoders of names taken from archive headers.
//
//   DecodeWideName  - the packed wide form after the zero of a name field;
//   Utf8ToWide      - names stored as UTF-8;
//   SafeRelativePath - the path sanitiser, ANSI and wide;
//   CleanOutputName - the whole cleaning of output names, ANSI and wide,
//                     whose result must have every property of
//                     tests/support/name_properties.h (relative, no "..", no
//                     control character, no device name, inside its field,
//                     unchanged by a second cleaning).
//
// Every input and output buffer is a heap block of exactly the size the
// callee is given, so AddressSanitizer sees a single byte read or written
// outside it. The first two input bytes pick the output room where one is
// asked for; the rest is the name.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/archive_reader.h"
#include "platform/names.h"
#include "platform/text.h"
#include "support/name_properties.h"

namespace {

void CheckTerminated(const wchar* text, size_t room) {
  for (size_t i = 0; i < room; i++)
    if (text[i] == 0) return;
  __builtin_trap();
}

void FuzzDecodeWideName(const uint8_t* data, size_t size, size_t room) {
  if (size > kNameScratchSize - 1) size = kNameScratchSize - 1;
  std::vector<uint8_t> field(data, data + size);
  const uint8_t* zero =
      size > 0 ? static_cast<const uint8_t*>(memchr(field.data(), 0, size)) : nullptr;
  size_t packedAt = zero != nullptr ? static_cast<size_t>(zero - field.data()) + 1 : size;
  std::vector<wchar> output(room);
  DecodeWideName(field.data(), field.size(), field.data() + packedAt, size - packedAt,
                 output.data(), room);
  if (room > 0) CheckTerminated(output.data(), room);
}

void FuzzUtf8(const uint8_t* data, size_t size, size_t room) {
  std::vector<char> source(data, data + size);
  source.push_back(0);
  if (room == 0) room = 1;  // the decoder always writes its terminator
  std::vector<wchar> output(room);
  Utf8ToWide(source.data(), output.data(), room);
  CheckTerminated(output.data(), room);
}

void FuzzSafeRelativePath(const uint8_t* data, size_t size) {
  std::vector<char> path(data, data + size);
  path.push_back(0);
  std::vector<char> destination(kNameSize);
  const char* start = SafeRelativePath(path.data(), destination.data());
  if (start < path.data() || start > path.data() + strlen(path.data())) __builtin_trap();

  std::vector<wchar> widePath(size / 2 + 1);
  for (size_t i = 0; i < size / 2; i++)
    widePath[i] = static_cast<wchar>(data[2 * i] | data[2 * i + 1] << 8);
  widePath[size / 2] = 0;
  std::vector<wchar> wideDestination(kNameSize);
  const wchar* wideStart = SafeRelativePath(widePath.data(), wideDestination.data());
  if (wideStart < widePath.data() || wideStart > widePath.data() + WideLength(widePath.data()))
    __builtin_trap();
  CheckTerminated(wideDestination.data(), kNameSize);
}

// The input as a name of at most 1023 characters, as the reader hands names
// over, in a heap block of exactly kNameSize characters.
void FuzzCleanOutputName(const uint8_t* data, size_t size) {
  std::vector<char> name(kNameSize);
  size_t n = 0;
  for (; n < size && n < static_cast<size_t>(kNameSize - 1) && data[n] != 0; n++) {
    name[n] = static_cast<char>(data[n]);
  }
  name[n] = 0;
  uint32_t flags = CleanOutputName(name.data());
  if (!nametest::CleanedNameFault(name.data(), flags).empty()) __builtin_trap();

  std::vector<wchar> wide(kNameSize);
  n = 0;
  for (; n < size / 2 && n < static_cast<size_t>(kNameSize - 1); n++) {
    wide[n] = static_cast<wchar>(data[2 * n] | data[2 * n + 1] << 8);
    if (wide[n] == 0) break;
  }
  wide[n] = 0;
  flags = CleanOutputName(wide.data());
  if (!nametest::CleanedNameFault(wide.data(), flags).empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Output room 0 to 1024 from the first two bytes.
  const size_t room = (static_cast<size_t>(data[0]) << 8 | data[1]) % (kNameSize + 1);
  data += 2;
  size -= 2;
  FuzzDecodeWideName(data, size, room);
  FuzzUtf8(data, size, room);
  FuzzSafeRelativePath(data, size);
  FuzzCleanOutputName(data, size);
  return 0;
}
