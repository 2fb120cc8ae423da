// The Counters window's controls. See CountersWindowView.h.
#include "ui/win32/CountersWindowView.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <string>
#include <vector>

#include "app/rcfile.h"
#include "platform/os/WinText.h"
#include "ui/CountersFeed.h"
#include "ui/CountersHistory.h"
#include "ui/MainWindow.h"
#include "ui/win32/CountersPicture.h"
#include "ui/win32/Messages.h"
#include "ui/win32/SaveBox.h"
#include "ui/win32/Screen.h"

namespace tq4::win32 {

namespace {

constexpr wchar_t kClass[] = L"TQ4CountersWindow";
constexpr UINT_PTR kRedrawTimer = 1;
constexpr UINT kRedrawMs = 250;

enum : int {
  kShow = 100,
  kPeriod,
  kWindow,
  kPause,
  kStart,
  kCsv,
  kPng,
  kOpen,
  kLive,
  kTable,
  kChart,
  kMarker,
  kLabelShow,
  kLabelPeriod,
  kLabelWindow,
  kLabelRows,
  kAdapter,
  kLabelAdapter,
};

class CountersWindow {
 public:
  CountersWindow(HWND owner, CountersFeed& feed);
  ~CountersWindow();
  CountersWindow(const CountersWindow&) = delete;
  CountersWindow& operator=(const CountersWindow&) = delete;

  void MarkDirty() { dirty_ = true; }
  void Open();

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  HWND Make(const wchar_t* cls, const wchar_t* text, DWORD style, int id, DWORD exStyle = 0);
  void MakeFont();
  void Layout();
  void ApplyChoices();
  void Refresh();
  void ExportCsv();
  void ExportPng();
  // A day file of tq4-monitor instead of the window's readouts, followed as
  // the monitor writes it; Live goes back.
  void OpenDayFile();
  void ShowLive();
  void PollHistory();
  CountersModel& Shown() { return history_.Active() ? history_.Model() : model_; }
  // Fills the adapters of the day file and marks the one shown.
  void ListAdapters();
  void ChooseAdapter();
  // The controls that take the window's font.
  std::vector<HWND> Lettered() const;
  std::vector<std::size_t> Ticked() const;
  // Acts on Alt+`letter` as the control whose text marks it; false for none.
  bool Mnemonic(int letter);
  int Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }

