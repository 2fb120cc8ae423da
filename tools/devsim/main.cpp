// tq4-devsim: a simulated adapter on a pseudo-terminal.
//
//   tq4-devsim --link PATH [options]
//
// Makes PATH a symbolic link to a new pseudo-terminal, prints "ready PATH", prints
// every request it receives in hex, and answers like a device until SIGINT or
// SIGTERM, when it removes the link and exits. SIGUSR1 resets the counters.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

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
    "line:\n"
    "  --add-adapter A[,S[,T[,D[,N[,G]]]]]\n"
    "                           one more adapter on the same line, at address A with\n"
    "                           serial number S (default 0x2345) and status word T\n"
    "                           (default 0xC000); repeat for more. Adapters that\n"
    "                           answer the same request (one address twice, or a\n"
    "                           request to 0xFF) garble each other's replies.\n"
    "                           With D, N or G it answers on its own schedule: D ms\n"
    "                           after the request, in N pieces G ms apart (defaults:\n"
    "                           --delay, --split, --gap); a reply that starts while\n"
    "                           another is between its pieces garbles with it\n"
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
    "  --baud N                 pace replies at N baud, 10 bits a byte (default: at once)\n"
    "other:\n"
    "  --quiet                  do not print requests\n"
    "  --help                   show this text\n"
    "  --version                show the program's version\n";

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

bool ParseNumber(const char* text, unsigned long max, unsigned long& value) {
  if (text == nullptr || *text == '\0' || *text == '-') {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  value = std::strtoul(text, &end, 0);
  return errno == 0 && *end == '\0' && value <= max;
}

int Fail(const std::string& message) {
  std::cerr << "tq4-devsim: " << message << "\n(see tq4-devsim --help)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tq4::devsim::Options opts;
  opts.counterRate = 1;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long n = 0;
    auto number = [&](unsigned long max) {
      if (!ParseNumber(next, max, n)) {
        return false;
      }
      ++i;
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--version") {
      std::cout << "tq4-devsim " TQ4_VERSION "\n";
      return 0;
    } else if (arg == "--link" && next != nullptr) {
      opts.link = next;
      ++i;
    } else if (arg == "--noise" && next != nullptr) {
      opts.noise = next;
      ++i;
    } else if (arg == "--counters" && next != nullptr) {
      std::string list = next;
      ++i;
      std::size_t k = 0;
      std::size_t at = 0;
      while (at <= list.size()) {
        const std::size_t comma = list.find(',', at);
        const std::string item =
            list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (k >= opts.counters.size() || !ParseNumber(item.c_str(), 0xFFFFFFFFUL, n)) {
          return Fail("--counters takes up to 8 numbers separated by commas");
        }
        opts.counters[k++] = static_cast<std::uint32_t>(n);
        if (comma == std::string::npos) {
          break;
        }
        at = comma + 1;
      }
    } else if (arg == "--add-adapter" && next != nullptr) {
      ++i;
      const std::string list = next;
      const unsigned long maxes[] = {0xFF, 0xFFFF, 0xFFFF, 600000, 1000, 600000};
      unsigned long fields[] = {0, 0x2345, 0xC000, 0, 0, 0};
      std::size_t k = 0;
      std::size_t at = 0;
      for (;;) {
        const std::size_t comma = list.find(',', at);
        const std::string item =
            list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (k >= 6 || !ParseNumber(item.c_str(), maxes[k], fields[k])) {
          return Fail("--add-adapter takes ADDRESS[,SERIAL[,STATUS[,DELAY[,PIECES[,GAP]]]]]");
        }
        ++k;
        if (comma == std::string::npos) {
          break;
        }
        at = comma + 1;
      }
      tq4::devsim::Adapter other;
      other.address = static_cast<std::uint8_t>(fields[0]);
      other.serial = static_cast<std::uint16_t>(fields[1]);
      other.status = static_cast<std::uint16_t>(fields[2]);
      if (k > 3) {
        other.replyDelayMs = static_cast<int>(fields[3]);
      }
      if (k > 4) {
        other.splitPieces = static_cast<int>(std::max(1UL, fields[4]));
      }
      if (k > 5) {
        other.splitGapMs = static_cast<int>(fields[5]);
      }
      opts.others.push_back(other);
    } else if (arg == "--address" && number(0xFF)) {
      opts.address = static_cast<std::uint8_t>(n);
    } else if (arg == "--serial" && number(0xFFFF)) {
      opts.serial = static_cast<std::uint16_t>(n);
    } else if (arg == "--counter-rate" && number(0xFFFFFFFFUL)) {
      opts.counterRate = static_cast<std::uint32_t>(n);
    } else if (arg == "--wrap-in" && number(0xFFFFFFFFUL)) {
      opts.wrapInSeconds = static_cast<std::uint32_t>(n);
    } else if (arg == "--reset-every" && number(0xFFFFFFFFUL)) {
      opts.resetEverySeconds = static_cast<std::uint32_t>(n);
    } else if (arg == "--status" && number(0xFFFF)) {
      opts.status = static_cast<std::uint16_t>(n);
    } else if (arg == "--error" && number(0xFF)) {
      opts.errorCode = static_cast<std::uint8_t>(n);
    } else if (arg == "--silent") {
      opts.silent = true;
    } else if (arg == "--delay" && number(600000)) {
      opts.replyDelayMs = static_cast<int>(n);
    } else if (arg == "--split" && number(1000)) {
      opts.splitPieces = static_cast<int>(n);
    } else if (arg == "--gap" && number(600000)) {
      opts.splitGapMs = static_cast<int>(n);
    } else if (arg == "--bad-checksum-every" && number(1000000)) {
      opts.badChecksumEvery = static_cast<int>(n);
    } else if (arg == "--keep-address") {
      opts.keepAddress = true;
    } else if (arg == "--no-set-reply") {
      opts.noSetReply = true;
    } else if (arg == "--hash") {
      opts.hashStart = true;
    } else if (arg == "--readout-length" && number(256)) {
      opts.readoutLength = static_cast<int>(n);
    } else if (arg == "--answer-every" && number(1000000)) {
      opts.answerEvery = static_cast<int>(n);
    } else if (arg == "--out-of-turn" && number(0xFF)) {
      opts.answersFor = static_cast<int>(n);
    } else if (arg == "--echo") {
      opts.echo = true;
    } else if (arg == "--baud" && number(100000000)) {
      opts.baud = static_cast<int>(n);
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      return Fail("bad or incomplete option: " + arg);
    }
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
  while (sigwait(&stopSignals, &signal) == 0 && signal == SIGUSR1) {
    sim.ResetCounters();
  }
  sim.Stop();
  return 0;
}
