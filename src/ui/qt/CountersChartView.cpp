// Drawing the Counters chart.
#include "ui/qt/CountersChartView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/qt/MainWindowView.h"

namespace tq4::qt {

// Turns a model and a request into a picture with a pair of marker times. Each paint builds frame_
// afresh for the current plot size, and the mouse and keys turn a column back into a time through
// that last painted frame. The points are kept as times, not columns, so they hold their place in
// time as the window slides. A change of model, request or points ends in update() and
// markerChanged, upon which a listener can ask Marker() for the reading.
CountersChartView::CountersChartView(const CountersModel& model, QWidget* parent)
    : QWidget(parent), model_(&model) {
  setObjectName(QStringLiteral("CountersChart"));
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(360, 160);
  setAccessibleName(QStringLiteral("Chart"));
}

// The model is kept by address, so it must outlive its use here. The points go because their times
// were picked on the former model, and Marker() returns an empty reading until both are set again.
void CountersChartView::SetModel(const CountersModel& model) {
  model_ = &model;
  pointA_.reset();
  pointB_.reset();
  update();
  emit markerChanged();
}

void CountersChartView::SetRequest(const ChartRequest& request) {
  request_ = request;
  update();
  emit markerChanged();  // the ticked series are read
}

// The margins follow the font: a height of 16 gives 28 pixels above and 24 below. The lower limit
// of 1 keeps width - 1 from going negative where the mouse and key handlers clamp to it.
QRect CountersChartView::PlotArea() const {
  const QFontMetrics fm = fontMetrics();
  const int left = fm.horizontalAdvance(QStringLiteral("-888.88k")) + 8;
  const int top = fm.height() * 3 / 2 + 4;
  const int bottom = fm.height() + 8;
  const int right = fm.horizontalAdvance(QStringLiteral("88:88:88")) / 2 + 4;
  return QRect(left, top, std::max(1, width() - left - right),
               std::max(1, height() - top - bottom));
}

MarkerReadings CountersChartView::Marker() const {
  if (!pointA_ || !pointB_ || request_.series.empty()) {
    return {};
  }
  return ReadMarkers(*model_, request_.series, request_.quantity, request_.period, *pointA_,
                     *pointB_);
}

void CountersChartView::SetPoint(bool b, double time) {
  (b ? pointB_ : pointA_) = time;
  update();
  emit markerChanged();
}

void CountersChartView::paintEvent(QPaintEvent*) {
  const QRect plot = PlotArea();
  // The size goes into a copy, so Request() keeps what the caller set.
  ChartRequest req = request_;
  req.width = plot.width();
  req.height = plot.height();
  frame_ = MakeChartFrame(*model_, req);

  QPainter p(this);
  p.fillRect(rect(), palette().base());
  p.setPen(palette().text().color());
  p.drawText(QRect(0, 0, width(), plot.top()), Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromStdString(frame_.axisTitle));
  // From here on the origin is the plot's top left corner: frame positions are used as they are,
  // and the labels of the vertical scale lie at negative x.
  p.translate(plot.topLeft());
  // Grid and scales.
  p.setPen(ToQColor(kChartGrid));
  for (const ChartTick& t : frame_.yTicks) {
    p.drawLine(0, t.pos, frame_.width - 1, t.pos);
  }
  for (const ChartTick& t : frame_.xTicks) {
    p.drawLine(t.pos, 0, t.pos, frame_.height - 1);
  }
  p.setPen(palette().text().color());
  const QFontMetrics fm = fontMetrics();
  for (const ChartTick& t : frame_.yTicks) {
    const QString label = QString::fromStdString(t.label);
    p.drawText(-fm.horizontalAdvance(label) - 4, t.pos + fm.ascent() / 2, label);
  }
  for (const ChartTick& t : frame_.xTicks) {
    const QString label = QString::fromStdString(t.label);
    p.drawText(t.pos - fm.horizontalAdvance(label) / 2, frame_.height + fm.ascent() + 4, label);
  }
  p.drawRect(0, 0, frame_.width - 1, frame_.height - 1);
  // Gaps first (under the lines), of the first ticked series: the readout failed.
  if (!frame_.lines.empty()) {
    const std::vector<ChartColumn>& cols = frame_.lines.front().columns;
    for (std::size_t c = 0; c < cols.size(); ++c) {
      if (cols[c].gap) {
        p.fillRect(static_cast<int>(c), 1, 1, frame_.height - 2, ToQColor(kChartGap));
      }
    }
  }
  for (const ChartLine& line : frame_.lines) {
    QPen pen(ToQColor(kSeriesColours[line.series]));
    pen.setWidth(1);
    p.setPen(pen);
    int prevX = -1;
    int prevY = 0;
    for (std::size_t c = 0; c < line.columns.size(); ++c) {
      const ChartColumn& col = line.columns[c];
      const int x = static_cast<int>(c);
      // Tested before col.any, so a reset shows even in a column without values.
      if (col.reset) {
        p.save();
        p.setPen(QPen(ToQColor(kChartReset), 1, Qt::DashLine));
        p.drawLine(x, 0, x, frame_.height - 1);
        p.drawText(x + 2, fm.ascent(), QStringLiteral("R"));
        p.restore();
      }
      // prevX and prevY stay as they were, so a later column with joinPrev is joined across the
      // empty ones.
      if (!col.any) {
        continue;
      }
      if (col.joinPrev && prevX >= 0) {
        p.drawLine(prevX, prevY, x, col.yFirst);
      }
      p.drawLine(x, col.yTop, x, col.yBottom);
      prevX = x;
      prevY = col.yLast;
    }
  }
  // The marker's points and the keyboard's cursor.
  p.setPen(QPen(ToQColor(kChartMarker), 1, Qt::DotLine));
  // With t0 = 100, t1 = 160 and a width of 600, the time 130 falls on column 300.
  const auto xOf = [&](double t) {
    return static_cast<int>((t - frame_.t0) / (frame_.t1 - frame_.t0) * frame_.width);
  };
  const MarkerReadings m = Marker();
  for (const auto& [time, name] : {std::pair{m.valid ? std::optional(m.tA) : pointA_, "A"},
                                   std::pair{m.valid ? std::optional(m.tB) : pointB_, "B"}}) {
    // A point outside the window stays set and is drawn again once the window covers it.
    if (time && *time >= frame_.t0 && *time <= frame_.t1) {
      const int x = xOf(*time);
      p.drawLine(x, 0, x, frame_.height - 1);
      p.drawText(x + 2, frame_.height - 4, QString::fromLatin1(name));
    }
  }
  if (hasFocus() && cursor_ >= 0) {
    p.setPen(QPen(palette().highlight().color(), 1));
    p.drawLine(cursor_, 0, cursor_, frame_.height - 1);
  }
  if (frame_.empty) {
    p.setPen(palette().text().color());
    p.drawText(QRect(0, 0, frame_.width, frame_.height), Qt::AlignCenter,
               QStringLiteral("No readouts yet"));
  }
}

void CountersChartView::mousePressEvent(QMouseEvent* event) {
  const QRect plot = PlotArea();
  // A click in the margins counts as the nearest edge column: with the plot at 50 and 300 wide, x
  // = 20 gives 0 and x = 400 gives 299.
  const int x =
      std::clamp(static_cast<int>(event->position().x()) - plot.left(), 0, plot.width() - 1);
  cursor_ = x;
  SetPoint((event->modifiers() & Qt::ShiftModifier) != 0, frame_.TimeAt(x));
  setFocus(Qt::MouseFocusReason);
}

void CountersChartView::keyPressEvent(QKeyEvent* event) {
  const int step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
  const int width = PlotArea().width();
  // The first key of any kind places the cursor on the last column, so a first Left ends one
  // column before it.
  if (cursor_ < 0) {
    cursor_ = width - 1;
  }
  switch (event->key()) {
    case Qt::Key_Left:
      cursor_ = std::max(0, cursor_ - step);
      update();
      return;
    case Qt::Key_Right:
      cursor_ = std::min(width - 1, cursor_ + step);
      update();
      return;
    case Qt::Key_A:
    case Qt::Key_B:
      SetPoint(event->key() == Qt::Key_B, frame_.TimeAt(cursor_));
      return;
    case Qt::Key_Escape:
      if (pointA_ || pointB_) {
        pointA_.reset();
        pointB_.reset();
        update();
        emit markerChanged();
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tq4::qt
