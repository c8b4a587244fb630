// The console self-extractor's process entry: the run of the dialog module
// without a dialog.
//
// The order is the module's start-up and run order wherever it applies on a
// terminal: lead bytes before anything walks a text, the command line, the
// module's own path (which is also the archive) and "sfxname", the comment
// and its script passes, the license, the destination, the Install step, then
// the end of the run. Window resources and rich edit libraries have no
// console counterpart, and neither has the built-in introduction,
// which speaks of buttons.
//
// What stands for the dialog: the Text command's text is written as plain
// lines; a license is shown and must be accepted; the destination is asked
// with the script's one as the default. An archive without a comment asks
// nothing and extracts into the current folder, as an unpacker would; with
// a comment the run is an installer and waits for the destination unless a
// silent mode starts it by itself.
#include "archive/crc32.h"
#include "extract/extract_options.h"
#include "extract/extractor.h"
#include "frontend/command_line.h"
#include "frontend/console/console_frontend.h"
#include "frontend/run_sequence.h"
#include "frontend/script.h"
#include "frontend/settings.h"
#include "frontend/translation.h"
#include "platform/console.h"
#include "platform/error_reporter.h"
#include "platform/folders.h"
#include "platform/memory.h"
#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

// The Windows limit of a command line; the tail kept from it is far shorter.
char gCommandLine[32768];

}  // namespace

int main(int argc, char** argv) {
  InitLeadByteTable();

  ConsoleCommandLine(argc, argv, gCommandLine, sizeof(gCommandLine));
  ReadCommandLine(gCommandLine);
  ApplyUnattendedOption(ModuleOptionFlags());

  ConsoleModuleFileName(gSettings.moduleName, gSettings.moduleWideName, kNameSize);
  ConsoleSetEnvironment("sfxname", gSettings.moduleName);

  InstallConsoleFrontEnd();
  ConsoleInstallInterruptHandler();

  // The archive is touched from here on.
  ResetErrorReporter();
  BuildCrc32Table();
  // A translation block between the module and the archive: the messages in
  // the reader's language, as in the dialog module.
  LoadOverrideBlock(gSettings.moduleName, gSettings.moduleWideName);
  LoadZoneMark();

  char start[kNameSize];
  if (OsGetCurrentDirectory(start, sizeof(start)) == 0) CopyText(start, ".", sizeof(start));
  InstallConsoleScriptServices(start);

  LoadComment();
  const char* script = gSettings.commentLength > 0 ? gSettings.commentText : nullptr;
  RunScript(nullptr, script, ScriptPhase::kSwitches);
  if (script != nullptr) {
    RunScript(nullptr, script, ScriptPhase::kDialog);
    if (gSettings.textHtml != nullptr && gSettings.silentMode == 0) {
      ShowConsoleText(gSettings.textHtml);
    }
    FreeBlock(gSettings.textHtml);
    gSettings.textHtml = nullptr;
    if (gSettings.silentMode != 1) {
      RunScript(nullptr, script, ScriptPhase::kLicenseDialog);
      // Without a License command there is nothing to accept.
      if (gSettings.licenseText != nullptr) {
        bool accepted = AskLicense(gSettings.licenseText);
        FreeBlock(gSettings.licenseText);
        gSettings.licenseText = nullptr;
        if (!accepted && gServiceState.runState == 0) gServiceState.runState = 1;
      }
    }
    if (gServiceState.runState == 0) RunScript(nullptr, script, ScriptPhase::kTempFolder);
  }

  // The console's Install button: pressed by the user's answer, or at once
  // when a silent mode or the lack of a script starts it. A destination that
  // cannot be entered asks again where the destination was asked.
  const bool asks = script != nullptr && DestinationMayBeChosenAgain();
  while (gServiceState.runState == 0 && !ConsoleDialogEnded()) {
    if (asks && !AskDestination()) {
      if (gServiceState.runState == 0) gServiceState.runState = 1;
      break;
    }
    StartConsoleSection();
    char message[kNameSize + kMessageSize];
    if (!EnterDestination(ConsoleDestination(), message, sizeof(message))) {
      ShowConsoleError(message);
      if (asks) continue;
      RecordInaccessibleDestination();
      break;
    }
    InstallHere(nullptr, ConsoleDestination());
    if (gServiceState.errorCount > 0) {
      StartConsoleSection();
      ShowConsoleError(InstallErrorSummary());
    } else if (gServiceState.runState == 0 && !gSettings.tempMode) {
      // A temporary folder goes at the end of the run: no place to name.
      ShowConsoleResult();
    }
    break;
  }

  FinishConsoleOutput();
  OsExitProcess(EndRun());
}
