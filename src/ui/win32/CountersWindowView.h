// The Counters window's Win32 view: View > Counters (Ctrl+T) of the main
// window, not modal, owned by it. A list of counters 1..8 and the calculated
// channels Expr1..Expr5 (raw value, total since the view started or since
// "Start here", delta of the last readout, rate per s, min or h; the ticked
// rows are charted), a chart drawn with GDI (rates or totals over a sliding
// window, gaps, reset marks, a marker), pause, export of the shown data to
// CSV and of the chart to PNG. Every value comes from CountersModel and
// MakeChartFrame (tq4_ui); this only draws.
//
// Readouts come from MainWindow::OnReadout: each is stored at once and the
// window redraws on its own 250 ms timer, so a readout never waits for a
// drawing. The message pump hands the window's Tab, Enter, Escape and Alt
// keys to IsDialogMessage (AddDialog).
#pragma once

#include <windows.h>

#include <memory>
#include <optional>

#include "ui/CounterChart.h"
#include "ui/CountersModel.h"

namespace tq4 {
class MainWindow;
}  // namespace tq4

namespace tq4::win32 {

// The chart: a child window that draws the frame MakeChartFrame computes for
// its plot area. Left and Right move the cursor (Shift: by 10 columns), A and
// B set the marker's points there, Escape clears them; a click sets A, a
// Shift+click B.
class CountersChart {
 public:
  static void Register(HINSTANCE instance);
  static constexpr wchar_t kClass[] = L"TQ4CountersChart";

  HWND window = nullptr;
  const CountersModel* model = nullptr;
  ChartRequest request;
  ChartFrame frame;  // as last drawn
  int dpi = 96;
  HFONT font = nullptr;
  // The parent is told (WM_COMMAND, this id) when the marker changes.
  int id = 0;

  MarkerReadings Marker() const;
  // Draws the whole chart into `dc`, `width` x `height` pixels.
  void Draw(HDC dc, int width, int height);
  void ClearMarker();

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  RECT PlotArea(HDC dc, int width, int height) const;
  void SetPoint(bool b, double time);
  void Paint();

  std::optional<double> pointA_, pointB_;
  int cursor_ = -1;
  int plotLeft_ = 0;  // of the plot area, as last drawn
};

// Sets MainWindow::OnReadout to keep the readouts for the Counters window
// of `owner`; the window is made when OpenCountersWindow first opens it.
void AddCountersWindow(HWND owner, MainWindow& layer);
// Shows the Counters window (again) and brings it to the front.
void OpenCountersWindow();
// Destroys the window and lets go of the layer, before both go.
void RemoveCountersWindow();

}  // namespace tq4::win32
