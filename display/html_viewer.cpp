// TEMPORARY stand-in until the browser host lands: every text goes the
// plain-text way into the text control.
#include "display/html_viewer.h"

#include "display/html_text.h"
#include "platform/memory.h"

struct HtmlViewer {
  int unused;
};

namespace {
HtmlViewer gMain, gLicense;
}

HtmlViewer* MainViewer() { return &gMain; }
HtmlViewer* LicenseViewer() { return &gLicense; }

void ShowText(HtmlViewer*, HINSTANCE, HWND textControl, const char* text) {
  char* plain = TextForDisplay(text);
  SetWindowTextA(textControl, plain != nullptr ? plain : "");
  FreeBlock(plain);
}

void CloseViewerWindow(HtmlViewer*) {}
void EndViewer(HtmlViewer*) {}
