// The main dialog "STARTDLG" and the license dialog "LICENSEDLG": the
// frame of the whole run. The set-up reads the comment and runs the script
// passes up to the automatic start; Install enters the destination and
// runs the extraction inside its handler, while the engine's hooks let
// window messages through so that Cancel and the keyboard keep working.
#include "archive/crc32.h"
#include "display/html_viewer.h"
#include "frontend/gui/gui.h"
#include "frontend/gui/localise.h"
#include "frontend/run_sequence.h"
#include "frontend/script.h"
#include "frontend/settings.h"
#include "platform/error_reporter.h"
#include "platform/interface_text.h"
#include "platform/memory.h"
#include "platform/services.h"
#include "platform/text.h"
#include "platform/types.h"
#include "resources/resource_ids.h"

namespace {

constexpr DWORD kAutoCompleteFolders = 0x10;  // SHACF_FILESYS_DIRS
constexpr LPARAM kRichEditLimit = 0x400000;
constexpr LPARAM kLicenseLimit = 0x10000;

// ---- set-up helpers -------------------------------------------------------------

// The template's plain edit control gives way to a rich edit control at the
// same place, with the same id, font and tab position: the information
// window needs bold coloured lines. When none can be made, the plain one
// stays and everything works on it.
void ReplaceTextArea(HWND dialog) {
  HWND old = GetDlgItem(dialog, IDC_START_TEXT);
  if (old == nullptr) return;
  RECT area;
  GetWindowRect(old, &area);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&area), 2);
  const DWORD style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_BORDER | WS_TABSTOP | ES_READONLY |
                      ES_AUTOVSCROLL | ES_MULTILINE;
  // The id goes with the new control; the old one keeps none meanwhile.
  SetWindowLongPtrA(old, GWLP_ID, 0);
  HWND text = nullptr;
  static const char* const kClasses[] = {"RichEdit20A", "RichEdit"};
  for (const char* className : kClasses) {
    text = CreateWindowExA(0, className, "", style, area.left, area.top, area.right - area.left + 1,
                           area.bottom - area.top + 1, dialog,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_START_TEXT)),
                           gGui.module, nullptr);
    if (text != nullptr) break;
  }
  if (text == nullptr) {
    SetWindowLongPtrA(old, GWLP_ID, IDC_START_TEXT);
    return;
  }
  SetWindowPos(text, old, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOOWNERZORDER);
  DestroyWindow(old);
  LRESULT font = SendMessageA(dialog, WM_GETFONT, 0, 0);
  if (font != 0) SendMessageA(text, WM_SETFONT, static_cast<WPARAM>(font), 0);
  SendMessageA(text, EM_EXLIMITTEXT, 0, kRichEditLimit);
}

// Folder names offered while typing, where the shell's completion exists
// (Windows 2000 on) and its library is already loaded.
void EnableAutoComplete(HWND field) {
  typedef HRESULT(WINAPI * AutoCompleteFn)(HWND, DWORD);
  static bool looked = false;
  static AutoCompleteFn autoComplete = nullptr;
  if (NtMajorVersion() < 5) return;
  if (!looked) {
    looked = true;
    HMODULE shell = GetModuleHandleA("shlwapi.dll");
    if (shell != nullptr) {
      autoComplete = reinterpret_cast<AutoCompleteFn>(
          reinterpret_cast<void*>(GetProcAddress(shell, "SHAutoComplete")));
    }
  }
  if (autoComplete == nullptr) return;
  char className[80];
  GetClassNameA(field, className, sizeof(className));
  HWND edit = field;
  if (lstrcmpiA(className, "EDIT") != 0) edit = FindWindowExA(field, nullptr, "EDIT", nullptr);
  if (edit != nullptr) autoComplete(edit, kAutoCompleteFolders);
}

bool BrowseForFolder(HWND owner, const char* title, char* result) {
  IMalloc* shellMalloc = nullptr;
  if (FAILED(SHGetMalloc(&shellMalloc))) return false;
  char displayName[MAX_PATH];
  BROWSEINFOA info;
  ZeroMemory(&info, sizeof(info));
  info.hwndOwner = owner;
  info.pszDisplayName = displayName;
  info.lpszTitle = title;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  bool chosen = false;
  LPITEMIDLIST item = SHBrowseForFolderA(&info);
  if (item != nullptr) {
    chosen = SHGetPathFromIDListA(item, result) != FALSE;
    shellMalloc->Free(item);
  }
  shellMalloc->Release();
  return chosen;
}

