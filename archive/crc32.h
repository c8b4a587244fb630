// CRC-32 (reflected, polynomial 0xEDB88320) shared by headers, data checks,
// the filter machine and the text lookup. Neither presets nor inverts.
#pragma once

#include "platform/types.h"

extern uint32_t Crc32Table[256];
void BuildCrc32Table();
uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t count);

// Lets tests run both paths on one machine: false keeps UpdateCrc32 on the
// table loop, true uses carry-less folding where the processor has it.
// Returns whether folding is now in use.
bool EnableCrc32Folding(bool enable);
