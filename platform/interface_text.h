// The numbered message texts and LoadText.
//
// Every message the engine or a front end shows is named once, with its
// number and text, in interface_text_list.def (the Windows module's string
// table is made from the same list). Ids outside the table are asked for
// too: they yield an empty text, so nothing is shown for them unless a
// translation supplies words.
#pragma once

enum InterfaceTextId : int {
#define KESTRIN_TEXT(id, number, text) id = number,
#define KESTRIN_ENGINE_TEXT(id, number, text) id = number,
#define KESTRIN_POSIX_TEXT(id, number, text)
#include "platform/interface_text_list.def"
#undef KESTRIN_TEXT
#undef KESTRIN_ENGINE_TEXT
#undef KESTRIN_POSIX_TEXT

  // Not in the table.
  kTextSeekError = 516,
};

// The text of `id` (translated when the front end installed a translation
// and the translation asks for the same arguments: SameConversions),
// in the next of a ring of eight buffers of kMessageSize: a text stays valid
// for the next eight calls, so a format and its arguments may be held at once
// without copying.
const char* LoadText(int id);
// The untranslated text of `id` into `buffer` (kMessageSize); empty for an
// id outside the table. Where the host has its own wording of the text
// (OsHostText), that wording.
void BuiltInText(int id, char* buffer);
