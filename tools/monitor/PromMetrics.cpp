// Readouts turned into Prometheus series.
#include "monitor/PromMetrics.h"

#include "monitor/Formats.h"

namespace tq4::monitor {

namespace {

// IO times of a readout: about 50 ms at 19200 baud, 200 ms at 4800.
const prometheus::Histogram::BucketBoundaries kDurationBuckets = {0.01, 0.025, 0.05, 0.1, 0.25,
                                                                  0.5,  1,     2.5,  5};

}  // namespace

PromMetrics::PromMetrics(prometheus::Registry& registry, const std::string& port,
                         const std::string& version, const ChannelInfos& channels)
    : port_(port),
      up_(prometheus::BuildGauge()
              .Name("tq4_up")
              .Help("1 when the last readout of the adapter succeeded, else 0")
              .Register(registry)),
      total_(prometheus::BuildCounter()
                 .Name("tq4_pulses_total")
                 .Help("64-bit total of a counter, across wraps of its 32-bit value and resets")
                 .Register(registry)),
      raw_(prometheus::BuildGauge()
               .Name("tq4_pulses_raw")
               .Help("Raw 32-bit value of a counter as the adapter last reported it")
               .Register(registry)),
      resets_(prometheus::BuildCounter()
                  .Name("tq4_resets_total")
                  .Help("Times a counter went back other than by wrapping past 2^32")
                  .Register(registry)),
      status_(prometheus::BuildGauge()
                  .Name("tq4_status_word")
                  .Help("Status word of the adapter (bit 15 battery power, bit 14 external power)")
                  .Register(registry)),
      readouts_(prometheus::BuildCounter()
                    .Name("tq4_readouts_total")
                    .Help("Readouts of an adapter by outcome")
                    .Register(registry)),
      duration_(prometheus::BuildHistogram()
                    .Name("tq4_readout_duration_seconds")
                    .Help("Seconds from a readout request to its reply")
                    .Register(registry)),
      overruns_(prometheus::BuildCounter()
                    .Name("tq4_round_overruns_total")
                    .Help("Rounds that took longer than the interval")
                    .Register(registry)
                    .Add({{"port", port}})),
      lastSuccess_(prometheus::BuildGauge()
                       .Name("tq4_last_success_timestamp_seconds")
                       .Help("Unix time of the last answered readout of the adapter")
                       .Register(registry)) {
  prometheus::BuildGauge()
      .Name("tq4_build_info")
      .Help("Always 1; the version of tq4-monitor in its label")
      .Register(registry)
      .Add({{"version", version}})
      .Set(1);
  channel_ = &prometheus::BuildGauge()
                  .Name("tq4_channel_value")
                  .Help("Value of a calculated channel (Expr1..Expr5 of the settings)")
                  .Register(registry);
  channelInfos_ = channels;
}

prometheus::Labels PromMetrics::Base(std::uint8_t address) const {
  return {{"port", port_}, {"address", std::to_string(address)}};
}

void PromMetrics::AdapterAdded(const std::string& /*port*/, std::uint8_t address) {
  if (adapters_.count(address) != 0) {
    return;
  }
  Adapter& a = adapters_[address];
  for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
    prometheus::Labels labels = Base(address);
    labels["outcome"] = OutcomeLabel(kOutcomes[i]);
    a.readouts[i] = &readouts_.Add(labels);
  }
  a.duration = &duration_.Add(Base(address), kDurationBuckets);
  StartSeries(address, a.series, "", "");
  Changed();
}

void PromMetrics::Changed() const {
  if (OnChange) {
    OnChange();
  }
}

void PromMetrics::Remove(Series& s) {
  if (s.up != nullptr) {
    up_.Remove(s.up);
  }
  if (s.status != nullptr) {
    status_.Remove(s.status);
  }
  if (s.lastSuccess != nullptr) {
    lastSuccess_.Remove(s.lastSuccess);
  }
  for (std::size_t k = 0; k < s.raw.size(); ++k) {
    if (s.raw[k] != nullptr) {
      raw_.Remove(s.raw[k]);
      total_.Remove(s.total[k]);
      resets_.Remove(s.resets[k]);
    }
  }
  s = Series{};
}

