// The metrics' HTTP server: a poll() loop over non-blocking sockets, with an
// eventfd to stop it.
#include "monitor/MetricsServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <prometheus/text_serializer.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <vector>

namespace tq4::monitor {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// After the reply the client's leftovers are read (so that closing does not
// reset the connection under the reply) for at most this long.
constexpr auto kDrainTime = 1s;

// A connection goes from Reading to Writing to Draining and gets a new deadline at each step. It
// has no destructor that closes `fd`, so whoever erases one from the list must close the
// descriptor first.
struct Connection {
  int fd = -1;
  enum class State : std::uint8_t { Reading, Writing, Draining } state = State::Reading;
  std::string in;
  std::string out;
  // Bytes of `out` the kernel has taken so far; a partial send goes on from here at the next
  // POLLOUT.
  std::size_t sent = 0;
  Clock::time_point deadline;
};

// `extra` holds whole header lines, each with its own CRLF. For a HEAD request the body is left
// off, but Content-Length still gives the size a GET would have returned.
std::string Reply(int status, const char* reason, const std::string& type, const std::string& body,
                  bool head, const std::string& extra = "") {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  r += "Content-Type: " + type + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += extra;
  r += "Connection: close\r\n\r\n";
  if (!head) {
    r += body;
  }
  return r;
}

}  // namespace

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
    : registry_(std::move(registry)), landing_(std::move(landing)) {}

MetricsServer::~MetricsServer() { Stop(); }

std::string MetricsServer::LandingPage(const std::string& version) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>tq4-monitor</title></head>\n"
         "<body><h1>tq4-monitor</h1>\n<p>Version " +
         version +
         ". Polls TQ4 adapters on a serial line.</p>\n"
         "<p><a href=\"/metrics\">Metrics</a></p>\n</body></html>\n";
}

