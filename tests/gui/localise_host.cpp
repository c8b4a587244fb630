// Shows the dialog LOCALTEST through DialogHook with the translation block of
// the file named first on the command line; when the dialog ends it writes
// what the dialog looked like to the file named second: the title, the
// extended style, the client size and every control's id, rectangle (client
// coordinates) and text, one per line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "archive/crc32.h"
#include "frontend/gui/localise.h"
#include "frontend/translation.h"
#include "platform/text.h"

namespace {

const char* gReport = nullptr;

void WriteReport(HWND dialog) {
  FILE* out = std::fopen(gReport, "wb");
  if (out == nullptr) return;
  char text[1024];
  GetWindowTextA(dialog, text, sizeof(text));
  RECT client;
  GetClientRect(dialog, &client);
  std::fprintf(out, "title=%s\nrtl=%d\nclient=%ldx%ld\n", text,
               (GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0 ? 1 : 0, client.right,
               client.bottom);
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    GetWindowTextA(child, text, sizeof(text));
    // Mirrored coordinates may come back with left and right swapped.
    std::fprintf(out, "control %d %ld %ld %ld %ld %s\n", GetDlgCtrlID(child),
                 r.left < r.right ? r.left : r.right, r.top, labs(r.right - r.left),
                 r.bottom - r.top, text);
  }
  std::fclose(out);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  DialogHook(dialog, message, "LOCALTEST");
  switch (message) {
    case WM_INITDIALOG:
      // Set after the hook, as a module sets the destination: never translated.
      SetDlgItemTextA(dialog, 102, "C:\\Program Files\\Install");
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        if (gReport != nullptr) WriteReport(dialog);
        EndDialog(dialog, LOWORD(wParam) == IDOK ? 0 : 1);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  InitLeadByteTable();
  BuildCrc32Table();
  if (__argc > 1) LoadOverrideBlock(__argv[1]);
  if (__argc > 2) gReport = __argv[2];
  DecideDirection();
  const INT_PTR result = DialogBoxParamA(instance, "LOCALTEST", nullptr, DialogProc, 0);
  FreeOverrideBlock();
  return static_cast<int>(result);
}
