// The state file: its text form, its check sum, and its atomic replacement.
#include "monitor/StateFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace tq4::monitor {

namespace {

constexpr std::string_view kMagic = "tq4-monitor state 2";
// The version before the read time was kept; still read.
constexpr std::string_view kMagicV1 = "tq4-monitor state 1";
constexpr std::size_t kMaxStateBytes = 1U << 20;

std::uint64_t Fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string Hex16(std::uint64_t v) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const std::size_t space = line.find(' ');
    if (space != 0) {
      words.push_back(line.substr(0, space));
    }
    if (space == std::string_view::npos) {
      break;
    }
    line.remove_prefix(space + 1);
  }
  return words;
}

template <class T>
bool Number(std::string_view text, T& value, int base = 10) {
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return !text.empty() && res.ec == std::errc() && res.ptr == text.data() + text.size();
}

}  // namespace

namespace {

std::string InDir(const std::string& dir, const std::string& name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') {
    path += '/';
  }
  return path + "tq4-state-" + name + ".txt";
}

bool PlainNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

}  // namespace

std::string StateFilePath(const std::string& dir, const std::string& port) {
  // One name for each port: "/" is "_", any other character but letters,
  // digits, "-" and "." is %XX ("_" too), so that no two ports share a file.
  // The leading "/" of a path goes; a name without one starts with "~".
  std::string name = port.empty() || port.front() != '/' ? "~" : "";
  for (std::size_t i = name.empty() ? 1 : 0; i < port.size(); ++i) {
    const char c = port[i];
    if (PlainNameChar(c)) {
      name += c;
    } else if (c == '/') {
      name += '_';
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      name += hex;
    }
  }
  return InDir(dir, name);
}

std::string LegacyStateFilePath(const std::string& dir, const std::string& port) {
  std::string name;
  for (const char c : port) {
    name += PlainNameChar(c) ? c : '_';
  }
  name.erase(0, name.find_first_not_of('_'));
  return InDir(dir, name);
}

std::string FormatState(const std::string& port, const StoredState& state) {
  std::string body = std::string(kMagic) + "\nport " + port + "\n";
  for (const auto& [address, s] : state) {
    char serial[8];
    std::snprintf(serial, sizeof serial, "%04X", static_cast<unsigned>(s.serial));
    body += "adapter " + std::to_string(address) + " " + serial;
    for (const std::uint32_t v : s.raw) {
      body += " " + std::to_string(v);
    }
    for (const std::uint64_t v : s.totals) {
      body += " " + std::to_string(v);
    }
    for (const std::uint64_t v : s.resets) {
      body += " " + std::to_string(v);
    }
    body += " " + std::to_string(s.readAtMs) + "\n";
  }
  return body + "end " + std::to_string(state.size()) + " " + Hex16(Fnv1a(body)) + "\n";
}

bool ParseState(const std::string& text, const std::string& port, StoredState& out,
                std::string& why) {
  const std::string_view all = text;
  // The end line is the last line; everything before it is checked by the sum.
  if (all.empty() || all.back() != '\n') {
    why = "it is cut short";
    return false;
  }
  const std::size_t endAt = all.rfind('\n', all.size() - 2);
  const std::string_view body =
      endAt == std::string_view::npos ? std::string_view() : all.substr(0, endAt + 1);
  const auto end = Words(all.substr(body.size(), all.size() - body.size() - 1));
  const bool v1 = body.substr(0, kMagicV1.size() + 1) == std::string(kMagicV1) + "\n";
  if (!v1 && body.substr(0, kMagic.size() + 1) != std::string(kMagic) + "\n") {
    why = "it is not a state file of this version";
    return false;
  }
  const std::size_t words = v1 ? 3 + 24 : 3 + 24 + 1;
  std::size_t count = 0;
  if (end.size() != 3 || end[0] != "end" || !Number(end[1], count)) {
    why = "it is cut short";
    return false;
  }
  if (end[2] != Hex16(Fnv1a(body))) {
    why = "its check sum does not match (changed or damaged)";
    return false;
  }
  StoredState state;
  std::size_t at = kMagic.size() + 1;
  bool portSeen = false;
  while (at < body.size()) {
    const std::size_t nl = body.find('\n', at);
    const std::string_view line = body.substr(at, nl - at);
    at = nl + 1;
    if (!portSeen) {
      if (line.substr(0, 5) != "port " || line.substr(5) != port) {
        why = "it belongs to another port";
        return false;
      }
      portSeen = true;
      continue;
    }
    const auto w = Words(line);
    StoredSeries s;
    unsigned address = 0;
    bool ok = w.size() == words && w[0] == "adapter" && Number(w[1], address) && address <= 254 &&
              w[2].size() == 4 && Number(w[2], s.serial, 16);
    for (std::size_t k = 0; ok && k < 8; ++k) {
      ok = Number(w[3 + k], s.raw[k]) && Number(w[11 + k], s.totals[k]) &&
           Number(w[19 + k], s.resets[k]) && s.totals[k] >= s.raw[k];
    }
    ok = ok && (v1 || (Number(w[27], s.readAtMs) && s.readAtMs >= 0));
    if (!ok || state.count(static_cast<std::uint8_t>(address)) != 0) {
      why = "it has a malformed line";
      return false;
    }
    state[static_cast<std::uint8_t>(address)] = s;
  }
  if (!portSeen || state.size() != count) {
    why = "it is incomplete";
    return false;
  }
  out = std::move(state);
  return true;
}

