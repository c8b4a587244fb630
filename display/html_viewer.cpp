// The comment viewer (html_viewer.h): a child window laid over the text
// control that hosts the system's browser control, and the plain-text
// fallback where the browser cannot show the text.
//
// The container is as small as the browser allows: one COM object that is
// the control's client site, in-place site and frame, and the dispatch
// interface through which the control reads ambient properties and, here,
// reports its events. It is written against the raw interfaces (no helper
// library, no standard library): the module's size matters more than brevity.
//
// The text comes from the archive, so the document is treated as hostile: the
// browser works offline, runs no scripts, controls or frames, fetches nothing,
// and every navigation away from the blank page the document was loaded into
// (links, refreshes, new windows) is cancelled.
#include "display/html_viewer.h"

#include <exdisp.h>
#include <exdispid.h>
#include <mshtmdid.h>
#include <ocidl.h>
#include <ole2.h>
#include <olectl.h>
#include <string.h>

#include <new>

#include "display/html_document.h"
#include "display/html_text.h"
#include "platform/memory.h"
#include "platform/os.h"
#include "platform/services.h"

namespace {

constexpr char kClassName[] = "ZevHtmlClassName";
constexpr DWORD kDocumentWaitMs = 10000;

// What the document may do: draw its own markup and nothing else. Without
// DLCTL_DLIMAGES no image is fetched either: a comment has no images of its
// own, and a remote one would tell a server who opened the archive.
constexpr LONG kDownloadControl = DLCTL_NO_SCRIPTS | DLCTL_NO_JAVA | DLCTL_NO_RUNACTIVEXCTLS |
                                  DLCTL_NO_DLACTIVEXCTLS | DLCTL_NO_FRAMEDOWNLOAD |
                                  DLCTL_NO_BEHAVIORS | DLCTL_NO_CLIENTPULL | DLCTL_SILENT |
                                  DLCTL_OFFLINE;

// ---- the container site ---------------------------------------------------------

class BrowserSite final : public IOleClientSite,
                          public IOleInPlaceSite,
                          public IOleInPlaceFrame,
                          public IDispatch {
 public:
  static BrowserSite* Create(HWND host) {
    void* block = AllocOrDie(sizeof(BrowserSite));
    return new (block) BrowserSite(host);
  }

  // ---- IUnknown, shared by the four interfaces
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
      *out = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleInPlaceSite)) {
      *out = static_cast<IOleInPlaceSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleInPlaceFrame)) {
      *out = static_cast<IOleInPlaceFrame*>(this);
    } else if (IsEqualIID(iid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refCount_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG count = --refCount_;
    if (count == 0) {
      if (control_ != nullptr) control_->Release();
      FreeBlock(this);  // nothing in the site needs destroying
    }
    return count;
  }

  // ---- IOleClientSite
  STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

  // ---- IOleWindow (of both the in-place site and the frame)
  STDMETHODIMP GetWindow(HWND* window) override {
    if (!IsWindow(hostWindow_)) return S_FALSE;
    *window = hostWindow_;
    return S_OK;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // ---- IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    *document = nullptr;
    RECT client = {0, 0, 0, 0};
    GetClientRect(hostWindow_, &client);
    ::SetRect(position, 0, 0, client.right, client.bottom);
    *clip = *position;
    // The structure's own size: 20 bytes in a 32-bit program, more in a
    // 64-bit one.
    info->cb = sizeof(OLEINPLACEFRAMEINFO);
    info->fMDIApp = FALSE;
    info->hwndFrame = hostWindow_;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
  STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
  STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

  // ---- IOleInPlaceUIWindow and IOleInPlaceFrame
  STDMETHODIMP GetBorder(LPRECT) override { return E_NOTIMPL; }
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveMenus(HMENU) override { return E_NOTIMPL; }
  STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_OK; }

  // ---- IDispatch: ambient properties asked by the control, and its events
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override {
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  STDMETHODIMP Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO*, UINT*) override {
    if (member == DISPID_AMBIENT_DLCONTROL && (flags & DISPATCH_PROPERTYGET) != 0 &&
        result != nullptr) {
      VariantInit(result);
      result->vt = VT_I4;
      result->lVal = kDownloadControl;
      return S_OK;
    }
    if ((flags & DISPATCH_METHOD) != 0 && params != nullptr) {
      // The Cancel argument's place, counted from the last argument.
      UINT cancel = 0;
      bool stop = false;
      if (member == DISPID_BEFORENAVIGATE2 && params->cArgs == 7) {
        cancel = 0;
        stop = !IsBlankPage(params->rgvarg[5]);
      } else if (member == DISPID_NEWWINDOW2 && params->cArgs == 2) {
        cancel = 0;
        stop = true;
      } else if (member == DISPID_NEWWINDOW3 && params->cArgs == 5) {
        cancel = 3;
        stop = true;
      }
      VARIANT& argument = params->rgvarg[cancel];
      if (stop && argument.vt == (VT_BYREF | VT_BOOL) && argument.pboolVal != nullptr) {
        *argument.pboolVal = VARIANT_TRUE;
        return S_OK;
      }
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  // ---- what the viewer asks of its site

  // Creates the browser control and makes this site its client site.
  void CreateControl(const wchar_t* programId) {
    CLSID id;
    if (FAILED(CLSIDFromString(programId, &id))) return;
    if (FAILED(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_IUnknown, reinterpret_cast<void**>(&control_)))) {
      control_ = nullptr;
      return;
    }
    IOleObject* object;
    if (SUCCEEDED(control_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)))) {
      object->SetClientSite(static_cast<IOleClientSite*>(this));
      object->Release();
    }
    IPersistStreamInit* persist;
    if (SUCCEEDED(
            control_->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)))) {
      persist->InitNew();
      persist->Release();
    }
    Advise();
  }

  void Activate(bool show) {
    if (show) {
      DoVerb(OLEIVERB_INPLACEACTIVATE, &posRect_);
      DoVerb(OLEIVERB_SHOW, &posRect_);
    } else {
      DoVerb(OLEIVERB_HIDE, nullptr);
    }
  }
  void UIActivate() { DoVerb(OLEIVERB_UIACTIVATE, &posRect_); }

  IUnknown* GetControl() {
    if (control_ != nullptr) control_->AddRef();
    return control_;
  }

  void SetRect(int left, int top, int right, int bottom) {
    ::SetRect(&posRect_, left, top, right, bottom);
    if (control_ == nullptr) return;
    IOleInPlaceObject* inPlace;
    if (SUCCEEDED(
            control_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
      inPlace->SetObjectRects(&posRect_, &posRect_);
      inPlace->Release();
    }
  }

  void CloseControl() {
    if (control_ == nullptr) return;
    Unadvise();
    IOleObject* object;
    if (SUCCEEDED(control_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)))) {
      object->Close(OLECLOSE_NOSAVE);
      object->SetClientSite(nullptr);
      object->Release();
    }
    IOleInPlaceObject* inPlace;
    if (SUCCEEDED(
            control_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
      inPlace->UIDeactivate();
      inPlace->InPlaceDeactivate();
      inPlace->Release();
    }
    control_->Release();
    control_ = nullptr;
  }

 private:
  explicit BrowserSite(HWND host) : hostWindow_(host) {}

  void DoVerb(LONG verb, LPCRECT rect) {
    IOleObject* object;
    if (FAILED(control_ == nullptr
                   ? E_FAIL
                   : control_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)))) {
      return;
    }
    object->DoVerb(verb, nullptr, static_cast<IOleClientSite*>(this), 0, hostWindow_, rect);
    object->Release();
  }

  // The control's events come to this site's dispatch interface, so that
  // navigations can be refused.
  void Advise() {
    IConnectionPointContainer* container;
    if (FAILED(control_->QueryInterface(IID_IConnectionPointContainer,
                                        reinterpret_cast<void**>(&container)))) {
      return;
    }
    if (SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &events_))) {
      if (FAILED(events_->Advise(static_cast<IDispatch*>(this), &eventsCookie_))) {
        events_->Release();
        events_ = nullptr;
      }
    } else {
      events_ = nullptr;
    }
    container->Release();
  }
  // The connection holds a reference to this site: without this the site
  // and the control would keep each other alive.
  void Unadvise() {
    if (events_ == nullptr) return;
    events_->Unadvise(eventsCookie_);
    events_->Release();
    events_ = nullptr;
  }

  // The page the document is loaded into; everything else is away from it.
  static bool IsBlankPage(const VARIANT& url) {
    const VARIANT* value = &url;
    if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal != nullptr) value = value->pvarVal;
    if (value->vt != VT_BSTR || value->bstrVal == nullptr) return false;
    return lstrcmpiW(value->bstrVal, L"about:blank") == 0;
  }

  ULONG refCount_ = 1;
  HWND hostWindow_;
  IUnknown* control_ = nullptr;
  RECT posRect_ = {0, 0, 0, 0};
  IConnectionPoint* events_ = nullptr;
  DWORD eventsCookie_ = 0;
};

}  // namespace

