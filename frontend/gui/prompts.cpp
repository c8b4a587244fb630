// The prompt dialogs. The rules behind the questions (the password asked once,
// the overwrite shortcuts, a Rename abandoned asking again) live in
// platform/services.cpp; these functions only show a dialog and report what
// the user did.
//
// One modal dialog runs at a time on the one thread, so each dialog keeps
// what it works on in this file's globals while it is open.
#include "frontend/gui/prompts.h"

#include <string.h>

#include "platform/interface_text.h"
#include "platform/names.h"
#include "platform/text.h"

// After the engine's headers: windows.h makes macros of some of their names.
#include <windows.h>
// After windows.h, which they need.
#include <commdlg.h>
#include <shellapi.h>

#include "frontend/gui/gui.h"
#include "frontend/gui/localise.h"
#include "resources/resource_ids.h"

namespace {

HWND Owner() { return static_cast<HWND>(gServiceState.messageOwner); }

// ---- password ---------------------------------------------------------------

char* gPasswordBuffer;      // the caller's, kPasswordSize
const char* gPasswordNote;  // why it is asked again; null the first time

// Room the note takes between the password field and the buttons (dialog units).
constexpr LONG kNoteRoom = 12;

// The template keeps the note hidden, so the first question looks as it
// always did; asked again, the dialog grows by a line and shows the note
// just under the field the user retypes in.
void ShowPasswordNote(HWND dialog, const char* note) {
  RECT room = {0, 0, 0, kNoteRoom};
  MapDialogRect(dialog, &room);
  const LONG grow = room.bottom;
  static const int kButtons[] = {IDOK, IDCANCEL};
  for (int id : kButtons) {
    HWND button = GetDlgItem(dialog, id);
    RECT place;
    GetWindowRect(button, &place);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
    SetWindowPos(button, nullptr, place.left, place.top + grow, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  }
  RECT frame;
  GetWindowRect(dialog, &frame);
  SetWindowPos(dialog, nullptr, frame.left, frame.top - grow / 2, frame.right - frame.left,
               frame.bottom - frame.top + grow, SWP_NOZORDER);
  HWND text = GetDlgItem(dialog, IDC_PASSWORD_NOTE);
  SetWindowTextA(text, note);
  ShowWindow(text, SW_SHOW);
}

INT_PTR CALLBACK PasswordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "GETPASSWORD1");
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextA(dialog, IDC_PASSWORD_NAME, reinterpret_cast<const char*>(lParam));
      // Whatever is typed is kept whole: a longer password would be cut
      // without a word when it is read.
      SendDlgItemMessageA(dialog, IDC_PASSWORD_EDIT, EM_LIMITTEXT, kPasswordSize - 1, 0);
      if (gPasswordNote != nullptr) ShowPasswordNote(dialog, gPasswordNote);
      return TRUE;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, IDC_PASSWORD_NOTE)) {
        HDC context = reinterpret_cast<HDC>(wParam);
        SetTextColor(context, kErrorColour);
        SetBkMode(context, TRANSPARENT);
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        // Straight into the caller's buffer, which the run wipes at its end:
        // no other copy of the password is made here.
        GetDlgItemTextA(dialog, IDC_PASSWORD_EDIT, gPasswordBuffer, kPasswordSize);
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

// ---- next volume --------------------------------------------------------------

char* gVolumeBuffer;  // the caller's, kNameSize

INT_PTR CALLBACK NextVolumeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "ASKNEXTVOL");
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextA(dialog, IDC_NEXTVOL_NAME, gVolumeBuffer);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          GetDlgItemTextA(dialog, IDC_NEXTVOL_NAME, gVolumeBuffer, kNameSize);
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        case IDC_NEXTVOL_BROWSE: {
          // The expected name stays as it was unless a file is chosen.
          char chosen[kNameSize];
          CopyText(chosen, gVolumeBuffer, sizeof(chosen));
          if (ChooseVolumeFile(dialog, LoadText(kTextNextVolume), chosen, NamePart(chosen))) {
            CopyText(gVolumeBuffer, chosen, kNameSize);
            SetDlgItemTextA(dialog, IDC_NEXTVOL_NAME, gVolumeBuffer);
          }
          return TRUE;
        }
      }
      break;
  }
  return FALSE;
}

// ---- replace and rename ---------------------------------------------------------

struct ReplaceQuestion {
  const char* name;
  const ExistingFile* existing;
  uint32_t newSize;
  uint32_t newDosTime;
  HICON icon;  // the shell's, destroyed when the dialog has ended
};

ReplaceQuestion gReplace;

