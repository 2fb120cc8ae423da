// One CSV file per local day, whole lines only.
#include "monitor/CsvDayLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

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

namespace {

// Whether the file at `path` starts with the header of the form without
// channel columns.
bool HeaderWithoutChannels(const std::string& path) {
  std::string header = CsvHeader();
  header.erase(header.find(",channel1"));
  std::ifstream in(path, std::ios::binary);
  std::string first(header.size() + 2, '\0');
  in.read(first.data(), static_cast<std::streamsize>(first.size()));
  first.resize(static_cast<std::size_t>(in.gcount()));
  return first.compare(0, header.size() + 1, header + "\n") == 0 || first == header + "\r\n";
}

}  // namespace

void CsvDayLog::Readout(const Sample& sample) {
  const std::string path = FileFor(sample.time);
  // A new (or empty) file starts with the header, in the same write as its
  // first line, so that no file holds a header without lines or lines
  // without a header.
  struct stat st {};
  const bool fresh = ::stat(path.c_str(), &st) != 0 || st.st_size == 0;
  if (fresh) {
    checkedPath_ = path;
    withoutChannels_ = false;
  } else if (path != checkedPath_) {
    checkedPath_ = path;
    // Never opened for reading unless a regular file: a FIFO would wait.
    withoutChannels_ = S_ISREG(st.st_mode) && HeaderWithoutChannels(path);
  }
  std::string line = CsvLine(sample);
  if (withoutChannels_) {
    // The channel columns are the last ones.
    for (std::size_t k = 0; k < kChannelCount; ++k) {
      line.erase(line.rfind(','));
    }
  }
  std::string text = fresh ? CsvHeader() + "\n" : std::string();
  text += line + "\n";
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
