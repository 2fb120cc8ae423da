// The metrics' HTTP server: a poll() loop over non-blocking sockets, with an
// eventfd to stop it.
#include "monitor/MetricsServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <vector>

#include "monitor/PromText.h"

namespace tq4::monitor {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// After the reply the client's leftovers are read (so that closing does not
// reset the connection under the reply) for at most this long.
constexpr auto kDrainTime = 1s;
// The metrics are serialised again after this long even when no change was
// told.
constexpr auto kMetricsMaxAge = 1s;

// A reply to send: `size` bytes of a text shared with other connections (a
// HEAD reply is the head of the GET reply).
struct Out {
  std::shared_ptr<const std::string> text;
  std::size_t size = 0;
};

struct Connection {
  int fd = -1;
  enum class State : std::uint8_t { Reading, Writing, Draining } state = State::Reading;
  std::string in;
  Out out;
  // Bytes of `out` the kernel has taken so far; a partial send goes on from here at the next
  // POLLOUT.
  std::size_t sent = 0;
  Clock::time_point deadline;
};

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// "METHOD TARGET HTTP/x.y" split into the method and the path of the target
// (without its query; the path of an absolute-form target). False when the
// line has another form.
bool ParseRequestLine(const std::string& line, std::string& method, std::string& path) {
  const std::size_t sp1 = line.find(' ');
  if (sp1 == std::string::npos || sp1 == 0) {
    return false;
  }
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos || sp2 == sp1 + 1) {
    return false;
  }
  method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = line.substr(sp2 + 1);
  if (!std::all_of(method.begin(), method.end(), IsTokenChar) || version.size() != 8 ||
      version.compare(0, 5, "HTTP/") != 0 || version[6] != '.' ||
      std::isdigit(static_cast<unsigned char>(version[5])) == 0 ||
      std::isdigit(static_cast<unsigned char>(version[7])) == 0) {
    return false;
  }
  target = target.substr(0, target.find_first_of("?#"));
  // The absolute form: scheme "://" authority path.
  const std::size_t scheme = target.find("://");
  if (target.empty() || target.front() != '/') {
    if (scheme == std::string::npos || scheme == 0) {
      return target == "*";  // OPTIONS * (asterisk form); other forms are no request
    }
    std::string name = target.substr(0, scheme);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name != "http" && name != "https") {
      return false;
    }
    const std::size_t slash = target.find('/', scheme + 3);
    target = slash == std::string::npos ? std::string("/") : target.substr(slash);
  }
  path = target;
  return true;
}

// Descriptors open in this process now.
int OpenDescriptors() {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) {
    return 0;
  }
  int n = -1;  // the directory's own descriptor is listed too
  while (const dirent* e = ::readdir(d)) {
    n += e->d_name[0] != '.' ? 1 : 0;
  }
  ::closedir(d);
  return n;
}

// The soft limit of descriptors; a large number when there is none.
int DescriptorLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY ||
      rl.rlim_cur > 1U << 30) {
    return 1 << 30;
  }
  return static_cast<int>(rl.rlim_cur);
}

}  // namespace

std::shared_ptr<const std::string> MetricsServer::Reply(int status, const char* reason,
                                                        const std::string& type,
                                                        const std::string& body,
                                                        const std::string& extra,
                                                        std::size_t& headSize) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  r += "Content-Type: " + type + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += extra;
  r += "Connection: close\r\n\r\n";
  headSize = r.size();
  r += body;
  return std::make_shared<const std::string>(std::move(r));
}

std::shared_ptr<const std::string> MetricsReply::Get(std::size_t& headSize) {
  const std::uint64_t changes = changes_.load(std::memory_order_relaxed);
  const auto now = Clock::now();
  if (!text_ || changes != at_ || now - time_ >= kMetricsMaxAge) {
    text_ = MetricsServer::Reply(200, "OK", MetricsServer::kMetricsType,
                                 PromText(registry_->Collect()), "", head_);
    at_ = changes;
    time_ = now;
  }
  headSize = head_;
  return text_;
}

namespace {

// A reply sent whole, whatever the method (errors), or only its head for HEAD.
Out Simple(int status, const char* reason, const std::string& body, bool headOnly = false,
           const std::string& extra = "") {
  std::size_t headSize = 0;
  auto text =
      MetricsServer::Reply(status, reason, "text/plain; charset=utf-8", body, extra, headSize);
  const std::size_t size = headOnly ? headSize : text->size();
  return {std::move(text), size};
}

}  // namespace

