// The metrics over HTTPS and with basic auth, served by libmicrohttpd (its
// HTTP parsing, GnuTLS for TLS) on one thread of its own, with the replies of
// MetricsServer's plain loop: the same shared serialised metrics, the same
// landing page, 404 and 405. Used when a web configuration is given.
//
// Limits against slow or crowding clients: a connection idle for
// kRequestTimeout is closed (a TLS handshake included); a request head larger
// than the connection's memory (kMaxHead and room for the reply's head) is
// answered 431; each reply closes its connection. libmicrohttpd takes as many
// connections as the descriptors allow after kFdReserve (at most
// kMaxConnections), and half as many are kept: when more come, the oldest
// one that has its reply goes first, else the oldest, as in the plain loop,
// so that a crowd that keeps connecting cannot shut a scrape out. A password is checked
// with bcrypt once; an accepted one is remembered by its digest (SHA-256,
// keyed by the process), so that a scrape every few seconds does not cost a
// bcrypt each. Wrong passwords are limited per client address
// (PasswordThrottle, MetricsHttps.h); an unknown user name costs a bcrypt
// like a known one, so that the time of a refusal does not tell which names
// exist.
#include "monitor/MetricsHttps.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <list>
#include <set>
#include <tuple>

#include "app/IniFile.h"
#include "monitor/MetricsServer.h"

namespace tq4::monitor {

namespace {

// A shared reply text sent from `from` on (a body after its head).
struct Body {
  std::shared_ptr<const std::string> text;
  std::size_t from = 0;
};

ssize_t ReadBody(void* cls, std::uint64_t pos, char* buf, std::size_t max) {
  const Body& b = *static_cast<Body*>(cls);
  const std::size_t size = b.text->size() - b.from;
  if (pos >= size) {
    return MHD_CONTENT_READER_END_OF_STREAM;
  }
  const std::size_t n = std::min<std::size_t>(max, size - pos);
  std::memcpy(buf, b.text->data() + b.from + pos, n);
  return static_cast<ssize_t>(n);
}

void FreeBody(void* cls) { delete static_cast<Body*>(cls); }

MHD_Response* TextResponse(const std::string& body) {
  auto text = std::make_shared<const std::string>(body);
  MHD_Response* r =
      MHD_create_response_from_callback(text->size(), 4096, ReadBody, new Body{text, 0}, FreeBody);
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
  return r;
}

std::string Digest(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), md, &size, EVP_sha256(), nullptr);
  return {reinterpret_cast<const char*>(md), size};
}

// The client's IPv4 address (0 when it has none).
std::uint32_t ClientAddress(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr || info->client_addr->sa_family != AF_INET) {
    return 0;
  }
  return ntohl(reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr.s_addr);
}

}  // namespace

std::size_t PasswordThrottle::Find(std::uint32_t address, Clock::time_point now) const {
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    const Client& c = clients_[i];
    if (c.used && c.address == address) {
      return now - c.last > kForget && now >= c.until ? kClients : i;
    }
  }
  return kClients;
}

PasswordThrottle::Clock::duration PasswordThrottle::Wait(std::uint32_t address,
                                                         Clock::time_point now) const {
  const std::size_t i = Find(address, now);
  return i < kClients && clients_[i].until > now ? clients_[i].until - now
                                                 : Clock::duration::zero();
}

bool PasswordThrottle::KnownWrong(std::uint32_t address, const Key& key,
                                  Clock::time_point now) const {
  const std::size_t i = Find(address, now);
  if (i == kClients) {
    return false;
  }
  const Client& c = clients_[i];
  const auto end =
      c.wrong.begin() + static_cast<std::ptrdiff_t>(std::min(c.wrongCount, kKnownWrong));
  return std::find(c.wrong.begin(), end, key) != end;
}

void PasswordThrottle::Failed(std::uint32_t address, const Key& key, Clock::time_point now) {
  std::size_t i = Find(address, now);
  if (i == kClients) {
    // The address's own forgotten entry, else a free one, else the one whose
    // last failure is oldest, those still waiting last.
    const auto rank = [&](const Client& x) {
      const bool mine = x.used && x.address == address;
      return std::tuple(!mine, x.used, x.until > now, x.last);
    };
    i = static_cast<std::size_t>(
        std::min_element(clients_.begin(), clients_.end(),
                         [&](const Client& a, const Client& b) { return rank(a) < rank(b); }) -
        clients_.begin());
    clients_[i] = Client{};
    clients_[i].used = true;
    clients_[i].address = address;
  }
  Client& c = clients_[i];
  ++c.failures;
  c.last = now;
  c.wrong[c.wrongCount++ % kKnownWrong] = key;
  if (c.failures >= kFreeFailures) {
    const int doublings = std::min(c.failures - kFreeFailures, 20);
    c.until = now + std::min<Clock::duration>(kFirstBackOff * (1 << doublings), kMaxBackOff);
  }
}

void PasswordThrottle::Passed(std::uint32_t address) {
  for (Client& c : clients_) {
    if (c.used && c.address == address) {
      c = Client{};
    }
  }
}

