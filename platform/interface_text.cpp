// LoadText: the ring of buffers and the translation hook over the built-in
// texts.
//
// Messages are named by their ids (platform/interface_text.h). Texts are handed out in a ring of
// eight buffers so that a caller may hold a few texts at once (a format and
// its arguments) without copying them; the ninth call reuses the first buffer.
// Where the texts come from is BuiltInText's business (interface_text_table.cpp
// compiles them in; a module with a string table may read them from there).
#include "platform/interface_text.h"

#include "platform/services.h"
#include "platform/text.h"

namespace {

constexpr int kRingSize = 8;
char gRing[kRingSize][kMessageSize];
int gRingNext = 0;

}  // namespace

const char* LoadText(int id) {
  char* buffer = gRing[gRingNext];
  gRingNext = (gRingNext + 1) % kRingSize;
  BuiltInText(id, buffer);
  const FrontEndHooks* hooks = CurrentFrontEndHooks();
  if (hooks->translate != nullptr) {
    const char* translated = hooks->translate(buffer);
    // The translation may live anywhere; keep a copy so the ring rule holds.
    if (translated != nullptr && translated != buffer) CopyText(buffer, translated, kMessageSize);
  }
  return buffer;
}