// ---- the viewer -------------------------------------------------------------------

struct HtmlViewer {
  HINSTANCE instance;
  HWND viewerWindow;
  BrowserSite* site;
  IWebBrowser2* browser;
  const char* text;  // borrowed, only during ShowText
  bool oleReady;
  bool loaded;
};

namespace {

HtmlViewer gMain, gLicense;

// One waiting message, if there is one, as the dialog's own pump does it.
void PumpOne() {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) return;
  if (GetMessageA(&message, nullptr, 0, 0) <= 0) {
    // WM_QUIT belongs to whoever runs the outer loop.
    PostQuitMessage(static_cast<int>(message.wParam));
    return;
  }
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

bool LoadDocumentStream(IWebBrowser2* browser, IStream* stream) {
  IDispatch* document = nullptr;
  DWORD start = GetTickCount();
  while (FAILED(browser->get_Document(&document)) || document == nullptr) {
    document = nullptr;
    if (GetTickCount() - start >= kDocumentWaitMs) return false;
    PumpOne();
    // Nothing waiting: sleep until something comes rather than spin.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  bool loaded = false;
  IPersistStreamInit* persist;
  if (SUCCEEDED(
          document->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)))) {
    if (SUCCEEDED(persist->InitNew())) loaded = SUCCEEDED(persist->Load(stream));
    persist->Release();
  }
  document->Release();
  return loaded;
}

