// The MQTT publisher: libmosquitto driven from a thread of our own, with the
// library's socket and an eventfd in one poll(), so that the thread sleeps
// while there is nothing to send and wakes at once when a readout has news.
#include "monitor/MqttPublisher.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "monitor/Formats.h"
#include "platform/Cp1251.h"

namespace tq4::monitor {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kKeepAliveSeconds = 30;
constexpr int kQos = 1;
constexpr auto kBackoffCap = 60s;
// How long Stopping waits for the broker to take the last messages.
constexpr auto kStopWait = 600ms;

// A host name or address of this machine's loopback.
bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "localhost." || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

// Everything the publisher's thread uses. Held by the thread as well as by the
// publisher, so that a thread that cannot finish in time (a name lookup that
// hangs) may be let go when the program ends.
struct MqttPublisher::Shared {
  MqttTarget target;
  std::optional<MqttCredentials> credentials;
  std::function<void(const std::string&)> say;
  mosquitto* mosq = nullptr;
  int wakeFd = -1;

  std::mutex mutex;                           // guards the fields below
  std::map<std::string, std::string> latest;  // topic -> payload, every retained message
  std::set<std::string> dirty;                // topics to send
  bool stopping = false;
  bool finished = false;
  std::condition_variable finishedCv;

  // The thread's own state.
  bool connected = false;
  int failures = 0;
  std::string lastFailure;
  std::set<int> unacked;              // message ids sent and not yet acknowledged
  std::string libraryError;           // the library's last error line (a TLS failure's detail)
  std::set<std::string> refusedSaid;  // topics whose message the library refused
  TlsVerifyNote tlsNote;              // the last refused certificate's reason

  // ResendOnStatus: the topic subscribed to, and the messages sent again.
  std::string statusTopic;
  std::string resendPrefix;

  ~Shared() {
    if (mosq != nullptr) {
      mosquitto_destroy(mosq);
    }
    if (wakeFd >= 0) {
      ::close(wakeFd);
    }
  }

  void Wake() const {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  }
  void Say(const std::string& text) const {
    if (say) {
      say("MQTT: " + text);
    }
  }
  std::string Where() const {
    const bool v6 = target.host.find(':') != std::string::npos;
    return (v6 ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port);
  }

  // Says why a connection failed, once for each new reason.
  void ConnectFailed(const std::string& why) {
    if (why != lastFailure) {
      Say("cannot connect to " + Where() + ": " + why + "; trying again, at most every " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kBackoffCap).count()) +
          " s");
      lastFailure = why;
    }
  }

  // Sends the topics marked dirty, while the library has nothing else waiting
  // to be written (so that its queue stays short on a slow link). A message
  // the library refuses for what it is (its topic, its size) is dropped, so
  // that it never holds up the others.
  void SendDirty() {
    for (;;) {
      if (!connected || mosquitto_want_write(mosq)) {
        return;
      }
      std::string topic;
      std::string payload;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (dirty.empty()) {
          return;
        }
        topic = *dirty.begin();
        dirty.erase(dirty.begin());
        payload = latest[topic];
      }
      int mid = 0;
      const int rc = mosquitto_publish(mosq, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                       payload.data(), kQos, true);
      if (rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_MALFORMED_UTF8 || rc == MOSQ_ERR_PAYLOAD_SIZE ||
          rc == MOSQ_ERR_OVERSIZE_PACKET || rc == MOSQ_ERR_NOT_SUPPORTED ||
          rc == MOSQ_ERR_QOS_NOT_SUPPORTED) {
        // This message can never go: it is dropped, said once for its
        // topic, and the others go on.
        if (refusedSaid.insert(topic).second) {
          Say("the MQTT library refuses the message on " + SettingsUtf8(topic) + ": " +
              mosquitto_strerror(rc) + "; it is not sent");
        }
        continue;
      }
      if (rc != MOSQ_ERR_SUCCESS) {
        const std::lock_guard<std::mutex> lock(mutex);
        dirty.insert(topic);  // again after the next connection
        return;
      }
      unacked.insert(mid);
    }
  }

  void Run();

  // What failed, with the library's detail of a TLS failure.
  std::string Why(int rc) {
    std::string why =
        rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(rc);
    // The library has no words for some of its codes: the number at least
    // tells one failure from another.
    if (why == "Unknown error.") {
      why = "error " + std::to_string(rc) + " of the MQTT library";
    }
    if (rc == MOSQ_ERR_TLS) {
      // The check of the broker's certificate says why, where it refused.
      const std::string reason = TlsRefusalReason(tlsNote.result.exchange(0), target.host);
      if (!reason.empty()) {
        why += ": " + reason;
      } else if (!libraryError.empty()) {
        why += " (" + libraryError + ")";
      }
    }
    libraryError.clear();
    return why;
  }

  // A message on the status topic: "online" sends the messages under the
  // prefix again.
  void StatusMessage(const mosquitto_message* msg) {
    const std::string payload(
        static_cast<const char*>(msg->payload),
        msg->payload == nullptr ? 0U : static_cast<std::size_t>(msg->payloadlen));
    if (statusTopic.empty() || msg->topic != statusTopic || payload != "online") {
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex);
      for (const auto& entry : latest) {
        if (entry.first.rfind(resendPrefix, 0) == 0) {
          dirty.insert(entry.first);
        }
      }
    }
    Say("resending the messages under " + resendPrefix + " (" + statusTopic + " says online)");
  }
};

