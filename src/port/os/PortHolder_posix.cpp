// The look for another holder of a serial device (see PortHolder_posix.h).
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "port/os/PortHolder_posix.h"
#include "port/os/PortLock_posix.h"
#include "port/os/Terminal.h"

namespace tq4::os {
namespace {

// How many processes make it worth another thread for the walk, and the most threads
// besides the one that waits.
constexpr std::size_t kProcessesPerThread = 40;
constexpr std::size_t kMostHelpers = 7;
// Fewer processes than this cost less to look at than a thread to start.
constexpr std::size_t kFewProcesses = 8;

}  // namespace

std::string ProcRoot() { return EnvOr("TQ4_PROC_ROOT", "/proc"); }

std::string ProgramOf(long pid) {
  std::ifstream comm(ProcRoot() + "/" + std::to_string(pid) + "/comm");
  std::string command;
  std::getline(comm, command);
  return command;
}

long HoldingProgram(long pid, std::string& command) {
  if (command != "tq4-excl-guard") return pid;
  std::ifstream status(ProcRoot() + "/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("PPid:", 0) == 0) {
      const long parent = std::strtol(line.c_str() + 5, nullptr, 10);
      if (parent <= 1) break;
      command = ProgramOf(parent);
      return parent;
    }
  }
  return pid;
}

// The window's executable, as the kernel keeps its name (at most 15 bytes).
constexpr const char* kWindowCommand = "tq4_cfg";

std::string ProgramName(const std::string& command) {
  if (command == kWindowCommand) return "another TQ4 window";
  return command.empty() ? std::string("another program") : command;
}

std::string HolderName(long pid, const std::string& command) {
  return ProgramName(command) + (command == kWindowCommand ? " (PID " : " (process ") +
         std::to_string(pid) + ")";
}

std::string OpenInText(const std::string& name, long pid, const std::string& command) {
  return name + " is open in " + HolderName(pid, command);
}

void HolderCheck::Start(dev_t rdev, pid_t skip) {
  Await();
  pid_ = 0;
  command_.clear();
  search_ = std::make_unique<TerminalHolderSearch>(rdev, ProcRoot(), skip);
  // One thread for each kProcessesPerThread processes, the waiting thread among them,
  // as far as the machine has processors: a thread costs less than the share of the
  // walk it takes. A table of a few processes (a test's) is left to the waiting thread.
  const std::size_t processes = search_->Processes();
  const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min(
      {std::max<std::size_t>(processes / kProcessesPerThread, processes >= kFewProcesses ? 1 : 0),
       cores - 1, kMostHelpers});
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      threads_.emplace_back([search = search_.get()] { search->Look(); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: Await looks too, before the first byte
    }
  }
}

long HolderCheck::Await() {
  if (search_ != nullptr) {
    search_->Look();  // the waiting thread takes its share of the processes
    for (std::thread& thread : threads_) {
      thread.join();
    }
    threads_.clear();
    pid_ = search_->Holder(command_);
    search_.reset();
  }
  return pid_;
}

std::string HolderCheck::Refusal(const std::string& name) const {
  return OpenInText(name, pid_, command_);
}

void ExplainExclusiveRefusal(const std::string& name, dev_t rdev, TPortOpenError& error) {
  std::string command;
  if (const long holder = FindTerminalHolder(rdev, ProcRoot(), command); holder != 0) {
    error.Message = OpenInText(name, holder, command);
  } else {
    error.Message = name +
                    " is in exclusive use, and no process of this user holds it: the flag "
                    "was left by a program of another user, or one that ended (root may "
                    "open it and clears a flag that nobody holds)";
  }
}

}  // namespace tq4::os