// ---- the license dialog -----------------------------------------------------------

INT_PTR CALLBACK LicenseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  DialogHook(dialog, message, "LICENSEDLG");
  switch (message) {
    case WM_INITDIALOG: {
      if (gGui.appBitmap != nullptr) {
        SendDlgItemMessageA(dialog, IDC_LICENSE_BITMAP, STM_SETIMAGE, IMAGE_BITMAP,
                            reinterpret_cast<LPARAM>(gGui.appBitmap));
      }
      SendDlgItemMessageA(dialog, IDC_LICENSE_TEXT, EM_EXLIMITTEXT, 0, kLicenseLimit);
      SendDlgItemMessageA(dialog, IDC_LICENSE_TEXT, EM_SETBKGNDCOLOR, 0,
                          GetSysColor(COLOR_BTNFACE));
      RunScript(dialog, gSettings.commentText, ScriptPhase::kLicenseDialog);
      if (gSettings.licenseText == nullptr) {
        EndDialog(dialog, 1);  // nothing to accept
        return TRUE;
      }
      ShowText(LicenseViewer(), gGui.module, GetDlgItem(dialog, IDC_LICENSE_TEXT),
               gSettings.licenseText);
      FreeBlock(gSettings.licenseText);
      gSettings.licenseText = nullptr;
      // Accept has the focus, not the text: the dialog manager would select
      // the whole license in a focused edit control.
      SetFocus(GetDlgItem(dialog, IDOK));
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam) == IDOK ? 1 : 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

// ---- the main dialog ----------------------------------------------------------------

void ShowIntroduction(HWND dialog) {
  char introduction[6 * (kMessageSize + 1)];
  size_t used = 0;
  for (int id = kTextIntroduction1; id <= kTextIntroduction6; ++id) {
    introduction[used++] = ' ';
    CopyText(introduction + used, LoadText(id), sizeof(introduction) - used);
    used += lstrlenA(introduction + used);
  }
  ShowText(MainViewer(), gGui.module, GetDlgItem(dialog, IDC_START_TEXT), introduction);
}

// An error box owned by the dialog; unattended, a line on standard error
// instead, since a box would wait for someone to close it.
void TellError(HWND dialog, const char* text) {
  if (gSettings.unattended) {
    TellStandardError(text);
  } else {
    MessageBoxA(dialog, text, LoadText(kTextError), MB_ICONEXCLAMATION);
  }
}

// The set-up's share of the run order; false when the dialog has ended.
bool RunSetUp(HWND dialog) {
  gGui.logShown = false;
  ResetErrorReporter();
  BuildCrc32Table();
  LoadComment();
  const char* script = gSettings.commentLength > 0 ? gSettings.commentText : nullptr;
  if (script != nullptr) RunScript(dialog, script, ScriptPhase::kSwitches);
  if (!gGui.logShown && gSettings.silentMode == 0) ShowIntroduction(dialog);
  if (script != nullptr) {
    RunScript(dialog, script, ScriptPhase::kDialog);
    if (gSettings.textHtml != nullptr && gSettings.silentMode == 0) {
      ShowText(MainViewer(), gGui.module, GetDlgItem(dialog, IDC_START_TEXT), gSettings.textHtml);
    }
    FreeBlock(gSettings.textHtml);
    gSettings.textHtml = nullptr;
    if (gSettings.silentMode != 1 &&
        DialogBoxParamA(gGui.module, "LICENSEDLG", dialog, LicenseDialogProc, 0) == 0) {
      if (gServiceState.runState == 0) gServiceState.runState = 1;
      EndDialog(dialog, 1);
      return false;
    }
    RunScript(dialog, script, ScriptPhase::kTempFolder);
  }
  if (gSettings.silentMode == 2) EnableWindow(GetDlgItem(dialog, IDC_START_DESTINATION), FALSE);
  if (gSettings.tempMode) {
    EnableWindow(GetDlgItem(dialog, IDC_START_DESTINATION), FALSE);
    EnableWindow(GetDlgItem(dialog, IDC_START_BROWSE), FALSE);
  }
  return true;
}

void Install(HWND dialog) {
  char destination[kNameSize];
  GetDlgItemTextA(dialog, IDC_START_DESTINATION, destination, sizeof(destination));
  if (gGui.finished) {
    if (gGui.fatalEnd) gServiceState.runState = 2;
    EndDialog(dialog, 1);
    return;
  }
  char failure[kNameSize + kMessageSize];
  if (!EnterDestination(destination, failure, sizeof(failure))) {
    if (DestinationMayBeChosenAgain()) {
      // Nothing has been done yet: the user reads why and types or browses
      // to another folder, which the field offers selected.
      TellError(dialog, failure);
      HWND field = GetDlgItem(dialog, IDC_START_DESTINATION);
      SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(field), TRUE);
      SendMessageA(field, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
      return;
    }
    RecordInaccessibleDestination();
    TellError(dialog, failure);
    EndDialog(dialog, 0);
    return;
  }
  HWND text = GetDlgItem(dialog, IDC_START_TEXT);
  if (gServiceState.errorCount == 0) {
    SendMessageA(text, EM_SETSEL, 0, -1);
    SendMessageA(text, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
  }
  SetFocus(text);

  gGui.extracting = true;
  EnableWindow(GetDlgItem(dialog, IDC_START_BROWSE), FALSE);
  EnableWindow(GetDlgItem(dialog, IDC_START_DESTINATION), FALSE);
  EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
  InstallHere(dialog, destination);
  EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
  gGui.extracting = false;
  if (gServiceState.errorCount > 0 && gSettings.unattended) {
    // Nobody to read the information window or press Close: the summary
    // follows the error lines on standard error and the run ends.
    TellStandardError(InstallErrorSummary());
    EndDialog(dialog, 1);
    return;
  }
  if (gServiceState.errorCount > 0) {
    gGui.finished = true;
    SetDlgItemTextA(dialog, IDOK, LoadText(kTextClose));
    // Nothing is left to cancel: Close is the one way out.
    EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
    // Focus on the button that now closes, so Return reads the log's end.
    SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, IDOK)), TRUE);
    MessageBoxA(dialog, InstallErrorSummary(), LoadText(kTextError), MB_ICONEXCLAMATION);
    return;
  }
  EndDialog(dialog, 1);
}

