// The comment viewer of the Windows module: a text (the introduction, the
// Text command's text, the license) shown as HTML in a hosted browser laid
// over a dialog's text control, or as plain text in that control where the
// browser cannot be used.
#pragma once

#include <windows.h>

struct HtmlViewer;

// The two viewers of a run: the main dialog's and the license dialog's.
HtmlViewer* MainViewer();
HtmlViewer* LicenseViewer();

// Shows `text` over `textControl` (hidden while the browser shows it);
// `module` owns the viewer's window class. Replaces what the viewer showed.
void ShowText(HtmlViewer* viewer, HINSTANCE module, HWND textControl, const char* text);
// Removes the viewer's window (the information window takes the text area).
void CloseViewerWindow(HtmlViewer* viewer);
// The end of the run: what the viewer holds is released.
void EndViewer(HtmlViewer* viewer);
