// The console self-extractor's process entry: the run of the dialog module
// without a dialog.
//
// The order is the module's start-up order wherever it applies on a terminal:
// lead bytes before anything walks a text, the command line, the module's own
// path (which is also the archive) and "sfxname", the error reporter and the
// CRC table when the archive is first touched, the extraction, then the end
// of the run. Window resources, rich edit libraries and translations have no
// console counterpart. Nothing asks "Install?": running the program is the
// request to extract, into the current folder.
#include "archive/crc32.h"
#include "extract/extract_options.h"
#include "extract/extractor.h"
#include "frontend/command_line.h"
#include "frontend/console/console_frontend.h"
#include "frontend/settings.h"
#include "platform/console.h"
#include "platform/error_reporter.h"
#include "platform/memory.h"
#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

// The Windows limit of a command line; the tail kept from it is far shorter.
char gCommandLine[32768];
wchar gModuleWideName[kNameSize];

}  // namespace

int main(int argc, char** argv) {
  InitLeadByteTable();

  ConsoleCommandLine(argc, argv, gCommandLine, sizeof(gCommandLine));
  ReadCommandLine(gCommandLine);

  ConsoleModuleFileName(gSettings.moduleName, gModuleWideName, kNameSize);
  ConsoleSetEnvironment("sfxname", gSettings.moduleName);

  InstallConsoleFrontEnd();
  ConsoleInstallInterruptHandler();

  // The archive is touched from here on.
  ResetErrorReporter();
  BuildCrc32Table();

  // ==== ARCHIVE COMMENT AND SCRIPT (not yet) ====================================
  // Here the comment is read from gSettings.moduleName into commentText and
  // commentLength, and when there is one the script passes run in their
  // order: Switches, Dialog, LicenseDialog (the license shown and accepted on
  // the terminal unless silentMode is 1; declining sets runState 1 and skips
  // the extraction), TempFolder. Then the destination (Path, or the temporary
  // folder) is created and made the current folder, and the Presetup and
  // BeforeExtract passes run. Until then the archive is extracted into the
  // current folder with the defaults of an archive without a comment.
  // ===============================================================================

  if (gServiceState.runState == 0) {
    ExtractOptions options;
    CopyText(options.commandText, "X", sizeof(options.commandText));
    options.fileMasks.Add("*", nullptr);
    options.archiveNames.Add(gSettings.moduleName, gModuleWideName);
    options.restoreSecurity = true;
    RunExtraction(options);
  }

  // ==== AFTER EXTRACTION (not yet) ===============================================
  // Here the AfterExtract pass (Shortcut) runs, and after it, only when
  // runState and errorCount (gServiceState) are 0, the AfterClose pass (the
  // Setup programs, with gSettings.setupArgs appended); then a temporary
  // folder is removed. The comment text is released at the end of the list
  // below.
  // ===============================================================================

  FinishConsoleOutput();
  WipeMemory(gServiceState.password, sizeof(gServiceState.password));
  if (CurrentExitCode() == Success && gServiceState.runState != 0) CombineCode(Cancelled);
  gServiceState.runState = 2;
  OsExitProcess(static_cast<uint32_t>(CurrentExitCode()));
}
