// Translations of the module's texts: the override block a publisher puts
// into the module's file between the program and the archive, and the
// lookups every message, dialog title and control text goes through.
//
// The block starts with a marker line; each following line is an entry
// `xxxxxxxx="text"`, where xxxxxxxx is TranslationKey of the English text.
// Inside the block \n, \r, \t, \" and \\ are escapes; a line ends at CR or LF.
#pragma once

#include <stddef.h>

#include "platform/types.h"

// Finds and reads the block in `fileName` (the module itself); without one,
// or when it cannot be read, every text stays the built-in one. A name
// without a folder is taken from the running module's folder. `wideName`,
// when given and non-empty, names the same file where the ANSI form may not.
void LoadOverrideBlock(const char* fileName, const wchar* wideName = nullptr);
// Releases the block.
void FreeOverrideBlock();
// `out` (outSize bytes) gets the translation of `source` for `kind` ('s' a
// message text, '$' a dialog text) in `context` (a template name, "LTR", or
// null), or `source` itself. `out` may be `source`. A translation longer than
// `out` is cut at the last whole character that fits.
void Translate(char* out, size_t outSize, const char* source, const char* context, char kind);
// The block's scale of dialog `templateName` in percent; false when both are 100.
bool DialogScale(const char* templateName, int* horizontal, int* vertical);
// The block asks for right-to-left dialogs (its "LTR" entry reads "RTL").
bool OverrideAsksRightToLeft();
// The FrontEndHooks::translate of every front end: a message text (kind 's',
// no context) translated by the block, or `text` itself without a block.
const char* TranslateMessageText(const char* text);
// The lookup key of an entry: "%08x" of the complemented CRC-32 over `kind`,
// `context` (may be null) and `text`; `key` holds 9 characters.
void TranslationKey(char key[9], const char* text, const char* context, char kind);
