// tq4-devsim: a simulated adapter on a pseudo-terminal.
//
//   tq4-devsim --link PATH [options]
//
// Makes PATH a symbolic link to a new pseudo-terminal, prints "ready PATH", prints
// every request it receives in hex, and answers like a device until SIGINT or
// SIGTERM, when it removes the link and exits. SIGUSR1 resets the counters;
// SIGUSR2 puts another adapter in the first one's place (--replace-serial).
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cli/CommandLine.h"
#include "codec/PR_ASCII.h"
#include "devsim/Simulator.h"

namespace {

const char kUsage[] =
    "usage: tq4-devsim --link PATH [options]\n"
    "\n"
    "Simulates an adapter on a pseudo-terminal. PATH becomes a symbolic link to the\n"
    "terminal; open it as the port name. Prints \"ready PATH\" once serving, then each\n"
    "request it receives in hex. Stops on Ctrl-C or SIGTERM and removes the link.\n"
    "Numbers may be decimal or 0x-prefixed hexadecimal.\n"
    "\n"
    "device:\n"
    "  --link PATH              symbolic link to create (required)\n"
    "  --address N              own bus address (default 1); requests to N or 0xFF\n"
    "                           are answered\n"
    "  --serial N               serial number, 16-bit (default 0x1234)\n"
    "  --counters A,B,...       start values of counters 1 to 8 (default 0)\n"
    "  --counter-rate N         counter i grows by N*i per second (default 1)\n"
    "  --status N               status word, 16-bit (default 0xC000)\n"
    "  --wrap-in S              start the counters near 2^32, so that they wrap S\n"
    "                           seconds after start (instead of --counters)\n"
    "  --reset-every S          put the counters back to 0 every S seconds, as a\n"
    "                           reset adapter does; SIGUSR1 resets them at once\n"
    "  --replace-serial N       on SIGUSR2, another adapter takes this one's place:\n"
    "                           serial number N (default 0xBEEF), counters from 0\n"
    "line:\n"
    "  --add-adapter A[,S[,T[,D[,N[,G[,B]]]]]]\n"
    "                           one more adapter on the same line, at address A with\n"
    "                           serial number S (default 0x2345) and status word T\n"
    "                           (default 0xC000); repeat for more. Adapters that\n"
    "                           answer the same request (one address twice, or a\n"
    "                           request to 0xFF) garble each other's replies.\n"
    "                           With D, N or G it answers on its own schedule: D ms\n"
    "                           after the request, in N pieces G ms apart (defaults:\n"
    "                           --delay, --split, --gap); a reply that starts while\n"
    "                           another is between its pieces garbles with it.\n"
    "                           With B it answers only at B baud (default: --baud).\n"
    "                           An empty field keeps its default (5,,,,,,9600)\n"
    "faults:\n"
    "  --error N                error code in every reply (default 0)\n"
    "  --silent                 receive requests but never answer\n"
    "  --delay MS               wait MS milliseconds before each reply\n"
    "  --noise TEXT             send TEXT before each reply frame\n"
    "  --split N                send each reply in N pieces ...\n"
    "  --gap MS                 ... MS milliseconds apart (default 0)\n"
    "  --bad-checksum-every N   every N-th reply carries a wrong checksum\n"
    "  --hash                   start replies with '#' instead of '/'\n"
    "  --keep-address           answer a set address command with success, but keep\n"
    "                           the old address\n"
    "  --no-set-reply           take the new address of a set address command, but\n"
    "                           send no reply to it\n"
    "  --readout-length N       payload length of the readout reply (default 39)\n"
    "  --answer-every N         answer only every N-th request that reaches it, as a\n"
    "                           weak adapter on a long line does\n"
    "  --out-of-turn A          answer requests to address A (naming its own\n"
    "                           address) and none to its own\n"
    "  --echo                   send every received byte back, as a two-wire\n"
    "                           converter without echo suppression does\n"
    "  --baud N                 answer only while the line is set to N baud (the\n"
    "                           rate the client gave the terminal), and send at\n"
    "                           the line's pace, 10 bits a byte (default: answer\n"
    "                           at any rate, at once)\n"
    "other:\n"
    "  --quiet                  do not print requests\n"
    "  -h, --help               show this text\n"
    "  -V, --version            show the program's version\n"
    "\n"
    "An option's value follows it or an \"=\" (--address 5, --address=5); \"--\" ends\n"
    "the options. Exit status: 0 after SIGINT or SIGTERM; 1 when the terminal cannot\n"
    "be made; 64 bad usage.\n";

std::string Hex(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    if (!out.empty()) {
      out += ' ';
    }
    out += tq4::HexByte(static_cast<std::uint8_t>(c));
  }
  return out;
}

bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value) {
  if (text.empty() || text[0] == '-') {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  value = std::strtoul(text.c_str(), &end, 0);
  return errno == 0 && *end == '\0' && value <= max;
}

int Fail(const std::string& message) {
  std::cerr << "tq4-devsim: " << message << "\nTry 'tq4-devsim --help'.\n";
  return tq4::cli::kExitUsage;
}

// The numbers of a comma-separated list into `fields` (at most `maxes.size()`);
// an empty item keeps its field and is not marked in `given`. How many items
// there were, or -1 when one is bad or there are too many.
int ParseList(const std::string& list, const std::vector<unsigned long>& maxes,
              std::vector<unsigned long>& fields, std::vector<bool>* given = nullptr) {
  std::size_t k = 0;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = list.find(',', at);
    const std::string item =
        list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const bool empty = item.empty() && given != nullptr && k > 0;
    if (k >= maxes.size() || (!empty && !ParseNumber(item, maxes[k], fields[k]))) {
      return -1;
    }
    if (given != nullptr) {
      given->resize(maxes.size(), false);
      (*given)[k] = !empty;
    }
    ++k;
    if (comma == std::string::npos) {
      return static_cast<int>(k);
    }
    at = comma + 1;
  }
}

tq4::devsim::Adapter OtherAdapter(const std::vector<unsigned long>& fields,
                                  const std::vector<bool>& given) {
  tq4::devsim::Adapter other;
  other.address = static_cast<std::uint8_t>(fields[0]);
  other.serial = static_cast<std::uint16_t>(fields[1]);
  other.status = static_cast<std::uint16_t>(fields[2]);
  if (given[3]) {
    other.replyDelayMs = static_cast<int>(fields[3]);
  }
  if (given[4]) {
    other.splitPieces = static_cast<int>(std::max(1UL, fields[4]));
  }
  if (given[5]) {
    other.splitGapMs = static_cast<int>(fields[5]);
  }
  if (given[6]) {
    other.baud = static_cast<int>(fields[6]);
  }
  return other;
}

}  // namespace

