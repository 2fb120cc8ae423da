// One CSV file per local day, whole lines only.
#include "monitor/CsvDayLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "monitor/Formats.h"

namespace tq4::monitor {

namespace {

enum class Append : std::uint8_t { Written, Link, Failed };

// Appends `text` to `path` in one write, as os::FileSystem::AppendWhole does,
// but never through a symbolic link (O_NOFOLLOW): a link planted at the day's
// path by another user would send the lines, with the monitor's rights, to a
// file of that user's choosing. `why` says what failed (the system's words).
Append AppendNoFollow(const std::string& path, const std::string& text, std::string& why) {
  const int fd =
      ::open(path.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Some kernels answer a link with EACCES instead of ELOOP (a sticky,
    // world-writable directory with fs.protected_symlinks): the path says.
    const int error = errno;
    struct stat st {};
    if (error == ELOOP || (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
      return Append::Link;
    }
    why = std::strerror(error);
    return Append::Failed;
  }
  struct stat st {};
  ssize_t n = -1;
  why = "not a regular file";
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    do {
      n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    why = n < 0 ? std::strerror(errno) : "disk full";
    // A part of a line is cut off again, so the next line starts clean.
    if (n > 0 && n != static_cast<ssize_t>(text.size()) && ::fstat(fd, &st) == 0 &&
        st.st_size >= n) {
      (void)!::ftruncate(fd, st.st_size - n);
    }
  }
  const bool closed = ::close(fd) == 0;
  return closed && n == static_cast<ssize_t>(text.size()) ? Append::Written : Append::Failed;
}

}  // namespace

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
  const bool fresh = ::lstat(path.c_str(), &st) != 0 || st.st_size == 0;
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
  std::string why;
  const Append outcome = AppendNoFollow(path, text, why);
  const bool written = outcome == Append::Written;
  if (written == !failing_) {
    return;
  }
  failing_ = !written;
  if (OnMessage) {
    OnMessage(written ? "CSV lines are written again to " + path
              : outcome == Append::Link
                  ? path +
                        " is a symbolic link, which is not followed; lines are lost until "
                        "it is removed"
                  : "cannot write to " + path + ": " + why + "; lines are lost");
  }
}

}  // namespace tq4::monitor
