// The archive comment's script: arbitrary bytes as the comment, run through
// every pass. No service is installed, so nothing reaches the file system,
// the shell or a program; the reading and the settings alone are exercised,
// with the readers of what a value holds (program command, command-line
// arguments, Delete's guard) and the comment text conversions.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "display/html_text.h"
#include "frontend/script.h"
#include "frontend/script_files.h"
#include "frontend/settings.h"
#include "frontend/setup_launch.h"
#include "platform/launch.h"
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
  // Each line as a value: what the program launch and Delete read from it.
  position = script.c_str();
  std::string line;
  while (position != nullptr && *position != 0) {
    const char* end = strpbrk(position, "\r\n");
    line.assign(position, end != nullptr ? static_cast<size_t>(end - position) : strlen(position));
    if (line.size() < kScriptLineSize) {
      char command[kScriptLineSize];
      BuildProgramCommand(line.c_str(), "-s \"x y\"", command);
      ProgramCommand parts;
      SplitProgramCommand(command, &parts);
      std::string argument(line.size() + 1, '\0');
      const char* next = line.c_str();
      while ((next = NextCommandArgument(next, argument.data())) != nullptr) {
      }
      DeleteValueStaysBelow(line.c_str());
      DeleteStopsAtRoot("C:\\", line.c_str());
    }
    position = end != nullptr ? end + 1 : nullptr;
  }
  for (const char* text : {static_cast<const char*>(gSettings.textHtml),
                           static_cast<const char*>(gSettings.licenseText), script.c_str()}) {
    if (text == nullptr) continue;
    FreeBlock(TextForDisplay(text));
  }
  FreeBlock(gSettings.textHtml);
  FreeBlock(gSettings.licenseText);
  memset(&gSettings, 0, sizeof gSettings);
  gServiceState.runState = 0;
  return 0;
}