void MqttPublisher::Shared::Run() {
  mosquitto_user_data_set(mosq, this);
  mosquitto_connect_callback_set(mosq, [](mosquitto* m, void* obj, int rc) {
    auto* s = static_cast<Shared*>(obj);
    if (rc != 0) {
      s->ConnectFailed(std::string("refused: ") + mosquitto_connack_string(rc));
      mosquitto_disconnect(m);
      return;
    }
    s->connected = true;
    s->failures = 0;
    s->lastFailure.clear();
    s->unacked.clear();
    s->Say("connected to " + s->Where());
    if (!s->statusTopic.empty()) {
      mosquitto_subscribe(m, nullptr, s->statusTopic.c_str(), kQos);
    }
    const std::lock_guard<std::mutex> lock(s->mutex);
    // Everything again: the broker may have lost what it kept.
    for (const auto& entry : s->latest) {
      s->dirty.insert(entry.first);
    }
  });
  mosquitto_disconnect_callback_set(mosq, [](mosquitto* /*m*/, void* obj, int rc) {
    auto* s = static_cast<Shared*>(obj);
    if (s->connected && rc != 0) {
      s->Say("connection to " + s->Where() + " lost; connecting again");
    }
    s->connected = false;
  });
  mosquitto_publish_callback_set(mosq, [](mosquitto* /*m*/, void* obj, int mid) {
    static_cast<Shared*>(obj)->unacked.erase(mid);
  });
  mosquitto_message_callback_set(mosq,
                                 [](mosquitto* /*m*/, void* obj, const mosquitto_message* msg) {
                                   static_cast<Shared*>(obj)->StatusMessage(msg);
                                 });
  mosquitto_log_callback_set(mosq, [](mosquitto* /*m*/, void* obj, int level, const char* text) {
    if (level == MOSQ_LOG_ERR && text != nullptr) {
      static_cast<Shared*>(obj)->libraryError = text;
    }
  });

  Clock::time_point nextAttempt = Clock::now();
  std::optional<Clock::time_point> stopDeadline;
  bool disconnecting = false;
  for (;;) {
    bool stop = false;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      stop = stopping;
    }
    const auto now = Clock::now();
    if (stop && !stopDeadline) {
      stopDeadline = now + kStopWait;
    }
    int sock = mosquitto_socket(mosq);
    if (stop) {
      bool pending = false;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        pending = !dirty.empty();
      }
      // Done once the last messages are acknowledged (or cannot be sent), or
      // when the time is up.
      if (sock < 0 || now >= *stopDeadline) {
        break;
      }
      if (connected && !pending && unacked.empty() && !disconnecting) {
        mosquitto_disconnect(mosq);
        disconnecting = true;
      }
    } else if (sock < 0 && now >= nextAttempt) {
      connected = false;
      const int rc =
          mosquitto_connect_async(mosq, target.host.c_str(), target.port, kKeepAliveSeconds);
      sock = mosquitto_socket(mosq);
      if (rc != MOSQ_ERR_SUCCESS || sock < 0) {
        const std::string why = Why(rc);
        const auto delay = Monitor::Backoff(++failures, kBackoffCap);
        ConnectFailed(why);
        nextAttempt = Clock::now() + delay;
        sock = -1;
      }
    }
    if (connected) {
      SendDirty();
    }

    // Sleep until the socket or a readout has something, or a timer is due.
    auto wakeAt = Clock::now() + 1s;  // the library's keep-alive checks
    if (sock < 0 && !stop) {
      wakeAt = std::min(wakeAt, nextAttempt);
    }
    if (stopDeadline) {
      wakeAt = std::min(wakeAt, *stopDeadline);
    }
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {sock, POLLIN, 0}};
    if (sock >= 0 && mosquitto_want_write(mosq)) {
      fds[1].events |= POLLOUT;
    }
    const auto waitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - Clock::now());
    const int n =
        ::poll(fds, sock >= 0 ? 2 : 1, static_cast<int>(std::max<long long>(0, waitMs.count())));
    if (n < 0 && errno != EINTR) {
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!::read(wakeFd, &count, sizeof count);
    }
    if (sock < 0) {
      continue;
    }
    const bool wasConnected = connected;
    // A socket the broker hung up on stays so: poll() would report it again at
    // once, so the connection counts as failed even when the library (in the
    // middle of a TLS handshake, say) has not closed it yet.
    const bool hungUp = (fds[1].revents & (POLLHUP | POLLERR)) != 0;
    int rc = MOSQ_ERR_SUCCESS;
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      rc = mosquitto_loop_read(mosq, 1);
    }
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq) >= 0 && (fds[1].revents & POLLOUT) != 0) {
      rc = mosquitto_loop_write(mosq, 1);
    }
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq) >= 0) {
      rc = mosquitto_loop_misc(mosq);
    }
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq) < 0 || hungUp) {
      // The connection failed or ended; the library has closed the socket, or
      // is told to here.
      if (!wasConnected && !stop && rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
        ConnectFailed(Why(rc));
      } else if (!wasConnected && !stop && rc == MOSQ_ERR_SUCCESS && hungUp) {
        ConnectFailed(Why(MOSQ_ERR_CONN_LOST));
      }
      if (mosquitto_socket(mosq) >= 0) {
        mosquitto_disconnect(mosq);
      }
      connected = false;
      nextAttempt = Clock::now() + Monitor::Backoff(++failures, kBackoffCap);
    }
  }
  connected = false;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    finished = true;
  }
  finishedCv.notify_all();
}

