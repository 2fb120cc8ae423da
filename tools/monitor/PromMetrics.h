// The Prometheus metrics of tq4-monitor, kept in a prometheus-cpp registry
// that the HTTP exposer serves at /metrics. The monitor's thread updates them
// after each readout; a scrape reads the registry on the exposer's own
// threads and never waits for the line.
//
//   tq4_up{port,address,serial}                      1 when the last readout succeeded
//   tq4_pulses_total{port,address,serial,channel}   64-bit total, channel "1".."8"
//   tq4_pulses_raw{port,address,serial,channel}     the raw 32-bit value
//   tq4_resets_total{port,address,serial,channel}
//   tq4_status_word{port,address,serial}
//   tq4_readouts_total{port,address,outcome}         ok, timeout, device_error,
//                                                    bad_format, port_locked
//   tq4_readout_duration_seconds{port,address}       histogram of the IO time of
//                                                    answered readouts
//   tq4_round_overruns_total{port}
//   tq4_channel_value{port,address,serial,channel,name,unit}
//                                                    calculated channel "1".."5", with
//                                                    the name and unit of ChannelN=;
//                                                    absent while its expression fails
//   tq4_last_success_timestamp_seconds{port,address,serial}
//                                                    Unix time of the last
//                                                    answered readout
//   tq4_build_info{version}                          1; the monitor's version
//
// The address is decimal, the serial four upper-case hexadecimal digits, empty
// until the adapter has answered once. Label values are UTF-8 (PromText.h). A changed serial at an
// address removes the old serial's series and starts new ones.
//
// An adapter the roster gives a label has it on every series with its serial,
// as label="Boiler room" (tq4_pulses_total{...,serial="1234",label="Boiler
// room",channel="1"}), for a dashboard's legend and for queries that pick an
// adapter by what a person calls it; one without a label has no such label.
// A label changed in the roster moves the adapter's series to the new label
// (the old ones go, the new ones start from the same totals).
#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "monitor/Monitor.h"

namespace tq4::monitor {

class PromMetrics : public MonitorSink {
 public:
  // `channels`: the names and units of the calculated channels, for their labels.
  PromMetrics(prometheus::Registry& registry, const std::string& port,
              const std::string& version = "", const ChannelInfos& channels = {});

  void AdapterAdded(const std::string& port, std::uint8_t address) override;
  void Readout(const Sample& sample) override;
  void RoundFinished(const std::string& port, const RoundInfo& round) override;

  // Told after the series changed (MetricsServer::Changed); the monitor's
  // thread.
  std::function<void()> OnChange;

 private:
  // The series of one serial number at one address.
  struct Series {
    std::string serial;
    std::string label;
    prometheus::Gauge* up = nullptr;
    prometheus::Gauge* status = nullptr;
    prometheus::Gauge* lastSuccess = nullptr;
    std::array<prometheus::Counter*, 8> total{};
    std::array<prometheus::Counter*, 8> resets{};
    std::array<prometheus::Gauge*, 8> raw{};
    // What the counters have been given so far.
    std::array<std::uint64_t, 8> totalSent{};
    std::array<std::uint64_t, 8> resetsSent{};
  };
  struct Adapter {
    Series series;
    std::array<prometheus::Counter*, kOutcomes.size()> readouts{};
    prometheus::Histogram* duration = nullptr;
  };

  prometheus::Labels Base(std::uint8_t address) const;
  void Changed() const;
  void Remove(Series& s);
  // The calculated channels of an answered readout.
  void ChannelReadout(const Sample& sample);
  void StartSeries(std::uint8_t address, Series& s, const std::string& serial,
                   const std::string& label);

  std::string port_;
  prometheus::Family<prometheus::Gauge>& up_;
  prometheus::Family<prometheus::Counter>& total_;
  prometheus::Family<prometheus::Gauge>& raw_;
  prometheus::Family<prometheus::Counter>& resets_;
  prometheus::Family<prometheus::Gauge>& status_;
  prometheus::Family<prometheus::Counter>& readouts_;
  prometheus::Family<prometheus::Histogram>& duration_;
  prometheus::Counter& overruns_;
  prometheus::Family<prometheus::Gauge>& lastSuccess_;
  std::map<std::uint8_t, Adapter> adapters_;

  struct ChannelSeries {
    std::string serial;
    std::string label;
    std::array<prometheus::Gauge*, kChannelCount> value{};
  };
  prometheus::Family<prometheus::Gauge>* channel_ = nullptr;
  ChannelInfos channelInfos_;
  std::map<std::uint8_t, ChannelSeries> channelSeries_;
};

}  // namespace tq4::monitor
