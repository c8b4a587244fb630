// The built-in message texts and LoadText.
//
// Messages are named by their ids (platform/interface_text.h). Texts are handed out in a ring of
// eight buffers so that a caller may hold a few texts at once (a format and
// its arguments) without copying them; the ninth call reuses the first buffer.
#include "platform/interface_text.h"

#include "platform/services.h"
#include "platform/text.h"

namespace {

struct TextEntry {
  InterfaceTextId id;
  const char* text;
};

const TextEntry kInterfaceText[] = {
#define KESTRIN_TEXT(id, number, text) {id, text},
#define KESTRIN_ENGINE_TEXT(id, number, text) {id, text},
#include "platform/interface_text_list.def"
#undef KESTRIN_TEXT
#undef KESTRIN_ENGINE_TEXT
};

constexpr int kRingSize = 8;
char gRing[kRingSize][kMessageSize];
int gRingNext = 0;

const char* TableText(int id) {
  for (const TextEntry& entry : kInterfaceText) {
    if (entry.id == id) return entry.text;
  }
  return "";
}

}  // namespace

const char* LoadText(int id) {
  char* buffer = gRing[gRingNext];
  gRingNext = (gRingNext + 1) % kRingSize;
  CopyText(buffer, TableText(id), kMessageSize);
  const FrontEndHooks* hooks = CurrentFrontEndHooks();
  if (hooks->translate != nullptr) {
    const char* translated = hooks->translate(buffer);
    // The translation may live anywhere; keep a copy so the ring rule holds.
    if (translated != nullptr && translated != buffer) CopyText(buffer, translated, kMessageSize);
  }
  return buffer;
}