struct MetricsServer::Secure {
  MetricsServer* server = nullptr;
  WebConfig config;
  std::string cert;  // PEM, kept while the daemon runs
  std::string key;
  MHD_Daemon* daemon = nullptr;
  std::atomic<bool> starting{true};
  std::string startErrors;         // libmicrohttpd's words while it starts
  std::set<std::string> accepted;  // digests of user and password let in
  std::string digestKey;           // random, for this process's digests
  PasswordThrottle throttle;
  std::shared_ptr<const std::string> landing;
  std::size_t landingHead = 0;
  // The open connections, oldest first (on libmicrohttpd's thread).
  struct Conn {
    int fd = -1;
    bool answered = false;
    bool closing = false;
  };
  std::list<Conn> conns;
  std::size_t keep = 1;

  // Room for one more connection: the oldest answered one is shut down
  // first, else the oldest; libmicrohttpd then sees it end.
  void MakeRoom() {
    std::size_t open = 0;
    for (const Conn& c : conns) {
      open += c.closing ? 0 : 1;
    }
    while (open >= keep) {
      auto victim = std::find_if(conns.begin(), conns.end(),
                                 [](const Conn& c) { return !c.closing && c.answered; });
      if (victim == conns.end()) {
        victim = std::find_if(conns.begin(), conns.end(), [](const Conn& c) { return !c.closing; });
      }
      ::shutdown(victim->fd, SHUT_RDWR);
      victim->closing = true;
      --open;
    }
  }

  static void Notify(void* cls, MHD_Connection* c, void** context,
                     MHD_ConnectionNotificationCode code) {
    auto& s = *static_cast<Secure*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      s.MakeRoom();
      s.conns.push_back({info != nullptr ? info->connect_fd : -1});
      *context = &s.conns.back();
    } else {
      const Conn* gone = static_cast<Conn*>(*context);
      s.conns.remove_if([gone](const Conn& x) { return &x == gone; });
    }
  }

  ~Secure() {
    if (daemon != nullptr) {
      MHD_stop_daemon(daemon);
    }
    std::fill(key.begin(), key.end(), '\0');
  }

  static void Logger(void* cls, const char* format, va_list args) {
    auto& s = *static_cast<Secure*>(cls);
    if (!s.starting) {
      return;  // a client's failed handshake is no news for the service log
    }
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '.')) {
      text.pop_back();
    }
    s.startErrors += (s.startErrors.empty() ? "" : "; ") + text;
  }

  enum class Access { Granted, Refused, Wait };

  // Whether the request's user and password are let in; how long its
  // client must still wait in `wait` when it is told to.
  Access Authorised(MHD_Connection* c, PasswordThrottle::Clock::duration& wait) {
    if (config.users.empty()) {
      return Access::Granted;
    }
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(c, &password);
    Access access = Access::Refused;
    if (user != nullptr && password != nullptr) {
      access = Check(ClientAddress(c), user, password, wait);
      std::fill(password, password + std::strlen(password), '\0');
    }
    MHD_free(user);
    MHD_free(password);
    return access;
  }

  Access Check(std::uint32_t address, const std::string& user, const std::string& password,
               PasswordThrottle::Clock::duration& wait) {
    const auto now = PasswordThrottle::Clock::now();
    wait = throttle.Wait(address, now);
    if (wait > wait.zero()) {
      return Access::Wait;
    }
    std::string digest = Digest(digestKey + user + '\0' + password);
    PasswordThrottle::Key key{};
    std::copy_n(digest.begin(), key.size(), key.begin());
    if (accepted.count(digest) != 0) {
      throttle.Passed(address);
      return Access::Granted;
    }
    if (throttle.KnownWrong(address, key, now)) {
      return Access::Refused;
    }
    // An unknown name is checked against a known name's hash, for the time
    // it takes, and fails.
    const auto it = config.users.find(user);
    const bool known = it != config.users.end();
    if (BcryptMatches(password, known ? it->second : config.users.begin()->second) && known) {
      if (accepted.size() >= 64) {
        accepted.clear();
      }
      accepted.insert(std::move(digest));
      throttle.Passed(address);
      return Access::Granted;
    }
    throttle.Failed(address, key, PasswordThrottle::Clock::now());
    std::fill(digest.begin(), digest.end(), '\0');
    return Access::Refused;
  }

  static MHD_Result Answer(void* cls, MHD_Connection* c, const char* url, const char* method,
                           const char* /*version*/, const char* /*upload*/,
                           std::size_t* /*uploadSize*/, void** /*state*/) {
    auto& s = *static_cast<Secure*>(cls);
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        info != nullptr && info->socket_context != nullptr) {
      static_cast<Conn*>(info->socket_context)->answered = true;
    }
    const bool headOnly = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    MHD_Response* r = nullptr;
    MHD_Result queued = MHD_NO;
    // Each reply closes its connection, as the plain loop's do.
    const auto close = [](MHD_Response* response) {
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
      return response;
    };
    PasswordThrottle::Clock::duration wait{};
    const Access access = s.Authorised(c, wait);
    if (access == Access::Wait) {
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
      r = close(TextResponse("Too many wrong passwords; try again in " + std::to_string(seconds) +
                             " s\n"));
      MHD_add_response_header(r, MHD_HTTP_HEADER_RETRY_AFTER, std::to_string(seconds).c_str());
      queued = MHD_queue_response(c, MHD_HTTP_TOO_MANY_REQUESTS, r);
    } else if (access == Access::Refused) {
      r = close(TextResponse("Unauthorized\n"));
      queued = MHD_queue_basic_auth_fail_response(c, "tq4-monitor", r);
    } else if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && !headOnly) {
      r = close(TextResponse("Method not allowed\n"));
      MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
      queued = MHD_queue_response(c, MHD_HTTP_METHOD_NOT_ALLOWED, r);
    } else if (std::strcmp(url, "/metrics") == 0 || std::strcmp(url, "/") == 0) {
      const bool metrics = url[1] != '\0';
      std::size_t head = s.landingHead;
      auto text = metrics ? s.server->reply_.Get(head) : s.landing;
      const std::size_t size = text->size() - head;
      r = close(MHD_create_response_from_callback(size, 16 * 1024, ReadBody,
                                                  new Body{std::move(text), head}, FreeBody));
      MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE,
                              metrics ? kMetricsType : "text/html; charset=utf-8");
      queued = MHD_queue_response(c, MHD_HTTP_OK, r);
    } else {
      r = close(TextResponse("Not found; see /metrics\n"));
      queued = MHD_queue_response(c, MHD_HTTP_NOT_FOUND, r);
    }
    MHD_destroy_response(r);
    return queued;
  }
};