  CountersModel& model_;
  HWND window_ = nullptr;
  HWND show_ = nullptr, period_ = nullptr, span_ = nullptr, pause_ = nullptr, table_ = nullptr,
       marker_ = nullptr;
  std::array<HWND, 3> labels_{};
  HWND rowsLabel_ = nullptr;
  HWND focus_ = nullptr;  // the control that had the focus when the window was left
  // Pause, Start here, Export CSV, Export PNG, Open day file, Live.
  std::array<HWND, 6> buttons_{};
  CountersHistory history_;  // while a day file is shown
  HWND adapter_ = nullptr, adapterLabel_ = nullptr;
  std::string shownFile_;  // what the line below the chart says of the day file
  CountersChart chart_;
  HFONT font_ = nullptr;
  int dpi_ = 96;
  bool dirty_ = true;
  bool opened_ = false;
  bool quiet_ = false;  // the program ticks the rows: no change handler
};

CountersWindow::CountersWindow(HWND owner, CountersFeed& feed) : model_(feed.model) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &CountersWindow::Proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);
  CountersChart::Register(instance);

  window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kClass, L"Counters",
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                            640, 560, owner, nullptr, instance, this);
  if (window_ == nullptr) return;
  SetProgramIcon(window_);
  dpi_ = WindowDpi(window_);
  MakeFont();
  const DWORD combo = WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL;
  const DWORD button = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
  labels_[0] = Make(L"STATIC", L"S&how:", WS_CHILD | WS_VISIBLE, kLabelShow);
  show_ = Make(WC_COMBOBOXW, L"", combo, kShow);
  labels_[1] = Make(L"STATIC", L"Rate &per:", WS_CHILD | WS_VISIBLE, kLabelPeriod);
  period_ = Make(WC_COMBOBOXW, L"", combo, kPeriod);
  labels_[2] = Make(L"STATIC", L"&Window:", WS_CHILD | WS_VISIBLE, kLabelWindow);
  span_ = Make(WC_COMBOBOXW, L"", combo, kWindow);
  const std::array<std::pair<HWND, std::vector<const wchar_t*>>, 3> items{
      {{show_, {L"Rates", L"Totals"}},
       {period_, {L"per s", L"per min", L"per h"}},
       {span_, {L"1 min", L"10 min", L"1 h", L"24 h"}}}};
  for (const auto& [box, texts] : items) {
    for (const wchar_t* t : texts) SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    SendMessageW(box, CB_SETCURSEL, 0, 0);
  }
  pause_ = buttons_[0] = Make(L"BUTTON", L"P&ause", button, kPause);
  buttons_[1] = Make(L"BUTTON", L"&Start here", button, kStart);
  buttons_[2] = Make(L"BUTTON", L"Export &CSV...", button, kCsv);
  buttons_[3] = Make(L"BUTTON", L"Export P&NG...", button, kPng);
  buttons_[4] = Make(L"BUTTON", L"&Open day file...", button, kOpen);
  buttons_[5] = Make(L"BUTTON", L"&Live", button, kLive);
  EnableWindow(buttons_[5], FALSE);
  // The adapter of a day file: one holds every port and address the monitor polls.
  adapterLabel_ = Make(L"STATIC", L"A&dapter:", WS_CHILD | WS_VISIBLE, kLabelAdapter);
  adapter_ = Make(WC_COMBOBOXW, L"", combo, kAdapter);
  EnableWindow(adapter_, FALSE);

  // Alt+R reaches the rows, where Space ticks one for the chart.
  rowsLabel_ =
      Make(L"STATIC", L"&Rows (Space ticks one for the chart):", WS_CHILD | WS_VISIBLE, kLabelRows);
  table_ = Make(WC_LISTVIEWW, L"",
                WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL |
                    LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
                kTable, WS_EX_CLIENTEDGE);
  ListView_SetExtendedListViewStyle(table_,
                                    LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  const std::array<const wchar_t*, 5> heads{L"Series", L"Raw", L"Total", L"Delta", L"Rate"};
  for (int c = 0; c < 5; ++c) {
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    col.fmt = c == 0 ? LVCFMT_LEFT : LVCFMT_RIGHT;
    col.cx = Scale(110);
    col.pszText = const_cast<wchar_t*>(heads[static_cast<std::size_t>(c)]);
    ListView_InsertColumn(table_, c, &col);
  }
  quiet_ = true;
  for (int r = 0; r < static_cast<int>(kSeriesCount); ++r) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = r;
    item.pszText = const_cast<wchar_t*>(L"");
    ListView_InsertItem(table_, &item);
  }
  ListView_SetCheckState(table_, 0, TRUE);
  ListView_SetItemState(table_, 0, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
  quiet_ = false;

  chart_.model = &model_;
  chart_.id = kChart;
  chart_.window = CreateWindowExW(
      0, CountersChart::kClass, L"Chart", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 10, 10, window_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kChart)), instance, &chart_);
  marker_ =
      Make(L"STATIC", L"Marker: click the chart for A, Shift+click for B (keys: Left, Right, A, B)",
           WS_CHILD | WS_VISIBLE | SS_LEFT, kMarker);
  for (HWND c : Lettered()) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  chart_.font = font_;
  chart_.dpi = dpi_;
  SetWindowPos(window_, nullptr, 0, 0, Scale(640), Scale(600), SWP_NOMOVE | SWP_NOZORDER);
  Layout();
  AddDialog(window_);
  SetTimer(window_, kRedrawTimer, kRedrawMs, nullptr);
  ApplyChoices();
}

CountersWindow::~CountersWindow() {
  if (window_ != nullptr) {
    RemoveDialog(window_);
    KillTimer(window_, kRedrawTimer);
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    chart_.window = nullptr;
    DestroyWindow(window_);
  }
  if (font_ != nullptr) DeleteObject(font_);
}