void Cancel(HWND dialog) {
  // Finished, with Cancel disabled: Escape and the close box close as Close does.
  if (gGui.finished) {
    Install(dialog);
    return;
  }
  if (gGui.extracting && gServiceState.runState == 0) gServiceState.runState = 1;
  if (!gGui.extracting || gServiceState.errorCount == 0) {
    gServiceState.runState = 2;
    EndDialog(dialog, 0);
  }
}

}  // namespace

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  DialogHook(dialog, message, "STARTDLG");
  switch (message) {
    case WM_INITDIALOG: {
      gGui.mainWindow = dialog;
      gServiceState.messageOwner = dialog;
      if (gGui.appIcon != nullptr) {
        SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(gGui.appIcon));
      }
      if (gGui.appBitmap != nullptr) {
        SendDlgItemMessageA(dialog, IDC_START_BITMAP, STM_SETIMAGE, IMAGE_BITMAP,
                            reinterpret_cast<LPARAM>(gGui.appBitmap));
      }
      ReplaceTextArea(dialog);
      char current[kNameSize];
      if (GetCurrentDirectoryA(sizeof(current), current) == 0) current[0] = 0;
      SetDlgItemTextA(dialog, IDC_START_DESTINATION, current);
      EnableAutoComplete(GetDlgItem(dialog, IDC_START_DESTINATION));
      if (RunSetUp(dialog) && gSettings.silentMode != 0 && gServiceState.runState == 0) {
        // Silent mode 1 extracts before the dialog is first shown; the
        // others show it first and start right after.
        if (gSettings.silentMode == 1) {
          SendMessageA(dialog, WM_COMMAND, IDOK, 0);
        } else {
          // The modal loop shows a dialog only once its queue is empty,
          // which the posted command would never let it be.
          ShowWindow(dialog, SW_SHOWNORMAL);
          PostMessageA(dialog, WM_COMMAND, IDOK, 0);
        }
      }
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          Install(dialog);
          return TRUE;
        case IDCANCEL:
          Cancel(dialog);
          return TRUE;
        case IDC_START_BROWSE: {
          char folder[kNameSize];
          if (BrowseForFolder(dialog, LoadText(kTextSelectDestination), folder)) {
            SetDlgItemTextA(dialog, IDC_START_DESTINATION, folder);
          }
          return TRUE;
        }
      }
      break;
    case WM_CLOSE:
      // The close box, which the dialog manager would ignore with Cancel
      // disabled, still closes a finished run.
      if (gGui.finished) {
        Install(dialog);
        return TRUE;
      }
      break;
  }
  return FALSE;
}