// "modified on <date> <time>" for a time already in the zone it is shown in.
void ShowTime(HWND dialog, int control, const FILETIME& time) {
  SYSTEMTIME parts;
  if (!FileTimeToSystemTime(&time, &parts)) return;
  char date[50], clock[50];
  if (GetDateFormatA(LOCALE_USER_DEFAULT, 0, &parts, nullptr, date, sizeof(date)) == 0) {
    date[0] = 0;
  }
  if (GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &parts, nullptr, clock, sizeof(clock)) ==
      0) {
    clock[0] = 0;
  }
  char line[kMessageSize + sizeof(date) + sizeof(clock)];  // a translated text may fill its own
  wsprintfA(line, "%s %s %s", LoadText(kTextModifiedOn), date, clock);
  SetDlgItemTextA(dialog, control, line);
}

void ShowSize(HWND dialog, int control, uint64_t size) {
  char number[kNumberTextSize];
  FormatNumber(size, number);
  char line[kNumberTextSize + kMessageSize];
  wsprintfA(line, "%s %s", number, LoadText(kTextBytes));
  SetDlgItemTextA(dialog, control, line);
}

void SetUpReplace(HWND dialog) {
  char name[kNameSize];
  CopyText(name, gReplace.name, sizeof(name));
  SlashesToBackslashes(name, name, sizeof(name));
  SetDlgItemTextA(dialog, IDC_REPLACE_NAME, name);

  const ExistingFile& existing = *gReplace.existing;
  // The icon of the file's type, by its name and kind alone: the shown name
  // is not looked up (see ExistingFile).
  SHFILEINFOA info = {};
  DWORD kind =
      existing.found && existing.isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if (SHGetFileInfoA(name, kind, &info, sizeof(info), SHGFI_ICON | SHGFI_USEFILEATTRIBUTES)) {
    gReplace.icon = info.hIcon;
    SendDlgItemMessageA(dialog, IDC_REPLACE_OLD_ICON, STM_SETICON,
                        reinterpret_cast<WPARAM>(info.hIcon), 0);
  }
  if (!existing.found) return;

  FILETIME utc = {existing.modified.low, existing.modified.high}, local;
  if (FileTimeToLocalFileTime(&utc, &local)) ShowTime(dialog, IDC_REPLACE_OLD_TIME, local);
  if (!existing.isFolder) ShowSize(dialog, IDC_REPLACE_OLD_SIZE, existing.size);

  SendDlgItemMessageA(dialog, IDC_REPLACE_NEW_ICON, STM_SETICON,
                      reinterpret_cast<WPARAM>(gReplace.icon), 0);
  // The archive's DOS time is local already: shown as stored.
  FILETIME stored;
  if (DosDateTimeToFileTime(static_cast<WORD>(gReplace.newDosTime >> 16),
                            static_cast<WORD>(gReplace.newDosTime), &stored)) {
    ShowTime(dialog, IDC_REPLACE_NEW_TIME, stored);
  }
  if (!existing.isFolder || gReplace.newSize != 0) {
    ShowSize(dialog, IDC_REPLACE_NEW_SIZE, gReplace.newSize);
  }
}

INT_PTR CALLBACK ReplaceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  DialogHook(dialog, message, "REPLACEFILEDLG");
  switch (message) {
    case WM_INITDIALOG:
      SetUpReplace(dialog);
      return TRUE;
    case WM_COMMAND: {
      ReplaceChoice choice;
      switch (LOWORD(wParam)) {
        case IDC_REPLACE_YES:
          choice = kReplaceYes;
          break;
        case IDC_REPLACE_NO:
          choice = kReplaceNo;
          break;
        case IDC_REPLACE_YES_ALL:
          choice = kReplaceYesToAll;
          break;
        case IDC_REPLACE_NO_ALL:
          choice = kReplaceNoToAll;
          break;
        case IDC_REPLACE_RENAME:
          choice = kReplaceRename;
          break;
        case IDC_REPLACE_CANCEL:
        case IDCANCEL:  // Escape and the close box
          choice = kReplaceCancel;
          break;
        default:
          return FALSE;
      }
      EndDialog(dialog, choice);
      return TRUE;
    }
  }
  return FALSE;
}

char* gRenameBuffer;  // the caller's, kNameSize

INT_PTR CALLBACK RenameProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  DialogHook(dialog, message, "RENAMEDLG");
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextA(dialog, IDC_RENAME_OLD, gRenameBuffer);
      SetDlgItemTextA(dialog, IDC_RENAME_NEW, gRenameBuffer);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        // 80 with the terminator: a new name keeps at most 79 characters.
        SendDlgItemMessageA(dialog, IDC_RENAME_NEW, WM_GETTEXT, 80,
                            reinterpret_cast<LPARAM>(gRenameBuffer));
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

