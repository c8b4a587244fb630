// The script's services on the dialog: its commands set the dialog's title
// and destination field, ask Yes/No questions in message boxes, and use
// the same folder, program and shortcut code as the console modules.
#include "frontend/gui/gui.h"
#include "frontend/script.h"
#include "frontend/script_files.h"
#include "frontend/setup_launch.h"
#include "resources/resource_ids.h"

namespace {

void SetTitle(void* owner, const char* title) {
  if (owner != nullptr) SetWindowTextA(static_cast<HWND>(owner), title);
}

// The destination field shows `destination`; the script's own path stays
// in the field's list, so a stored or temporary destination can be undone.
void ShowDestination(void* owner, const char* destination, const char* defaultPath) {
  if (owner == nullptr) return;
  HWND field = GetDlgItem(static_cast<HWND>(owner), IDC_START_DESTINATION);
  if (field == nullptr) return;
  if (defaultPath != nullptr && defaultPath[0] != 0 &&
      SendMessageA(field, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                   reinterpret_cast<LPARAM>(defaultPath)) == CB_ERR) {
    SendMessageA(field, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(defaultPath));
  }
  SetWindowTextA(field, destination);
}

bool AskYesNo(void* owner, const char* question, const char* title) {
  return MessageBoxA(static_cast<HWND>(owner), question, title, MB_YESNO | MB_ICONQUESTION) ==
         IDYES;
}

void EndDialogOf(void* owner, int result) {
  if (owner != nullptr) EndDialog(static_cast<HWND>(owner), result);
}

// A program the run waits for (Presetup, or Setup with TempMode) gets the
// screen: the dialog steps aside while it runs.
bool HideMainWindow() {
  if (gGui.mainWindow == nullptr || !IsWindowVisible(gGui.mainWindow)) return false;
  ShowWindow(gGui.mainWindow, SW_HIDE);
  return true;
}

void ShowMainWindow() {
  if (gGui.mainWindow != nullptr) ShowWindow(gGui.mainWindow, SW_SHOW);
}

const ScriptServices kGuiScriptServices = {
    .setTitle = SetTitle,
    .showDestination = ShowDestination,
    .programFilesFolder = ProgramFilesFolder,
    .readSavedPath = ReadSavedPath,
    .tempFolderName = TempFolderName,
    .askYesNo = AskYesNo,
    .endDialog = EndDialogOf,
    .setLicenseTitle = SetTitle,
    .runProgram = RunProgram,
    .deleteMatches = DeleteMatches,
    .createShortcut = CreateScriptShortcut,
};

}  // namespace

void InstallGuiScriptServices() {
  SetScriptServices(&kGuiScriptServices);
  gProgramWaitWindow.hide = HideMainWindow;
  gProgramWaitWindow.show = ShowMainWindow;
}
