// The HTTP server of tq4-monitor's metrics: one thread that serves every
// connection through poll(), without worker threads that a client could hold.
//
//   GET or HEAD /metrics   the registry in Prometheus' text format
//                          (PromText.h)
//   GET or HEAD /          a short landing page that links /metrics
//   other paths            404; other methods 405; a request line that is
//                          not METHOD TARGET HTTP/x.y 400
//
// The target may be the path ("/metrics?x=1", the query is ignored) or the
// absolute form ("http://host:10474/metrics"), which a server must take.
//
// The metrics are serialised once for each change (Changed(), or at most a
// second after the last serialisation), and every connection sends that one
// shared copy: a flood of requests neither costs a serialisation each nor a
// copy of the body each.
//
// A client must send its whole request head within kRequestTimeout and take
// the reply within kReplyTimeout, else its connection is closed; a head
// longer than kMaxHead is answered 431. At most kMaxConnections are kept
// open: a new one closes the oldest that has not finished its request. So
// slow or idle clients, however many, never shut a scrape out: a scrape's
// request arrives in one piece and is answered on the next turn of the loop.
// Each reply closes its connection (Prometheus connects again per scrape).
// When more connections come, the oldest one goes first (one whose reply is
// sent already before any other), so a crowd that never reads its replies
// cannot shut a scrape out either.
//
// With a web configuration (UseWebConfig, WebConfig.h) libmicrohttpd serves
// instead, over TLS and/or with basic auth (MetricsHttps.cpp), with the same
// replies and the same shared metrics, within the limits said there.
//
// Descriptors: the server leaves kFdReserve of the process's descriptors
// (RLIMIT_NOFILE) to the rest of the monitor, the CSV files, the state file,
// the port and the broker: it keeps fewer connections when the limit is low,
// and refuses one that would take a descriptor from that reserve.
//
// Threads: Start and Stop on one thread; Changed on any; the server's own
// thread reads the registry, which prometheus-cpp guards.
#pragma once

#include <prometheus/collectable.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "monitor/MonitorOptions.h"
#include "monitor/WebConfig.h"

namespace tq4::monitor {

// The metrics' whole HTTP reply as last serialised: made again when the
// change count differs from the one it was made at, or when it is a second
// old. Used by the server's one thread.
class MetricsReply {
 public:
  MetricsReply(std::shared_ptr<prometheus::Collectable> registry,
               const std::atomic<std::uint64_t>& changes)
      : registry_(std::move(registry)), changes_(changes) {}
  // The reply, and the size of its head in `headSize`.
  std::shared_ptr<const std::string> Get(std::size_t& headSize);

 private:
  std::shared_ptr<prometheus::Collectable> registry_;
  const std::atomic<std::uint64_t>& changes_;
  std::shared_ptr<const std::string> text_;
  std::size_t head_ = 0;
  std::uint64_t at_ = 0;
  std::chrono::steady_clock::time_point time_;
};

class MetricsServer {
 public:
  static constexpr auto kRequestTimeout = std::chrono::seconds(3);
  static constexpr auto kReplyTimeout = std::chrono::seconds(10);
  static constexpr std::size_t kMaxHead = 16 * 1024;
  static constexpr std::size_t kMaxConnections = 256;
  static constexpr int kFdReserve = 16;

  // `landing` is the landing page's HTML.
  MetricsServer(std::shared_ptr<prometheus::Collectable> registry, std::string landing);
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Serve over TLS and/or with basic auth as `config` says (before Start).
  void UseWebConfig(const WebConfig& config) { webConfig_ = config; }
  // Listens at `listen` and starts serving; false with `error` when the
  // address cannot be taken.
  bool Start(const ListenAddress& listen, std::string& error);
  // Closes every connection and ends the thread, at once.
  void Stop();
  // The registry changed: the next scrape serialises it again.
  void Changed() { changes_.fetch_add(1, std::memory_order_relaxed); }
  // How many connections the server keeps at most (after Start).
  std::size_t MaxConnections() const { return maxConnections_; }

  // A whole HTTP/1.1 reply that closes its connection, and the size of its
  // head in `headSize`.
  static std::shared_ptr<const std::string> Reply(int status, const char* reason,
                                                  const std::string& type, const std::string& body,
                                                  const std::string& extra, std::size_t& headSize);
  static constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
  // The landing page of tq4-monitor at `version`.
  static std::string LandingPage(const std::string& version);

 private:
  struct Loop;
  struct Secure;
  // How many connections to keep: what the descriptors leave after the
  // reserve, within 1..kMaxConnections.
  static std::size_t ConnectionRoom();
  bool StartSecure(const ListenAddress& listen, std::string& error);
  void StopSecure();

  std::string landing_;
  std::unique_ptr<Loop> loop_;
  std::atomic<std::uint64_t> changes_{0};
  MetricsReply reply_;
  std::optional<WebConfig> webConfig_;
  std::shared_ptr<Secure> secure_;
  std::size_t maxConnections_ = kMaxConnections;
  std::thread thread_;
};

}  // namespace tq4::monitor
