// Serial devices on Linux, found by name under /dev and checked through sysfs,
// so no device is opened (opening one can block or toggle its modem lines).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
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
  // The stable names under /dev/serial/by-id (they outlive a re-plug, which
  // may change ttyUSBn), each beside the device it names; one whose device is
  // not listed comes at the end.
  std::vector<std::pair<std::string, std::string>> byId;  // device, by-id name
  std::error_code ec;
  const fs::path byIdDir = dev / "serial" / "by-id";
  for (fs::directory_iterator it(byIdDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkEc;
    const fs::path target = fs::read_symlink(it->path(), linkEc);
    const fs::path device = linkEc ? fs::path() : (byIdDir / target).lexically_normal();
    byId.emplace_back(device.parent_path() == dev.lexically_normal()
                          ? "/dev/" + device.filename().string()
                          : std::string(),
                      "/dev/serial/by-id/" + it->path().filename().string());
  }
  std::sort(byId.begin(), byId.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& [device, name] : byId) {
    const auto at = std::find(result.begin(), result.end(), device);
    if (at == result.end()) continue;
    // After the device and the by-id names already placed beside it.
    auto after = at + 1;
    while (after != result.end() && after->rfind("/dev/serial/by-id/", 0) == 0) ++after;
    result.insert(after, name);
  }
  for (const auto& [device, name] : byId) {
    if (std::find(result.begin(), result.end(), name) == result.end()) result.push_back(name);
  }
  return result;
}

const char* SerialPortNameHelp() {
  return "a path such as /dev/ttyUSB0, or COMn meaning /dev/ttyS<n-1>";
}

}  // namespace tq4