bool SafeStateDir(const std::string& dir, std::string& why) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = "it is not a folder";
    return false;
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    why = "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    why = std::string("others may write into it (mode ") + mode + ")";
    return false;
  }
  return true;
}

namespace {

// A descriptor closed when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// "<dir>" and "<name>" of `path`; "." for a bare name.
void SplitPath(const std::string& path, std::string& dir, std::string& name) {
  const std::size_t slash = path.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes "<name>.<pid>.<n>.tmp" in the folder `dirFd` of processes that are
// gone (killed during a save); those of running processes stay.
void RemoveStaleTemps(int dirFd, const std::string& name) {
  const int listFd = ::dup(dirFd);
  DIR* d = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (d == nullptr) {
    if (listFd >= 0) {
      ::close(listFd);
    }
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry = e->d_name;
    if (entry.size() <= name.size() + 5 || entry.substr(0, name.size()) != name ||
        entry[name.size()] != '.' || entry.substr(entry.size() - 4) != ".tmp") {
      continue;
    }
    const std::string_view middle = entry.substr(name.size() + 1, entry.size() - name.size() - 5);
    const std::size_t dot = middle.find('.');
    long pid = 0;
    unsigned long n = 0;
    if (dot != std::string_view::npos && Number(middle.substr(0, dot), pid) &&
        Number(middle.substr(dot + 1), n) && pid > 0 && pid <= INT_MAX && pid != ::getpid() &&
        ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      stale.emplace_back(entry);
    }
  }
  ::closedir(d);
  for (const std::string& file : stale) {
    (void)::unlinkat(dirFd, file.c_str(), 0);
  }
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

StateLoad LoadState(const std::string& path, const std::string& port, StoredState& out,
                    std::string& why) {
  // O_NONBLOCK: a FIFO would otherwise wait for a writer. O_NOFOLLOW: a link
  // planted at the path is not read.
  const Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (file.fd < 0) {
    if (errno == ENOENT) {
      return StateLoad::Missing;
    }
    why = errno == ELOOP ? "it is a symbolic link, which is not followed"
                         : "it cannot be read (no access)";
    return StateLoad::Unusable;
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
    return StateLoad::Unusable;
  }
  if (static_cast<unsigned long long>(st.st_size) > kMaxStateBytes) {
    why = "it is larger than 1 MB";
    return StateLoad::Unusable;
  }
  std::string text;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      why = "it cannot be read";
      return StateLoad::Unusable;
    }
    if (n == 0) {
      break;
    }
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > kMaxStateBytes) {
      why = "it is larger than 1 MB";
      return StateLoad::Unusable;
    }
  }
  return ParseState(text, port, out, why) ? StateLoad::Loaded : StateLoad::Unusable;
}

bool SaveState(const std::string& path, const std::string& port, const StoredState& state) {
  std::string dirPath;
  std::string name;
  SplitPath(path, dirPath, name);
  const Fd dir(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0 || name.empty()) {
    return false;
  }
  RemoveStaleTemps(dir.fd, name);
  // The new file is made here, never through a link: O_EXCL creates a file
  // of our own or fails, and a name that is taken is tried with the next.
  // Its owner is this process's user, so nothing needs changing after.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    fd = ::openat(dir.fd, temp.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
      return false;
    }
  }
  if (fd < 0) {
    return false;
  }
  const bool written = WriteAll(fd, FormatState(port, state)) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  // rename replaces whatever is at the name, a link included, without
  // following it.
  if (!written || !closed || ::renameat(dir.fd, temp.c_str(), dir.fd, name.c_str()) != 0) {
    (void)::unlinkat(dir.fd, temp.c_str(), 0);
    return false;
  }
  return ::fsync(dir.fd) == 0;
}

std::string SetStateFileAside(const std::string& path) {
  for (int n = 0; n < 100; ++n) {
    const std::string aside = path + ".unusable" + (n == 0 ? "" : "." + std::to_string(n));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return aside;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  return {};
}

}  // namespace tq4::monitor