std::size_t MetricsServer::ConnectionRoom() {
  const int room = DescriptorLimit() - OpenDescriptors() - kFdReserve;
  return std::clamp<std::size_t>(room > 0 ? static_cast<std::size_t>(room) : 1U, 1U,
                                 kMaxConnections);
}

// Owns all the descriptors of the server. Its destructor cleans up both after a failed Start and
// after Stop, where the thread has already been joined.
struct MetricsServer::Loop {
  int listenFd = -1;
  int wakeFd = -1;
  std::list<Connection> connections;  // oldest first

  ~Loop() {
    for (Connection& c : connections) {
      ::close(c.fd);
    }
    if (listenFd >= 0) {
      ::close(listenFd);
    }
    if (wakeFd >= 0) {
      ::close(wakeFd);
    }
  }
};

MetricsServer::MetricsServer(std::shared_ptr<prometheus::Collectable> registry, std::string landing)
    : landing_(std::move(landing)), reply_(std::move(registry), changes_) {}

MetricsServer::~MetricsServer() { Stop(); }

std::string MetricsServer::LandingPage(const std::string& version) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>tq4-monitor</title></head>\n"
         "<body><h1>tq4-monitor</h1>\n<p>Version " +
         version +
         ". Polls TQ4 adapters on a serial line.</p>\n"
         "<p><a href=\"/metrics\">Metrics</a></p>\n</body></html>\n";
}

