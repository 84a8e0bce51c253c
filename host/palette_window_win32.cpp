// The palette window on Windows, with the common controls: a tab control
// with a tab per page, a button per class over the tab's page (the class's
// palette picture on it, its name as its text and as its tooltip), and an
// inspector (a list view in report view) beside it.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "palette_window.h"

namespace palette_window {

namespace {

// Sizes are in pixels. The client area comes to 8 + 200 + 8 + 360 + 8 = 584 wide.
constexpr int Margin = 8;
constexpr int PagesWidth = 200;
constexpr int ButtonSize = 30;  // room for a 24 x 24 picture and the button's edge
constexpr int ButtonGap = 2;
constexpr int InspectorWidth = 360;
constexpr int TitleHeight = 20;
constexpr int ClientHeight = 260;
// Matched by position with Columns, so a column added there needs a width here.
const int ColumnWidths[] = {92, 112, 72, 60};

// The package's picture as a bitmap of the screen's format.
HBITMAP BitmapOf(const std::vector<std::uint8_t>& Dib) {
  if (Dib.size() < sizeof(BITMAPINFOHEADER)) return nullptr;
  BITMAPINFOHEADER header;
  std::copy_n(Dib.data(), sizeof header, reinterpret_cast<std::uint8_t*>(&header));
  std::size_t colours = header.biClrUsed;
  if (colours == 0 && header.biBitCount <= 8) colours = std::size_t{1} << header.biBitCount;
  const std::size_t pixels = header.biSize + colours * sizeof(RGBQUAD);
  // At least one byte must follow the colour table; otherwise the button gets no picture.
  if (header.biSize < sizeof header || pixels >= Dib.size()) return nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateDIBitmap(screen, &header, CBM_INIT, Dib.data() + pixels,
                                  reinterpret_cast<const BITMAPINFO*>(Dib.data()), DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  return bitmap;
}

// Owns the window and its bitmaps. Run creates the window and turns the message loop; Proc finds
// the object again for each message and passes it to Handle, which builds the controls once and
// then answers clicks and tab changes. FPages gives the tab order, and FButtonWnds runs parallel
// to FButtons.
class TPaletteWindow {
 public:
  // Pages are listed once each, by first appearance: buttons on A, B, A give the tabs A, B. So the
  // first button is on the first tab.
  TPaletteWindow(const std::vector<TButton>& Buttons, const TInspect& Inspect) : FButtons(Buttons), FInspect(Inspect) {
    for (const TButton& b : FButtons)
      if (std::find(FPages.begin(), FPages.end(), b.Page) == FPages.end()) FPages.push_back(b.Page);
  }
  TPaletteWindow(const TPaletteWindow&) = delete;
  TPaletteWindow& operator=(const TPaletteWindow&) = delete;
  // A button does not take ownership of the bitmap set on it, so they are deleted here.
  ~TPaletteWindow() {
    for (HBITMAP b : FBitmaps)
      if (b != nullptr) DeleteObject(b);
  }

  int Run() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = WindowClass;
    RegisterClassA(&wc);

    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT frame{0, 0, Margin + PagesWidth + Margin + InspectorWidth + Margin, ClientHeight};
    AdjustWindowRect(&frame, style, FALSE);
    // The last argument hands this object to Proc. WM_CREATE is handled inside this call, before
    // FWnd is assigned from its result.
    FWnd = CreateWindowExA(0, WindowClass, WindowTitle, style, CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                           frame.bottom - frame.top, nullptr, nullptr, instance, this);
    if (FWnd == nullptr) throw std::runtime_error("--window: cannot create the window");
    ShowWindow(FWnd, SW_SHOWNORMAL);
    UpdateWindow(FWnd);

    MSG msg;
    // GetMessageA returns 0 for WM_QUIT and -1 on an error; both end the loop.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    // An exception caught in Proc while the loop ran goes on to the caller from here, clear of the
    // system's own calls.
    if (FFailure) std::rethrow_exception(FFailure);
    return static_cast<int>(msg.wParam);
  }

 private:
  static LRESULT CALLBACK Proc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
    // The first chance to tie the object to the window; later messages read it back from the user
    // data.
    if (Msg == WM_NCCREATE)
      SetWindowLongPtrA(Wnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(LParam)->lpCreateParams));
    auto* self = reinterpret_cast<TPaletteWindow*>(GetWindowLongPtrA(Wnd, GWLP_USERDATA));
    // Some messages, such as WM_GETMINMAXINFO, come before WM_NCCREATE, when no object is stored
    // yet.
    if (self == nullptr) return DefWindowProcA(Wnd, Msg, WParam, LParam);
    // A failure of the package's code (a class that cannot be created) ends
    // the window; Run reports it.
    try {
      return self->Handle(Wnd, Msg, WParam, LParam);
    } catch (...) {
      // Stored before DestroyWindow, which sends WM_DESTROY at once: that handler picks the exit
      // code by this field.
      self->FFailure = std::current_exception();
      DestroyWindow(Wnd);
      return 0;
    }
  }

