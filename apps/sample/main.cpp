// vennick-sample: the component on a form, with the plain Win32 API. A main
// window with the fields of a query, the buttons Finger and Cancel, the
// response as finger(1) shows it, and a status line with the component's
// events as they happen and the bytes received while a query runs. The
// window's icon and the palette picture beside the title come from the 5.0
// component package, read with the resource calls. The window's code and the
// component's share this one source, as a form and its components do.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "controls.h"
#include "terminal_text.h"
#include "vennick/vennick.h"

namespace {

using namespace sample;

// The package whose resources the window shows, looked for beside the program
// (where Windows looks for the DLLs a program uses, and where the installed
// layout puts the packages).
constexpr char PackageFile[] = "vennickpkg5.dll";

constexpr int Margin = 12;
constexpr int Gap = 8;
constexpr int RowHeight = 23;
constexpr int ButtonWidth = 88;
constexpr int ButtonHeight = 26;
constexpr int StatusHeight = 22;
constexpr int ClientWidth = 640;
constexpr int ClientHeight = 420;
// How often the status line reads how much of the response has arrived.
constexpr UINT ProgressTimer = 1;
constexpr UINT ProgressPeriodMs = 100;

struct TPackageArt {
  HICON Big = nullptr;
  HICON Small = nullptr;
  HBITMAP Picture = nullptr;
  std::string Problem;  // empty when the package was read
};

std::string ProgramDirectory() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n < MAX_PATH ? n : 0);
  const auto slash = dir.find_last_of("\\/");
  dir.erase(slash == std::string::npos ? 0 : slash + 1);
  return dir;
}

