// The information window and the engine's hooks on the dialog: log lines
// go into the main dialog's text area, the progress onto its bar, the
// questions to the prompt dialogs, and window messages are let through
// while the extraction runs inside the Install handler.
#include "display/html_viewer.h"
#include "frontend/gui/gui.h"
#include "frontend/gui/prompts.h"
#include "frontend/run_sequence.h"
#include "frontend/script_files.h"
#include "frontend/settings.h"
#include "frontend/setup_launch.h"
#include "frontend/translation.h"
#include "platform/console.h"
#include "platform/interface_text.h"
#include "platform/services.h"
#include "platform/types.h"
#include "resources/resource_ids.h"

namespace {

// Far beyond any text's end: the caret goes to the end.
constexpr WPARAM kTextEnd = 100000000;

void SetLineFormat(HWND text, bool error) {
  CHARFORMATA format;
  ZeroMemory(&format, sizeof(format));
  format.cbSize = sizeof(format);
  SendMessageA(text, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  format.dwMask = CFM_BOLD | CFM_COLOR;
  if (error) {
    format.dwEffects = (format.dwEffects & ~CFE_AUTOCOLOR) | CFE_BOLD;
    format.crTextColor = kErrorColour;
  } else {
    format.dwEffects = (format.dwEffects | CFE_AUTOCOLOR) & ~CFE_BOLD;
  }
  SendMessageA(text, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

// Unattended, nobody reads the information window: its error lines go to
// standard error as well, where the tool that started the run collects them.
void ShowLineHook(const char* line, bool isError) {
  AppendLog(line, isError);
  if (isError && gSettings.unattended) TellStandardError(line);
}

void ShowPercentHook(int percent) {
  if (gGui.mainWindow != nullptr) {
    SendDlgItemMessageA(gGui.mainWindow, IDC_START_PROGRESS, PBM_SETPOS, percent, 0);
  }
}

// One waiting message at most, never blocking. Dialog keys (Tab, Return,
// Escape) go through the dialog manager of the window they are meant for,
// as the modal loop would do, so the keyboard works while files extract.
void PumpOneMessageHook() {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) return;
  if (!GetMessageA(&message, nullptr, 0, 0)) {
    // WM_QUIT belongs to whichever loop runs outside; hand it back.
    PostQuitMessage(static_cast<int>(message.wParam));
    return;
  }
  HWND root = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
  if (root != nullptr && IsDialogMessageA(root, &message)) return;
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

// A fatal failure: the dialog shows what happened (even in silent mode 1)
// and waits for Close or Cancel, unless there is nothing to read or nobody
// to read it (unattended: the error lines are on standard error already).
void ClosingStepHook() {
  gGui.finished = true;
  if (gGui.mainWindow != nullptr) {
    SetDlgItemTextA(gGui.mainWindow, IDOK, LoadText(kTextClose));
  }
  gGui.extracting = false;
  gGui.fatalEnd = true;
  // After Cancel has closed the dialog (runState 2) there is nothing left
  // to show: the poll that noticed the cancel only ends the process.
  if (gGui.mainWindow != nullptr && gServiceState.runState != 2 && !gSettings.unattended) {
    ShowWindow(gGui.mainWindow, SW_SHOWNORMAL);
    EnableWindow(GetDlgItem(gGui.mainWindow, IDOK), TRUE);
    // The run is over: Close is the one way out.
    EnableWindow(GetDlgItem(gGui.mainWindow, IDCANCEL), FALSE);
    if (gSettings.commentLength == 0 && !gGui.logShown) {
      SendMessageA(gGui.mainWindow, WM_COMMAND, IDOK, 0);
    }
    while (gServiceState.runState != 2) {
      // Waits between checks instead of spinning: the state only changes
      // in a handler that a message runs.
      WaitMessage();
      PumpOneMessageHook();
    }
  }
  if (gSettings.tempMode) RemoveTempFolder();
}

const FrontEndHooks kGuiHooks = {
    .showLine = ShowLineHook,
    .showPercent = ShowPercentHook,
    .askPassword = GuiAskPassword,
    .askNextVolume = GuiAskNextVolume,
    .askReplace = GuiAskReplace,
    .pumpOneMessage = PumpOneMessageHook,
    .closingStep = ClosingStepHook,
    .translate = TranslateMessageText,
    .askWriteRetry = GuiAskWriteRetry,
    .showBytes = nullptr,
};

}  // namespace

void AppendLog(const char* line, bool isError) {
  if (gGui.mainWindow == nullptr) return;
  HWND text = GetDlgItem(gGui.mainWindow, IDC_START_TEXT);
  if (text == nullptr) return;
  if (!gGui.logShown) {
    // The information window takes the text area from the comment for the
    // rest of the run.
    CloseViewerWindow(MainViewer());
    ShowWindow(text, SW_SHOW);
    SendMessageA(text, EM_SETSEL, 0, -1);
    SendMessageA(text, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
    gGui.logShown = true;
  }
  SendMessageA(text, EM_SETSEL, kTextEnd, kTextEnd);
  if (isError) SetLineFormat(text, true);
  SendMessageA(text, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line));
  SendMessageA(text, EM_SETSEL, kTextEnd, kTextEnd);
  if (isError) SetLineFormat(text, false);
  SendMessageA(text, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
}

void TellStandardError(const char* text) { ConsoleWriteLine(kConsoleErr, text, false); }

void InstallGuiFrontEnd() {
  FrontEndHooks hooks = kGuiHooks;
  if (gSettings.unattended) UseUnattendedAnswers(&hooks);
  SetFrontEndHooks(&hooks);
}