bool MetricsServer::Start(const ListenAddress& listen, std::string& error) {
  // Everything is set up in a local Loop and moved to loop_ only once the socket listens. A failed
  // Start thus closes its descriptors on return and leaves neither a loop_ nor a thread behind.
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
  loop_ = std::move(loop);
  // The thread starts after loop_ is set and uses it by reference, so loop_ must stay in place
  // until the thread is joined.
  thread_ = std::thread([this] {
    Loop& l = *loop_;
    const prometheus::TextSerializer serializer;

    // The reply to one whole request head.
    auto answer = [&](const std::string& head) {
      const std::size_t lineEnd = head.find_first_of("\r\n");
      const std::string line = head.substr(0, lineEnd);
      const std::size_t sp1 = line.find(' ');
      // A missing first space carries npos on to sp2, so one test below covers both. For "GET
      // /metrics?x=1 HTTP/1.1", sp1 is 3 and sp2 is 16; the path is the 12 characters between
      // them, cut at '?' to "/metrics".
      const std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
      if (sp2 == std::string::npos || line.compare(sp2 + 1, 5, "HTTP/") != 0) {
        return Reply(400, "Bad Request", "text/plain; charset=utf-8", "Bad request\n", false);
      }
      const std::string method = line.substr(0, sp1);
      std::string path = line.substr(sp1 + 1, sp2 - sp1 - 1);
      path = path.substr(0, path.find('?'));
      const bool headOnly = method == "HEAD";
      if (method != "GET" && !headOnly) {
        return Reply(405, "Method Not Allowed", "text/plain; charset=utf-8", "Method not allowed\n",
                     false, "Allow: GET, HEAD\r\n");
      }
      if (path == "/metrics") {
        return Reply(200, "OK", "text/plain; version=0.0.4; charset=utf-8",
                     serializer.Serialize(registry_->Collect()), headOnly);
      }
      if (path == "/") {
        return Reply(200, "OK", "text/html; charset=utf-8", landing_, headOnly);
      }
      return Reply(404, "Not Found", "text/plain; charset=utf-8", "Not found; see /metrics\n",
                   headOnly);
    };
    auto startReply = [](Connection& c, std::string reply) {
      c.out = std::move(reply);
      c.sent = 0;
      c.state = Connection::State::Writing;
      c.deadline = Clock::now() + kReplyTimeout;
    };
    // Room for one more connection: the oldest still reading goes first.
    auto makeRoom = [&l] {
      // New connections are appended, so the first match is the oldest. If none is still reading,
      // the oldest of all goes, even with its reply half sent.
      auto victim = std::find_if(l.connections.begin(), l.connections.end(), [](const auto& c) {
        return c.state == Connection::State::Reading;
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
    // Starts at the clock's epoch, which means not paused.
    Clock::time_point acceptPausedUntil;
    // which[i] belongs to fds[i + 2], as the first two entries are wakeFd and listenFd. List
    // iterators stay valid when other connections are erased.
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
      // With no connection and no pause there is no deadline, and an hour merely bounds the wait.
      auto wakeAt = now < acceptPausedUntil ? acceptPausedUntil : now + 1h;
      for (auto it = l.connections.begin(); it != l.connections.end(); ++it) {
        const short events = it->state == Connection::State::Writing ? POLLOUT : POLLIN;
        fds.push_back({it->fd, events, 0});
        which.push_back(it);
        wakeAt = std::min(wakeAt, it->deadline);
      }
      // The cast cuts off fractions, so one is added: 2.7 ms becomes 3, not 2. Otherwise poll()
      // could return just before a deadline and the loop would spin until it passed.
      const auto waitMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count() + 1;
      const int n = ::poll(fds.data(), fds.size(), static_cast<int>(waitMs));
      if (n < 0 && errno != EINTR) {
        return;
      }
      // Stop is looked at before any connection is served, so replies still under way are cut off.
      if ((fds[0].revents & POLLIN) != 0) {
        return;  // Stop
      }
      for (std::size_t i = 0; i < which.size(); ++i) {
        Connection& c = *which[i];
        const short ev = fds[i + 2].revents;
        // poll() also reports errors and hang-ups that were not asked for; the send or recv below
        // then meets the condition and closes the connection.
        if (ev == 0) {
          continue;
        }
        bool close = false;
        if (c.state == Connection::State::Writing) {
          // MSG_NOSIGNAL makes a client that has gone away an EPIPE error here instead of a
          // SIGPIPE, which by default ends the process.
          const ssize_t w =
              ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
          if (w > 0) {
            c.sent += static_cast<std::size_t>(w);
          } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            close = true;
          }
          // Closing only the sending side tells the client the reply is complete, while its
          // remaining bytes can still be read in Draining.
          if (!close && c.sent == c.out.size()) {
            ::shutdown(c.fd, SHUT_WR);
            c.out.clear();
            c.state = Connection::State::Draining;
            c.deadline = Clock::now() + kDrainTime;
          }
        } else {
          char buf[4096];
          const ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
          // The end of the client's data closes the connection in Reading as well as in Draining.
          // Bytes that arrive while draining match neither branch and are dropped.
          if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
            close = true;
          } else if (r > 0 && c.state == Connection::State::Reading) {
            c.in.append(buf, static_cast<std::size_t>(r));
            // The whole buffer is searched after each read, because the blank line may be split
            // between two reads. Bare line feeds are accepted too.
            std::size_t end = c.in.find("\r\n\r\n");
            if (end == std::string::npos) {
              end = c.in.find("\n\n");
            }
            if (end != std::string::npos) {
              // One request is answered per connection; whatever followed the head in the buffer
              // is thrown away.
              startReply(c, answer(c.in.substr(0, end)));
              c.in.clear();
            } else if (c.in.size() > kMaxHead) {
              startReply(c, Reply(431, "Request Header Fields Too Large",
                                  "text/plain; charset=utf-8", "Request head too large\n", false));
              c.in.clear();
            }
          }
        }
        if (close) {
          ::close(c.fd);
          l.connections.erase(which[i]);
        }
      }
      // Accepting comes after the loop over `which`, because makeRoom erases connections that
      // `which` may still point to. Connections closed above have also made room by now.
      if ((fds[1].revents & POLLIN) != 0) {
        for (;;) {
          const int fd = ::accept4(l.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (fd < 0) {
            // Each retry has closed one connection before it, so this ends at the latest when the
            // list is empty; then the pause takes over.
            if ((errno == EMFILE || errno == ENFILE) && !l.connections.empty()) {
              makeRoom();  // out of descriptors: the oldest one makes way
              continue;
            }
            if (errno == EMFILE || errno == ENFILE) {
              acceptPausedUntil = Clock::now() + 100ms;
            }
            break;
          }
          if (l.connections.size() >= kMaxConnections) {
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
  // No thread runs before Start or after an earlier Stop, so the destructor may call this again.
  if (!thread_.joinable()) {
    return;
  }
  // An eventfd takes an 8-byte number; adding 1 to its counter makes wakeFd readable and ends the
  // poll().
  const std::uint64_t one = 1;
  (void)!::write(loop_->wakeFd, &one, sizeof one);
  thread_.join();
  // Only after the join, since the thread works on this Loop until it returns.
  loop_.reset();
}

}  // namespace tq4::monitor