HWND CountersWindow::Make(const wchar_t* cls, const wchar_t* text, DWORD style, int id,
                          DWORD exStyle) {
  return CreateWindowExW(exStyle, cls, text, style, 0, 0, 10, 10, window_,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

std::vector<HWND> CountersWindow::Lettered() const {
  std::vector<HWND> out{show_,      period_,    span_,    table_,        marker_,   labels_[0],
                        labels_[1], labels_[2], adapter_, adapterLabel_, rowsLabel_};
  out.insert(out.end(), buttons_.begin(), buttons_.end());
  return out;
}

void CountersWindow::MakeFont() {
  if (font_ != nullptr) DeleteObject(font_);
  font_ = MakeFormFont(dpi_);
}

void CountersWindow::Layout() {
  RECT client;
  GetClientRect(window_, &client);
  const int m = Scale(8);
  const int rowH = Scale(23);
  int x = m;
  int y = m;
  const std::array<HWND, 3> boxes{show_, period_, span_};
  const std::array<int, 3> labelW{Scale(40), Scale(60), Scale(55)};
  for (std::size_t i = 0; i < 3; ++i) {
    const int w = labelW[i] + LabelOverflow(labels_[i]);
    MoveWindow(labels_[i], x, y + Scale(4), w, rowH - Scale(4), TRUE);
    x += w + Scale(4);
    MoveWindow(boxes[i], x, y, Scale(80), Scale(160), TRUE);
    x += Scale(80) + m;
  }
  y += rowH + m;
  x = m;
  // The buttons in rows as wide as the window lets them be.
  for (HWND b : buttons_) {
    const int w = Scale(95) + ButtonTextOverflow(b);
    if (x > m && x + w > client.right - m) {
      x = m;
      y += rowH + Scale(6);
    }
    MoveWindow(b, x, y, w, rowH, TRUE);
    x += w + Scale(6);
  }
  // The adapter after them, on their last row when it has room, to the right edge.
  const int adapterW = Scale(60) + LabelOverflow(adapterLabel_);
  if (x > m && x + adapterW + Scale(204) > client.right - m) {
    x = m;
    y += rowH + Scale(6);
  }
  MoveWindow(adapterLabel_, x, y + Scale(4), adapterW, rowH - Scale(4), TRUE);
  x += adapterW + Scale(4);
  MoveWindow(adapter_, x, y, std::max(Scale(200), static_cast<int>(client.right) - m - x),
             Scale(160), TRUE);
  y += rowH + m;
  const int labelH = Scale(16);
  MoveWindow(rowsLabel_, m, y, std::max(Scale(100), static_cast<int>(client.right) - 2 * m), labelH,
             TRUE);
  y += labelH + Scale(2);
  // Every row of the list in sight, when the window is tall enough.
  const DWORD need = ListView_ApproximateViewRect(table_, -1, -1, static_cast<int>(kSeriesCount));
  const int tableH = std::min(static_cast<int>(HIWORD(need)) + Scale(4),
                              std::max(Scale(80), static_cast<int>(client.bottom - y) / 2));
  const int width = std::max(Scale(100), static_cast<int>(client.right) - 2 * m);
  MoveWindow(table_, m, y, width, tableH, TRUE);
  for (int c = 0; c < 5; ++c) {
    ListView_SetColumnWidth(table_, c, (width - Scale(24)) / 5);
  }
  y += tableH + m;
  // Two lines: the marker's reading of many ticked series wraps.
  const int markerH = Scale(28);
  MoveWindow(chart_.window, m, y, width,
             std::max(Scale(60), static_cast<int>(client.bottom) - y - markerH - 2 * m), TRUE);
  MoveWindow(marker_, m, client.bottom - m - markerH, width, markerH, TRUE);
}

std::vector<std::size_t> CountersWindow::Ticked() const {
  std::vector<std::size_t> out;
  for (int r = 0; r < static_cast<int>(kSeriesCount); ++r) {
    if (ListView_GetCheckState(table_, r)) out.push_back(static_cast<std::size_t>(r));
  }
  return out;
}

void CountersWindow::ApplyChoices() {
  ChartRequest& req = chart_.request;
  req.series = Ticked();
  req.quantity = SendMessageW(show_, CB_GETCURSEL, 0, 0) == 1 ? Quantity::Total : Quantity::Rate;
  req.period = static_cast<RatePeriod>(
      std::clamp(static_cast<int>(SendMessageW(period_, CB_GETCURSEL, 0, 0)), 0, 2));
  req.window = static_cast<ChartWindow>(
      std::clamp(static_cast<int>(SendMessageW(span_, CB_GETCURSEL, 0, 0)), 0, 3));
  dirty_ = true;
  Refresh();
  const MarkerReadings m = chart_.Marker();  // of the series ticked now
  if (m.valid) SetWindowTextW(marker_, (L"Marker: " + WideFromUtf8(m.text)).c_str());
}

void CountersWindow::Refresh() {
  if (!dirty_ || IsWindowVisible(window_) == FALSE) return;
  dirty_ = false;
  const std::vector<CountersRow> rows = Shown().Rows();
  quiet_ = true;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const RowTexts t = MakeRowTexts(rows[k], chart_.request.period);
    const std::array<const std::string*, 5> cells{&t.name, &t.raw, &t.total, &t.delta, &t.rate};
    for (int c = 0; c < 5; ++c) {
      std::wstring text = WideFromUtf8(*cells[static_cast<std::size_t>(c)]);
      ListView_SetItemText(table_, static_cast<int>(k), c, text.data());
    }
  }
  quiet_ = false;
  InvalidateRect(chart_.window, nullptr, FALSE);
}

void CountersWindow::Open() {
  const bool first = !opened_;
  opened_ = true;
  if (first) PlaceOverOwner(window_);
  ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window_);
  if (first) SetFocus(show_);
  dirty_ = true;
  Refresh();
}

