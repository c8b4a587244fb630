// The built-in texts compiled into the program.
//
// Kept apart from LoadText so that a program whose resources already hold
// the texts (the Windows dialog module's string table) links its own
// BuiltInText instead and does not carry them twice: the modules link the
// engine as a static library, which then never pulls this file in.
#include "platform/interface_text.h"
#include "platform/os.h"
#include "platform/text.h"

namespace {

struct TextEntry {
  InterfaceTextId id;
  const char* text;
};

const TextEntry kInterfaceText[] = {
#define KESTRIN_TEXT(id, number, text) {id, text},
#define KESTRIN_ENGINE_TEXT(id, number, text) {id, text},
#define KESTRIN_POSIX_TEXT(id, number, text)
#include "platform/interface_text_list.def"
#undef KESTRIN_TEXT
#undef KESTRIN_ENGINE_TEXT
#undef KESTRIN_POSIX_TEXT
};

}  // namespace

void BuiltInText(int id, char* buffer) {
  if (const char* own = OsHostText(id)) {
    CopyText(buffer, own, kMessageSize);
    return;
  }
  for (const TextEntry& entry : kInterfaceText) {
    if (entry.id == id) {
      CopyText(buffer, entry.text, kMessageSize);
      return;
    }
  }
  buffer[0] = 0;
}
