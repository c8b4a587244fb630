// Dialogs in the reader's language and direction. Texts are translated by
// the override block with the dialog's template name as context, so one
// English caption may read differently in two dialogs; the block's scale
// entry of a template resizes the dialog and every control by percentages.
#include "frontend/gui/localise.h"

#include "frontend/translation.h"

namespace {

bool gRightToLeft = false;

constexpr int kMaxChildren = 512;
constexpr int kTextSize = 1024;

void ApplyLayout(HWND window) {
  if (!gRightToLeft) return;
  SetWindowLongA(window, GWL_EXSTYLE, GetWindowLongA(window, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
}

void TranslateWindowText(HWND window, const char* templateName, bool evenEmpty) {
  char text[kTextSize];
  if (GetWindowTextA(window, text, sizeof(text)) <= 0 && !evenEmpty) return;
  Translate(text, sizeof(text), text, templateName, '$');
  SetWindowTextA(window, text);
}

void LocaliseDialog(const char* templateName, HWND dialog) {
  int horizontal = 100, vertical = 100;
  const bool scaling = DialogScale(templateName, &horizontal, &vertical);
  RECT window, client;
  GetWindowRect(dialog, &window);
  GetClientRect(dialog, &client);
  const int clientWidth = client.right - client.left;
  const int clientHeight = client.bottom - client.top;
  const int frameWidth = window.right - window.left + 1 - clientWidth;
  int frameHeight = window.bottom - window.top + 1 - clientHeight;
  if (scaling) {
    SetWindowPos(dialog, nullptr, 0, 0, clientWidth * horizontal / 100 + frameWidth,
                 clientHeight * vertical / 100 + frameHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  TranslateWindowText(dialog, templateName, true);
  frameHeight -= GetSystemMetrics(SM_CYDLGFRAME);
  // A mirrored dialog counts x from its right edge, which the resize moved;
  // its controls moved with it.
  RECT resized;
  GetWindowRect(dialog, &resized);

  HWND first = GetWindow(dialog, GW_CHILD);
  HWND child = first;
  for (int count = 0; child != nullptr && count < kMaxChildren; count++) {
    TranslateWindowText(child, templateName, false);
    if (scaling) {
      RECT r;
      GetWindowRect(child, &r);
      const int fromEdge = gRightToLeft ? resized.right - r.right : r.left - window.left;
      const int left = (fromEdge - frameWidth / 2) * horizontal / 100;
      const int top = (r.top - window.top - frameHeight) * vertical / 100;
      const int width = (r.right - r.left + 1) * horizontal / 100;
      const int height = (r.bottom - r.top + 1) * vertical / 100;
      SetWindowPos(child, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
}

}  // namespace

void DecideDirection() {
  gRightToLeft = FindResourceA(GetModuleHandleA(nullptr), "RTL", MAKEINTRESOURCEA(5)) != nullptr ||
                 OverrideAsksRightToLeft();
}

bool RightToLeft() { return gRightToLeft; }

void DialogHook(HWND dialog, UINT message, const char* templateName) {
  if (message == WM_SETFONT) {
    ApplyLayout(dialog);
  } else if (message == WM_INITDIALOG) {
    LocaliseDialog(templateName, dialog);
  }
}
