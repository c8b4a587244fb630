// The Windows dialog module's own state and the pieces its files share: the
// window handles and run flags of the main dialog, the message log, the
// script's services on the dialog, and the system libraries it loads.
#pragma once

// The control headers build on the types of windows.h, which comes first.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <shlobj.h>
// clang-format on

struct GuiState {
  HINSTANCE module;
  HICON appIcon;      // icon group 100; null when missing
  HBITMAP appBitmap;  // bitmap 101; null when missing
  HWND mainWindow;    // the main dialog while it exists
  bool extracting;    // the Install step is running its passes and the extraction
  bool finished;      // Install reads "Close" and only ends the dialog
  bool fatalEnd;      // set by the closing step of a fatal failure
  bool logShown;      // the information window has taken the text area
};

extern GuiState gGui;

// The colour of what went wrong: the information window's error lines and the
// note of a question asked again.
constexpr COLORREF kErrorColour = RGB(160, 0, 0);

// The main dialog (main_dialog.cpp), run by DialogBoxParamA on "STARTDLG".
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The message log and the engine's hooks on the dialog (message_log.cpp).
// Appends `text` as one line to the text area; errors bold and dark red.
void AppendLog(const char* text, bool isError);
// One line on the process's standard error, when it was started with one (a
// pipe or file of the tool that runs it; a console): what an unattended run
// has instead of its message boxes. Nothing without one.
void TellStandardError(const char* text);
// The engine's hooks on the dialog; an unattended run (gSettings.unattended)
// gets UseUnattendedAnswers in place of the prompt dialogs.
void InstallGuiFrontEnd();

// The script's services on the dialog (script_services.cpp).
void InstallGuiScriptServices();

// Safe loading of system libraries (system_dll.cpp). RestrictDllSearch
// comes first at start-up: from then on libraries load from the system
// folder only, never from the module's folder (a Downloads folder may hold
// a planted DLL of any name).
void RestrictDllSearch();
HMODULE LoadSystemLibrary(const char* name);
