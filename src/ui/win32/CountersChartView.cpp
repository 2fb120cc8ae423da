// Drawing the Counters chart with GDI, and its keys and clicks. See
// CountersWindowView.h.
#include <windowsx.h>

#include <algorithm>
#include <string>

#include "platform/os/WinText.h"
#include "ui/win32/CountersWindowView.h"
#include "ui/win32/StateDialogView.h"

namespace tq4::win32 {

namespace {

// Draws the counters chart into an off-screen bitmap and turns clicks and keys into the marker's
// points A and B. Each Draw rebuilds frame and plotLeft_ from the request and the window's size,
// and the input code uses these to turn a pixel column into a time, so it works on what was drawn
// last. The points are kept as times and the keyboard cursor as a column. A changed point
// invalidates the window and notifies the parent with WM_COMMAND.
int TextWidth(HDC dc, const std::wstring& text) {
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx;
}

void Line(HDC dc, int x0, int y0, int x1, int y1) {
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
}

// A pen that is selected into `dc` while this lives.
class Pen {
 public:
  Pen(HDC dc, int style, COLORREF colour)
      : dc_(dc), pen_(CreatePen(style, 1, colour)), old_(SelectObject(dc, pen_)) {}
  ~Pen() {
    // The old pen goes back first, because GDI does not delete a pen that is still selected.
    SelectObject(dc_, old_);
    DeleteObject(pen_);
  }
  // A copy would restore and delete the same pen twice.
  Pen(const Pen&) = delete;
  Pen& operator=(const Pen&) = delete;

 private:
  // Members are initialised in this order: pen_ must exist before the initialiser of old_ selects
  // it.
  HDC dc_;
  HPEN pen_;
  HGDIOBJ old_;
};

void Text(HDC dc, int x, int y, const std::wstring& text) {
  TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

}  // namespace

void CountersChart::Register(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // The scale depends on the window's size, so a change of width or height redraws all of it, not
  // just the uncovered strip.
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = &CountersChart::Proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_CROSS);
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);
}

LRESULT CALLBACK CountersChart::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<CountersChart*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Until the creator's object is attached and its window member is set, messages get the default
  // handling, as Handle works through that member.
  if (self == nullptr || self->window == nullptr) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->Handle(message, wParam, lParam);
}

// Measures with the font selected in dc, so the caller selects it first. The margins follow the
// text and the dpi: MulDiv(8, dpi, 96) is 8 pixels at 96 dpi and 12 at 144.
RECT CountersChart::PlotArea(HDC dc, int width, int height) const {
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  const int left = TextWidth(dc, L"-888.88k") + MulDiv(8, dpi, 96);
  const int top = tm.tmHeight * 3 / 2 + MulDiv(4, dpi, 96);
  const int bottom = tm.tmHeight + MulDiv(8, dpi, 96);
  // Time labels are centred on their ticks, so one at the right edge needs half its width beyond
  // the plot.
  const int right = TextWidth(dc, L"88:88:88") / 2 + MulDiv(4, dpi, 96);
  // The plot stays at least one pixel wide and high, however small the window gets.
  return RECT{left, top, std::max(left + 1, width - right), std::max(top + 1, height - bottom)};
}

MarkerReadings CountersChart::Marker() const {
  // Readings need both points, a series and a model; otherwise the result is a default one.
  if (!pointA_ || !pointB_ || request.series.empty() || model == nullptr) {
    return {};
  }
  return ReadMarkers(*model, request.series, request.quantity, request.period, *pointA_, *pointB_);
}

void CountersChart::SetPoint(bool b, double time) {
  (b ? pointB_ : pointA_) = time;
  InvalidateRect(window, nullptr, FALSE);
  // SendMessageW is synchronous: the parent has handled the new point before this returns.
  SendMessageW(GetParent(window), WM_COMMAND, MAKEWPARAM(id, 0), reinterpret_cast<LPARAM>(window));
}

void CountersChart::ClearMarker() {
  pointA_.reset();
  pointB_.reset();
  // The points can be cleared before the window exists; then there is nothing to redraw or notify.
  if (window != nullptr) {
    InvalidateRect(window, nullptr, FALSE);
    SendMessageW(GetParent(window), WM_COMMAND, MAKEWPARAM(id, 0),
                 reinterpret_cast<LPARAM>(window));
  }
}

