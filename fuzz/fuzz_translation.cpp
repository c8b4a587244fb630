// Fuzz target: translated texts that become formats.
//
// The input is the entries of a translation block. The block is loaded as a
// module reads it, and every message text is taken through LoadText and
// formatted with exactly the arguments its English text gets (one name per
// "%s"). The oracle is independent of the conversion check: a text that left
// LoadText must format exactly as substituting those names for its "%s" and
// "%" for its "%%" does; any other "%" sequence in it, or an argument
// read beyond the given ones, traps (or is caught by the sanitizers).
//
// The same bytes go through the check directly too, against each English
// text in turn, so the rule is fuzzed without a key that matches.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "archive/crc32.h"
#include "frontend/translation.h"
#include "platform/format_conversions.h"
#include "platform/interface_text.h"
#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

const InterfaceTextId kIds[] = {
#define KESTRIN_TEXT(id, number, text) id,
#define KESTRIN_ENGINE_TEXT(id, number, text) id,
#define KESTRIN_POSIX_TEXT(id, number, text)
#include "platform/interface_text_list.def"
#undef KESTRIN_TEXT
#undef KESTRIN_ENGINE_TEXT
#undef KESTRIN_POSIX_TEXT
    kTextSeekError,
};

const char* const kNames[] = {"first.txt", "second.bin"};

// The conversions a text takes, in order: 's' for a name, 'u' for a count
// (the only kinds the message texts use).
std::string KindsIn(const char* english) {
  std::string kinds;
  for (const char* p = english; *p != 0; p++) {
    if (*p != '%') continue;
    if (p[1] == 's' || p[1] == 'u') kinds += p[1];
    if (p[1] != 0) p++;
  }
  return kinds;
}

constexpr unsigned kCount = 7;

// "%s" replaced by the names in turn, "%u" by the count and "%%" by "%";
// false for anything else after a "%" or for other kinds than `kinds`.
bool Substitute(const char* format, const std::string& kinds, std::string* out) {
  size_t used = 0;
  int names = 0;
  for (const char* p = format; *p != 0; p++) {
    if (*p != '%') {
      *out += *p;
    } else if (p[1] == '%') {
      *out += '%';
      p++;
    } else if (used < kinds.size() && p[1] == kinds[used]) {
      *out += kinds[used] == 's' ? std::string(kNames[names++ % 2]) : std::to_string(kCount);
      used++;
      p++;
    } else {
      return false;
    }
  }
  return used == kinds.size();
}

void CheckFormats(const char* text, const std::string& kinds) {
  std::string expected;
  if (!Substitute(text, kinds, &expected)) __builtin_trap();
  char formatted[kScriptLineSize];
  if (kinds.empty()) {
    OsFormat(formatted, sizeof(formatted), text);
  } else if (kinds == "s") {
    OsFormat(formatted, sizeof(formatted), text, kNames[0]);
  } else if (kinds == "ss") {
    OsFormat(formatted, sizeof(formatted), text, kNames[0], kNames[1]);
  } else if (kinds == "us") {
    OsFormat(formatted, sizeof(formatted), text, kCount, kNames[0]);
  } else {
    __builtin_trap();  // a new kind of message text: teach this target its arguments
  }
  if (expected != formatted) __builtin_trap();
}

std::string gModule;

// The module file is the only thing the target leaves; it goes with the run.
struct RemoveModule {
  ~RemoveModule() {
    if (!gModule.empty()) unlink(gModule.c_str());
  }
} gRemoveModule;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  BuildCrc32Table();
  InitLeadByteTable();
  char name[] = "/tmp/fuzz_translation_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return 1;
  close(fd);
  gModule = name;
  static FrontEndHooks hooks{};
  hooks.translate = TranslateMessageText;
  SetFrontEndHooks(&hooks);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string entries(reinterpret_cast<const char*>(data), size);

  // The check on its own: the input as the translation of every English text.
  for (InterfaceTextId id : kIds) {
    char english[kMessageSize];
    BuiltInText(id, english);
    if (SameConversions(english, entries.c_str())) CheckFormats(entries.c_str(), KindsIn(english));
  }

  // The input as a block in a module's file, and every text taken from it.
  FILE* file = fopen(gModule.c_str(), "wb");
  if (file == nullptr) return 0;
  fputs("***messages***\r\n", file);
  fwrite(data, 1, size, file);
  fputs("\r\nZev!\x1A\x07", file);
  fclose(file);
  LoadOverrideBlock(gModule.c_str());
  for (InterfaceTextId id : kIds) {
    char english[kMessageSize];
    BuiltInText(id, english);
    CheckFormats(LoadText(id), KindsIn(english));
  }
  FreeOverrideBlock();
  return 0;
}