bool CountersWindow::Mnemonic(int letter) {
  const std::array<std::pair<wchar_t, HWND>, 6> focus{{{L'h', show_},
                                                       {L'p', period_},
                                                       {L'w', span_},
                                                       {L'r', table_},
                                                       {L'g', chart_.window},
                                                       {L'd', adapter_}}};
  const wchar_t c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(letter)));
  for (const auto& [key, control] : focus) {
    if (key == c && control != nullptr) {
      SetFocus(control);
      return true;
    }
  }
  const std::array<std::pair<wchar_t, HWND>, 6> press{{{Shown().Paused() ? L'u' : L'a', pause_},
                                                       {L's', buttons_[1]},
                                                       {L'c', buttons_[2]},
                                                       {L'n', buttons_[3]},
                                                       {L'o', buttons_[4]},
                                                       {L'l', buttons_[5]}}};
  for (const auto& [key, control] : press) {
    if (key == c && control != nullptr) {
      if (IsWindowEnabled(control) != FALSE) SendMessageW(control, BM_CLICK, 0, 0);
      return true;
    }
  }
  return false;
}

void CountersWindow::ExportCsv() {
  const auto path = AskSavePath(window_, L"Export CSV", L"counters.csv",
                                L"CSV files (*.csv)\0*.csv\0All files\0*.*\0", L"csv");
  if (!path) return;
  const ChartRequest& req = chart_.request;
  const std::string text = Shown().ExportCsv(req.series, chart_.frame.t0, req.period);
  const HANDLE file = CreateFileW(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  const bool ok =
      file != INVALID_HANDLE_VALUE &&
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE &&
      written == text.size();
  const DWORD error = GetLastError();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!ok) {
    SetWindowTextW(
        marker_, (L"Not written: " + *path + L" (error " + std::to_wstring(error) + L")").c_str());
  }
}

void CountersWindow::ExportPng() {
  const auto path = AskSavePath(window_, L"Export PNG", L"counters.png",
                                L"PNG pictures (*.png)\0*.png\0All files\0*.*\0", L"png");
  if (!path) return;
  RECT r;
  GetClientRect(chart_.window, &r);
  std::string error;
  if (!SavePicturePng(
          *path, r.right, r.bottom, [this](HDC dc, int w, int h) { chart_.Draw(dc, w, h); },
          error)) {
    SetWindowTextW(marker_,
                   (L"Not written: " + *path + L" (" + WideFromUtf8(error) + L")").c_str());
  }
}

