// The window's speed figures, on the offscreen platform against the simulated
// adapter:
//   BM_StartUpToShownWindow  start-up (settings, main window with its 50 ms
//                            creation pause, both dialogs) until the window
//                            is shown; resident memory afterwards
//   BM_IdleWindowCpu         processor time of a window with its port open
//                            and nothing to do, over 10 s
//   BM_AutoReadouts          readouts per second with Auto and interval 0
//                            (the design allows one per 50 ms tick)
//   BM_FirstPaintVsHello     whole processes, start to first paint: the
//                            program's start (icon, start-up with its
//                            settings writes, main window) against a Qt hello
//                            window, run in turn; the counter "ratio" is the
//                            program's time less the form's 50 ms creation
//                            pause over the hello window's: the median of
//                            the pairs' ratios in this one run
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/rcfile.h"
#include "devsim/Simulator.h"
#include "port/Port_new.h"
#include "ui/qt/Application.h"
#include "ui/qt/MainWindowView.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("This plugin does not support"))) return;
  qt_message_output(type, context, message);
}

// One application object for the program, offscreen unless told otherwise.
void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler(QuietMessages);
  static int argc = 1;
  static char name[] = "bench_ui";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  tq4::qt::ApplicationWindows::FixQtTextForms();
}

fs::path FreshDir(const std::string& tag) {
  const fs::path dir =
      fs::temp_directory_path() / ("tq4_bench_ui_" + std::to_string(getpid()) + "_" + tag);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A kilobyte figure from /proc/self/status ("VmRSS", "VmHWM").
double StatusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1);
  }
  return 0;
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs the application's event loop, as the program's message loop does.
void ProcessEventsFor(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

// The program started against a simulated adapter, window shown.
struct Program {
  explicit Program(const std::string& tag) : dir(FreshDir(tag)) {
    tq4::devsim::Options options;
    options.link = (dir / "ttyTQ4").string();
    sim = std::make_unique<tq4::devsim::Simulator>(options);
    const std::string port = sim->Start();
    std::ofstream(dir / "tq4_cfg.ini") << "[LINK]\nComPort=" << port << "\n";
    tq4::AppConfig = tq4::TAppConfig{};
    if (!tq4::StartUp((dir / "tq4_cfg").string(), windows).empty()) std::abort();
    windows.MainWindow->show();
  }
  ~Program() {
    windows.MainWindow.reset();
    sim.reset();
    fs::remove_all(dir);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  fs::path dir;
  std::unique_ptr<tq4::devsim::Simulator> sim;
  tq4::qt::ApplicationWindows windows;
};

void BM_StartUpToShownWindow(benchmark::State& state) {
  EnsureApplication();
  const fs::path dir = FreshDir("startup");
  for (auto _ : state) {
    fs::remove(dir / "tq4_cfg.ini");
    tq4::AppConfig = tq4::TAppConfig{};
    tq4::qt::ApplicationWindows windows;
    if (!tq4::StartUp((dir / "tq4_cfg").string(), windows).empty()) {
      state.SkipWithError("settings file not writable");
      break;
    }
    windows.MainWindow->show();
    while (windows.MainWindow->windowHandle() == nullptr ||
           !windows.MainWindow->windowHandle()->isExposed()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    state.PauseTiming();
    windows.MainWindow.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["rss_kb"] = StatusKb("VmRSS");
  state.counters["peak_rss_kb"] = StatusKb("VmHWM");
  fs::remove_all(dir);
}
BENCHMARK(BM_StartUpToShownWindow)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_IdleWindowCpu(benchmark::State& state) {
  EnsureApplication();
  Program program("idle");
  program.windows.MainWindow->Layer().Port1->SetActive(true);
  if (!program.windows.MainWindow->Layer().Port1->Active()) {
    state.SkipWithError("port did not open");
    return;
  }
  ProcessEventsFor(std::chrono::milliseconds(200));
  for (auto _ : state) {
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    ProcessEventsFor(std::chrono::seconds(10));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["cpu_percent"] = 100.0 * (ProcessCpuSeconds() - cpu0) / wall;
    state.SetIterationTime(wall);
  }
}
BENCHMARK(BM_IdleWindowCpu)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

void BM_AutoReadouts(benchmark::State& state) {
  EnsureApplication();
  Program program("auto");
  tq4::qt::MainWindowView& form = *program.windows.MainWindow;
  form.EditRQInterval->setText("0");
  for (auto _ : state) {
    const std::size_t before = program.sim->RequestCount();
    const auto t0 = Clock::now();
    form.chbAutoRq->setChecked(true);
    ProcessEventsFor(std::chrono::seconds(5));
    form.chbAutoRq->setChecked(false);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["readouts_per_s"] =
        static_cast<double>(program.sim->RequestCount() - before) / wall;
    state.SetIterationTime(wall);
  }
}
BENCHMARK(BM_AutoReadouts)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

#if defined(TQ4_BENCH_HELLO_WINDOW) && defined(TQ4_BENCH_FIRST_PAINT_WINDOW)
// Runs `args` as a process and waits for it: its wall time and its processor
// time (user and system) in seconds; false when it could not run or failed.
bool RunProcess(const std::vector<std::string>& args, double& wall, double& cpu) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return false;
  }
  wall += std::chrono::duration<double>(Clock::now() - start).count();
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return true;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_FirstPaintVsHello(benchmark::State& state) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const fs::path dir = FreshDir("firstpaint");
  constexpr double kCreationPause = 0.050;
  // One hello window and one program start in turn make a pair; the ratios
  // are the medians of the pairs' ratios, so that a moment when the machine
  // is busy weighs on one pair only.
  std::vector<double> hello;
  std::vector<double> window;
  std::vector<double> ratios;
  std::vector<double> cpuRatios;
  for (auto _ : state) {
    // A fresh settings file each time: start-up writes it in full.
    fs::remove(dir / "tq4_cfg.ini");
    double helloWall = 0;
    double windowWall = 0;
    double helloCpu = 0;
    double windowCpu = 0;
    if (!RunProcess({TQ4_BENCH_HELLO_WINDOW}, helloWall, helloCpu) ||
        !RunProcess({TQ4_BENCH_FIRST_PAINT_WINDOW, dir.string()}, windowWall, windowCpu) ||
        helloWall <= 0 || helloCpu <= 0) {
      state.SkipWithError("a first-paint program failed");
      break;
    }
    hello.push_back(helloWall);
    window.push_back(windowWall);
    ratios.push_back((windowWall - kCreationPause) / helloWall);
    // Processor time does not count the pause, and a busy machine moves it less.
    cpuRatios.push_back(windowCpu / helloCpu);
  }
  fs::remove_all(dir);
  if (ratios.empty()) return;
  state.counters["hello_ms"] = 1000 * Median(hello);
  state.counters["window_ms"] = 1000 * Median(window);
  state.counters["ratio"] = Median(ratios);
  state.counters["cpu_ratio"] = Median(cpuRatios);
}
BENCHMARK(BM_FirstPaintVsHello)->Unit(benchmark::kMillisecond)->Iterations(40);
#endif

}  // namespace
