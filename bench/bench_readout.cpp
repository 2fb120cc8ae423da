// One readout inside one process, against the same simulated adapter and a minimal
// exchange in the same process: the time from the start of the request to the reply
// taken, for DeviceCommands::Readout over TPort (the window's and tq4-read's path)
// and for a plain write-then-read-to-CR-LF loop on the terminal. The two run in
// turns, ten readouts each, in one run; `ratio` is the port's mean over the loop's.
// The simulator paces its replies at the line's rate (10 bits a byte), so both wait
// for the same bytes; what is left is what each adds after the last byte.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "app/AppState.h"
#include "app/rcfile.h"
#include "codec/PR_ASCII.h"
#include "devsim/Simulator.h"
#include "link/ConsoleHost.h"
#include "link/DeviceCommands.h"
#include "port/Port_new.h"

namespace {

using namespace tq4;
using Clock = std::chrono::steady_clock;

// The minimal exchange: request out, reply read up to its CR LF.
bool PlainReadout(int fd, const std::string& request) {
  ::tcflush(fd, TCIFLUSH);
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    return false;
  }
  char reply[512];
  std::size_t got = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) return false;
    const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
    if (got >= 2 && reply[got - 2] == '\r' && reply[got - 1] == '\n') return true;
    if (got == sizeof reply) return false;
  }
}

void BM_ReadoutVsPlainLoop(benchmark::State& st) {
  const int baud = static_cast<int>(st.range(0));
  devsim::Options o;
  o.address = 5;
  o.baud = baud;
  devsim::Simulator sim(o);
  const std::string path = sim.Start();
  AppConfig = TAppConfig{};
  AppConfig.AdapterAddr = 5;
  ConsoleHost host;
  TPort port;
  TAppState state;
  DeviceCommands commands{host, port, state};
  port.Settings().SetPortName(path);
  port.Settings().SetBaudRate(baud);
  port.OnReceiveData = [&commands](const std::string& data) { commands.PortReceiveData(data); };
  const std::string request =
      EncodeFrame(std::string{static_cast<char>(5), static_cast<char>(AppConfig.ComputerAddr),
                              static_cast<char>(kCmdReadout)});
  double portSeconds = 0;
  double plainSeconds = 0;
  long failed = 0;
  for (auto _ : st) {
    port.Open();
    for (int i = 0; i < 10; ++i) {
      const auto t0 = Clock::now();
      failed += commands.Readout().outcome == TReadout::Ok ? 0 : 1;
      portSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    port.Close();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, baud == 19200 ? B19200 : B115200);
    ::tcsetattr(fd, TCSANOW, &tio);
    for (int i = 0; i < 10; ++i) {
      const auto t0 = Clock::now();
      failed += PlainReadout(fd, request) ? 0 : 1;
      plainSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    ::close(fd);
  }
  const double n = 10.0 * static_cast<double>(st.iterations());
  st.counters["port_ms"] = 1e3 * portSeconds / n;
  st.counters["plain_ms"] = 1e3 * plainSeconds / n;
  st.counters["ratio"] = portSeconds / plainSeconds;
  st.counters["failed"] = static_cast<double>(failed);
  sim.Stop();
}
BENCHMARK(BM_ReadoutVsPlainLoop)
    ->Arg(115200)
    ->Arg(19200)
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace
