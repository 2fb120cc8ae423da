// The HTTP server of tq4-monitor's metrics: one thread that serves every
// connection through poll(), without worker threads that a client could hold.
//
//   GET or HEAD /metrics   the registry in Prometheus' text format (no sample
//                          timestamps: a scrape takes the time it scraped)
//   GET or HEAD /          a short landing page that links /metrics
//   other paths            404; other methods 405
//
// A client must send its whole request head within kRequestTimeout and take
// the reply within kReplyTimeout, else its connection is closed; a head
// longer than kMaxHead is answered 431. At most kMaxConnections are kept
// open: a new one closes the oldest that has not finished its request. So
// slow or idle clients, however many, never shut a scrape out: a scrape's
// request arrives in one piece and is answered on the next turn of the loop.
// Each reply closes its connection (Prometheus connects again per scrape).
//
// Threads: Start and Stop on one thread; the server's own thread reads the
// registry, which prometheus-cpp guards.
#pragma once

#include <prometheus/collectable.h>

#include <chrono>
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

  // The landing page of tq4-monitor at `version`.
  static std::string LandingPage(const std::string& version);

 private:
  struct Loop;
  std::shared_ptr<prometheus::Collectable> registry_;
  std::string landing_;
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace tq4::monitor
