// Translations of the module's texts: the override block a publisher puts
// into the module's file between the program and the archive, and the
// lookups every message, dialog title and control text goes through.
#pragma once

#include <stddef.h>

// Finds and reads the block in `fileName` (the module itself); without one,
// or when it cannot be read, every text stays the built-in one.
void LoadOverrideBlock(const char* fileName);
// Releases the block.
void FreeOverrideBlock();
// `out` (outSize bytes) gets the translation of `source` for `kind` ('s' a
// message text, '$' a dialog text) in `context` (a template name, "LTR", or
// null), or `source` itself. `out` may be `source`.
void Translate(char* out, size_t outSize, const char* source, const char* context, char kind);
// The block's scale of dialog `templateName` in percent; false when both are 100.
bool DialogScale(const char* templateName, int* horizontal, int* vertical);
// The block asks for right-to-left dialogs (its "LTR" entry reads "RTL").
bool OverrideAsksRightToLeft();