int main(int argc, char** argv) {
  tq4::devsim::Options opts;
  opts.counterRate = 1;
  bool quiet = false;
  std::uint16_t replaceSerial = 0xBEEF;
  CLI::App app("", "tq4-devsim");
  tq4::cli::Prepare(app, TQ4_VERSION);
  tq4::cli::Text(app, "--link", opts.link);
  tq4::cli::Text(app, "--noise", opts.noise);
  std::string counters;
  auto* countersOption = tq4::cli::Text(app, "--counters", counters);
  std::vector<std::string> others;
  tq4::cli::TextList(app, "--add-adapter", others);
  for (auto [name, on] : {std::pair{"--silent", &opts.silent},
                          {"--keep-address", &opts.keepAddress},
                          {"--no-set-reply", &opts.noSetReply},
                          {"--hash", &opts.hashStart},
                          {"--echo", &opts.echo},
                          {"--quiet", &quiet}}) {
    tq4::cli::Flag(app, name, *on);
  }
  // The numbers: each with its largest value and where it goes.
  struct Number {
    const char* name;
    unsigned long max;
    std::function<void(unsigned long)> set;
    std::string text{};
    CLI::Option* option = nullptr;
  };
  std::deque<Number> numbers;  // grows without moving what CLI11 writes to
  auto number = [&](const char* name, unsigned long max, std::function<void(unsigned long)> set) {
    numbers.push_back({name, max, std::move(set)});
    numbers.back().option = tq4::cli::Text(app, name, numbers.back().text);
  };
  using N = unsigned long;
  number("--address", 0xFF, [&](N n) { opts.address = static_cast<std::uint8_t>(n); });
  number("--serial", 0xFFFF, [&](N n) { opts.serial = static_cast<std::uint16_t>(n); });
  number("--counter-rate", 0xFFFFFFFFUL,
         [&](N n) { opts.counterRate = static_cast<std::uint32_t>(n); });
  number("--wrap-in", 0xFFFFFFFFUL,
         [&](N n) { opts.wrapInSeconds = static_cast<std::uint32_t>(n); });
  number("--reset-every", 0xFFFFFFFFUL,
         [&](N n) { opts.resetEverySeconds = static_cast<std::uint32_t>(n); });
  number("--replace-serial", 0xFFFF, [&](N n) { replaceSerial = static_cast<std::uint16_t>(n); });
  number("--status", 0xFFFF, [&](N n) { opts.status = static_cast<std::uint16_t>(n); });
  number("--error", 0xFF, [&](N n) { opts.errorCode = static_cast<std::uint8_t>(n); });
  number("--delay", 600000, [&](N n) { opts.replyDelayMs = static_cast<int>(n); });
  number("--split", 1000, [&](N n) { opts.splitPieces = static_cast<int>(n); });
  number("--gap", 600000, [&](N n) { opts.splitGapMs = static_cast<int>(n); });
  number("--bad-checksum-every", 1000000,
         [&](N n) { opts.badChecksumEvery = static_cast<int>(n); });
  number("--readout-length", 256, [&](N n) { opts.readoutLength = static_cast<int>(n); });
  number("--answer-every", 1000000, [&](N n) { opts.answerEvery = static_cast<int>(n); });
  number("--out-of-turn", 0xFF, [&](N n) { opts.answersFor = static_cast<int>(n); });
  number("--baud", 100000000, [&](N n) { opts.baud = static_cast<int>(n); });

  const tq4::cli::Parsed parsed = tq4::cli::Parse(app, argc, argv);
  switch (parsed.action) {
    case tq4::cli::Parsed::Action::Help:
      std::cout << kUsage;
      return 0;
    case tq4::cli::Parsed::Action::Version:
      std::cout << parsed.text << "\n";
      return 0;
    case tq4::cli::Parsed::Action::Usage:
      return Fail(parsed.text);
    case tq4::cli::Parsed::Action::Run:
      break;
  }
  for (const Number& n : numbers) {
    unsigned long value = 0;
    if (tq4::cli::Given(n.option)) {
      if (!ParseNumber(n.text, n.max, value)) {
        return Fail(std::string(n.name) + " needs a number from 0 to " + std::to_string(n.max));
      }
      n.set(value);
    }
  }
  if (tq4::cli::Given(countersOption)) {
    std::vector<unsigned long> values(opts.counters.size());
    const int given =
        ParseList(counters, std::vector<unsigned long>(opts.counters.size(), 0xFFFFFFFFUL), values);
    if (given < 0) {
      return Fail("--counters takes up to 8 numbers separated by commas");
    }
    for (int k = 0; k < given; ++k) {
      opts.counters[static_cast<std::size_t>(k)] =
          static_cast<std::uint32_t>(values[static_cast<std::size_t>(k)]);
    }
  }
  for (const std::string& other : others) {
    std::vector<unsigned long> fields = {0, 0x2345, 0xC000, 0, 0, 0, 0};
    std::vector<bool> given;
    if (ParseList(other, {0xFF, 0xFFFF, 0xFFFF, 600000, 1000, 600000, 100000000}, fields, &given) <
        0) {
      return Fail("--add-adapter takes ADDRESS[,SERIAL[,STATUS[,DELAY[,PIECES[,GAP[,BAUD]]]]]]");
    }
    opts.others.push_back(OtherAdapter(fields, given));
  }
  if (opts.link.empty()) {
    return Fail("--link PATH is required");
  }

  // Block the stop signals before any thread starts, then wait for them here.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGUSR1);  // not a stop: resets the counters
  sigaddset(&stopSignals, SIGUSR2);  // not a stop: replaces the adapter
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  tq4::devsim::Simulator sim(opts);
  std::mutex outMutex;
  if (!quiet) {
    sim.OnRequest = [&outMutex](const std::string& payload) {
      std::lock_guard<std::mutex> lock(outMutex);
      std::cout << "request " << Hex(payload) << std::endl;
    };
  }
  try {
    const std::string path = sim.Start();
    std::cout << "ready " << path << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "tq4-devsim: " << e.what() << "\n";
    return 1;
  }
  int signal = 0;
  while (sigwait(&stopSignals, &signal) == 0 && (signal == SIGUSR1 || signal == SIGUSR2)) {
    if (signal == SIGUSR1) {
      sim.ResetCounters();
    } else {
      sim.ReplaceAdapter(replaceSerial);
    }
  }
  sim.Stop();
  return 0;
}
