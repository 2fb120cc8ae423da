// The Counters window's chart: draws the frame that MakeChartFrame computes
// (ui/CounterChart.h) with QPainter, and the marker between two points.
// The mouse sets the marker: a click its point A, Shift+click point B. The
// keyboard: Left and Right move a cursor (Shift: ten columns at once), A and
// B set the points at it, Escape clears them.
#pragma once

#include <QWidget>
#include <optional>

#include "ui/CounterChart.h"

namespace tq4::qt {

class CountersChartView : public QWidget {
  Q_OBJECT

 public:
  CountersChartView(const CountersModel& model, QWidget* parent);

  void SetRequest(const ChartRequest& request);
  // The readouts drawn (the window's, or a day file's).
  void SetModel(const CountersModel& model);
  const ChartRequest& Request() const { return request_; }
  // The frame last drawn (its window is what the export takes).
  const ChartFrame& Frame() const { return frame_; }
  // The marker's reading, for the label beside the chart.
  MarkerReadings Marker() const;

 signals:
  void markerChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The plot area inside the widget (room for the scales' labels).
  QRect PlotArea() const;
  void SetPoint(bool b, double time);

  const CountersModel* model_;
  ChartRequest request_;
  ChartFrame frame_;
  int cursor_ = -1;  // the keyboard's column in the plot area
  std::optional<double> pointA_, pointB_;
};

}  // namespace tq4::qt
