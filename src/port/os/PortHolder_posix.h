// The serial-device layer's look for another process that holds the device open
// (through FindTerminalHolder, Terminal.h): the check that runs beside an open's
// set-up, and the texts that name the holder. Part of the POSIX backend of the
// serial-device layer (SerialDevice_posix.cpp); TQ4_PROC_ROOT moves /proc for tests.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "port/Port_new.h"
#include "port/os/Terminal.h"

namespace tq4::os {

// Where the process table is read: /proc, or TQ4_PROC_ROOT.
std::string ProcRoot();

// The command name of process `pid` (its comm), or "" when it cannot be read.
std::string ProgramOf(long pid);
// The process that holds a device for a person: `pid` itself, or, for the
// helper that keeps a pseudo-terminal exclusive ("tq4-excl-guard"), the
// program that started it; `command` becomes that one's command name.
long HoldingProgram(long pid, std::string& command);
// A program as a person names it: "another TQ4 window" for a window of this
// program, else its command name ("picocom"), "another program" without one.
std::string ProgramName(const std::string& command);
// A holder of a device as a person names it: "another TQ4 window (PID 3312)"
// for a window of this program, "tq4-read (process 77)", "picocom (process
// 4242)", "another program (process 4242)" without a command name.
std::string HolderName(long pid, const std::string& command);
// "<name> is open in <HolderName>".
std::string OpenInText(const std::string& name, long pid, const std::string& command);

// The look for another holder of a device, run on a thread of its own beside the rest
// of an open's set-up (the lock file, the line settings) and waited for before the
// first byte goes out. On a machine of many processes more threads share the walk, and
// the thread that waits for it takes its share of the processes not yet looked at.
class HolderCheck {
 public:
  HolderCheck() = default;
  HolderCheck(const HolderCheck&) = delete;
  HolderCheck& operator=(const HolderCheck&) = delete;
  ~HolderCheck() { Await(); }

  // Reads the process table and starts the look for a holder of the terminal `rdev`
  // in it, passing over `skip` (when not 0). Where no thread can be had, Await looks
  // alone.
  void Start(dev_t rdev, pid_t skip);
  // Waits for the look, if one runs; the holder found, or 0.
  long Await();
  // The message for an open that a holder refuses: "<name> is open in <command>
  // (process <pid>)".
  std::string Refusal(const std::string& name) const;

 private:
  std::unique_ptr<TerminalHolderSearch> search_;
  std::vector<std::thread> threads_;
  long pid_ = 0;
  std::string command_;
};

// The reason for an open of `name` that the terminal refused with EBUSY (its exclusive
// flag, for anyone but root): the program that holds it, where one of this user's can
// be seen, or that none can. Sets error.Message.
void ExplainExclusiveRefusal(const std::string& name, dev_t rdev, TPortOpenError& error);

}  // namespace tq4::os