// The package is opened as a data file: the sample wants its resources, not
// its code (which would also need its class-library package). The images are
// copies, so the package can be let go at once.
TPackageArt LoadPackageArt() {
  TPackageArt art;
  const std::string file = ProgramDirectory() + PackageFile;
  HMODULE package = LoadLibraryExA(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (package == nullptr) {
    art.Problem = std::string(PackageFile) + " cannot be read beside the program: no icon, no picture.";
    return art;
  }
  art.Big = static_cast<HICON>(
      LoadImageA(package, "MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  art.Small = static_cast<HICON>(
      LoadImageA(package, "MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  art.Picture = static_cast<HBITMAP>(LoadImageA(package, "TVENNICK", IMAGE_BITMAP, 0, 0, 0));
  FreeLibrary(package);
  if (art.Big == nullptr || art.Picture == nullptr)
    art.Problem = std::string(PackageFile) + " lacks MAINICON or TVENNICK.";
  return art;
}

// The response as finger(1) prints it (made safe for a terminal, in its
// C-locale form: an ANSI edit control shows single bytes), with the CR LF line
// ends a multi-line edit control needs.
std::string ResponseForEditControl(std::string_view Response) {
  const std::string safe = vennick_cli::TerminalSafe(Response, vennick_cli::TTextForm::Bytes);
  std::string out;
  out.reserve(safe.size() + safe.size() / 16);
  for (const char c : safe) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A port as the Port field holds it: decimal digits for 0 to 65535, nothing else.
std::optional<int> PortOf(const std::string& Text) {
  if (Text.empty() || Text.size() > 5) return std::nullopt;
  int port = 0;
  for (const char c : Text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return std::nullopt;
  return port;
}

std::string WindowText(HWND Wnd) {
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(Wnd)) + 1, '\0');
  text.resize(static_cast<std::size_t>(GetWindowTextA(Wnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

class TForm {
 public:
  TForm(HINSTANCE Instance, const TPackageArt& Art);
  ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  bool Create(int Show);
  HWND Handle() const { return FWnd; }
  static LRESULT CALLBACK WindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);

 private:
  LRESULT Dispatch(UINT Msg, WPARAM WParam, LPARAM LParam);
  void MakeControls();
  HWND Make(const char* Class, const char* Text, DWORD Style, int Id, DWORD ExStyle = 0);
  void Layout(int Width, int Height);
  void RunQuery();
  void Report(const char* Event);
  void SetStatus(const std::string& Text);
  void ShowEvents();

  // The component's events, handled by methods of the form.
  void VennickFingerCall(TObject*) { Report(EventStarted); }
  void VennickFingered(TObject*);
  void VennickError(TObject*) { Report(EventError); }
  void VennickClose(TObject*) { Report(EventClosed); }

  HINSTANCE FInstance;
  const TPackageArt& FArt;
  TComponent FOwner{nullptr};  // destroys the component with itself, as a form does
  TVennick* FVennick = nullptr;
  bool FRunning = false;
  bool FShowProgress = false;  // a query runs and has not reported its end yet
  HWND FWnd = nullptr;
  HWND FPicture = nullptr, FTitle = nullptr;
  HWND FHostLabel = nullptr, FHost = nullptr, FUserLabel = nullptr, FUser = nullptr;
  HWND FPortLabel = nullptr, FPort = nullptr;
  HWND FFinger = nullptr, FCancel = nullptr, FResponse = nullptr, FStatus = nullptr;
  HFONT FTitleFont = nullptr, FFixedFont = nullptr;
  HBRUSH FResponseBrush = nullptr;
  std::string FEvents;  // the events of the last query, in the status line's form
  bool FCloseWhenDone = false;
};

TForm::TForm(HINSTANCE Instance, const TPackageArt& Art) : FInstance(Instance), FArt(Art) {
  FVennick = new TVennick(&FOwner);
  FVennick->SetOnFingerCall(TNotifyEvent::Of<&TForm::VennickFingerCall>(this));
  FVennick->SetOnFingered(TNotifyEvent::Of<&TForm::VennickFingered>(this));
  FVennick->SetOnError(TNotifyEvent::Of<&TForm::VennickError>(this));
  FVennick->SetOnClose(TNotifyEvent::Of<&TForm::VennickClose>(this));
}

TForm::~TForm() {
  if (FTitleFont) DeleteObject(FTitleFont);
  if (FFixedFont) DeleteObject(FFixedFont);
}

bool TForm::Create(int Show) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = FInstance;
  wc.hIcon = FArt.Big;
  wc.hIconSm = FArt.Small;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = WindowClass;
  if (!RegisterClassExA(&wc)) return false;

  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_CONTROLPARENT;  // Tab walks the fields
  RECT r{0, 0, ClientWidth, ClientHeight};
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  FWnd = CreateWindowExA(exStyle, WindowClass, WindowTitle, style, CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left,
                         r.bottom - r.top, nullptr, nullptr, FInstance, this);
  if (FWnd == nullptr) return false;
  if (FArt.Big) SendMessageA(FWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(FArt.Big));
  if (FArt.Small) SendMessageA(FWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(FArt.Small));
  ShowWindow(FWnd, Show);
  UpdateWindow(FWnd);
  SetFocus(FHost);
  return true;
}

HWND TForm::Make(const char* Class, const char* Text, DWORD Style, int Id, DWORD ExStyle) {
  HWND h = CreateWindowExA(ExStyle, Class, Text, WS_CHILD | WS_VISIBLE | Style, 0, 0, 0, 0, FWnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), FInstance, nullptr);
  SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  return h;
}

void TForm::MakeControls() {
  LOGFONTA title{};
  GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof title, &title);
  title.lfHeight = -20;
  title.lfWeight = FW_BOLD;
  FTitleFont = CreateFontIndirectA(&title);
  // The response is laid out in columns by its server, as on a terminal.
  FFixedFont = CreateFontA(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, "Courier New");
  FResponseBrush = GetSysColorBrush(COLOR_WINDOW);

  constexpr int NoId = -1;
  FPicture = Make("STATIC", nullptr, SS_BITMAP, IdPicture);
  if (FArt.Picture) SendMessageA(FPicture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(FArt.Picture));
  FTitle = Make("STATIC", WindowTitle, SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, IdTitle);
  SendMessageA(FTitle, WM_SETFONT, reinterpret_cast<WPARAM>(FTitleFont), FALSE);

  FHostLabel = Make("STATIC", "&Host:", SS_RIGHT | SS_CENTERIMAGE, NoId);
  FHost = Make("EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, IdHost, WS_EX_CLIENTEDGE);
  FUserLabel = Make("STATIC", "&User:", SS_RIGHT | SS_CENTERIMAGE, NoId);
  FUser = Make("EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, IdUser, WS_EX_CLIENTEDGE);
  FPortLabel = Make("STATIC", "&Port:", SS_RIGHT | SS_CENTERIMAGE, NoId);
  FPort = Make("EDIT", "79", WS_TABSTOP | ES_AUTOHSCROLL | ES_NUMBER, IdPort, WS_EX_CLIENTEDGE);
  FFinger = Make("BUTTON", "&Finger", WS_TABSTOP | BS_DEFPUSHBUTTON, IdFinger);
  FCancel = Make("BUTTON", "Cancel", WS_TABSTOP | BS_PUSHBUTTON | WS_DISABLED, IdCancel);
  FResponse = Make("EDIT", "",
                   WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                   IdResponse, WS_EX_CLIENTEDGE);
  SendMessageA(FResponse, WM_SETFONT, reinterpret_cast<WPARAM>(FFixedFont), FALSE);
  FStatus = Make("STATIC", "", SS_LEFTNOWORDWRAP | SS_SUNKEN | SS_CENTERIMAGE | SS_NOPREFIX, IdStatus);
  SetStatus(FArt.Problem.empty() ? StatusReady : FArt.Problem);
}

// Top row: the picture and the title, the buttons at the right; then the
// fields; the response takes what is left above the status line.
void TForm::Layout(int Width, int Height) {
  // Each control repaints the whole of itself where it lands. Moved with the
  // picture it had (the system's default), it would carry whatever showed
  // through its old place: the edges of a field that has just grown over it,
  // which a label that paints only its text then keeps.
  const auto Place = [](HWND Control, int X, int Y, int W, int H) {
    SetWindowPos(Control, nullptr, X, Y, W, H, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
  };
  BITMAP bm{};
  if (FArt.Picture) GetObjectA(FArt.Picture, sizeof bm, &bm);
  const int top = Margin;
  const int topRow = std::max<int>(ButtonHeight, static_cast<int>(bm.bmHeight));
  Place(FPicture, Margin, top + (topRow - bm.bmHeight) / 2, bm.bmWidth, bm.bmHeight);
  const int titleX = Margin + (bm.bmWidth > 0 ? static_cast<int>(bm.bmWidth) + Gap : 0);
  Place(FTitle, titleX, top, 200, topRow);
  const int cancelX = Width - Margin - ButtonWidth;
  Place(FCancel, cancelX, top + (topRow - ButtonHeight) / 2, ButtonWidth, ButtonHeight);
  Place(FFinger, cancelX - Gap - ButtonWidth, top + (topRow - ButtonHeight) / 2, ButtonWidth, ButtonHeight);

  const int fields = top + topRow + Gap + 4;
  constexpr int LabelWidth = 34;
  constexpr int PortWidth = 56;
  constexpr int UserWidth = 140;
  int x = Margin;
  auto field = [&](HWND Label, HWND Field, int FieldWidth) {
    Place(Label, x, fields, LabelWidth, RowHeight);
    x += LabelWidth + 4;
    Place(Field, x, fields, FieldWidth, RowHeight);
    x += FieldWidth + Gap * 2;
  };
  const int hostWidth = std::max(120, Width - 2 * Margin - 3 * (LabelWidth + 4) - 4 * Gap - UserWidth - PortWidth);
  field(FHostLabel, FHost, hostWidth);
  field(FUserLabel, FUser, UserWidth);
  field(FPortLabel, FPort, PortWidth);

  const int responseTop = fields + RowHeight + Gap + 2;
  const int statusTop = Height - Margin - StatusHeight;
  Place(FResponse, Margin, responseTop, Width - 2 * Margin, std::max(40, statusTop - Gap - responseTop));
  Place(FStatus, Margin, statusTop, Width - 2 * Margin, StatusHeight);
}

void TForm::SetStatus(const std::string& Text) {
  SetWindowTextA(FStatus, (" " + Text).c_str());  // off the sunken edge
  UpdateWindow(FStatus);                          // an event is shown when it happens, not when the query next waits
}

// A query's events are shown in the order they happen, and while it runs the
// bytes received so far after them. The close that a peer's end of the
// connection brings can come after the query is done.
void TForm::Report(const char* Event) {
  if (std::string(Event) == EventStarted) {
    SetWindowTextA(FResponse, "");
    FEvents = Event;
  } else {
    FEvents += StatusSeparator;
    FEvents += Event;
  }
  ShowEvents();
}

void TForm::ShowEvents() {
  if (!FShowProgress) {
    SetStatus(FEvents);
    return;
  }
  const std::size_t received = FVennick->ResponseLength();
  SetStatus(FEvents + StatusSeparator + std::to_string(received) + StatusReceived);
}

void TForm::VennickFingered(TObject*) {
  FShowProgress = false;
  KillTimer(FWnd, ProgressTimer);
  Report(EventDone);
}

void TForm::RunQuery() {
  if (FRunning) return;  // the component would refuse a second one anyway
  const std::optional<int> port = PortOf(WindowText(FPort));
  if (!port) {
    SetStatus(StatusBadPort);
    SetFocus(FPort);
    return;
  }
  EnableWindow(FCancel, TRUE);
  if (GetFocus() == FFinger) SetFocus(FCancel);
  EnableWindow(FFinger, FALSE);

  // The component's waits turn this thread's message loop, which hands the
  // timer's messages to this window while the query runs.
  FRunning = true;
  FShowProgress = true;
  SetTimer(FWnd, ProgressTimer, ProgressPeriodMs, nullptr);
  FVennick->SetFingerPort(*port);
  const std::string response = ResponseForEditControl(FVennick->DoFinger(WindowText(FHost), WindowText(FUser)));
  FRunning = false;
  if (FShowProgress) {  // a query that was refused at once reports no end
    FShowProgress = false;
    KillTimer(FWnd, ProgressTimer);
    ShowEvents();
  }

  SetWindowTextA(FResponse, response.c_str());
  EnableWindow(FFinger, TRUE);
  if (GetFocus() == FCancel || GetFocus() == nullptr) SetFocus(FFinger);
  EnableWindow(FCancel, FALSE);
  if (FCloseWhenDone) DestroyWindow(FWnd);
}

LRESULT CALLBACK TForm::WindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == WM_NCCREATE) {
    auto* form = static_cast<TForm*>(reinterpret_cast<CREATESTRUCTA*>(LParam)->lpCreateParams);
    form->FWnd = Wnd;
    SetWindowLongPtrA(Wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrA(Wnd, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcA(Wnd, Msg, WParam, LParam);
  return form->Dispatch(Msg, WParam, LParam);
}

LRESULT TForm::Dispatch(UINT Msg, WPARAM WParam, LPARAM LParam) {
  switch (Msg) {
    case WM_CREATE:
      MakeControls();
      return 0;
    case WM_SIZE:
      Layout(LOWORD(LParam), HIWORD(LParam));
      return 0;
    case WM_GETMINMAXINFO: {
      RECT r{0, 0, 560, 260};
      AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT);
      auto* info = reinterpret_cast<MINMAXINFO*>(LParam);
      info->ptMinTrackSize = {r.right - r.left, r.bottom - r.top};
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      // A read-only edit control would otherwise take the dialog colour.
      if (reinterpret_cast<HWND>(LParam) == FResponse) {
        HDC dc = reinterpret_cast<HDC>(WParam);
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(FResponseBrush);
      }
      break;
    case WM_TIMER:
      if (WParam == ProgressTimer) {
        if (FShowProgress) ShowEvents();
        return 0;
      }
      break;
    case WM_COMMAND:
      if (HIWORD(WParam) == BN_CLICKED) {
        if (LOWORD(WParam) == IdFinger) {
          RunQuery();
          return 0;
        }
        if (LOWORD(WParam) == IdCancel) {
          if (FRunning) FVennick->Cancel();
          return 0;
        }
      }
      break;
    case WM_CLOSE:
      // The component must not go while its query runs: the query is
      // cancelled, and the window closes once it has returned.
      if (FRunning) {
        FCloseWhenDone = true;
        FVennick->Cancel();
        return 0;
      }
      DestroyWindow(FWnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(FWnd, Msg, WParam, LParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE Instance, HINSTANCE, LPSTR, int Show) {
  const TPackageArt art = LoadPackageArt();
  int status = 1;
  {
    TForm form(Instance, art);
    if (form.Create(Show)) {
      MSG msg;
      BOOL got;
      while ((got = GetMessageA(&msg, nullptr, 0, 0)) > 0) {
        if (IsDialogMessageA(form.Handle(), &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      status = got == 0 ? static_cast<int>(msg.wParam) : 1;
    }
  }
  if (art.Big) DestroyIcon(art.Big);
  if (art.Small) DestroyIcon(art.Small);
  if (art.Picture) DeleteObject(art.Picture);
  return status;
}
