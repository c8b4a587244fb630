// Plain text laid out for a terminal: lines longer than the terminal is wide
// broken between words.
#pragma once

#include "platform/types.h"

// A new block (FreeBlock) with the lines of `plain` (ended by CR LF or LF)
// broken to at most `width` columns, lines ended by CR LF:
//  - a line is broken at the last space that lets its part fit; the spaces
//    at a break are left out;
//  - a word wider than the line is cut where the line is full, never inside
//    a character;
//  - the lines a line is broken into start under its text: after its
//    indentation and after a list marker ("- ", "* ", "12. ", "3) "), as long
//    as that leaves at least half of the width;
//  - a character takes one column, a double-byte one two (as the terminals
//    of those code pages show them).
// Line ends of `plain` stay where they are. A width below 1 is taken as 1.
char* WrapText(const char* plain, int width);
