// Runs one of the module's prompts by itself so that tests/gui/prompts_test.sh
// can drive it with keys and read the outcome from stdout.
//
//   prompt_host password NAME [NOTE]   NOTE: the password is asked again
//   prompt_host volume NAME
//   prompt_host replace NAME FOUND FOLDER SIZE MODIFIED NEWSIZE NEWDOSTIME
//       the ExistingFile as given (MODIFIED: a UTC FILETIME in decimal,
//       NEWDOSTIME in hexadecimal), straight to GuiAskReplace
//   prompt_host ask-replace NAME NEWSIZE NEWDOSTIME
//       through the engine's AskReplace with the prompts as its hooks, so that
//       the file is found by the engine and an abandoned Rename asks again
//   prompt_host retry TEXT
//   prompt_host number VALUE          FormatNumber only, no window
//
// While a dialog is open, a watcher thread prints what it shows, once per
// dialog: "shown TITLE", each control as "text ID=TEXT", "icon ID" for an
// icon static holding one, "focus ID" for the control the keyboard starts in,
// and layout faults as "overlap ID ID" (two controls on one another) or
// "clipped ID" (a text its control cannot hold at the dialog's font).
// The outcome is the last line.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "frontend/gui/prompts.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

CRITICAL_SECTION gOutputLock;

void Print(const char* format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(line, sizeof(line) - 1, format, args);
  va_end(args);
  if (length < 0) return;
  if (length > static_cast<int>(sizeof(line)) - 2) length = sizeof(line) - 2;
  line[length++] = '\n';
  EnterCriticalSection(&gOutputLock);
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, length, &written, nullptr);
  LeaveCriticalSection(&gOutputLock);
}

// ---- the watcher -------------------------------------------------------------

DWORD gMainThread;
HWND gDumped[16];
int gDumpedCount;

struct Control {
  HWND window;
  int id;
  char className[32];
  LONG style;
  RECT rect;  // in the dialog's client coordinates
};

bool IsGroupBox(const Control& c) {
  return _stricmp(c.className, "Button") == 0 && (c.style & BS_TYPEMASK) == BS_GROUPBOX;
}

// Whether `text` fits the control at its own font: a single line for buttons
// and edits, word-wrapped lines for multi-line statics.
bool TextFits(const Control& c, const char* text) {
  if (text[0] == 0 || IsGroupBox(c)) return true;
  bool isStatic = _stricmp(c.className, "Static") == 0;
  bool isButton = _stricmp(c.className, "Button") == 0;
  if (!isStatic && !isButton) return true;
  if (isStatic && (c.style & (SS_PATHELLIPSIS | SS_ENDELLIPSIS | SS_WORDELLIPSIS))) return true;
  if (isStatic && (c.style & SS_TYPEMASK) == SS_ICON) return true;
  RECT client;
  GetClientRect(c.window, &client);
  int width = client.right - (isButton ? 8 : 0);  // a button's frame and focus margin
  HDC dc = GetDC(c.window);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(c.window, WM_GETFONT, 0, 0)));
  RECT need = {0, 0, width, 0};
  UINT flags = DT_CALCRECT | (isButton ? DT_SINGLELINE : DT_WORDBREAK);
  DrawTextA(dc, text, -1, &need, flags);
  SelectObject(dc, old);
  ReleaseDC(c.window, dc);
  return need.right <= width && need.bottom <= client.bottom;
}

void DumpDialog(HWND dialog) {
  char title[256];
  GetWindowTextA(dialog, title, sizeof(title));
  Print("shown %s", title);
  Control controls[40];
  int count = 0;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr && count < 40;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (!IsWindowVisible(child)) continue;  // a template's spare controls are hidden
    Control& c = controls[count++];
    c.window = child;
    c.id = GetDlgCtrlID(child);
    GetClassNameA(child, c.className, sizeof(c.className));
    c.style = GetWindowLongA(child, GWL_STYLE);
    GetWindowRect(child, &c.rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&c.rect), 2);
    char text[1024];
    GetWindowTextA(child, text, sizeof(text));
    if (c.id != 0xFFFF && c.id != -1 && text[0] != 0) Print("text %d=%s", c.id, text);
    if (_stricmp(c.className, "Static") == 0 && (c.style & SS_TYPEMASK) == SS_ICON &&
        SendMessageA(child, STM_GETICON, 0, 0) != 0) {
      Print("icon %d", c.id);
    }
    if (!TextFits(c, text)) Print("clipped %d %s", c.id, text);
  }
  RECT client;
  GetClientRect(dialog, &client);
  for (int i = 0; i < count; ++i) {
    RECT inside;
    if (!IntersectRect(&inside, &controls[i].rect, &client) ||
        !EqualRect(&inside, &controls[i].rect)) {
      Print("outside %d", controls[i].id);
    }
    if (IsGroupBox(controls[i])) continue;
    for (int j = i + 1; j < count; ++j) {
      if (IsGroupBox(controls[j])) continue;
      if (IntersectRect(&inside, &controls[i].rect, &controls[j].rect)) {
        Print("overlap %d %d", controls[i].id, controls[j].id);
      }
    }
  }
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  if (GetGUIThreadInfo(gMainThread, &info) && info.hwndFocus != nullptr) {
    Print("focus %d", GetDlgCtrlID(info.hwndFocus));
  }
}

