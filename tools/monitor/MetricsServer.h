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
#include <string>
#include <thread>

#include "monitor/MonitorOptions.h"

namespace tq4::monitor {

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

  // Listens at `listen` and starts serving; false with `error` when the
  // address cannot be taken.
  bool Start(const ListenAddress& listen, std::string& error);
  // Closes every connection and ends the thread, at once.
  void Stop();
  // The registry changed: the next scrape serialises it again.
  void Changed() { changes_.fetch_add(1, std::memory_order_relaxed); }
  // How many connections the server keeps at most (after Start).
  std::size_t MaxConnections() const { return maxConnections_; }

  // The landing page of tq4-monitor at `version`.
  static std::string LandingPage(const std::string& version);

 private:
  struct Loop;
  std::shared_ptr<prometheus::Collectable> registry_;
  std::string landing_;
  std::unique_ptr<Loop> loop_;
  std::atomic<std::uint64_t> changes_{0};
  std::size_t maxConnections_ = kMaxConnections;
  std::thread thread_;
};

}  // namespace tq4::monitor
