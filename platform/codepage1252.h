// Code page 1252, the Western ANSI page.
//
// One table serves two users that must agree byte for byte: the POSIX host
// layer, which stands in for the system's ANSI conversions there (Windows
// keeps using its own), and the packer, which decides whether a comment can
// be stored in this page. Plain data and a linear reverse search, as for
// code page 437 (codepage437.h).
#pragma once

#include "platform/types.h"

// The UTF-16 unit of a CP1252 byte. The five bytes Windows leaves undefined
// stand for the C1 control of the same value, as its conversions have them.
wchar Cp1252ToUnit(uint8_t byte);

// The CP1252 byte of a UTF-16 unit, or -1 when the page has none.
int UnitToCp1252(uint32_t unit);
