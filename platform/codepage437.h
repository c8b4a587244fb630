// Code page 437, the US OEM page.
//
// One table serves two users that must agree byte for byte: the POSIX host
// layer, which stands in for the system's OEM conversions there (Windows
// keeps using its own), and the packer, which writes narrow names in this
// page. Plain data and a linear reverse search: no host call, so it builds
// for every host, and no reverse table, since neither user is hot.
#pragma once

#include "platform/types.h"

// The UTF-16 unit of a CP437 byte. Bytes below 0x80 are ASCII, control
// characters included, as file systems see them.
wchar Cp437ToUnit(uint8_t byte);

// The CP437 byte of a UTF-16 unit, or -1 when the page has none.
int UnitToCp437(uint32_t unit);
