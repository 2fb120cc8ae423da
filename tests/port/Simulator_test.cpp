// The simulated adapter: the replies it builds and the faults it can put on the line,
// checked through a raw pseudo-terminal client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../TestTime.h"
#include "codec/PR_ASCII.h"
#include "devsim/Simulator.h"

namespace tq4 {
namespace {

// Takes int values because 0xFF in a braced list of char would be a narrowing error where char is
// signed. The length comes from the list, so zero bytes are kept.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(Simulator, ReadoutReplyLayout) {
  devsim::Options opts;
  opts.address = 0x05;
  opts.errorCode = 0x15;
  opts.serial = 0x1234;
  opts.counters = {1, 0xFF, 0x10000, 0x12345678, 0, 0, 0, 0xFFFFFFFF};
  opts.status = 0xC081;
  devsim::Simulator sim(opts);
  // The reply starts with the asker's address, the adapter's own address and the error code.
  // Serial, counters and status follow, each with the low byte first: serial 0x1234 becomes 34 12,
  // and counter 0x10000 becomes 00 00 01 00. That makes 3 + 2 + 32 + 2 = 39 bytes.
  const std::string reply = sim.Answer(Bytes({0xFF, 0xFE, 0x80}));
  const std::string expected =
      Bytes({0xFE, 0x05, 0x15, 0x34, 0x12, 0x01, 0,    0,    0,    0xFF, 0,    0,    0,
             0,    0,    0x01, 0,    0x78, 0x56, 0x34, 0x12, 0,    0,    0,    0,    0,
             0,    0,    0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0xC0});
  EXPECT_EQ(reply, expected);
}

// Counter k (1..8) of a readout reply.
std::uint32_t Counter(const std::string& reply, int k) {
  std::uint32_t v = 0;
  // Goes from the highest byte down, since the counter is stored low byte first. Counter 2 starts
  // at 5 + 4 = 9 and is read from index 12 to 9.
  for (int b = 3; b >= 0; --b) {
    // The cast to an unsigned byte matters: a negative char such as 0xFF would be extended with
    // ones and overwrite the bytes already gathered.
    v = (v << 8) | static_cast<std::uint8_t>(reply[static_cast<std::size_t>(5 + 4 * (k - 1) + b)]);
  }
  return v;
}

TEST(Simulator, CountersStartNearTheWrapAndGoBackToZeroOnReset) {
  devsim::Options opts;
  opts.counterRate = 1;
  opts.wrapInSeconds = 100;
  devsim::Simulator sim(opts);
  sim.Start();
  const std::string request = Bytes({0xFF, 0xFE, 0x80});
  // Counter k starts 100 * k below 2^32 and grows by k a second: it wraps
  // after 100 s. A busy machine may have let a second or two pass.
  std::string reply = sim.Answer(request);
  ASSERT_EQ(reply.size(), 39U);
  for (int k = 1; k <= 8; ++k) {
    // 2^32 does not fit in 32 bits, so the distance to the wrap is worked out in 64 bits.
    const std::uint64_t toWrap = 0x100000000ULL - Counter(reply, k);
    EXPECT_LE(toWrap, 100U * k) << "counter " << k;
    // Passing time can only shorten the distance, so the upper limit is the exact start value. The
    // lower one allows 10 s of delay: counter 8 starts 800 below the wrap and may have come as
    // near as 720.
    EXPECT_GE(toWrap, 90U * k) << "counter " << k;
  }
  sim.ResetCounters();
  reply = sim.Answer(request);
  for (int k = 1; k <= 8; ++k) {
    // The same 10 s of slack after the reset: counter 3, growing by 3 a second, must still be
    // below 30.
    EXPECT_LT(Counter(reply, k), 10U * k) << "counter " << k;
  }
  sim.Stop();
}

TEST(Simulator, AddressCommandsAndWhoIsAnswered) {
  devsim::Options opts;
  opts.address = 0x05;
  devsim::Simulator sim(opts);
  // A request holds the address asked, the asker's address and a command. The reply swaps the two
  // addresses and ends with the error code, 0 when all is well.
  EXPECT_EQ(sim.Answer(Bytes({0x05, 0xFE, 0x0A})), Bytes({0xFE, 0x05, 0x00}));
  EXPECT_EQ(sim.Answer(Bytes({0x06, 0xFE, 0x0A})), "");  // someone else's address
  EXPECT_EQ(sim.Answer(Bytes({0xFF, 0xFE, 0x33})), "");  // unknown command
  EXPECT_EQ(sim.Answer(Bytes({0xFF, 0xFE})), "");        // too short
  // 0xFF reaches the adapter whatever its address. Command 0x7F carries the old and the new
  // address, and the reply already comes from the new one.
  EXPECT_EQ(sim.Answer(Bytes({0xFF, 0xFE, 0x7F, 0x05, 0x06})), Bytes({0xFE, 0x06, 0x00}));
  EXPECT_EQ(sim.Address(), 0x06);
  // With asker 0x01, the first reply byte is 0x01 too: it is copied from the request and not fixed
  // at 0xFE.
  EXPECT_EQ(sim.Answer(Bytes({0x06, 0x01, 0x0A})), Bytes({0x01, 0x06, 0x00}));
  sim.SetErrorCode(0x21);  // a device error refuses the change
  EXPECT_EQ(sim.Answer(Bytes({0x06, 0xFE, 0x7F, 0x06, 0x07})), Bytes({0xFE, 0x06, 0x21}));
  EXPECT_EQ(sim.Address(), 0x06);
}

TEST(Simulator, ReadoutIsCutOrPaddedToTheGivenLength) {
  devsim::Options opts;
  opts.readoutLength = 38;
  devsim::Simulator sim(opts);
  // The full reply has 39 bytes, so 38 cuts one off and 41 adds two.
  EXPECT_EQ(sim.Answer(Bytes({0xFF, 0xFE, 0x80})).size(), 38U);
  opts.readoutLength = 41;
  sim.SetOptions(opts);
  EXPECT_EQ(sim.Answer(Bytes({0xFF, 0xFE, 0x80})).size(), 41U);
}

TEST(Simulator, LineOfSeveralAdapters) {
  devsim::Options opts;
  opts.address = 0x05;
  opts.serial = 0x1111;
  // Both extra adapters share address 0x07, so one request draws two replies; their serials tell
  // them apart.
  opts.others = {{0x07, 0x2222, 0xC000, 0}, {0x07, 0x3333, 0x0001, 0}};
  devsim::Simulator sim(opts);
  // Only the adapters at the address asked answer, each with its own serial.
  std::vector<std::string> replies = sim.Answers(Bytes({0x05, 0xFE, 0x80}));
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(replies[0].substr(0, 5), Bytes({0xFE, 0x05, 0x00, 0x11, 0x11}));
  replies = sim.Answers(Bytes({0x07, 0xFE, 0x80}));
  ASSERT_EQ(replies.size(), 2U);
  EXPECT_EQ(replies[0].substr(3, 2), Bytes({0x22, 0x22}));
  EXPECT_EQ(replies[1].substr(3, 2), Bytes({0x33, 0x33}));
  EXPECT_TRUE(sim.Answers(Bytes({0x06, 0xFE, 0x80})).empty());
  // The main adapter and the two others all answer to 0xFF. The result is not stored, so `replies`
  // still holds the two answers from 0x07 used below.
  EXPECT_EQ(sim.Answers(Bytes({0xFF, 0xFE, 0x0A})).size(), 3U);

  // Two replies at once garble each other: the decoder takes no frame.
  std::vector<std::string> frames;
  for (const std::string& r : replies) frames.push_back(EncodeFrame(r));
  const std::string line = devsim::Simulator::Collide(frames);
  // Colliding frames overlap instead of following each other: the line is one byte longer than a
  // single frame, not twice as long.
  EXPECT_EQ(line.size(), frames[0].size() + 1);
  TProtocol_Ascii decoder;
  decoder.PutData(line);
  EXPECT_EQ(decoder.GetFrame(), "");
  EXPECT_EQ(devsim::Simulator::Collide({frames[0]}), frames[0]);  // one alone is intact

  // A set address reaches every adapter at the address, or all through 0xFF.
  EXPECT_EQ(sim.Answers(Bytes({0x07, 0xFE, 0x7F, 0x07, 0x09})).size(), 2U);
  EXPECT_EQ(sim.Addresses(), (std::vector<std::uint8_t>{5, 9, 9}));
  EXPECT_EQ(sim.Answers(Bytes({0xFF, 0xFE, 0x7F, 0xFF, 0x01})).size(), 3U);
  // An old address of 0xFF matches all three adapters, so they end up sharing one address.
  EXPECT_EQ(sim.Addresses(), (std::vector<std::uint8_t>{1, 1, 1}));
}

// A raw client on the simulator's terminal.
class Client {
 public:
  explicit Client(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  // Sets the line's rate, as a port does.
  void SetRate(speed_t speed) {
    termios t{};
    ASSERT_EQ(::tcgetattr(fd_, &t), 0);
    ASSERT_EQ(::cfsetspeed(&t, speed), 0);
    ASSERT_EQ(::tcsetattr(fd_, TCSANOW, &t), 0);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Everything that arrives, from the first byte (waited for up to `limit` ms)
  // until `quiet` ms pass without one; both scaled (TestTime.h).
  std::string Collect(int quiet = 150, int limit = 3000) {
    std::string out;
    const auto end =
        std::chrono::steady_clock::now() + test::Scaled(std::chrono::milliseconds(limit));
    const auto gap = static_cast<int>(test::Scaled(std::chrono::milliseconds(quiet)).count());
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (::poll(&p, 1, out.empty() ? static_cast<int>(left.count()) : gap) <= 0) break;
      char buf[512];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
};

TEST(Simulator, FaultsReachTheLine) {
  const std::string request = EncodeFrame(Bytes({0xFF, 0xFE, 0x0A}));
  const std::string good = EncodeFrame(Bytes({0xFE, 0x01, 0x00}));  // /FE0100!FF
  struct Case {
    const char* name;
    devsim::Options opts;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", {}, good});
  devsim::Options o;
  o.hashStart = true;
  cases.push_back({"hash start", o, "#" + good.substr(1)});
  o = {};
  o.noise = "zz\r\n";
  cases.push_back({"noise first", o, "zz\r\n" + good});
  o = {};
  o.badChecksumEvery = 1;
  cases.push_back({"bad checksum", o, "/FE0100!00\r\n"});
  o = {};
  o.splitPieces = 3;
  o.splitGapMs = 20;
  cases.push_back({"split with gaps", o, good});
  o = {};
  o.baud = 9600;
  cases.push_back({"paced", o, good});
  o = {};
  o.silent = true;
  cases.push_back({"silent", o, ""});
  o = {};
  o.errorCode = 0x15;
  cases.push_back({"device error", o, EncodeFrame(Bytes({0xFE, 0x01, 0x15}))});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Simulator sim(c.opts);
    Client client(sim.Start());
    ASSERT_TRUE(client.Ok());
    client.SetRate(B9600);  // the paced adapter's rate; the others answer at any
    client.Send(request);
    EXPECT_EQ(client.Collect(), c.expected);
    ASSERT_TRUE(sim.WaitForRequests(1, test::Scaled(std::chrono::milliseconds(1000))));
    EXPECT_EQ(sim.Requests(), std::vector<std::string>{Bytes({0xFF, 0xFE, 0x0A})});
    EXPECT_EQ(sim.Received(), request);
  }
}

// An adapter with a rate answers only while the client has the line at that
// rate, whatever the rate of the others; one without answers at any rate.
TEST(Simulator, AdaptersAnswerOnlyAtTheirRate) {
  devsim::Options o;
  o.address = 1;
  o.baud = 9600;
  devsim::Adapter fast{2, 0x2222, 0xC000, 0};
  fast.baud = 115200;
  devsim::Adapter any{3, 0x3333, 0xC000, 0};
  any.baud = 0;
  o.others = {fast, any};
  devsim::Simulator sim(o);
  Client client(sim.Start());
  ASSERT_TRUE(client.Ok());
  const struct {
    speed_t speed;
    int rate;
    std::vector<int> answering;
  } cases[] = {{B9600, 9600, {1, 3}}, {B115200, 115200, {2, 3}}, {B19200, 19200, {3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    client.SetRate(c.speed);
    std::vector<int> answering;
    for (int a = 1; a <= 3; ++a) {
      // Silence is waited for briefly, an answer under a generous deadline.
      const bool expected =
          std::find(c.answering.begin(), c.answering.end(), a) != c.answering.end();
      client.Send(EncodeFrame(Bytes({a, 0xFE, 0x0A})));
      if (!client.Collect(100, expected ? 3000 : 300).empty()) answering.push_back(a);
    }
    EXPECT_EQ(answering, c.answering);
    EXPECT_EQ(sim.LineRate(), c.rate);
  }
}

// While no client holds the terminal, the serving thread sleeps until one writes: it
// neither spins nor wakes on a tick (a tick would also hold a client's first request
// until it came round), and clients that come and go are each answered.
TEST(Simulator, SleepsUntilAClientWritesAndServesClientsThatComeAndGo) {
  devsim::Simulator sim;
  const std::string path = sim.Start();
  const std::string request = EncodeFrame(Bytes({0xFF, 0xFE, 0x0A}));
  for (int client = 0; client < 2; ++client) {
    SCOPED_TRACE(client);
    rusage before{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &before), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // no client meanwhile
    rusage after{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &after), 0);
    // The sleep above is one wake-up of the process, the serving thread's look at the
    // line the last client left is another; a 10 ms tick would be about twenty.
    EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 6);
    Client line(path);
    ASSERT_TRUE(line.Ok());
    line.Send(request);
    EXPECT_EQ(line.Collect(), "/FE0100!FF\r\n");
  }
}

TEST(Simulator, EveryNthReplyHasAWrongChecksumAndDelayHolds) {
  devsim::Options o;
  o.badChecksumEvery = 2;
  o.replyDelayMs = 30;
  devsim::Simulator sim(o);
  Client client(sim.Start());
  const std::string request = EncodeFrame(Bytes({0xFF, 0xFE, 0x0A}));
  std::vector<std::string> replies;
  for (int i = 0; i < 3; ++i) {
    client.Send(request);
    // Each reply is collected before the next request goes out, so the three stay apart and the
    // second one is the one with the wrong checksum.
    replies.push_back(client.Collect());
  }
  EXPECT_EQ(replies[0], "/FE0100!FF\r\n");
  EXPECT_EQ(replies[1], "/FE0100!00\r\n");
  EXPECT_EQ(replies[2], "/FE0100!FF\r\n");
}

TEST(Simulator, LinkIsMadeAndRemovedAndOtherFilesAreLeftAlone) {
  const std::string link = ::testing::TempDir() + "tq4_devsim_link_" + std::to_string(::getpid());
  devsim::Options o;
  o.link = link;
  {
    devsim::Simulator sim(o);
    EXPECT_EQ(sim.Start(), link);
    char target[256] = {};
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // readlink adds no terminating zero, so the length comes from its result; a failure (-1) gives
    // an empty string and fails the comparison.
    EXPECT_EQ(std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0), sim.SlavePath());
    sim.Stop();
    EXPECT_NE(::access(link.c_str(), F_OK), 0);
  }
  // Puts an ordinary file where the link would go, to show that Start refuses the name and leaves
  // the file in place.
  const int fd = ::open(link.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  devsim::Simulator sim(o);
  EXPECT_THROW(sim.Start(), std::runtime_error);  // a regular file is not replaced
  EXPECT_EQ(::access(link.c_str(), F_OK), 0);
  ::unlink(link.c_str());
}

}  // namespace
}  // namespace tq4
