// Prometheus' text exposition format (version 0.0.4) of a registry's metric
// families, written so that Prometheus reads every sample back:
//
//   - a value is the shortest decimal form that reads back as the same
//     double ("5000", "0.30000000000000004", "1.7976931348623157e+308"),
//     never one rounded past the largest double; infinities and NaN are
//     written "+Inf", "-Inf" and "NaN";
//   - label values and HELP texts are UTF-8 (bytes that are not are read as
//     code page 1251, as the settings are), with "\", the quote (label
//     values only) and the line feed escaped;
//   - no sample carries a timestamp: a scrape takes the time it scraped.
//
// Plain functions; no state.
#pragma once

#include <prometheus/metric_family.h>

#include <string>
#include <vector>

namespace tq4::monitor {

// A sample value as Prometheus' parser takes it.
std::string PromNumber(double value);

// The families in the text format, one "# HELP", one "# TYPE" and the
// samples of each.
std::string PromText(const std::vector<prometheus::MetricFamily>& families);

}  // namespace tq4::monitor
