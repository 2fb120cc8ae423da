// Words for a port that did not open. See PortOpenFailure.h.
#include "link/PortOpenFailure.h"

#include <system_error>

namespace tq4 {

namespace {

// The port's message without the name it starts with: the port's own name
// ("COM1 is locked by ...", "COM1: in use by another program") or the device
// path it opened ("/dev/ttyS0: Permission denied").
std::string WithoutPortName(const std::string& message, const std::string& port) {
  std::string rest;
  if (!port.empty() && message.rfind(port, 0) == 0) {
    rest = message.substr(port.size());
  } else if (!message.empty() && message[0] == '/' && message.find(": ") != std::string::npos) {
    rest = message.substr(message.find(": "));
  } else {
    return message;
  }
  for (const char* joint : {": ", " is "}) {
    const std::string j = joint;
    if (rest.rfind(j, 0) == 0) {
      return rest.substr(j.size());
    }
  }
  return message;
}

const char* const kDialoutHint =
    "join the dialout group (sudo usermod -aG dialout $USER) and log in again";

}  // namespace

TOpenFailure ClassifyOpenFailure(const TPortOpenError& e, const std::string& port) {
  const std::error_condition c = std::generic_category().default_error_condition(e.Errno);
  TOpenFailure f;
  if (c == std::errc::no_such_file_or_directory || c == std::errc::no_such_device ||
      c == std::errc::no_such_device_or_address
#ifndef _WIN32
      // A serial node without hardware behind it (a ttyS port the machine
      // does not have) fails to open with an I/O error.
      || c == std::errc::io_error
#endif
  ) {
    f.kind = TOpenFailureKind::NoSuchPort;
  } else if (c == std::errc::inappropriate_io_control_operation) {
    f.kind = TOpenFailureKind::NotSerialPort;
  } else if (c == std::errc::device_or_resource_busy ||
             c == std::errc::resource_unavailable_try_again ||
             // flock's "held": the same number as the above on Linux, not on Windows
             c == std::errc::operation_would_block) {
    f.kind = TOpenFailureKind::Busy;
    f.detail = WithoutPortName(e.Message, port);
    if (f.detail.empty()) {
      f.detail = "another program has it open";
    }
  } else if (c == std::errc::permission_denied || c == std::errc::operation_not_permitted) {
    f.kind = TOpenFailureKind::NoPermission;
#ifdef _WIN32
    f.detail = WithoutPortName(e.Message, port);
#else
    f.detail = kDialoutHint;
#endif
  } else {
    f.detail = WithoutPortName(e.Message, port);
  }
  return f;
}

std::string PortOpenFailureReason(const TPortOpenError& e, const std::string& port) {
  const TOpenFailure f = ClassifyOpenFailure(e, port);
  switch (f.kind) {
    case TOpenFailureKind::NoSuchPort:
      return "no such port";
    case TOpenFailureKind::NotSerialPort:
      return "not a serial port";
    case TOpenFailureKind::Busy:
      return "busy, " + f.detail;
    case TOpenFailureKind::NoPermission:
      return f.detail.empty() ? std::string("no permission") : "no permission; " + f.detail;
    case TOpenFailureKind::Other:
      break;
  }
  return f.detail.empty() ? std::string("cannot open") : "cannot open: " + f.detail;
}

std::string PortOpenFailureText(const TPortOpenError& e, const std::string& port) {
  const TOpenFailure f = ClassifyOpenFailure(e, port);
  const std::string name = port.empty() ? std::string("(no port name)") : port;
  const std::string more = f.detail.empty() ? std::string() : ": " + f.detail;
  switch (f.kind) {
    case TOpenFailureKind::NoSuchPort:
      return "no such port: " + name;
    case TOpenFailureKind::NotSerialPort:
      return "not a serial port: " + name;
    case TOpenFailureKind::Busy:
      return "port busy: " + name + more;
    case TOpenFailureKind::NoPermission:
      return "no permission to open " + name + more;
    case TOpenFailureKind::Other:
      break;
  }
  return "cannot open " + name + more;
}

std::string PortLockedReportText(const TPortOpenError& e, const std::string& port) {
  return "Port locked: " + PortOpenFailureReason(e, port) + ".";
}

}  // namespace tq4
