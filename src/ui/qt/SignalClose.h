// SIGTERM, SIGINT and SIGHUP close the window as its close button does, so the port
// is released and its lock file removed on the way out.
#pragma once

class QWidget;

namespace tq4::qt {

// From now on those three signals close `window` (from its event loop, not from the
// signal handler). A second one, while the close is still on its way, removes the
// port locks at once and ends the program by that signal.
void CloseOnSignals(QWidget& window);

}  // namespace tq4::qt
