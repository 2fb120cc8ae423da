// The UUCP lock file of a serial device and this process's record of the devices it
// holds (see PortLock_posix.cpp). Part of the POSIX backend of the serial-device layer.
#pragma once

#include <sys/types.h>

#include <string>

#include "port/Port_new.h"

namespace tq4::os {

// The value of the environment variable `name`, or `fallback` where it is unset or empty.
std::string EnvOr(const char* name, const std::string& fallback);

// The lock directory: /run/lock where the system has it, else /var/lock; TQ4_LOCK_DIR
// moves it.
std::string LockDir();

// "LCK..ttyUSB0" for /dev/ttyUSB0; deeper names keep their path with '_' for '/'.
std::string LockName(const std::string& device);

// Takes the UUCP lock of `device` (`shown` is the name for messages). A lock of a live
// process refuses the open (false, with `error`); a lock whose process is gone is
// removed and taken. Where no lock can be written the device is used without one.
// On success `lockPath` is the lock to remove at close, or empty.
bool TakeUucpLock(const std::string& device, const std::string& shown, std::string& lockPath,
                  TPortOpenError& error);

// Removes our lock, as long as it still names this process, and empties `lockPath`.
void DropUucpLock(std::string& lockPath);

// Records a device this process holds (its descriptor, whether it set the exclusive
// flag, the helper that guards the flag, its lock file) for RemoveHeldLocks, which a
// signal handler calls; ForgetHeld takes it off the record.
void RememberHeld(int fd, bool exclusive, pid_t guard, const std::string& lockPath);
void ForgetHeld(int fd);
// The guard of the held device `fd` is now `guard` (a new one started).
void UpdateHeldGuard(int fd, pid_t guard);

}  // namespace tq4::os
