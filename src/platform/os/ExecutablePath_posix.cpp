// The program's own path on Linux, from the /proc/self/exe link.
#include <unistd.h>

#include "platform/ExecutablePath.h"

namespace tq4 {

std::string ExecutablePath() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
    return {};  // no /proc, or a path longer than PATH_MAX
  }
  path.resize(static_cast<std::size_t>(n));
  return path;
}

}  // namespace tq4