BOOL CALLBACK FindDialog(HWND window, LPARAM) {
  char className[16];
  if (!IsWindowVisible(window) || GetClassNameA(window, className, sizeof(className)) == 0 ||
      strcmp(className, "#32770") != 0) {
    return TRUE;
  }
  for (int i = 0; i < gDumpedCount; ++i) {
    if (gDumped[i] == window) return TRUE;
  }
  if (gDumpedCount < 16) gDumped[gDumpedCount++] = window;
  Sleep(100);  // let the dialog take its focus
  DumpDialog(window);
  return TRUE;
}

DWORD WINAPI Watch(void*) {
  for (;;) {
    EnumThreadWindows(gMainThread, FindDialog, 0);
    Sleep(50);
  }
}

// ---- the prompts ---------------------------------------------------------------

int AskedCount;
ReplaceChoice CountedReplace(char* name, const ExistingFile* existing, uint32_t newSize,
                             uint32_t newDosTime) {
  ++AskedCount;
  return GuiAskReplace(name, existing, newSize, newDosTime);
}

int Usage() {
  Print("usage: prompt_host password|volume|replace|ask-replace|retry|number ARGS");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  InitializeCriticalSection(&gOutputLock);
  if (argc < 3) return Usage();
  const char* mode = argv[1];
  if (strcmp(mode, "number") == 0) {
    char text[kNumberTextSize];
    FormatNumber(_strtoui64(argv[2], nullptr, 10), text);
    Print("number %s", text);
    return 0;
  }

  gMainThread = GetCurrentThreadId();
  CreateThread(nullptr, 0, Watch, nullptr, 0, nullptr);

  if (strcmp(mode, "password") == 0) {
    char buffer[kPasswordSize];
    memset(buffer, 'x', sizeof(buffer));  // an answer must not keep what was there
    bool ok = GuiAskPassword(argv[2], argc > 3 ? argv[3] : nullptr, buffer);
    Print("password %d [%s]", ok, ok ? buffer : "");
  } else if (strcmp(mode, "volume") == 0) {
    char buffer[kNameSize];
    CopyText(buffer, argv[2], sizeof(buffer));
    bool ok = GuiAskNextVolume(buffer);
    Print("volume %d [%s]", ok, buffer);
  } else if (strcmp(mode, "replace") == 0 && argc == 9) {
    char buffer[kNameSize];
    CopyText(buffer, argv[2], sizeof(buffer));
    ExistingFile existing = {};
    existing.found = atoi(argv[3]) != 0;
    existing.isFolder = atoi(argv[4]) != 0;
    existing.size = _strtoui64(argv[5], nullptr, 10);
    uint64_t modified = _strtoui64(argv[6], nullptr, 10);
    existing.modified.low = static_cast<uint32_t>(modified);
    existing.modified.high = static_cast<uint32_t>(modified >> 32);
    ReplaceChoice choice = GuiAskReplace(buffer, &existing, strtoul(argv[7], nullptr, 10),
                                         strtoul(argv[8], nullptr, 16));
    Print("replace %c [%s]", choice == kReplaceNoQuestion ? '0' : static_cast<char>(choice),
          buffer);
  } else if (strcmp(mode, "ask-replace") == 0 && argc == 5) {
    FrontEndHooks hooks = {};
    hooks.askReplace = CountedReplace;
    SetFrontEndHooks(&hooks);
    char buffer[kNameSize];
    CopyText(buffer, argv[2], sizeof(buffer));
    char answer = '-';
    AskReplace(&answer, buffer, nullptr, strtoul(argv[3], nullptr, 10),
               strtoul(argv[4], nullptr, 16));
    Print("answer %c asked %d runState %d [%s]", answer, AskedCount, gServiceState.runState,
          buffer);
  } else if (strcmp(mode, "retry") == 0) {
    Print("retry %d", GuiAskWriteRetry(argv[2]));
  } else {
    return Usage();
  }
  return 0;
}
