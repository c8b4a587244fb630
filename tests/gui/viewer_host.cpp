// A dialog that shows the text of a file through the comment viewer, the way
// the main dialog shows the comment, and reports what its text area holds.
//
//   viewer_host FILE
//
// After the text is shown and the window has had a moment to settle, stdout
// gets "shown: browser" (the viewer window covers the text area) or
// "shown: text control", how long ShowText took, and the text area's text
// (WM_GETTEXT) between the lines "--- text ---" and "--- end ---". Escape
// (or Close) ends the dialog.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "display/html_viewer.h"

namespace {

constexpr int kTextArea = 103;
constexpr UINT_PTR kReportTimer = 1;

std::string gText;
DWORD gShowMs = 0;

void Report(HWND dialog) {
  HWND area = GetDlgItem(dialog, kTextArea);
  int length = GetWindowTextLengthA(area);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(area, text.data(), length + 1)));
  std::printf("shown: %s\n", IsWindowVisible(area) ? "text control" : "browser");
  std::printf("ShowText took %lu ms\n", static_cast<unsigned long>(gShowMs));
  std::printf("--- text ---\n");
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::printf("\n--- end ---\n");
  std::fflush(stdout);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      DWORD start = GetTickCount();
      ShowText(MainViewer(), GetModuleHandleA(nullptr), GetDlgItem(dialog, kTextArea),
               gText.c_str());
      gShowMs = GetTickCount() - start;
      SetTimer(dialog, kReportTimer, 1000, nullptr);
      SetFocus(GetDlgItem(dialog, IDCANCEL));  // not the text area: it would select its text
      return FALSE;
    }
    case WM_TIMER:
      KillTimer(dialog, kReportTimer);
      Report(dialog);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: viewer_host FILE\n");
    return 2;
  }
  FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "viewer_host: cannot open %s\n", argv[1]);
    return 2;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) gText.append(buffer, n);
  std::fclose(file);

  _setmode(_fileno(stdout), _O_BINARY);  // the text's own line ends, untouched
  DialogBoxParamA(GetModuleHandleA(nullptr), "VIEWERDLG", nullptr, DialogProc, 0);
  EndViewer(MainViewer());
  return 0;
}