void CountersWindow::OpenDayFile() {
  // The history folder's newest day file first, once one was opened.
  std::array<wchar_t, MAX_PATH> path{};
  const std::wstring offered = WideFromAnsi(OfferedDayFile());
  std::copy_n(offered.begin(), std::min(offered.size(), path.size() - 1), path.begin());
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = window_;
  ofn.lpstrFilter = L"tq4-monitor day files (tq4-*.csv)\0tq4-*.csv\0CSV files (*.csv)\0*.csv\0";
  ofn.lpstrFile = path.data();
  ofn.nMaxFile = static_cast<DWORD>(path.size());
  ofn.lpstrTitle = L"Open day file";
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (GetOpenFileNameW(&ofn) == FALSE) return;
  const std::string file = AnsiFromWide(path.data());
  history_.Open(file, model_, DayFileAdapter{AppConfig.ComPort, AppConfig.AdapterAddr});
  if (model_.Paused()) model_.Resume();
  SetWindowTextW(pause_, L"P&ause");
  chart_.model = &history_.Model();
  chart_.ClearMarker();
  EnableWindow(buttons_[5], TRUE);
  EnableWindow(adapter_, TRUE);
  SendMessageW(adapter_, CB_RESETCONTENT, 0, 0);
  ListAdapters();
  shownFile_.clear();
  dirty_ = true;
  const std::string failure = KeepHistoryFolder(file);
  PollHistory();
  if (!failure.empty()) SetWindowTextW(marker_, WideFromAnsi(failure).c_str());
}

void CountersWindow::ShowLive() {
  if (GetFocus() == buttons_[5] || GetFocus() == adapter_) SetFocus(buttons_[4]);
  history_.Close();
  shownFile_.clear();
  SetWindowTextW(pause_, model_.Paused() ? L"Res&ume" : L"P&ause");
  chart_.model = &model_;
  chart_.ClearMarker();
  EnableWindow(buttons_[5], FALSE);
  SendMessageW(adapter_, CB_RESETCONTENT, 0, 0);
  EnableWindow(adapter_, FALSE);
  SetWindowTextW(marker_, L"");
  dirty_ = true;
  Refresh();
}

void CountersWindow::ListAdapters() {
  const std::vector<DayFileAdapter>& all = history_.Adapters();
  if (SendMessageW(adapter_, CB_GETCOUNT, 0, 0) != static_cast<LRESULT>(all.size())) {
    SendMessageW(adapter_, CB_RESETCONTENT, 0, 0);
    for (const DayFileAdapter& a : all) {
      const std::wstring text = WideFromAnsi(AdapterText(a));
      SendMessageW(adapter_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
  }
  const std::optional<std::size_t> chosen = history_.Chosen();
  SendMessageW(adapter_, CB_SETCURSEL,
               chosen ? static_cast<WPARAM>(*chosen) : static_cast<WPARAM>(-1), 0);
}

void CountersWindow::ChooseAdapter() {
  const LRESULT i = SendMessageW(adapter_, CB_GETCURSEL, 0, 0);
  if (!history_.Active() || i < 0 || history_.Chosen() == static_cast<std::size_t>(i)) return;
  history_.Choose(static_cast<std::size_t>(i));
  SetWindowTextW(pause_, L"P&ause");
  chart_.model = &history_.Model();
  chart_.ClearMarker();
  dirty_ = true;
  ListAdapters();
  PollHistory();
}

void CountersWindow::PollHistory() {
  if (history_.Poll()) {
    dirty_ = true;
    ListAdapters();
  }
  const std::string text = history_.Status();
  if (text != shownFile_) {
    shownFile_ = text;
    SetWindowTextW(marker_, WideFromAnsi(text).c_str());
  }
  Refresh();
}

LRESULT CALLBACK CountersWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<CountersWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || self->window_ == nullptr) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->Handle(message, wParam, lParam);
}

