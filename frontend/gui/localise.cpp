// TEMPORARY stand-in until localisation lands: left to right, built-in texts.
#include "frontend/gui/localise.h"

void DecideDirection() {}
bool RightToLeft() { return false; }
void DialogHook(HWND, UINT, const char*) {}
