// Serial devices on Linux, found by name under /dev and checked through sysfs,
// so no device is opened (opening one can block or toggle its modem lines).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "port/SerialDeviceList.h"

namespace tq4 {
namespace fs = std::filesystem;

namespace {

// Device names in `dir` that start with `prefix`, in natural order (ttyS2
// before ttyS10).
std::vector<std::string> NamesWithPrefix(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

// The kernel creates a ttyS node for every possible 8250 port; only those whose
// UART type is known (not 0, "unknown") have hardware behind them.
bool HasUart(const std::string& root, const std::string& name) {
  std::ifstream type(root + "/sys/class/tty/" + name + "/type");
  int value = 0;
  return static_cast<bool>(type >> value) && value != 0;
}

}  // namespace

std::vector<std::string> ListSerialDevices(const std::string& root) {
  std::vector<std::string> result;
  const fs::path dev = root + "/dev";
  for (const auto& name : NamesWithPrefix(dev, "ttyS")) {
    if (HasUart(root, name)) result.push_back("/dev/" + name);
  }
  for (const char* prefix : {"ttyUSB", "ttyACM"}) {
    for (const auto& name : NamesWithPrefix(dev, prefix)) result.push_back("/dev/" + name);
  }
  std::vector<std::string> byId;
  std::error_code ec;
  for (fs::directory_iterator it(dev / "serial" / "by-id", ec), end; !ec && it != end;
       it.increment(ec)) {
    byId.push_back("/dev/serial/by-id/" + it->path().filename().string());
  }
  std::sort(byId.begin(), byId.end());
  result.insert(result.end(), byId.begin(), byId.end());
  return result;
}

const char* SerialPortNameHelp() {
  return "a path such as /dev/ttyUSB0, or COMn meaning /dev/ttyS<n-1>";
}

}  // namespace tq4
