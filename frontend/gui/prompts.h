// The Windows module's prompts: the password, the next volume, the replace
// question with its rename dialog, and the retry box of a failed write. Each
// is the Win32 form of a FrontEndHooks entry (platform/services.h), a modal
// dialog owned by gServiceState.messageOwner.
#pragma once

#include "platform/services.h"

bool GuiAskPassword(const char* name, char* buffer);
bool GuiAskNextVolume(char* name);
ReplaceChoice GuiAskReplace(char* name, const ExistingFile* existing, uint32_t newSize,
                            uint32_t newDosTime);
bool GuiAskWriteRetry(const char* text);
