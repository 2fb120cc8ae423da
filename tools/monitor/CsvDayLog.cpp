// One CSV file per local day, whole lines only.
#include "monitor/CsvDayLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "monitor/Formats.h"
#include "platform/os/FileSystem.h"

namespace tq4::monitor {

bool CsvDayLog::Prepare(std::string& error) const {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) {
    error = "cannot make the CSV directory " + dir_ + ": " + ec.message();
    return false;
  }
  if (::access(dir_.c_str(), W_OK | X_OK) != 0) {
    error = "cannot write into the CSV directory " + dir_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string CsvDayLog::FileFor(std::chrono::system_clock::time_point time) const {
  std::string path = dir_;
  if (!path.empty() && path.back() != '/') {
    path += '/';
  }
  return path + "tq4-" + LocalDate(time) + ".csv";
}

void CsvDayLog::Readout(const Sample& sample) {
  const std::string path = FileFor(sample.time);
  // A new (or empty) file starts with the header, in the same write as its
  // first line, so that no file holds a header without lines or lines
  // without a header.
  struct stat st {};
  const bool fresh = ::stat(path.c_str(), &st) != 0 || st.st_size == 0;
  std::string text = fresh ? CsvHeader() + "\n" : std::string();
  text += CsvLine(sample) + "\n";
  const bool written = os::Files().AppendWhole(path, text) == os::AppendOutcome::Written;
  if (written == !failing_) {
    return;
  }
  failing_ = !written;
  if (OnMessage) {
    OnMessage(written ? "CSV lines are written again to " + path
                      : "cannot write to " + path + " (disk full, or no access); lines are lost");
  }
}

}  // namespace tq4::monitor
