// What the tests of tq4-monitor against real servers need: child processes that
// are always stopped, free loopback ports, a small HTTP GET, and an MQTT
// subscriber (libmosquitto) that keeps every message it receives. POSIX only.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../TestTime.h"
#include "monitor/Formats.h"

extern char** environ;

namespace tq4::test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The topic of the availability of the monitor of `port` on this machine.
inline std::string MonitorAvailability(const std::string& prefix, const std::string& port) {
  char host[256] = {};
  (void)::gethostname(host, sizeof host - 1);
  return prefix + "/monitor/" + monitor::MonitorInstance(host, port) + "/availability";
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Checks `done` every 50 ms until it holds or Scaled(`timeout`) has passed
// (TestTime.h). A template, so that it, not TestTime.h's 2 ms loop, serves
// the calls here, which ask servers and processes.
template <class Rep, class Period>
bool WaitUntil(const std::function<bool()>& done, std::chrono::duration<Rep, Period> timeout) {
  const auto deadline = Clock::now() + Scaled(timeout);
  for (;;) {
    if (done()) {
      return true;
    }
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
}

// A loopback TCP port that nothing listens on now.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// True when something accepts connections on the loopback port.
inline bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

struct HttpReply {
  int status = 0;    // 0: no answer
  std::string head;  // status line and header lines
  std::string body;
};

// GET (or `method`) http://127.0.0.1:port/path (HTTP/1.0, so the body ends
// with the connection).
inline HttpReply HttpGet(int port, const std::string& path, const std::string& method = "GET") {
  HttpReply r;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return r;
  }
  const std::string request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return r;
  }
  std::string all;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      break;
    }
    all.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t head = all.find("\r\n\r\n");
  if (all.rfind("HTTP/", 0) != 0 || head == std::string::npos) {
    return r;
  }
  r.status = std::atoi(all.c_str() + all.find(' ') + 1);
  r.head = all.substr(0, head);
  r.body = all.substr(head + 4);
  return r;
}

// Clients that connect to a loopback port and send a request head a byte at
// a time, one byte every `every`, never finishing it; a client whose
// connection the server closes connects again. Stopped when the object goes.
class SlowClients {
 public:
  SlowClients(int port, int count, Clock::duration every) : port_(port) {
    for (int i = 0; i < count; ++i) {
      fds_.push_back(Connect());
    }
    thread_ = std::thread([this, every] {
      const std::string head = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
      std::size_t at = 0;
      while (!stop_.load()) {
        for (int& fd : fds_) {
          const char c = at < head.size() ? head[at] : 'x';
          if (fd < 0 || ::send(fd, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
            if (fd >= 0) {
              ::close(fd);
            }
            fd = Connect();
            ++reconnects_;
          }
        }
        ++at;
        std::this_thread::sleep_for(every);
      }
    });
  }
  ~SlowClients() {
    stop_.store(true);
    thread_.join();
    for (const int fd : fds_) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;
  // Times a client found its connection closed and connected again.
  int Reconnects() const { return reconnects_.load(); }

 private:
  int Connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  int port_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reconnects_{0};
  std::thread thread_;
};

inline std::string UrlEncode(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) != 0 || c == '_' || c == '-' || c == '.') {
      out += ch;
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// A child process with its output in a file; stopped (SIGTERM, then SIGKILL)
// when the object goes, whatever happened in the test.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& args, const std::filesystem::path& log,
        const std::vector<std::string>& extraEnv = {})
      : log_(log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> env(extraEnv);
    // A monitor's default state folder is the test's, never the user's (the
    // first of two settings of a variable is the one a program sees).
    env.push_back("XDG_STATE_HOME=" + (log.parent_path() / "xdg-state").string());
    for (char** e = environ; *e != nullptr; ++e) {
      env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : env) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Stop(SIGTERM, 5s); }

  pid_t Pid() const { return pid_; }
  // Leaves the process to the caller, who must reap it.
  void Release() { pid_ = -1; }
  bool Started() const { return pid_ > 0; }
  std::string Output() const { return ReadText(log_); }

