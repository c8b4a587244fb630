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

// "%s" replaced by the names in turn and "%%" by "%"; false for anything
// else after a "%" or for more names than there are.
bool Substitute(const char* format, int names, std::string* out) {
  int used = 0;
  for (const char* p = format; *p != 0; p++) {
    if (*p != '%') {
      *out += *p;
    } else if (p[1] == '%') {
      *out += '%';
      p++;
    } else if (p[1] == 's' && used < names) {
      *out += kNames[used++];
      p++;
    } else {
      return false;
    }
  }
  return used == names;
}

int NamesIn(const char* english) {
  int names = 0;
  for (const char* p = strstr(english, "%s"); p != nullptr; p = strstr(p + 2, "%s")) names++;
  return names;
}

void CheckFormats(const char* text, int names) {
  std::string expected;
  if (!Substitute(text, names, &expected)) __builtin_trap();
  char formatted[kScriptLineSize];
  if (names == 0) {
    OsFormat(formatted, sizeof(formatted), text);
  } else if (names == 1) {
    OsFormat(formatted, sizeof(formatted), text, kNames[0]);
  } else {
    OsFormat(formatted, sizeof(formatted), text, kNames[0], kNames[1]);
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
    if (SameConversions(english, entries.c_str())) CheckFormats(entries.c_str(), NamesIn(english));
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
    CheckFormats(LoadText(id), NamesIn(english));
  }
  FreeOverrideBlock();
  return 0;
}
