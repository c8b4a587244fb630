// The Windows module's prompts: the password, the next volume, the replace
// question with its rename dialog, and the retry box of a failed write. Each
// is the Win32 form of a FrontEndHooks entry (platform/services.h), a modal
// dialog owned by gServiceState.messageOwner.
#pragma once

#include "platform/services.h"

bool GuiAskPassword(const char* name, const char* note, char* buffer);
bool GuiAskNextVolume(char* name);
ReplaceChoice GuiAskReplace(char* name, const ExistingFile* existing, uint32_t newSize,
                            uint32_t newDosTime);
bool GuiAskWriteRetry(const char* text);

// The open-file dialog for a volume, owned by the window `owner`: `buffer` (kNameSize) holds the
// starting name and receives the chosen one; `filterName`, when given, is offered as the first
// filter beside "All files". True when a file was chosen.
bool ChooseVolumeFile(void* owner, const char* title, char* buffer, const char* filterName);

// Room for any 64-bit size with its thousands separators.
constexpr int kNumberTextSize = 32;
// `value` in decimal, grouped by three with the user's thousands separator.
void FormatNumber(uint64_t value, char* output);
