// TEMPORARY stand-in until the prompt dialogs land: every question is
// answered as Cancel, so a run that needs one stops cleanly.
#include "frontend/gui/prompts.h"

bool GuiAskPassword(const char*, char*) { return false; }
bool GuiAskNextVolume(char*) { return false; }
ReplaceChoice GuiAskReplace(char*, const ExistingFile*, uint32_t, uint32_t) {
  return kReplaceCancel;
}
bool GuiAskWriteRetry(const char*) { return false; }
