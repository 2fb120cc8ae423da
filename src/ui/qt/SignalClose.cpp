// The self-pipe of CloseOnSignals: the handler only writes one byte; a socket
// notifier in the event loop reads it and closes the window.
#include "ui/qt/SignalClose.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>

#include "port/Port_new.h"

namespace tq4::qt {

namespace {

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_seen = 0;

void OnSignal(int sig) {
  const int saved = errno;
  if (g_seen != 0) {
    // The first one is still on its way (a handler that does not return, a full
    // queue): the locks go now, and the signal ends the program.
    RemoveHeldPortLocks();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  g_seen = 1;
  const char byte = static_cast<char>(sig);
  (void)!::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void CloseOnSignals(QWidget& window) {
  if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return;
  }
  auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
    char bytes[16];
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    window.close();
  });
  struct sigaction act {};
  act.sa_handler = OnSignal;
  ::sigemptyset(&act.sa_mask);
  act.sa_flags = SA_RESTART;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    (void)::sigaction(sig, &act, nullptr);
  }
}

}  // namespace tq4::qt