void PromMetrics::StartSeries(std::uint8_t address, Series& s, const std::string& serial,
                              const std::string& label) {
  Remove(s);
  s.serial = serial;
  s.label = label;
  prometheus::Labels labels = Base(address);
  labels["serial"] = serial;
  if (!label.empty()) {
    labels["label"] = label;
  }
  s.up = &up_.Add(labels);
  if (serial.empty()) {
    return;  // not known yet: only "up", at 0
  }
  s.status = &status_.Add(labels);
  s.lastSuccess = &lastSuccess_.Add(labels);
  for (std::size_t k = 0; k < s.raw.size(); ++k) {
    prometheus::Labels channel = labels;
    channel["channel"] = std::to_string(k + 1);
    s.raw[k] = &raw_.Add(channel);
    s.total[k] = &total_.Add(channel);
    s.resets[k] = &resets_.Add(channel);
  }
}

void PromMetrics::Readout(const Sample& sample) {
  AdapterAdded(sample.port, sample.address);
  Adapter& a = adapters_[sample.address];
  a.readouts[static_cast<std::size_t>(sample.outcome)]->Increment();
  if (sample.Replied()) {
    a.duration->Observe(sample.ioTime);
  }
  if (sample.outcome != Outcome::Ok) {
    a.series.up->Set(0);
    Changed();
    return;
  }
  const std::string serial = SerialHex(*sample.serial);
  if (sample.newSeries || a.series.serial != serial || a.series.label != sample.label) {
    StartSeries(sample.address, a.series, serial, sample.label);
  }
  Series& s = a.series;
  for (std::size_t k = 0; k < s.raw.size(); ++k) {
    s.raw[k]->Set(static_cast<double>(sample.raw[k]));
    if (sample.totals[k] > s.totalSent[k]) {
      s.total[k]->Increment(static_cast<double>(sample.totals[k] - s.totalSent[k]));
      s.totalSent[k] = sample.totals[k];
    }
    if (sample.resets[k] > s.resetsSent[k]) {
      s.resets[k]->Increment(static_cast<double>(sample.resets[k] - s.resetsSent[k]));
      s.resetsSent[k] = sample.resets[k];
    }
  }
  s.status->Set(sample.status);
  s.lastSuccess->Set(std::chrono::duration<double>(sample.time.time_since_epoch()).count());
  s.up->Set(1);
  ChannelReadout(sample);
  Changed();
}

void PromMetrics::ChannelReadout(const Sample& sample) {
  ChannelSeries& c = channelSeries_[sample.address];
  const std::string serial = SerialHex(*sample.serial);
  if (c.serial != serial || c.label != sample.label) {
    for (prometheus::Gauge*& g : c.value) {
      if (g != nullptr) {
        channel_->Remove(g);
        g = nullptr;
      }
    }
    c.serial = serial;
    c.label = sample.label;
  }
  for (std::size_t k = 0; k < kChannelCount; ++k) {
    prometheus::Gauge*& g = c.value[k];
    if (!sample.channels[k]) {
      if (g != nullptr) {
        channel_->Remove(g);
        g = nullptr;
      }
      continue;
    }
    if (g == nullptr) {
      prometheus::Labels labels = Base(sample.address);
      labels["serial"] = serial;
      if (!sample.label.empty()) {
        labels["label"] = sample.label;
      }
      labels["channel"] = std::to_string(k + 1);
      // A name that was never given is the one Home Assistant shows too.
      const ChannelInfo& info = channelInfos_[k];
      labels["name"] = info.name.empty() ? "Channel " + std::to_string(k + 1) : info.name;
      labels["unit"] = info.unit;
      g = &channel_->Add(labels);
    }
    g->Set(*sample.channels[k]);
  }
}

void PromMetrics::RoundFinished(const std::string& /*port*/, const RoundInfo& round) {
  if (round.overrun) {
    overruns_.Increment();
    Changed();
  }
}

}  // namespace tq4::monitor