INT_PTR RunDialog(const char* templateName, DLGPROC procedure, LPARAM parameter) {
  return DialogBoxParamA(GetModuleHandleA(nullptr), templateName, Owner(), procedure, parameter);
}

}  // namespace

bool GuiAskPassword(const char* name, const char* note, char* buffer) {
  gPasswordBuffer = buffer;
  gPasswordNote = note;
  buffer[0] = 0;
  return RunDialog("GETPASSWORD1", PasswordProc, reinterpret_cast<LPARAM>(name)) == 1;
}

bool GuiAskNextVolume(char* name) {
  gVolumeBuffer = name;
  return RunDialog("ASKNEXTVOL", NextVolumeProc, 0) == 1;
}

ReplaceChoice GuiAskReplace(char* name, const ExistingFile* existing, uint32_t newSize,
                            uint32_t newDosTime) {
  gReplace = ReplaceQuestion{name, existing, newSize, newDosTime, nullptr};
  INT_PTR answer = RunDialog("REPLACEFILEDLG", ReplaceProc, 0);
  if (gReplace.icon != nullptr) DestroyIcon(gReplace.icon);
  gReplace.icon = nullptr;
  if (answer <= 0) return kReplaceNoQuestion;
  if (answer != kReplaceRename) return static_cast<ReplaceChoice>(answer);
  gRenameBuffer = name;
  return RunDialog("RENAMEDLG", RenameProc, 0) == 1 ? kReplaceRename : kReplaceRenameAbandoned;
}

bool GuiAskWriteRetry(const char* text) {
  return MessageBoxA(Owner(), text, LoadText(kTextError), MB_ICONWARNING | MB_RETRYCANCEL) ==
         IDRETRY;
}

bool ChooseVolumeFile(void* owner, const char* title, char* buffer, const char* filterName) {
  // Pairs of description and pattern, closed by an empty entry. A name too
  // long for the list is left out rather than overrun it; "All files" stays.
  char filters[512];
  size_t used = 0;
  auto add = [&](const char* text) {
    size_t length = strlen(text) + 1;
    memcpy(filters + used, text, length);
    used += length;
  };
  const char* allFiles = LoadText(kTextAllFiles);
  size_t fixed = strlen(allFiles) + 1 + 2 + 1;  // "All files", "*", closing NUL
  if (filterName != nullptr && filterName[0] != 0 &&
      2 * (strlen(filterName) + 1) + fixed <= sizeof(filters)) {
    add(filterName);
    add(filterName);
  }
  add(allFiles);
  add("*");
  filters[used] = 0;

  char folder[kNameSize];
  OPENFILENAMEA request = {};
  request.lStructSize = sizeof(request);
  request.hwndOwner = static_cast<HWND>(owner);
  request.hInstance = GetModuleHandleA(nullptr);
  request.lpstrFilter = filters;
  request.nFilterIndex = 1;
  request.lpstrFile = buffer;
  request.nMaxFile = kNameSize;
  request.lpstrTitle = title;
  request.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
  // A bare name is looked for where the run is, not where the dialog last was.
  if (NamePart(buffer) == buffer && GetCurrentDirectoryA(sizeof(folder), folder) != 0) {
    request.lpstrInitialDir = folder;
  }
  if (GetOpenFileNameA(&request)) return true;
  // A name the dialog cannot take as its initial text: start it empty.
  if (CommDlgExtendedError() != FNERR_INVALIDFILENAME) return false;
  buffer[0] = 0;
  return GetOpenFileNameA(&request) != 0;
}

void FormatNumber(uint64_t value, char* output) {
  static char thousands[2];
  if (thousands[0] == 0) {
    char separator[100];
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, sizeof(separator)) > 0) {
      thousands[0] = separator[0];
    }
  }
  char digits[24];
  char* p = digits + sizeof(digits) - 1;
  *p = 0;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);

  char decimal[] = ".";
  NUMBERFMTA format = {};
  format.NumDigits = 0;
  format.LeadingZero = 0;
  format.Grouping = 3;
  format.lpDecimalSep = decimal;
  format.lpThousandSep = thousands;
  format.NegativeOrder = 0;
  // Without a leading zero some systems make nothing of 0.
  if (GetNumberFormatA(LOCALE_USER_DEFAULT, 0, p, &format, output, kNumberTextSize) == 0 ||
      output[0] == 0) {
    CopyText(output, p, kNumberTextSize);
  }
}
