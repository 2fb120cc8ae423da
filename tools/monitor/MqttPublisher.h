// The MQTT side of tq4-monitor, over libmosquitto. After each answered
// readout the adapter's state goes out as a retained JSON message on
// PREFIX/<serial>/state (Formats.h), and PREFIX/<serial>/availability says
// "online" or "offline" (retained, sent when it changes).
// PREFIX/monitor/<host>_<line>/availability is the monitor's own (the host's
// and the port's names in letters, digits and "_"): "online" while it is
// connected, and "offline" as the broker's last will when the connection
// breaks, or from the monitor itself when it stops. Each monitor has its own,
// so that one stopping on another line or host, under the same prefix,
// marks none of the others' entities unavailable.
//
// The broker is talked to on a thread of this class, never on the monitor's:
// a readout only records the latest message of each topic and wakes that
// thread, so a broker that is slow or down never holds up the line. While
// the broker is unreachable the thread tries again after 1, 2, 4 ... seconds
// (at most 60); only the latest message of each topic is kept meanwhile, and
// all of them are sent again on every (re)connection, so a broker that lost
// its retained messages gets them back. QoS 1 throughout, in a persistent
// session (clean_session false) under a client id that is the same at every
// start of the monitor of one line (ClientId): the broker keeps the
// monitor's subscription, and what it sends there meanwhile, across restarts
// of either.
//
// Two adapters with the same serial number (a cloned configuration) would
// share one set of topics: the first address that answers with a serial keeps
// PREFIX/<serial>/..., and any other address with that serial publishes under
// PREFIX/<serial>-<address>/... (address in decimal), said once per address.
// With a state file, the lowest address that had the serial keeps it
// (KnownSerials).
//
// Threads: Readout and Stopping on the monitor's thread; OnMessage is called
// on the publisher's thread, and for a serial collision on the monitor's.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "monitor/Monitor.h"
#include "monitor/MonitorOptions.h"
#include "monitor/MqttTls.h"

namespace tq4::monitor {

class MqttPublisher : public MonitorSink {
 public:
  MqttPublisher(MqttTarget target, std::optional<MqttCredentials> credentials);
  ~MqttPublisher() override;
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Starts the publisher's thread, which connects in the background. False
  // with `error` only when the MQTT library cannot be set up.
  bool Start(std::string& error);

  void Readout(const Sample& sample) override;
  // Marks every adapter and the monitor "offline", sends that while
  // connected, disconnects and ends the thread; returns within about 0.7 s
  // whatever the broker does.
  void Stopping() override;

  // Connection news (connected, lost, refused); on the publisher's thread.
  std::function<void(const std::string&)> OnMessage;

  // The topic of the monitor's own availability:
  // PREFIX/monitor/<host>_<line>/availability, the line being `port`'s.
  std::string MonitorTopic() const { return monitorTopic_; }
  // Before Start: the port whose monitor this is (MonitorTopic, and with
  // the prefix the MQTT session's ClientId); `host` empty for this
  // machine's name.
  void SetInstance(const std::string& port, const std::string& host = "");
  const std::string& Prefix() const { return target_.prefix; }

  // "tq4-monitor-<host>-<8 hex digits of the line and the prefix>": stable
  // for one monitor, different for two lines or two prefixes.
  static std::string ClientId(const std::string& host, const std::string& line,
                              const std::string& prefix);
  // Before Start: the TLS files of an mqtts:// target.
  void SetTls(MqttTlsFiles files) { tls_ = std::move(files); }
  // Before Start: subscribes to `statusTopic`; when it says "online", every
  // message under `topicPrefix` is sent again (Home Assistant's restart).
  void ResendOnStatus(const std::string& statusTopic, const std::string& topicPrefix);
  // A retained message of another sink (an empty payload removes it); the
  // monitor's thread.
  void Publish(const std::string& topic, const std::string& payload) { Put(topic, payload); }

  // PREFIX/<serial>, or PREFIX/<serial>-<address> for an address other than
  // the first one seen with `serial`; the monitor's thread.
  std::string TopicBase(std::uint16_t serial, std::uint8_t address);
  // Before the first readout: the serial last seen at each address (the
  // state file's). Of two addresses with one serial, the lower keeps
  // PREFIX/<serial>/ whichever answers first, so that a restart gives each
  // the topics (and Home Assistant ids) it had.
  void KnownSerials(const std::map<std::uint8_t, std::uint16_t>& serials);

 private:
  struct Shared;
  void Put(const std::string& topic, const std::string& payload);

  MqttTarget target_;
  std::string line_;
  MqttTlsFiles tls_;
  std::string monitorTopic_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  std::map<std::string, bool> online_;           // topic base -> last availability sent
  std::map<std::uint16_t, std::uint8_t> owner_;  // serial -> the address that has its topics
};

}  // namespace tq4::monitor
