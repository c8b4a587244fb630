// The Windows dialog module's process entry: the start-up, the one modal
// dialog inside which the whole run happens (main_dialog.cpp), and the end
// of the run with its exit code.
#include "display/html_viewer.h"
#include "frontend/command_line.h"
#include "frontend/gui/gui.h"
#include "frontend/gui/localise.h"
#include "frontend/run_sequence.h"
#include "frontend/settings.h"
#include "frontend/translation.h"
#include "platform/error_reporter.h"
#include "platform/services.h"
#include "platform/text.h"
#include "resources/resource_ids.h"

GuiState gGui;

namespace {

constexpr DWORD kEveryControlClass = 0x7FF;

struct CommonControlsInit {
  DWORD dwSize;
  DWORD dwICC;
};

// The common controls library is not one the loader is trusted with (it
// comes from the side-by-side store, by the manifest), so it is loaded here
// from the system's own places and stays loaded for the progress bar.
void RegisterCommonControls() {
  HMODULE controls = LoadSystemLibrary("comctl32.dll");
  if (controls == nullptr) return;
  typedef BOOL(WINAPI * InitFn)(const CommonControlsInit*);
  auto init = reinterpret_cast<InitFn>(
      reinterpret_cast<void*>(GetProcAddress(controls, "InitCommonControlsEx")));
  if (init != nullptr) {
    CommonControlsInit request = {sizeof(request), kEveryControlClass};
    init(&request);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  RestrictDllSearch();
  InitLeadByteTable();
  ReadCommandLine(GetCommandLineA());
  ApplyUnattendedOption(ModuleOptionFlags());

  GetModuleFileNameA(nullptr, gSettings.moduleName, kNameSize);
  GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(gSettings.moduleWideName), kNameSize);
  SetEnvironmentVariableA("sfxname", gSettings.moduleName);

  gGui.module = instance;
  gGui.appIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_APP));
  gGui.appBitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(IDB_APP));

  HMODULE richEdit1 = LoadSystemLibrary("riched32.dll");
  HMODULE richEdit2 = LoadSystemLibrary("riched20.dll");
  RegisterCommonControls();
  // The shell's folder dialog and the comment viewer need COM on this thread.
  OleInitialize(nullptr);

  LoadOverrideBlock(gSettings.moduleName);
  DecideDirection();
  InstallGuiFrontEnd();
  InstallGuiScriptServices();
  LoadZoneMark();

  // The whole run, silent ones included, happens inside the dialog: one
  // that cannot be made (no desktop to show it on) ran nothing, which must
  // not end as a success.
  if (DialogBoxParamA(instance, "STARTDLG", nullptr, MainDialogProc, 0) == -1) CombineCode(Fatal);

  gGui.mainWindow = nullptr;
  gServiceState.messageOwner = nullptr;
  uint32_t code = EndRun();
  EndViewer(MainViewer());
  EndViewer(LicenseViewer());
  if (richEdit1 != nullptr) FreeLibrary(richEdit1);
  if (richEdit2 != nullptr) FreeLibrary(richEdit2);
  FreeOverrideBlock();
  if (gGui.appIcon != nullptr) DestroyIcon(gGui.appIcon);
  if (gGui.appBitmap != nullptr) DeleteObject(gGui.appBitmap);
  ExitProcess(code);
}

// The process starts here, not in the C runtime's start-up: the module has
// no constructors to run, no arguments to split and nothing to do at exit
// (WinMain ends the process), and that start-up with its error reporting
// and signal handling would cost some 5 KB.
extern "C" void ModuleEntry() { WinMain(GetModuleHandleA(nullptr), nullptr, nullptr, 0); }
