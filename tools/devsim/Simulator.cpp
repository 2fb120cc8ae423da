// The simulated adapter: a pseudo-terminal master served by one thread that decodes
// request frames and writes reply frames, with the fault options of Options. This
// file makes and removes the terminal and keeps the settings and the record of what
// was received; the serving thread and the replies on the line are in
// SimulatorLine.cpp, what the adapters answer in SimulatorAnswers.cpp.
#include "devsim/Simulator.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "port/os/Terminal.h"

namespace tq4::devsim {
namespace {

using Clock = std::chrono::steady_clock;

// Call this before any clean-up: close and unlink may change errno, which is why the failure paths
// in Start build the error first and throw it after releasing their descriptors.
std::runtime_error SystemError(const std::string& what) {
  const int err = errno;
  char buf[256] = {};
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::runtime_error(what + ": " + (text != nullptr ? text : "error"));
}

}  // namespace

Simulator::Simulator(Options options) : options_(std::move(options)) {}

// The serving thread uses this object, and destroying a joinable std::thread ends the process, so
// the thread must be joined here.
Simulator::~Simulator() { Stop(); }

std::string Simulator::Start() {
  Stop();
  Options opts = GetOptions();
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    throw SystemError("posix_openpt");
  }
  char name[128] = {};
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    const auto error = SystemError("pseudo-terminal set-up");
    ::close(master);
    throw error;
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    const auto error = SystemError(std::string("open ") + name);
    ::close(master);
    throw error;
  }
  // Raw from the start, so nothing is echoed or translated before a client
  // configures the line.
  (void)os::SetTerminalRaw(slave);
  const int flags = ::fcntl(master, F_GETFL);
  (void)::fcntl(master, F_SETFL, flags | O_NONBLOCK);

  if (!opts.link.empty()) {
    struct stat st {};
    if (::lstat(opts.link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      ::close(slave);
      ::close(master);
      throw std::runtime_error(opts.link + ": exists and is not a symbolic link");
    }
    // Build the link beside the target and rename it over, so the path always
    // names a terminal or nothing.
    const std::string temp = opts.link + ".tmp" + std::to_string(::getpid());
    (void)::unlink(temp.c_str());
    if (::symlink(name, temp.c_str()) != 0 || ::rename(temp.c_str(), opts.link.c_str()) != 0) {
      const auto error = SystemError("link " + opts.link);
      (void)::unlink(temp.c_str());
      ::close(slave);
      ::close(master);
      throw error;
    }
  }
  // The serving thread waits on the terminal and on the stop signal together (see
  // Serve).
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epollFd_ = stopFd_ < 0 ? -1 : ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event onStop{EPOLLIN, {.fd = stopFd_}};
  epoll_event onLine{EPOLLIN | EPOLLET, {.fd = master}};
  if (epollFd_ < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, stopFd_, &onStop) != 0 ||
      ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, master, &onLine) != 0) {
    const auto error = SystemError(stopFd_ < 0 ? "eventfd" : "epoll");
    if (epollFd_ >= 0) ::close(epollFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
    epollFd_ = stopFd_ = -1;
    if (!opts.link.empty()) {
      (void)::unlink(opts.link.c_str());
    }
    ::close(slave);
    ::close(master);
    throw error;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slavePath_ = name;
    linkPath_ = opts.link;
    started_ = Clock::now();
    countersReset_ = false;
    replies_ = 0;
    reached_.clear();
    lineRate_ = 0;
  }
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    master_ = master;
  }
  // Only a client holds the terminal open: a port refuses a terminal that another
  // program has open, as it would be in a real line. The master keeps the terminal.
  ::close(slave);
  running_.store(true);
  thread_ = std::thread([this] { Serve(); });
  return opts.link.empty() ? std::string(name) : opts.link;
}

void Simulator::Stop() {
  if (!thread_.joinable()) {
    return;
  }
  const std::uint64_t one = 1;
  (void)!::write(stopFd_, &one, sizeof one);
  running_.store(false);
  thread_.join();
  std::string link;
  std::string slave;
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    ::close(master_);
    master_ = -1;
    ::close(stopFd_);
    stopFd_ = -1;
    ::close(epollFd_);
    epollFd_ = -1;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    link = linkPath_;
    slave = slavePath_;
    linkPath_.clear();
    slavePath_.clear();
  }
  if (!link.empty()) {
    // Remove the link only while it still points at our terminal.
    char target[256] = {};
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == slave) {
      (void)::unlink(link.c_str());
    }
  }
}

bool Simulator::Running() const { return running_.load(); }

std::string Simulator::SlavePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slavePath_;
}

// Returns a copy that includes what set address commands have changed, since Answers writes new
// addresses into options_.
Options Simulator::GetOptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_;
}

// Leaves the counters' time base alone: new start values are combined with the time already
// elapsed since Start. SetCounters also restarts the clock.
void Simulator::SetOptions(const Options& options) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_ = options;
}

std::uint8_t Simulator::Address() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_.address;
}

void Simulator::SetAddress(std::uint8_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.address = address;
}

void Simulator::SetErrorCode(std::uint8_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.errorCode = code;
}

void Simulator::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.silent = silent;
}

void Simulator::SetStatus(std::uint16_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.status = status;
}

void Simulator::SetSerial(std::uint16_t serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.serial = serial;
}

// The given values hold from this moment. wrapInSeconds and an earlier ResetCounters would both
// override them in Answers, so both are cancelled, and the elapsed time starts again from 0.
void Simulator::SetCounters(const std::array<std::uint32_t, 8>& counters) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.counters = counters;
  options_.wrapInSeconds = 0;
  countersReset_ = false;
  started_ = Clock::now();
}

// The configured start values stay out of use from here until SetCounters or the next Start clears
// the flag.
void Simulator::ResetCounters() {
  std::lock_guard<std::mutex> lock(mutex_);
  countersReset_ = true;
  resetAt_ = Clock::now();
}

void Simulator::ReplaceAdapter(std::uint16_t serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.serial = serial;
  countersReset_ = true;
  resetAt_ = Clock::now();
}

void Simulator::SetReplyDelayMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.replyDelayMs = ms;
}

std::vector<std::string> Simulator::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t Simulator::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

// `count` is the total kept since the last ClearRequests, not the number of new requests, so the
// call returns at once when that many are already there. The wait releases mutex_, which lets the
// serving thread add requests meanwhile.
bool Simulator::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return requestsCv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::string Simulator::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// The counts behind badChecksumEvery and answerEvery are not touched, so those faults keep their
// rhythm across a clear.
void Simulator::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
  received_.clear();
}

std::vector<std::uint8_t> Simulator::Addresses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint8_t> all{options_.address};
  for (const Adapter& other : options_.others) {
    all.push_back(other.address);
  }
  return all;
}

}  // namespace tq4::devsim
