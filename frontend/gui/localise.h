// Dialogs in the reader's language and direction: every dialog procedure of
// the Windows module passes each message to DialogHook first.
#pragma once

#include <windows.h>

// Decides the reading direction once, after LoadOverrideBlock: an "RTL"
// dialog resource in the module, or the block's "LTR" entry reading "RTL".
void DecideDirection();
bool RightToLeft();
// At WM_SETFONT the right-to-left layout; at WM_INITDIALOG the translated
// and scaled texts and controls of template `templateName`.
void DialogHook(HWND dialog, UINT message, const char* templateName);
