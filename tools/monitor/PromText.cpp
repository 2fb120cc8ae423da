// The text exposition format of the metrics.
#include "monitor/PromText.h"

#include <charconv>
#include <cmath>

#include "platform/Cp1251.h"

namespace tq4::monitor {

namespace {

// `text` as UTF-8 with "\" and the line feed escaped, and the quote too when
// `quote`.
void AppendEscaped(std::string& out, const std::string& text, bool quote) {
  for (const char ch : SettingsUtf8(text)) {
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '"' && quote) {
      out += "\\\"";
    } else {
      out += ch;
    }
  }
}

const char* TypeName(prometheus::MetricType type) {
  switch (type) {
    case prometheus::MetricType::Counter:
      return "counter";
    case prometheus::MetricType::Gauge:
      return "gauge";
    case prometheus::MetricType::Summary:
      return "summary";
    case prometheus::MetricType::Histogram:
      return "histogram";
    case prometheus::MetricType::Untyped:
      break;
  }
  return "untyped";
}

// One sample line: name{labels,extra="value"} value
void AppendSample(std::string& out, const std::string& name, const prometheus::ClientMetric& m,
                  const char* suffix, double value, const char* extraName = nullptr,
                  const std::string& extraValue = "") {
  out += name;
  out += suffix;
  if (!m.label.empty() || extraName != nullptr) {
    out += '{';
    bool first = true;
    const auto label = [&](const std::string& n, const std::string& v) {
      out += first ? "" : ",";
      first = false;
      out += n;
      out += "=\"";
      AppendEscaped(out, v, true);
      out += '"';
    };
    for (const prometheus::ClientMetric::Label& l : m.label) {
      label(l.name, l.value);
    }
    if (extraName != nullptr) {
      label(extraName, extraValue);
    }
    out += '}';
  }
  out += ' ';
  out += PromNumber(value);
  out += '\n';
}

}  // namespace

std::string PromNumber(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "+Inf" : "-Inf";
  }
  // The shortest form that reads back exactly: a printf precision of 16
  // digits rounds the largest doubles up past the range.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

std::string PromText(const std::vector<prometheus::MetricFamily>& families) {
  std::string out;
  for (const prometheus::MetricFamily& f : families) {
    out += "# HELP " + f.name + " ";
    AppendEscaped(out, f.help, false);
    out += "\n# TYPE " + f.name + " " + TypeName(f.type) + "\n";
    for (const prometheus::ClientMetric& m : f.metric) {
      switch (f.type) {
        case prometheus::MetricType::Counter:
          AppendSample(out, f.name, m, "", m.counter.value);
          break;
        case prometheus::MetricType::Gauge:
          AppendSample(out, f.name, m, "", m.gauge.value);
          break;
        case prometheus::MetricType::Untyped:
          AppendSample(out, f.name, m, "", m.untyped.value);
          break;
        case prometheus::MetricType::Summary:
          AppendSample(out, f.name, m, "_count", static_cast<double>(m.summary.sample_count));
          AppendSample(out, f.name, m, "_sum", m.summary.sample_sum);
          for (const prometheus::ClientMetric::Quantile& q : m.summary.quantile) {
            AppendSample(out, f.name, m, "", q.value, "quantile", PromNumber(q.quantile));
          }
          break;
        case prometheus::MetricType::Histogram: {
          AppendSample(out, f.name, m, "_count", static_cast<double>(m.histogram.sample_count));
          AppendSample(out, f.name, m, "_sum", m.histogram.sample_sum);
          bool infSeen = false;
          for (const prometheus::ClientMetric::Bucket& b : m.histogram.bucket) {
            infSeen = infSeen || std::isinf(b.upper_bound);
            AppendSample(out, f.name, m, "_bucket", static_cast<double>(b.cumulative_count), "le",
                         PromNumber(b.upper_bound));
          }
          if (!infSeen) {
            AppendSample(out, f.name, m, "_bucket", static_cast<double>(m.histogram.sample_count),
                         "le", "+Inf");
          }
          break;
        }
      }
    }
  }
  return out;
}

}  // namespace tq4::monitor
