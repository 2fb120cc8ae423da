// The look for another process that holds the port open, run before the first byte
// goes out: the walk the port used before (directory streams, a path built and
// resolved for every descriptor, iostreams for the command name) against today's
// (FindTerminalHolder on one thread: directory handles, fstatat relative to them,
// kernel threads passed over by one readlinkat where root reads them; the port shares
// the walk between threads on a table of many processes, which this does not time).
// Both look for a pseudo-terminal that nobody else holds, so both walk every process,
// the worst case; they run in turns in one run, with the process table topped up to
// 126 processes, and `ratio` is today's time over the old one (wall time; `*_cpu_ms`
// is the processor time, which a busy machine does not inflate). `syscall_us` is the
// cost of the cheapest system call here: each walk makes one call per descriptor of
// every process, which sets its floor.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "port/os/Terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The walk as the port did it before, kept here as the yardstick.
long OldHolder(dev_t rdev, std::string& command) {
  const std::string root = "/proc";
  DIR* procs = ::opendir(root.c_str());
  if (procs == nullptr) {
    return 0;
  }
  long found = 0;
  const std::string self = std::to_string(::getpid());
  while (found == 0) {
    const dirent* p = ::readdir(procs);
    if (p == nullptr) break;
    const std::string pid = p->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
      continue;
    }
    const std::string fdDir = root + "/" + pid + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (fds == nullptr) continue;
    while (const dirent* f = ::readdir(fds)) {
      struct stat st {};
      if (f->d_name[0] == '.' || ::stat((fdDir + "/" + f->d_name).c_str(), &st) != 0 ||
          !S_ISCHR(st.st_mode) || st.st_rdev != rdev) {
        continue;
      }
      std::ifstream info(root + "/" + pid + "/fdinfo/" + f->d_name);
      std::string key;
      unsigned long flags = 0;
      while (info >> key) {
        if (key == "flags:") {
          info >> std::oct >> flags;
          break;
        }
      }
      if ((flags & O_PATH) != 0) continue;
      found = std::stol(pid);
      std::ifstream comm(root + "/" + pid + "/comm");
      std::getline(comm, command);
      break;
    }
    ::closedir(fds);
  }
  ::closedir(procs);
  return found;
}

int Processes() {
  int n = 0;
  DIR* d = ::opendir("/proc");
  while (const dirent* e = d != nullptr ? ::readdir(d) : nullptr) {
    n += (e->d_name[0] >= '0' && e->d_name[0] <= '9') ? 1 : 0;
  }
  if (d != nullptr) ::closedir(d);
  return n;
}

// Children that idle with a few descriptors open each, so that the table holds
// at least `total` processes (TQ4_BENCH_PROCESSES, 126 by default) as on the
// machine where the walk was first timed; they end with the benchmark.
class Companions {
 public:
  explicit Companions(int total) {
    for (int n = Processes(); n < total; ++n) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        for (int i = 0; i < 8; ++i) (void)::open("/dev/null", O_RDONLY);
        for (;;) ::pause();
      }
      if (pid < 0) break;
      children_.push_back(pid);
    }
  }
  Companions(const Companions&) = delete;
  Companions& operator=(const Companions&) = delete;
  ~Companions() {
    for (const pid_t pid : children_) ::kill(pid, SIGKILL);
    for (const pid_t pid : children_) ::waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> children_;
};

void BM_HolderCheck(benchmark::State& state) {
  const char* wanted = std::getenv("TQ4_BENCH_PROCESSES");
  const Companions companions(wanted != nullptr ? std::atoi(wanted) : 126);
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  char name[128] = {};
  struct stat st {};
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0 || ::stat(name, &st) != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  double oldSeconds = 0;
  double newSeconds = 0;
  double oldCpu = 0;
  double newCpu = 0;
  std::string command;
  for (auto _ : state) {
    const double c0 = CpuSeconds();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(OldHolder(st.st_rdev, command));
    const auto t1 = Clock::now();
    const double c1 = CpuSeconds();
    benchmark::DoNotOptimize(tq4::os::FindTerminalHolder(st.st_rdev, "/proc", command));
    const auto t2 = Clock::now();
    const double c2 = CpuSeconds();
    oldSeconds += std::chrono::duration<double>(t1 - t0).count();
    newSeconds += std::chrono::duration<double>(t2 - t1).count();
    oldCpu += c1 - c0;
    newCpu += c2 - c1;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["old_ms"] = 1e3 * oldSeconds / n;
  state.counters["new_ms"] = 1e3 * newSeconds / n;
  state.counters["old_cpu_ms"] = 1e3 * oldCpu / n;
  state.counters["new_cpu_ms"] = 1e3 * newCpu / n;
  state.counters["ratio"] = newSeconds / oldSeconds;
  state.counters["processes"] = Processes();
  const auto s0 = Clock::now();
  for (int i = 0; i < 10000; ++i) benchmark::DoNotOptimize(::getppid());
  state.counters["syscall_us"] =
      std::chrono::duration<double>(Clock::now() - s0).count() / 1e4 * 1e6;
  ::close(master);
}
BENCHMARK(BM_HolderCheck)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