MqttPublisher::MqttPublisher(MqttTarget target, std::optional<MqttCredentials> credentials)
    : target_(std::move(target)),
      monitorTopic_(target_.prefix + "/monitor/availability"),
      shared_(std::make_shared<Shared>()) {
  shared_->target = target_;
  shared_->credentials = std::move(credentials);
}

MqttPublisher::~MqttPublisher() {
  if (!thread_.joinable()) {
    return;
  }
  bool finished = false;
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    finished =
        shared_->finishedCv.wait_for(lock, 2 * kStopWait, [this] { return shared_->finished; });
  }
  shared_->Wake();
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();  // stuck in a name lookup: it holds its own share of the state
  }
}

std::string MqttPublisher::ClientId(const std::string& host, const std::string& line,
                                    const std::string& prefix) {
  std::uint32_t hash = 2166136261U;  // FNV-1a
  for (const char c : line + '\n' + prefix) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  }
  std::string name;
  for (const char c : host.substr(0, 40)) {
    name += std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' ? c : '_';
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", hash);
  return "tq4-monitor-" + name + "-" + hex;
}

bool MqttPublisher::Start(std::string& error) {
  mosquitto_lib_init();
  shared_->say = OnMessage;
  shared_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared_->wakeFd < 0) {
    error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  char host[256] = {};
  (void)::gethostname(host, sizeof host - 1);
  const std::string id = ClientId(host, line_, target_.prefix);
  shared_->mosq = mosquitto_new(id.c_str(), false, shared_.get());
  if (shared_->mosq == nullptr) {
    error = "cannot set up the MQTT client";
    return false;
  }
  const std::string offline = "offline";
  if (mosquitto_will_set(shared_->mosq, MonitorTopic().c_str(), static_cast<int>(offline.size()),
                         offline.data(), kQos, true) != MOSQ_ERR_SUCCESS) {
    error = "cannot set the MQTT last will";
    return false;
  }
  if (target_.tls &&
      !ConfigureMqttTls(shared_->mosq, tls_, target_.host, shared_->tlsNote, error)) {
    return false;
  }
  if (shared_->credentials &&
      mosquitto_username_pw_set(shared_->mosq, shared_->credentials->username.c_str(),
                                shared_->credentials->password.c_str()) != MOSQ_ERR_SUCCESS) {
    error = "cannot set the MQTT user name and password";
    return false;
  }
  if (shared_->credentials && !target_.tls && !IsLoopbackHost(target_.host)) {
    shared_->Say("the password goes to " + shared_->Where() +
                 " in clear text (mqtt://); use mqtts:// for a broker on another machine");
  }
  Put(MonitorTopic(), "online");
  thread_ = std::thread([s = shared_] { s->Run(); });
  return true;
}