  LRESULT Handle(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
    switch (Msg) {
      case WM_CREATE:
        // MakeControls needs the handle as the parent of its controls.
        FWnd = Wnd;
        MakeControls();
        if (!FButtons.empty()) ShowInspected(0);
        return 0;
      case WM_COMMAND: {
        const int id = LOWORD(WParam);
        // Identifiers map back to indexes by subtraction: 203 is FButtons[3]. The range check
        // keeps out other controls' commands.
        if (HIWORD(WParam) == BN_CLICKED && id >= IdFirstButton &&
            static_cast<std::size_t>(id - IdFirstButton) < FButtons.size())
          ShowInspected(static_cast<std::size_t>(id - IdFirstButton));
        return 0;
      }
      case WM_NOTIFY: {
        const auto* n = reinterpret_cast<const NMHDR*>(LParam);
        // The notification comes after the change, so the current selection is already the new
        // tab.
        if (n->idFrom == IdPages && n->code == TCN_SELCHANGE) ShowPage(SendMessageA(FPagesWnd, TCM_GETCURSEL, 0, 0));
        return 0;
      }
      case WM_DESTROY:
        PostQuitMessage(FFailure ? 1 : 0);
        return 0;
      default:
        return DefWindowProcA(Wnd, Msg, WParam, LParam);
    }
  }