  // Whether the process is still running (reaps it when it has ended).
  bool Running() {
    if (pid_ <= 0) {
      return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      return false;
    }
    return true;
  }
  // Waits up to `timeout` for the process to end; its exit status, or none.
  std::optional<int> WaitExit(Clock::duration timeout) {
    WaitUntil([this] { return !Running(); }, timeout);
    if (pid_ > 0) {
      return std::nullopt;
    }
    return exit_;
  }
  // Sends `sig`, waits up to `timeout`, then kills. The exit status (128 +
  // signal number when a signal ended it).
  std::optional<int> Stop(int sig = SIGTERM, Clock::duration timeout = 5s) {
    if (pid_ <= 0) {
      return exit_;
    }
    ::kill(pid_, sig);
    if (auto code = WaitExit(timeout)) {
      return code;
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_.reset();
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_;
  std::filesystem::path log_;
};

// A fresh folder for one test's files, named after `kind`, the process and the
// test. A broker drops root's rights to its own user, which must still read
// its files here, so others may read and enter it.
inline std::filesystem::path MakeTestFolder(const std::string& kind) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / (kind + "_" + std::to_string(getpid()) + "_" +
                                   testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  return dir;
}

// Prints the logs `names` in `dir` that exist (after a failure).
inline void PrintLogs(const std::filesystem::path& dir, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (std::filesystem::exists(dir / name)) {
      std::cerr << "---- " << name << " ----\n" << ReadText(dir / name) << "\n";
    }
  }
}

// Starts mosquitto with the configuration `conf` (written to dir/mosquitto.conf,
// its log in dir/mosquitto.log) and waits until it accepts on `port`; a null
// result, with the reason added to the test's failures, when it does not.
inline std::unique_ptr<Child> StartMosquitto(const std::filesystem::path& dir, int port,
                                             const std::string& conf,
                                             std::chrono::seconds deadline) {
  std::ofstream(dir / "mosquitto.conf") << conf;
  auto broker = std::make_unique<Child>(
      std::vector<std::string>{"/usr/sbin/mosquitto", "-c", (dir / "mosquitto.conf").string()},
      dir / "mosquitto.log");
  if (!broker->Started() ||
      !WaitUntil([&] { return Accepts(port) || !broker->Running(); }, deadline) ||
      !broker->Running()) {
    ADD_FAILURE() << "mosquitto did not start: " << broker->Output();
    return nullptr;
  }
  return broker;
}

// An MQTT client that subscribes to a topic filter and keeps every message.
class MqttWatcher {
 public:
  struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
  };

  MqttWatcher(int port, const std::string& filter, const std::string& user = "",
              const std::string& password = "")
      : filter_(filter) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, this);
    if (!user.empty()) {
      mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    }
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* obj, int rc) {
      auto* self = static_cast<MqttWatcher*>(obj);
      if (rc == 0) {
        mosquitto_subscribe(m, nullptr, self->filter_.c_str(), 1);
      }
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* obj, const mosquitto_message* msg) {
      auto* self = static_cast<MqttWatcher*>(obj);
      const std::lock_guard<std::mutex> lock(self->mutex_);
      self->messages_.push_back({msg->topic,
                                 std::string(static_cast<const char*>(msg->payload),
                                             static_cast<std::size_t>(msg->payloadlen)),
                                 msg->retain});
      self->cv_.notify_all();
    });
    connected_ = mosquitto_connect(mosq_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
                 mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
  }
  ~MqttWatcher() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, connected_ ? false : true);
    mosquitto_destroy(mosq_);
  }
  MqttWatcher(const MqttWatcher&) = delete;
  MqttWatcher& operator=(const MqttWatcher&) = delete;

  bool Connected() const { return connected_; }
  // Publishes `payload` on `topic` (QoS 1).
  bool Publish(const std::string& topic, const std::string& payload, bool retain = false) {
    return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
  }
  // How many messages came on `topic` so far.
  std::size_t CountOn(const std::string& topic) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const Message& m : messages_) {
      n += m.topic == topic ? 1 : 0;
    }
    return n;
  }

  // Waits until `done` holds for the messages received so far.
  bool WaitFor(const std::function<bool(const std::vector<Message>&)>& done,
               Clock::duration timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, Scaled(timeout), [&] { return done(messages_); });
  }
  // Waits for a message on `topic` whose payload is `payload` (any payload
  // when empty) and that came after the first `after` messages.
  bool WaitForPayload(const std::string& topic, const std::string& payload, Clock::duration timeout,
                      std::size_t after = 0) {
    return WaitFor(
        [&](const std::vector<Message>& all) {
          for (std::size_t i = after; i < all.size(); ++i) {
            if (all[i].topic == topic && (payload.empty() || all[i].payload == payload)) {
              return true;
            }
          }
          return false;
        },
        timeout);
  }
  std::vector<Message> Messages() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // The last message on `topic`.
  std::optional<Message> Last(const std::string& topic) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
      if (it->topic == topic) {
        return *it;
      }
    }
    return std::nullopt;
  }

 private:
  std::string filter_;
  mosquitto* mosq_ = nullptr;
  bool connected_ = false;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Message> messages_;
};