void CountersChart::Draw(HDC dc, int width, int height) {
  const HGDIOBJ oldFont = SelectObject(dc, font);
  const RECT plot = PlotArea(dc, width, height);
  plotLeft_ = plot.left;
  // The plot's size goes into a copy, so the owner's request stays as it was set.
  ChartRequest req = request;
  req.width = plot.right - plot.left;
  req.height = plot.bottom - plot.top;
  frame = MakeChartFrame(*model, req);

  const RECT all{0, 0, width, height};
  FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
  SetBkMode(dc, TRANSPARENT);
  const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
  SetTextColor(dc, text);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  const std::wstring title = WideFromUtf8(frame.axisTitle);
  Text(dc, MulDiv(2, dpi, 96), (plot.top - tm.tmHeight) / 2, title);
  // From here on (0, 0) is the plot's top left corner, and the labels in the left margin have
  // negative x. The origin is put back before the focus rectangle, which uses window coordinates.
  SetViewportOrgEx(dc, plot.left, plot.top, nullptr);
  const int w = frame.width;
  const int h = frame.height;
  {
    const Pen grid(dc, PS_SOLID, ToColorRef(kChartGrid));
    for (const ChartTick& t : frame.yTicks) Line(dc, 0, t.pos, w - 1, t.pos);
    for (const ChartTick& t : frame.xTicks) Line(dc, t.pos, 0, t.pos, h - 1);
  }
  for (const ChartTick& t : frame.yTicks) {
    const std::wstring label = WideFromUtf8(t.label);
    Text(dc, -TextWidth(dc, label) - MulDiv(4, dpi, 96), t.pos - tm.tmHeight / 2, label);
  }
  for (const ChartTick& t : frame.xTicks) {
    const std::wstring label = WideFromUtf8(t.label);
    Text(dc, t.pos - TextWidth(dc, label) / 2, h + MulDiv(4, dpi, 96), label);
  }
  // Gaps first (under the lines), of the first ticked series: the readout failed.
  if (!frame.lines.empty()) {
    const std::vector<ChartColumn>& cols = frame.lines.front().columns;
    const HBRUSH gap = CreateSolidBrush(ToColorRef(kChartGap));
    for (std::size_t c = 0; c < cols.size(); ++c) {
      if (cols[c].gap) {
        // FillRect leaves out the right and bottom edges, so the band is one column wide and stays
        // inside the frame.
        const RECT band{static_cast<int>(c), 1, static_cast<int>(c) + 1, h - 1};
        FillRect(dc, &band, gap);
      }
    }
    DeleteObject(gap);
  }
  {
    const Pen frameLine(dc, PS_SOLID, text);
    // Rectangle also fills its inside; the null brush keeps the grid and gaps visible.
    const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, 0, 0, w, h);
    SelectObject(dc, oldBrush);
  }
  for (const ChartLine& line : frame.lines) {
    // -1 means that no column of this line has been drawn yet.
    int prevX = -1;
    int prevY = 0;
    for (std::size_t c = 0; c < line.columns.size(); ++c) {
      const ChartColumn& col = line.columns[c];
      const int x = static_cast<int>(c);
      if (col.reset) {
        const Pen dash(dc, PS_DASH, ToColorRef(kChartReset));
        Line(dc, x, 0, x, h - 1);
        SetTextColor(dc, ToColorRef(kChartReset));
        Text(dc, x + 2, 1, L"R");
        SetTextColor(dc, text);
      }
      if (!col.any) continue;
      const Pen pen(dc, PS_SOLID, ToColorRef(kSeriesColours[line.series]));
      // Columns without data are skipped, so the join runs from the last drawn one: with data in
      // columns 4 and 7, it goes from column 4's yLast to column 7's yFirst. The vertical line
      // then covers the column's whole span.
      if (col.joinPrev && prevX >= 0) Line(dc, prevX, prevY, x, col.yFirst);
      // LineTo leaves out the last pixel: one more below the bottom.
      Line(dc, x, col.yTop, x, col.yBottom + 1);
      prevX = x;
      prevY = col.yLast;
    }
  }
  // The marker's points and the keyboard's cursor.
  const auto xOf = [&](double t) {
    // Linear from time to column: with t0 = 0, t1 = 100 and a width of 200, time 50 falls on
    // column 100.
    return static_cast<int>((t - frame.t0) / (frame.t1 - frame.t0) * frame.width);
  };
  const MarkerReadings m = Marker();
  {
    const Pen dot(dc, PS_DOT, ToColorRef(kChartMarker));
    // Valid readings supply the positions; otherwise the points as set are used, so a single point
    // shows too.
    for (const auto& [time, name] : {std::pair{m.valid ? std::optional(m.tA) : pointA_, L"A"},
                                     std::pair{m.valid ? std::optional(m.tB) : pointB_, L"B"}}) {
      // A point outside the visible time span is not drawn but stays set.
      if (time && *time >= frame.t0 && *time <= frame.t1) {
        const int x = xOf(*time);
        Line(dc, x, 0, x, h - 1);
        Text(dc, x + 2, h - tm.tmHeight - 2, name);
      }
    }
  }
  if (GetFocus() == window && cursor_ >= 0) {
    const Pen cursor(dc, PS_SOLID, GetSysColor(COLOR_HIGHLIGHT));
    Line(dc, cursor_, 0, cursor_, h - 1);
  }
  if (frame.empty) {
    RECT r{0, 0, w, h};
    DrawTextW(dc, L"No readouts yet", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  SetViewportOrgEx(dc, 0, 0, nullptr);
  if (GetFocus() == window) {
    RECT r{1, 1, width - 1, height - 1};
    DrawFocusRect(dc, &r);
  }
  SelectObject(dc, oldFont);
}

void CountersChart::Paint() {
  PAINTSTRUCT ps;
  const HDC dc = BeginPaint(window, &ps);
  RECT client;
  GetClientRect(window, &client);
  // Drawn off the screen first, so the chart does not flicker on each redraw.
  const HDC memory = CreateCompatibleDC(dc);
  const HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  Draw(memory, client.right, client.bottom);
  BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
  // The bitmap is deselected before it is deleted, and the memory DC goes last.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  EndPaint(window, &ps);
}

LRESULT CountersChart::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      // Claims the background as erased; Draw fills the whole area itself, and erasing here would
      // flicker.
      return 1;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_GETDLGCODE: {
      // Escape clears the marker's points when there are any, and else
      // closes the window, as in the rest of it.
      const auto* msg = reinterpret_cast<const MSG*>(lParam);
      // lParam is null when the dialog code is asked for without a message. Without points Escape
      // is not claimed here, so the dialog handling gets it.
      const bool escape = msg != nullptr && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE;
      return DLGC_WANTARROWS | DLGC_WANTCHARS |
             (escape && (pointA_ || pointB_) ? DLGC_WANTMESSAGE : 0);
    }
    case WM_LBUTTONDOWN: {
      SetFocus(window);
      // Clicks in the margins count as the nearest column: with plotLeft_ at 60, a click at x = 10
      // gives -50 and so column 0.
      const int x = std::clamp(GET_X_LPARAM(lParam) - plotLeft_, 0, frame.width - 1);
      cursor_ = x;
      SetPoint((wParam & MK_SHIFT) != 0, frame.TimeAt(x));
      return 0;
    }
    case WM_KEYDOWN: {
      const int step = (GetKeyState(VK_SHIFT) < 0) ? 10 : 1;
      // The first key press puts the cursor on the right edge: at a width of 400, Left then moves
      // it from 399 to 398, or to 389 with Shift.
      if (cursor_ < 0) cursor_ = frame.width - 1;
      switch (wParam) {
        case VK_LEFT:
          cursor_ = std::max(0, cursor_ - step);
          InvalidateRect(window, nullptr, FALSE);
          return 0;
        case VK_RIGHT:
          cursor_ = std::min(frame.width - 1, cursor_ + step);
          InvalidateRect(window, nullptr, FALSE);
          return 0;
        case 'A':
        case 'B':
          // WM_KEYDOWN carries key codes, not characters, so A and B work with or without Shift.
          SetPoint(wParam == 'B', frame.TimeAt(cursor_));
          return 0;
        case VK_ESCAPE:
          ClearMarker();
          return 0;
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace tq4::win32