LRESULT CountersWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      switch (id) {
        case kShow:
        case kPeriod:
        case kWindow:
          if (code == CBN_SELCHANGE) ApplyChoices();
          return 0;
        case kPause:
          if (Shown().Paused()) {
            Shown().Resume();
          } else {
            Shown().Pause();
          }
          SetWindowTextW(pause_, Shown().Paused() ? L"Res&ume" : L"P&ause");
          dirty_ = true;
          Refresh();
          return 0;
        case kStart:
          Shown().StartHere();
          dirty_ = true;
          Refresh();
          return 0;
        case kCsv:
          ExportCsv();
          return 0;
        case kPng:
          ExportPng();
          return 0;
        case kOpen:
          OpenDayFile();
          return 0;
        case kAdapter:
          if (code == CBN_SELCHANGE) ChooseAdapter();
          return 0;
        case kLive:
          ShowLive();
          return 0;
        case kChart: {
          const MarkerReadings m = chart_.Marker();
          if (m.valid) SetWindowTextW(marker_, (L"Marker: " + WideFromUtf8(m.text)).c_str());
          return 0;
        }
        case IDCANCEL:  // Escape
          ShowWindow(window_, SW_HIDE);
          return 0;
        default:
          break;
      }
      break;
    }
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (hdr->idFrom == kTable && hdr->code == LVN_ITEMCHANGED && !quiet_) {
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
        if ((change->uChanged & LVIF_STATE) != 0 &&
            ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK) != 0) {
          ApplyChoices();
        }
      }
      break;
    }
    case WM_TIMER:
      if (wParam == kRedrawTimer) {
        if (history_.Active()) {
          PollHistory();  // the monitor's new lines
        } else {
          Refresh();
        }
      }
      return 0;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_ACTIVATE:
      // The control that had the focus gets it back ("Show" the first time):
      // a window that is not a dialog would otherwise keep it itself.
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus != nullptr && IsChild(window_, focus)) focus_ = focus;
      } else if (HIWORD(wParam) == 0) {
        SetFocus(focus_ != nullptr ? focus_ : show_);
      }
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wParam);
      MakeFont();
      for (HWND c : Lettered()) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
      chart_.font = font_;
      chart_.dpi = dpi_;
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case WM_NEXTDLGCTL:
      // Sent by the dialog keyboard handling for a label's mnemonic (the
      // control after the label) and by Tab; a window that is not a dialog
      // does it itself.
      if (LOWORD(lParam) != 0) {
        SetFocus(reinterpret_cast<HWND>(wParam));
      } else {
        SetFocus(GetNextDlgTabItem(window_, GetFocus(), wParam != 0));
      }
      return 0;
    case WM_SYSCOMMAND:
      // Alt and a letter that no control's mnemonic took (Wine's dialog
      // keyboard handling does not look at the controls of a window that is
      // not a dialog): the same control as the mnemonic.
      if ((wParam & 0xFFF0) == SC_KEYMENU && lParam != 0 && Mnemonic(static_cast<int>(lParam))) {
        return 0;
      }
      break;
    case WM_CLOSE:
      // Closing only hides it: the readouts go on being kept for the next opening.
      ShowWindow(window_, SW_HIDE);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

struct Holder {
  HWND owner = nullptr;
  MainWindow* layer = nullptr;
  CountersFeed feed;
  std::unique_ptr<CountersWindow> view;
};
std::unique_ptr<Holder> g_holder;

}  // namespace

void AddCountersWindow(HWND owner, MainWindow& layer) {
  g_holder = std::make_unique<Holder>();
  g_holder->owner = owner;
  g_holder->layer = &layer;
  layer.OnReadout = [](const TReadout& r) {
    g_holder->feed.Take(r);
    if (g_holder->view) g_holder->view->MarkDirty();
  };
}

void OpenCountersWindow() {
  if (!g_holder) return;
  if (!g_holder->view) {
    g_holder->feed.Prepare();
    g_holder->view = std::make_unique<CountersWindow>(g_holder->owner, g_holder->feed);
  }
  g_holder->view->Open();
}

void RemoveCountersWindow() {
  if (!g_holder) return;
  g_holder->layer->OnReadout = nullptr;
  g_holder.reset();
}

}  // namespace tq4::win32