void LoadHtml(HtmlViewer* viewer, const char* text) {
  if (viewer->browser == nullptr) return;
  BSTR blank = SysAllocString(L"about:blank");
  if (blank == nullptr) return;
  VARIANT none;
  VariantInit(&none);
  HRESULT navigated = viewer->browser->Navigate(blank, &none, &none, &none, &none);
  SysFreeString(blank);
  // A browser that cannot even open the blank page (its engine missing) will
  // not bring a document either: no reason to wait for one.
  if (FAILED(navigated)) return;

  size_t size;
  char* document =
      BuildHtmlDocument(text, DocumentUsesUtf8(NtMajorVersion(), OsQueryBuildNumber()), &size);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  void* bytes = block != nullptr ? GlobalLock(block) : nullptr;
  if (bytes == nullptr) {
    if (block != nullptr) GlobalFree(block);
    FreeBlock(document);
    return;
  }
  memcpy(bytes, document, size);
  GlobalUnlock(block);
  FreeBlock(document);
  IStream* stream;
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
    GlobalFree(block);
    return;
  }
  viewer->loaded = LoadDocumentStream(viewer->browser, stream);
  stream->Release();
}

void CreateBrowser(HWND window, HtmlViewer* viewer) {
  // NT 3 and 4 have no browser this document suits.
  int nt = NtMajorVersion();
  if (nt != 0 && nt < 5) return;
  viewer->viewerWindow = window;
  BrowserSite* site = BrowserSite::Create(window);
  viewer->site = site;
  site->CreateControl(L"Shell.Explorer");
  site->Activate(true);
  site->UIActivate();
  IUnknown* control = site->GetControl();
  if (control != nullptr) {
    if (SUCCEEDED(control->QueryInterface(IID_IWebBrowser2,
                                          reinterpret_cast<void**>(&viewer->browser)))) {
      // Before anything loads: the document never reaches the network.
      viewer->browser->put_Offline(VARIANT_TRUE);
      IOleControl* ole;
      if (SUCCEEDED(control->QueryInterface(IID_IOleControl, reinterpret_cast<void**>(&ole)))) {
        ole->OnAmbientPropertyChange(DISPID_AMBIENT_DLCONTROL);
        ole->Release();
      }
    } else {
      viewer->browser = nullptr;
    }
    control->Release();
  }
  LoadHtml(viewer, viewer->text);
}

