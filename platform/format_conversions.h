// The conversions of a printf-style format, and whether another text may
// stand in its place.
//
// Translations replace texts that the engine hands to the formatter with
// arguments fitted to the English text ("Extracting %s" gets one name). A
// translated text that asked for another argument, or for one of another
// type, would read whatever lies on the stack, and "%n" would write through
// it; so a text is used as a format in the English text's place only when it
// asks for exactly the same arguments. Both the modules (LoadText) and the
// packer (zev's translation check) decide by SameConversions, so a block the
// packer accepts is a block the module uses.
#pragma once

#include <stddef.h>

// One "%" sequence of a format other than the literal "%%": from the "%"
// through its conversion character. `open` when the text ends before a
// conversion character (a dangling "%", or "%-5" at the end); `length` then
// runs to the end.
struct FormatConversion {
  const char* start;
  size_t length;
  bool open;
};

// The first conversion at or after `text`; false when there is none.
// `found->start + found->length` is where the search goes on.
bool NextConversion(const char* text, FormatConversion* found);

// Whether `candidate` may be used as a format where `original` is: the same
// conversions, written alike (flags, width, precision, length modifier and
// conversion character), in the same order. "%%" may stand anywhere; a "%n"
// or an open conversion in `candidate` is never accepted.
bool SameConversions(const char* original, const char* candidate);
