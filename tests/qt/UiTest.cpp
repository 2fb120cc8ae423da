// Shared pieces of the window tests. See UiTest.h.
#include "UiTest.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/AppState.h"
#include "app/rcfile.h"
#include "ui/PortSettingDialog.h"
#include "ui/SetAddrDialog.h"
#include "ui/qt/Application.h"

namespace tq4::uitest {
namespace {

// The offscreen platform warns about every window feature it lacks (raise,
// size hints); those lines would bury the test output.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("This plugin does not support"))) return;
  qt_message_output(type, context, message);
}

// One QApplication for the whole test program, on the offscreen platform so
// no display is needed.
class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(QuietMessages);
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    qt::ApplicationWindows::FixQtTextForms();
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

[[maybe_unused]] testing::Environment* const kQt =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + test::Scaled(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

void Spin(std::chrono::milliseconds duration) {
  WaitUntil([] { return false; }, duration);
}

namespace {

void WhenActiveBy(QWidget* window, const std::function<void()>& act,
                  std::chrono::steady_clock::time_point deadline) {
  QTimer::singleShot(20, window, [=] {
    // The offscreen platform keeps a hidden window as its focus window and
    // does not activate it again when it is shown anew; no activation will
    // come then either.
    const bool focused = window->isVisible() && window->windowHandle() != nullptr &&
                         QGuiApplication::focusWindow() == window->windowHandle();
    if (window->isActiveWindow() || focused || std::chrono::steady_clock::now() >= deadline) {
      act();
    } else {
      WhenActiveBy(window, act, deadline);
    }
  });
}

}  // namespace

void WhenActive(QWidget* window, const std::function<void()>& act) {
  WhenActiveBy(window, act,
               std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds(5)));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

WriteCounter::WriteCounter(const fs::path& dir, const std::string& name) : name_(name) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
}

WriteCounter::~WriteCounter() {
  if (fd_ >= 0) close(fd_);
}

int WriteCounter::Count() {
  alignas(inotify_event) std::array<char, 8192> buf{};
  for (;;) {
    const ssize_t n = read(fd_, buf.data(), buf.size());
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf.data() + off);
      if (ev->len > 0 && name_ == ev->name) ++count_;
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  return count_;
}

void UiTest::SetUp() {
  AppConfig = TAppConfig{};
  AppState.IoBusy = false;
  AppState.LastRequestTime = 0;
  AppState.RequestInterval = 2.0L;
  AppState.FrameDecoder.Reset();
  PortSettingState = kDialogRunning;
  SetAddrState = kDialogRunning;
  LastNewAddr = 1;
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  dir_ = fs::temp_directory_path() / ("tq4_ui_" + std::to_string(getpid()) + "_" +
                                      info->test_suite_name() + "_" + info->name());
  fs::remove_all(dir_);
  fs::create_directories(dir_);
}

void UiTest::TearDown() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

}  // namespace tq4::uitest