bool MetricsServer::Start(const ListenAddress& listen, std::string& error) {
  if (webConfig_) {
    return StartSecure(listen, error);
  }
  auto loop = std::make_unique<Loop>();
  loop->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  loop->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (loop->wakeFd < 0 || loop->listenFd < 0) {
    error = std::string("cannot make a socket: ") + std::strerror(errno);
    return false;
  }
  const int one = 1;
  ::setsockopt(loop->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(listen.port));
  if (inet_pton(AF_INET, listen.host.c_str(), &addr.sin_addr) != 1 ||
      ::bind(loop->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(loop->listenFd, SOMAXCONN) != 0) {
    error = std::strerror(errno);
    return false;
  }
  // The connections kept leave the reserve to the rest of the monitor.
  const int fdLimit = DescriptorLimit();
  maxConnections_ = ConnectionRoom();
  loop_ = std::move(loop);
  thread_ = std::thread([this, fdLimit] {
    Loop& l = *loop_;
    std::size_t landingHead = 0;
    const auto landing = Reply(200, "OK", "text/html; charset=utf-8", landing_, "", landingHead);

    // The reply to one whole request head.
    auto answer = [&](const std::string& head) -> Out {
      const std::string line = head.substr(0, head.find_first_of("\r\n"));
      std::string method;
      std::string path;
      if (!ParseRequestLine(line, method, path)) {
        return Simple(400, "Bad Request", "Bad request\n");
      }
      const bool headOnly = method == "HEAD";
      if (method != "GET" && !headOnly) {
        return Simple(405, "Method Not Allowed", "Method not allowed\n", false,
                      "Allow: GET, HEAD\r\n");
      }
      if (path == "/metrics") {
        std::size_t metricsHead = 0;
        auto metrics = reply_.Get(metricsHead);
        const std::size_t size = headOnly ? metricsHead : metrics->size();
        return {std::move(metrics), size};
      }
      if (path == "/") {
        return {landing, headOnly ? landingHead : landing->size()};
      }
      return Simple(404, "Not Found", "Not found; see /metrics\n", headOnly);
    };
    auto startReply = [](Connection& c, Out reply) {
      c.out = std::move(reply);
      c.sent = 0;
      c.state = Connection::State::Writing;
      c.deadline = Clock::now() + kReplyTimeout;
    };
    // Room for one more connection: one whose reply is sent goes first, else
    // the oldest.
    auto makeRoom = [&l] {
      auto victim = std::find_if(l.connections.begin(), l.connections.end(), [](const auto& c) {
        return c.state == Connection::State::Draining;
      });
      if (victim == l.connections.end()) {
        victim = l.connections.begin();
      }
      if (victim != l.connections.end()) {
        ::close(victim->fd);
        l.connections.erase(victim);
      }
    };

    std::vector<pollfd> fds;
    Clock::time_point acceptPausedUntil;
    std::vector<std::list<Connection>::iterator> which;
    for (;;) {
      const auto now = Clock::now();
      // Close what ran out of time.
      for (auto it = l.connections.begin(); it != l.connections.end();) {
        if (now >= it->deadline) {
          ::close(it->fd);
          it = l.connections.erase(it);
        } else {
          ++it;
        }
      }
      // Out of descriptors with none of ours to give back: new connections
      // wait a moment in the backlog rather than wake the loop at once.
      const short acceptEvents = now < acceptPausedUntil ? 0 : POLLIN;
      fds.assign({{l.wakeFd, POLLIN, 0}, {l.listenFd, acceptEvents, 0}});
      which.clear();
      auto wakeAt = now < acceptPausedUntil ? acceptPausedUntil : now + 1h;
      for (auto it = l.connections.begin(); it != l.connections.end(); ++it) {
        const short events = it->state == Connection::State::Writing ? POLLOUT : POLLIN;
        fds.push_back({it->fd, events, 0});
        which.push_back(it);
        wakeAt = std::min(wakeAt, it->deadline);
      }
      const auto waitMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count() + 1;
      const int n = ::poll(fds.data(), fds.size(), static_cast<int>(waitMs));
      if (n < 0 && errno != EINTR) {
        return;
      }
      if ((fds[0].revents & POLLIN) != 0) {
        return;  // Stop
      }
      for (std::size_t i = 0; i < which.size(); ++i) {
        Connection& c = *which[i];
        const short ev = fds[i + 2].revents;
        if (ev == 0) {
          continue;
        }
        bool close = false;
        if (c.state == Connection::State::Writing) {
          const ssize_t w =
              ::send(c.fd, c.out.text->data() + c.sent, c.out.size - c.sent, MSG_NOSIGNAL);
          if (w > 0) {
            c.sent += static_cast<std::size_t>(w);
          } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            close = true;
          }
          if (!close && c.sent == c.out.size) {
            ::shutdown(c.fd, SHUT_WR);
            c.out = {};
            c.state = Connection::State::Draining;
            c.deadline = Clock::now() + kDrainTime;
          }
        } else {
          char buf[4096];
          const ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
          if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
            close = true;
          } else if (r > 0 && c.state == Connection::State::Reading) {
            c.in.append(buf, static_cast<std::size_t>(r));
            std::size_t end = c.in.find("\r\n\r\n");
            if (end == std::string::npos) {
              end = c.in.find("\n\n");
            }
            if (end != std::string::npos) {
              startReply(c, answer(c.in.substr(0, end)));
              c.in.clear();
              c.in.shrink_to_fit();
            } else if (c.in.size() > kMaxHead) {
              startReply(
                  c, Simple(431, "Request Header Fields Too Large", "Request head too large\n"));
              c.in.clear();
              c.in.shrink_to_fit();
            }
          }
        }
        if (close) {
          ::close(c.fd);
          l.connections.erase(which[i]);
        }
      }
      if ((fds[1].revents & POLLIN) != 0) {
        for (;;) {
          // A full house makes room before it takes a descriptor more.
          if (l.connections.size() >= maxConnections_) {
            makeRoom();
          }
          const int fd = ::accept4(l.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (fd < 0) {
            if ((errno == EMFILE || errno == ENFILE) && !l.connections.empty()) {
              makeRoom();  // out of descriptors: the oldest one makes way
              continue;
            }
            if (errno == EMFILE || errno == ENFILE) {
              acceptPausedUntil = Clock::now() + 100ms;
            }
            break;
          }
          if (fd >= fdLimit - kFdReserve) {
            // The lowest free descriptor is in the reserve: the files' ones
            // are nearly gone. Give one back rather than keep one more.
            if (l.connections.empty()) {
              ::close(fd);
              continue;
            }
            makeRoom();
          }
          Connection c;
          c.fd = fd;
          c.deadline = Clock::now() + kRequestTimeout;
          l.connections.push_back(std::move(c));
        }
      }
    }
  });
  return true;
}

void MetricsServer::Stop() {
  StopSecure();
  if (!thread_.joinable()) {
    return;
  }
  const std::uint64_t one = 1;
  (void)!::write(loop_->wakeFd, &one, sizeof one);
  thread_.join();
  loop_.reset();
}

}  // namespace tq4::monitor
