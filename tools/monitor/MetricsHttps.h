// What the HTTPS server with basic auth (MetricsHttps.cpp) does against
// password guessing: each bcrypt check costs the server tens of
// milliseconds, so a client must not be able to ask for as many as it likes.
//
// Wrong passwords are counted per client address, in a table of kClients
// addresses (fixed memory: when it is full, the address whose last failure
// is oldest makes room, one that is still waiting out its back-off last).
// Each wrong password is answered 401; from the kFreeFailures-th (the third)
// on, each one also makes that address wait: 2 s after the third, 4 s after
// the fourth, doubling up to kMaxBackOff. While it waits, its passwords are
// refused (429, with Retry-After) without a check, the right one too: a
// guesser cannot learn from the answers faster than that. A right password
// clears the address's count; a count with no failure for kForget is
// forgotten.
//
// A wrong password that the same address sent lately (the last kKnownWrong
// distinct ones) is answered 401 again at once, without a check and without
// counting again: a scraper with an outdated password, on the same host as
// one with the right password, costs one check and makes no one wait.
//
// Addresses are IPv4 (the server listens on IPv4 only). Other clients'
// failures never make an address wait. Times are passed in, so that the
// rules can be tested without waiting.
//
// A plain value type, used on the server's one thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tq4::monitor {

class PasswordThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  // A digest of a user name and password (keyed by the process, shortened).
  using Key = std::array<unsigned char, 16>;

  static constexpr std::size_t kClients = 256;
  static constexpr int kFreeFailures = 3;
  static constexpr std::size_t kKnownWrong = 4;
  static constexpr auto kFirstBackOff = std::chrono::seconds(2);
  static constexpr auto kMaxBackOff = std::chrono::minutes(10);
  static constexpr auto kForget = std::chrono::hours(1);

  // How long a client at `address` must still wait before a password of
  // its is checked; zero when one may be checked now.
  Clock::duration Wait(std::uint32_t address, Clock::time_point now) const;
  // Whether `key` is one of the wrong passwords `address` sent lately.
  bool KnownWrong(std::uint32_t address, const Key& key, Clock::time_point now) const;
  // A check of `key` from `address` failed: counted, and the wait set.
  void Failed(std::uint32_t address, const Key& key, Clock::time_point now);
  // A right password from `address`: its count is cleared.
  void Passed(std::uint32_t address);

 private:
  struct Client {
    bool used = false;
    std::uint32_t address = 0;
    int failures = 0;
    Clock::time_point last;   // the last failure
    Clock::time_point until;  // no check before this
    std::array<Key, kKnownWrong> wrong{};
    std::size_t wrongCount = 0;  // how many of `wrong` are set; the next goes at wrongCount % size
  };
  // The index of the address's entry, if it has one that is not forgotten
  // at `now`; kClients if not.
  std::size_t Find(std::uint32_t address, Clock::time_point now) const;

  std::array<Client, kClients> clients_{};
};

}  // namespace tq4::monitor