bool MetricsServer::StartSecure(const ListenAddress& listen, std::string& error) {
  auto s = std::make_shared<Secure>();
  s->server = this;
  s->config = *webConfig_;
  s->digestKey.resize(32);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(s->digestKey.data()), 32) != 1) {
    error = "no random bytes for the password digests";
    return false;
  }
  s->landing = Reply(200, "OK", "text/html; charset=utf-8", landing_, "", s->landingHead);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(listen.port));
  if (inet_pton(AF_INET, listen.host.c_str(), &addr.sin_addr) != 1) {
    error = "not an IPv4 address";
    return false;
  }
  unsigned int flags =
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC | MHD_USE_ERROR_LOG;
  const char* priorities = s->config.tls13Only ? "NORMAL:-VERS-ALL:+VERS-TLS1.3"
                                               : "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";
  if (s->config.Tls()) {
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
      error = "this libmicrohttpd has no TLS";
      return false;
    }
    for (const auto& [file, text] :
         {std::pair{&s->config.certFile, &s->cert}, std::pair{&s->config.keyFile, &s->key}}) {
      if (ReadWholeFile(*file, *text) != FileRead::Ok || text->empty()) {
        error = "cannot read the TLS file " + *file;
        return false;
      }
    }
    flags |= MHD_USE_TLS;
  }
  const std::size_t room = ConnectionRoom();
  s->keep = std::max<std::size_t>(1, room / 2);
  maxConnections_ = s->keep;
  const unsigned int timeout =
      static_cast<unsigned int>(std::chrono::seconds(kRequestTimeout).count());
  const std::size_t memory = kMaxHead + 16 * 1024;
  const MHD_OptionItem tls[] = {{MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(s->cert.c_str())},
                                {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(s->key.c_str())},
                                {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(priorities)},
                                {MHD_OPTION_END, 0, nullptr}};
  const MHD_OptionItem none[] = {{MHD_OPTION_END, 0, nullptr}};
  s->daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Secure::Answer, s.get(),
                               MHD_OPTION_EXTERNAL_LOGGER, &Secure::Logger, s.get(),
                               MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&addr),
                               MHD_OPTION_CONNECTION_TIMEOUT, timeout, MHD_OPTION_CONNECTION_LIMIT,
                               static_cast<unsigned int>(room), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                               memory, MHD_OPTION_NOTIFY_CONNECTION, &Secure::Notify, s.get(),
                               MHD_OPTION_LISTEN_BACKLOG_SIZE, static_cast<unsigned int>(SOMAXCONN),
                               MHD_OPTION_ARRAY, s->config.Tls() ? tls : none, MHD_OPTION_END);
  if (s->daemon == nullptr) {
    error = s->config.Tls()
                ? "cannot serve HTTPS with " + s->config.certFile + " and " + s->config.keyFile +
                      " (a PEM certificate and its key without a pass phrase"
                      " are needed, or the address is taken)"
                : "the address cannot be taken";
    if (!s->startErrors.empty()) {
      error += ": " + s->startErrors;
    }
    return false;
  }
  s->starting = false;
  secure_ = std::move(s);
  return true;
}

void MetricsServer::StopSecure() { secure_.reset(); }

}  // namespace tq4::monitor
