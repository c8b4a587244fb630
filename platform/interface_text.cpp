// LoadText: the ring of buffers and the translation hook over the built-in
// texts.
//
// Messages are named by their ids (platform/interface_text.h). Texts are handed out in a ring of
// eight buffers so that a caller may hold a few texts at once (a format and
// its arguments) without copying them; the ninth call reuses the first buffer.
// Where the texts come from is BuiltInText's business (interface_text_table.cpp
// compiles them in; a module with a string table may read them from there).
//
// Every text from here may become a format, its arguments fitted to the
// English text; a translation that would ask for other arguments is
// therefore dropped here, the one door every message text comes through.
#include "platform/interface_text.h"

#include "platform/format_conversions.h"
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
    // The translation may live anywhere; a copy, cut as it will be kept,
    // keeps the ring rule and is what is judged (a cut can leave a "%" open).
    char candidate[kMessageSize];
    if (translated != nullptr && translated != buffer) {
      CopyText(candidate, translated, sizeof(candidate));
      if (SameConversions(buffer, candidate)) CopyText(buffer, candidate, kMessageSize);
    }
  }
  return buffer;
}
