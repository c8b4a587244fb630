// The archive comment's script: arbitrary bytes as the comment, run through
// every pass. No service is installed, so nothing reaches the file system,
// the shell or a program; the reading and the settings alone are exercised.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "frontend/script.h"
#include "frontend/settings.h"
#include "platform/memory.h"
#include "platform/services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string script(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  const ScriptPhase phases[] = {ScriptPhase::kSwitches,      ScriptPhase::kDialog,
                                ScriptPhase::kLicenseDialog, ScriptPhase::kTempFolder,
                                ScriptPhase::kPresetup,      ScriptPhase::kBeforeExtract,
                                ScriptPhase::kAfterExtract,  ScriptPhase::kAfterClose};
  SetScriptServices(nullptr);
  for (ScriptPhase phase : phases) RunScript(nullptr, script.c_str(), phase);
  // The readers on their own, from every line start the script has.
  const char* position = script.c_str();
  char field[kScriptLineSize];
  while (position != nullptr && *position != 0) {
    char* block = ReadBlock(position);
    UnescapeText(block);
    FreeBlock(block);
    const char* next = SplitField(position, field);
    while (next != nullptr) next = SplitField(next, field);
    const char* line = strpbrk(position, "\r\n");
    position = line != nullptr ? line + 1 : nullptr;
  }
  FreeBlock(gSettings.textHtml);
  FreeBlock(gSettings.licenseText);
  memset(&gSettings, 0, sizeof gSettings);
  gServiceState.runState = 0;
  return 0;
}