void MqttPublisher::SetInstance(const std::string& port, const std::string& host) {
  line_ = port;
  std::string name = host;
  if (name.empty()) {
    char buffer[256] = {};
    (void)::gethostname(buffer, sizeof buffer - 1);
    name = buffer;
  }
  monitorTopic_ = target_.prefix + "/monitor/" + MonitorInstance(name, port) + "/availability";
}

void MqttPublisher::ResendOnStatus(const std::string& statusTopic, const std::string& topicPrefix) {
  shared_->statusTopic = statusTopic;
  shared_->resendPrefix = topicPrefix;
}

void MqttPublisher::Put(const std::string& topic, const std::string& payload) {
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->latest[topic] = payload;
    shared_->dirty.insert(topic);
  }
  shared_->Wake();
}

void MqttPublisher::KnownSerials(const std::map<std::uint8_t, std::uint16_t>& serials) {
  for (const auto& [address, serial] : serials) {
    owner_.emplace(serial, address);  // in address order: the lowest stays
  }
}

std::string MqttPublisher::TopicBase(std::uint16_t serial, std::uint8_t address) {
  const std::string base = target_.prefix + "/" + SerialHex(serial);
  const auto owner = owner_.emplace(serial, address).first;
  if (owner->second == address) {
    return base;
  }
  const std::string own = base + "-" + std::to_string(address);
  if (online_.count(own) == 0) {
    online_[own] = false;
    shared_->Say("adapters at " + std::to_string(owner->second) + " and " +
                 std::to_string(address) + " both have SN=" + SerialHex(serial) + "; the one at " +
                 std::to_string(address) + " publishes under " + own + "/");
  }
  return own;
}

void MqttPublisher::Readout(const Sample& s) {
  if (!s.serial) {
    return;  // nothing to name the topics after yet
  }
  if (s.outcome == Outcome::Ok) {
    if (s.newSeries && s.previousSerial && *s.previousSerial != *s.serial) {
      // Another adapter answers at this address now: the one that left is
      // offline, and its last state (with its totals) is no longer kept by
      // the broker.
      const std::string previous = TopicBase(*s.previousSerial, s.address);
      if (online_[previous]) {
        online_[previous] = false;
        Put(previous + "/availability", "offline");
      }
      Put(previous + "/state", "");
    }
    const std::string topic = TopicBase(*s.serial, s.address);
    Put(topic + "/state", StateJson(s));
    if (!online_[topic]) {
      online_[topic] = true;
      Put(topic + "/availability", "online");
    }
  } else if (const std::string topic = TopicBase(*s.serial, s.address); online_[topic]) {
    online_[topic] = false;
    Put(topic + "/availability", "offline");
  }
}

void MqttPublisher::Stopping() {
  if (!thread_.joinable()) {
    return;
  }
  for (auto& [topic, online] : online_) {
    if (online) {
      online = false;
      Put(topic + "/availability", "offline");
    }
  }
  Put(MonitorTopic(), "offline");
  bool finished = false;
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    shared_->Wake();
    finished =
        shared_->finishedCv.wait_for(lock, kStopWait + 100ms, [this] { return shared_->finished; });
  }
  if (finished) {
    thread_.join();
  }
}

}  // namespace tq4::monitor