LRESULT CALLBACK ViewerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* viewer = reinterpret_cast<HtmlViewer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_CREATE:
      if (viewer != nullptr) CreateBrowser(window, viewer);
      break;
    case WM_SIZE:
      if (viewer != nullptr && viewer->site != nullptr) {
        viewer->site->SetRect(0, 0, LOWORD(lParam), HIWORD(lParam));
      }
      break;
    case WM_DESTROY:
      if (viewer == nullptr) break;
      if (viewer->browser != nullptr) {
        viewer->browser->Release();
        viewer->browser = nullptr;
      }
      if (viewer->site != nullptr) {
        viewer->site->CloseControl();
        viewer->site->Release();
        viewer->site = nullptr;
      }
      if (viewer->viewerWindow == window) viewer->viewerWindow = nullptr;
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterViewerClass(HINSTANCE module) {
  WNDCLASSA windowClass = {};
  windowClass.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
  windowClass.lpfnWndProc = ViewerProc;
  windowClass.hInstance = module;
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kClassName;
  RegisterClassA(&windowClass);  // again at every text: a repeat simply fails
}

void ShowPlainText(HWND textControl, const char* text) {
  char* plain = TextForDisplay(text);
  SetWindowTextA(textControl, plain);
  FreeBlock(plain);
}

}  // namespace

HtmlViewer* MainViewer() { return &gMain; }
HtmlViewer* LicenseViewer() { return &gLicense; }

void ShowText(HtmlViewer* viewer, HINSTANCE module, HWND textControl, const char* text) {
  if (!viewer->oleReady) {
    // The common controls were initialised at start-up, from the system
    // folder's library loaded at run time: importing them here would put
    // that library in the import table, where the loader looks beside the
    // module first.
    OleInitialize(nullptr);
    viewer->oleReady = true;
  }
  viewer->loaded = false;
  ShowWindow(textControl, SW_HIDE);
  RegisterViewerClass(module);
  viewer->instance = module;
  viewer->text = text;

  HWND parent = GetParent(textControl);
  RECT area;
  GetWindowRect(textControl, &area);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&area), 2);
  CloseViewerWindow(viewer);

  HWND window = CreateWindowExA(0, kClassName, nullptr, WS_CHILD, area.left + 1, area.top,
                                area.right - area.left - 2, area.bottom - area.top, parent, nullptr,
                                viewer->instance, viewer);
  if (window != nullptr) {
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
  }
  if (!viewer->loaded) {
    CloseViewerWindow(viewer);
    if (window != nullptr && IsWindow(window)) DestroyWindow(window);
    ShowWindow(textControl, SW_SHOW);
    ShowPlainText(textControl, text);
  }
  viewer->text = nullptr;
}

void CloseViewerWindow(HtmlViewer* viewer) {
  if (viewer->viewerWindow == nullptr) return;
  HWND window = viewer->viewerWindow;
  viewer->viewerWindow = nullptr;
  DestroyWindow(window);
}

void EndViewer(HtmlViewer* viewer) {
  if (viewer->oleReady) {
    OleUninitialize();
    viewer->oleReady = false;
  }
}
