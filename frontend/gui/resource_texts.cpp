// The dialog module's built-in texts: read from its string table, which the
// resource script makes from the same list the other programs compile in,
// so the module does not carry every text twice. Defining BuiltInText here
// keeps the engine's compiled table (platform/interface_text_table.cpp) out
// of the link.
#include <windows.h>

#include "platform/interface_text.h"
#include "platform/types.h"

void BuiltInText(int id, char* buffer) {
  // LoadStringA converts to the ANSI code page, the one every text of the
  // engine is in; 0 (and an empty buffer) for an id the table lacks.
  if (LoadStringA(GetModuleHandleA(nullptr), static_cast<UINT>(id), buffer, kMessageSize) <= 0) {
    buffer[0] = 0;
  }
}
