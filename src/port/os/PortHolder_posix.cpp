// The look for another holder of a serial device (see PortHolder_posix.h).
#include <string>
#include <system_error>
#include <thread>

#include "port/os/PortHolder_posix.h"
#include "port/os/PortLock_posix.h"
#include "port/os/Terminal.h"

namespace tq4::os {
namespace {

std::string OpenIn(const std::string& name, long pid, const std::string& command) {
  return name + " is open in " + (command.empty() ? "another program" : command) + " (process " +
         std::to_string(pid) + ")";
}

}  // namespace

std::string ProcRoot() { return EnvOr("TQ4_PROC_ROOT", "/proc"); }

void HolderCheck::Start(dev_t rdev, pid_t skip) {
  Await();
  pid_ = 0;
  command_.clear();
  const auto look = [this, rdev, skip] {
    pid_ = FindTerminalHolder(rdev, ProcRoot(), command_, skip);
  };
  try {
    thread_ = std::thread(look);
  } catch (const std::system_error&) {
    look();  // no thread to be had: looked for here, before the set-up
  }
}

long HolderCheck::Await() {
  if (thread_.joinable()) {
    thread_.join();
  }
  return pid_;
}

std::string HolderCheck::Refusal(const std::string& name) const {
  return OpenIn(name, pid_, command_);
}

void ExplainExclusiveRefusal(const std::string& name, dev_t rdev, TPortOpenError& error) {
  std::string command;
  if (const long holder = FindTerminalHolder(rdev, ProcRoot(), command); holder != 0) {
    error.Message = OpenIn(name, holder, command);
  } else {
    error.Message = name +
                    " is in exclusive use, and no process of this user holds it: the flag "
                    "was left by a program of another user, or one that ended (root may "
                    "open it and clears a flag that nobody holds)";
  }
}

}  // namespace tq4::os