  // For a child window the menu argument carries its identifier, which comes back in WM_COMMAND
  // and WM_NOTIFY. The font is a stock object and needs no deletion.
  HWND Child(const char* Class, const char* Text, DWORD Style, int X, int Y, int W, int H, int Id) {
    HWND w = CreateWindowExA(0, Class, Text, WS_CHILD | WS_VISIBLE | Style, X, Y, W, H, FWnd,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), GetModuleHandleA(nullptr), nullptr);
    SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return w;
  }

  // The tab control comes first, since its page area places the buttons. The buttons are its
  // siblings, not its children, so that their WM_COMMAND reaches this window.
  void MakeControls() {
    FPagesWnd = Child(WC_TABCONTROLA, "", WS_CLIPSIBLINGS | WS_TABSTOP, Margin, Margin, PagesWidth,
                      ClientHeight - 2 * Margin, IdPages);
    for (std::size_t i = 0; i < FPages.size(); ++i) {
      TCITEMA item{};
      item.mask = TCIF_TEXT;
      item.pszText = const_cast<char*>(FPages[i].c_str());
      SendMessageA(FPagesWnd, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&item));
    }
    // The page's area, where the buttons go, in the window's coordinates.
    RECT area;
    GetClientRect(FPagesWnd, &area);
    // Done once the tabs are in, because their row takes its share of the area.
    SendMessageA(FPagesWnd, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    // The 2 is the number of points: a RECT is converted as its two corners.
    MapWindowPoints(FPagesWnd, FWnd, reinterpret_cast<POINT*>(&area), 2);

    FTips =
        CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, FWnd, nullptr, GetModuleHandleA(nullptr), nullptr);
    // At least 1, as it divides below. An area 192 wide takes (192 - 2) / 32 = 5 buttons.
    const int perRow = std::max(1, static_cast<int>((area.right - area.left - ButtonGap) / (ButtonSize + ButtonGap)));
    std::vector<int> onPage(FPages.size(), 0);
    for (std::size_t i = 0; i < FButtons.size(); ++i) {
      const TButton& b = FButtons[i];
      const auto page = std::find(FPages.begin(), FPages.end(), b.Page) - FPages.begin();
      // Counted per page, so each page fills from its own top left. With 5 in a row, n = 6 lands
      // in column 1 of row 1, 34 pixels in from both edges.
      const int n = onPage[static_cast<std::size_t>(page)]++;
      const int x = area.left + ButtonGap + (n % perRow) * (ButtonSize + ButtonGap);
      const int y = area.top + ButtonGap + (n / perRow) * (ButtonSize + ButtonGap);
      // Its text is the class name: the hint, and what is read of it.
      HWND button = Child("BUTTON", b.ClassName.c_str(), BS_PUSHBUTTON | BS_BITMAP | WS_TABSTOP, x, y, ButtonSize,
                          ButtonSize, IdFirstButton + static_cast<int>(i));
      HBITMAP picture = BitmapOf(b.Picture);
      // A null is stored too; the destructor skips it.
      FBitmaps.push_back(picture);
      if (picture != nullptr) SendMessageA(button, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
      TTTOOLINFOA tip{};
      // The shorter first form of the structure is accepted by older common controls as well,
      // which may refuse the full size.
      tip.cbSize = TTTOOLINFOA_V1_SIZE;
      // The tool is named by the button's handle, and the tooltip watches that button's mouse
      // messages itself, so the message loop relays none.
      tip.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
      tip.hwnd = FWnd;
      tip.uId = reinterpret_cast<UINT_PTR>(button);
      tip.lpszText = const_cast<char*>(b.ClassName.c_str());
      SendMessageA(FTips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tip));
      FButtonWnds.push_back(button);
    }
    // The tab control beneath its buttons, so that it draws around them.
    SetWindowPos(FPagesWnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    const int left = Margin + PagesWidth + Margin;
    FInspectedWnd =
        Child("STATIC", "", SS_LEFT | SS_CENTERIMAGE, left, Margin, InspectorWidth, TitleHeight, IdInspected);
    FInspectorWnd = Child(WC_LISTVIEWA, "", LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER | WS_BORDER, left,
                          Margin + TitleHeight, InspectorWidth, ClientHeight - 2 * Margin - TitleHeight, IdInspector);
    SendMessageA(FInspectorWnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    for (int c = 0; c < static_cast<int>(std::size(Columns)); ++c) {
      LVCOLUMNA column{};
      column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
      column.pszText = const_cast<char*>(Columns[c]);
      column.cx = ColumnWidths[c];
      column.iSubItem = c;
      SendMessageA(FInspectorWnd, LVM_INSERTCOLUMNA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
    }
    // All buttons were created visible; this hides those of the other pages.
    ShowPage(0);
  }

  void ShowPage(LRESULT Page) {
    // Turns away -1, the answer when no tab is selected, and page 0 when there are no pages.
    if (Page < 0 || static_cast<std::size_t>(Page) >= FPages.size()) return;
    for (std::size_t i = 0; i < FButtons.size(); ++i)
      ShowWindow(FButtonWnds[i], FButtons[i].Page == FPages[static_cast<std::size_t>(Page)] ? SW_SHOW : SW_HIDE);
  }

  void ShowInspected(std::size_t Index) {
    // Called before any control changes: if it throws, the old rows are still whole and Proc ends
    // the window.
    const std::vector<TProperty> properties = FInspect(Index);
    SetWindowTextA(FInspectedWnd, (" " + FButtons[Index].ClassName).c_str());
    SendMessageA(FInspectorWnd, LVM_DELETEALLITEMS, 0, 0);
    for (std::size_t row = 0; row < properties.size(); ++row) {
      const TProperty& p = properties[row];
      // In the order of Columns, which the subitem numbers below rely on.
      const std::string* cells[] = {&p.Name, &p.Type, &p.Value, &p.Default};
      LVITEMA item{};
      item.mask = LVIF_TEXT;
      item.iItem = static_cast<int>(row);
      item.pszText = const_cast<char*>(cells[0]->c_str());
      // The row must exist, made with its first cell, before the other cells can be set.
      SendMessageA(FInspectorWnd, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
      for (int c = 1; c < static_cast<int>(std::size(cells)); ++c) {
        item.iSubItem = c;
        item.pszText = const_cast<char*>(cells[c]->c_str());
        SendMessageA(FInspectorWnd, LVM_SETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
      }
    }
  }

  // Both references belong to the caller of Show and must stay valid until Run has returned.
  const std::vector<TButton>& FButtons;
  const TInspect& FInspect;
  std::vector<std::string> FPages;
  std::vector<HBITMAP> FBitmaps;
  std::vector<HWND> FButtonWnds;
  HWND FWnd = nullptr;
  HWND FPagesWnd = nullptr;
  HWND FTips = nullptr;
  HWND FInspectedWnd = nullptr;
  HWND FInspectorWnd = nullptr;
  std::exception_ptr FFailure;
};

}  // namespace

int Show(const std::vector<TButton>& Buttons, const TInspect& Inspect) {
  TPaletteWindow window(Buttons, Inspect);
  return window.Run();
}

}  // namespace palette_window