inline constexpr const char* kOpenssl = "/usr/bin/openssl";

// A key and a certificate for `name` (DNS name in subjectAltName), signed by
// a test CA made in `dir` on the first call: dir/<file>.key, dir/<file>.pem,
// dir/ca.pem. False when openssl fails (its output in dir/openssl.log).
inline bool MakeCertificate(const std::filesystem::path& dir, const std::string& file,
                            const std::string& name) {
  const auto at = [&](const std::string& f) { return (dir / f).string(); };
  const auto openssl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), kOpenssl);
    Child run(args, dir / "openssl.log");
    return run.WaitExit(std::chrono::seconds(60)) == 0;
  };
  if (!std::filesystem::exists(dir / "ca.pem") &&
      !openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj",
                "/CN=tq4 test CA"})) {
    return false;
  }
  std::ofstream(dir / (file + ".ext")) << "subjectAltName=DNS:" << name << "\n";
  const bool made =
      openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", at(file + ".key"), "-out", at(file + ".csr"), "-subj", "/CN=" + name}) &&
      openssl({"x509", "-req", "-in", at(file + ".csr"), "-CA", at("ca.pem"), "-CAkey",
               at("ca.key"), "-CAcreateserial", "-out", at(file + ".pem"), "-days", "2", "-extfile",
               at(file + ".ext")});
  // A broker reads its key as its own user.
  return made && ::chmod(at(file + ".key").c_str(), 0644) == 0;
}

// Starts a Prometheus server on a free loopback port (given back in `port`)
// that scrapes http://127.0.0.1:`target`/metrics `every` (with that time-out), its files in
// dir/tsdb and dir/prometheus.yml, its log in dir/prometheus.log; waits
// until it is ready. A null result, with the reason added to the test's
// failures, when it does not start.
inline std::unique_ptr<Child> StartPrometheus(const std::filesystem::path& dir, int target,
                                              int& port, std::chrono::seconds deadline,
                                              const std::string& every = "1s") {
  port = FreePort();
  std::ofstream(dir / "prometheus.yml")
      << "global:\n  scrape_interval: " << every << "\n  scrape_timeout: " << every << "\n"
      << "scrape_configs:\n  - job_name: tq4\n    static_configs:\n"
      << "      - targets: ['127.0.0.1:" << target << "']\n";
  auto prometheus = std::make_unique<Child>(
      std::vector<std::string>{
          "/usr/bin/prometheus", "--config.file=" + (dir / "prometheus.yml").string(),
          "--storage.tsdb.path=" + (dir / "tsdb").string(),
          "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"},
      dir / "prometheus.log");
  if (!prometheus->Started() ||
      !WaitUntil([&] { return HttpGet(port, "/-/ready").status == 200 || !prometheus->Running(); },
                 deadline) ||
      !prometheus->Running()) {
    ADD_FAILURE() << "prometheus did not start: " << prometheus->Output();
    return nullptr;
  }
  return prometheus;
}

// The samples of a Prometheus instant query: the labels of each series (as
// the JSON gives them: "name":"value" pairs) and its value.
inline std::vector<std::pair<std::string, std::string>> PromSamples(const std::string& json) {
  std::vector<std::pair<std::string, std::string>> out;
  static const std::regex kSample(
      R"re(\{"metric":\{([^}]*)\},"value":\[[0-9.e+]+,"([^"]*)"\]\})re");
  for (std::sregex_iterator it(json.begin(), json.end(), kSample), end; it != end; ++it) {
    out.emplace_back((*it)[1].str(), (*it)[2].str());
  }
  return out;
}

// The samples Prometheus at `port` returns for `query` now.
inline std::vector<std::pair<std::string, std::string>> PromQuery(int port,
                                                                  const std::string& query) {
  const auto reply = HttpGet(port, "/api/v1/query?query=" + UrlEncode(query));
  return reply.status == 200 ? PromSamples(reply.body)
                             : std::vector<std::pair<std::string, std::string>>{};
}

}  // namespace tq4::test
