// The port on pseudo-terminals: open and close with their notices, refused opens,
// exclusive use, received bursts, modem status, SendData, Settings while open,
// hang-up of the other side, and Close while the event thread waits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "PtyPair.h"
#include "codec/PR_ASCII.h"
#include "devsim/Simulator.h"
#include "port/Port_new.h"

namespace tq4 {
namespace {

using test::PtyPair;
using test::WaitUntil;
using ::testing::ElementsAre;

// A thread-safe record of what happened, in order.
class Journal {
 public:
  // Handlers may run on the port's event thread while the test reads, so every access to the
  // entries takes the lock.
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  // Hands out a copy made under the lock, so a matcher can walk it while another thread goes on
  // adding entries.
  std::vector<std::string> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Received bytes, joined, and the number of bursts.
class Received {
 public:
  // An empty burst leaves the joined text as it was, so comparing Text() alone would miss it. It
  // is counted apart, and the tests expect that count to stay 0.
  void Add(const std::string& burst) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += burst;
    ++bursts_;
    if (burst.empty()) ++empty_;
  }
  std::string Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  int Empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return empty_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  int bursts_ = 0;
  int empty_ = 0;
};

// Records each notice of the link as "name.event", for example "a.open", so that one journal shows
// the order across several links. The journal is captured by reference and has to outlive the last
// notice; the name is copied, so a literal or temporary will do. A status entry leaves the status
// value out, while a send entry carries its data.
void Watch(TPortLink& link, Journal& journal, const std::string& name) {
  link.OnOpen = [&journal, name](TPort&) { journal.Add(name + ".open"); };
  link.OnClose = [&journal, name](TPort&) { journal.Add(name + ".close"); };
  link.OnChangeStatus = [&journal, name](TPort&, TPortStatus) { journal.Add(name + ".status"); };
  link.OnSendData = [&journal, name](const std::string& d) { journal.Add(name + ".send:" + d); };
}

TEST(Port, NewPortIsClosedWithDefaults) {
  TPort port;
  EXPECT_FALSE(port.Active());
  EXPECT_EQ(port.Priority(), TThreadPriority::tpNormal);
  EXPECT_EQ(port.Settings().PortName(), "COM1");
  EXPECT_EQ(port.Settings().Dcb().Flags, 0x13U);
  EXPECT_EQ(port.Status(), TPortStatus{});
  EXPECT_EQ(port.LastOpenError().Errno, 0);
}

// The expected values fit 10000 / rate + 0.5 rounded to the nearest integer, ties to even: 300
// gives 33.83 and so 34, and 10000 gives exactly 1.5 and goes to the even 2. A rate of zero or
// below gives -1 instead of a division.
TEST(Port, ByteTimeoutRoundsHalfToEven) {
  const std::pair<std::int32_t, int> cases[] = {
      {110, 91},  {300, 34},  {600, 17},  {1200, 9},  {2400, 5},   {4800, 3}, {9600, 2},
      {10000, 2}, {14400, 1}, {19200, 1}, {20000, 1}, {115200, 1}, {0, -1},   {-9600, -1}};
  for (const auto& [rate, ms] : cases) {
    EXPECT_EQ(TPort::ByteTimeout(rate), ms) << "rate " << rate;
  }
}

TEST(Port, EventInMaskNeedsAllBitsOfOneFlag) {
  EXPECT_TRUE(TPort::EventInMask(kPortEventMask, {kEvRxChar}));
  EXPECT_FALSE(TPort::EventInMask(kPortEventMask, {kEvRxFlag, kEvBreak}));
  // One match in the list is enough: kEvCts is not in the mask, but kEvRing is.
  EXPECT_TRUE(TPort::EventInMask(kEvRing, {kEvCts, kEvRing}));
  // Two bits joined into one list entry count as a single flag. The mask holds just one of them,
  // so the entry does not match; given as two entries they would.
  EXPECT_FALSE(TPort::EventInMask(kEvCts, {kEvCts | kEvDsr}));
  EXPECT_FALSE(TPort::EventInMask(0, {}));
}

TEST(Port, RefusedOpensLeavePortClosedSilentlyWithTheReason) {
  struct Case {
    std::string name;
    std::int32_t baud;
    int err;
    std::string inMessage;
  };
  // COMn maps to /dev/ttyS(n-1), so COM300 must name ttyS299 in its message. The name of 255
  // characters is one over the 254 the message mentions. The name with the zero byte is built with
  // an explicit length of 11, since a plain literal would end at "/dev/null". The baud cases use
  // /dev/null because it exists, so the refusal cannot come from a missing file.
  const Case cases[] = {
      {"/nonexistent/tty", 19200, ENOENT, "/nonexistent/tty"},
      {"COM300", 19200, ENOENT, "/dev/ttyS299"},    // COMn is the n-th serial port
      {"cOm1200", 19200, ENOENT, "/dev/ttyS1199"},  // in any letter case
      {"COM0", 19200, ENOENT, "COM0"},              // no port 0: taken as a path
      {std::string(255, 'x'), 19200, ENAMETOOLONG, "254"},
      {std::string("/dev/null\0x", 11), 19200, EINVAL, "zero byte"},
      {"/dev/null", 0, EINVAL, "baud"},
      {"/dev/null", -1, EINVAL, "baud"},
  };
  for (const Case& c : cases) {
    // One of the names is 255 characters long; the cut keeps the trace readable.
    SCOPED_TRACE(c.name.substr(0, 20));
    TPort port;
    TPortLink link;
    link.SetPort(&port);
    Journal journal;
    Watch(link, journal, "L");
    port.Settings().SetPortName(c.name);
    port.Settings().SetBaudRate(c.baud);
    // A refused open is not an exception. The caller learns of it from Active() and reads the
    // reason in LastOpenError().
    EXPECT_NO_THROW(port.SetActive(true));
    EXPECT_FALSE(port.Active());
    // No open, close or status entry may appear: a link that heard of an open would wait for a
    // close that never comes.
    EXPECT_TRUE(journal.Entries().empty());
    EXPECT_EQ(port.LastOpenError().Errno, c.err);
    EXPECT_THAT(port.LastOpenError().Message, ::testing::HasSubstr(c.inMessage));
  }
}

TEST(Port, OpenAndCloseNotifyLinksInOrder) {
  PtyPair pty;
  TPort port;
  port.Settings().SetPortName(pty.Path());
  TPortLink a;
  TPortLink b;
  a.SetPort(&port);
  b.SetPort(&port);
  Journal journal;
  Watch(a, journal, "a");
  Watch(b, journal, "b");
  std::thread::id statusThread;
  // The port's own handler runs before those of the links, and the links follow in the order they
  // were attached. The thread id is kept to show below on which thread the handler ran.
  port.OnChangeStatus = [&](TPort& p, TPortStatus s) {
    EXPECT_EQ(&p, &port);
    EXPECT_TRUE(s.DTR);
    statusThread = std::this_thread::get_id();
    journal.Add("port.status");
  };

  port.Open();
  ASSERT_TRUE(port.Active());
  // DTR_ENABLE turns DTR on while the stored status is all off: the change is
  // reported during Open, on the calling thread, after the links heard of the open.
  EXPECT_THAT(journal.Entries(),
              ElementsAre("a.open", "b.open", "port.status", "a.status", "b.status"));
  EXPECT_EQ(statusThread, std::this_thread::get_id());
  EXPECT_TRUE(port.Status().DTR);

  journal.Clear();
  port.Open();  // on an open port: close first, then open; the status is unchanged
  EXPECT_TRUE(port.Active());
  // No status entry appears here. DTR was already on in the stored status, which the close did not
  // reset, so the second open finds no change to report.
  EXPECT_THAT(journal.Entries(), ElementsAre("a.close", "b.close", "a.open", "b.open"));

  journal.Clear();
  port.Close();
  EXPECT_FALSE(port.Active());
  port.Close();  // closed already: the links hear of it all the same
  EXPECT_THAT(journal.Entries(), ElementsAre("a.close", "b.close", "a.close", "b.close"));
  EXPECT_TRUE(port.Status().DTR);  // the status survives Close

  journal.Clear();
  port.Reopen();
  // The port was closed before Reopen, yet the close notices still come first, just as with the
  // second Close above.
  EXPECT_THAT(journal.Entries(), ElementsAre("a.close", "b.close", "a.open", "b.open"));
}

TEST(Port, DtrDisabledRaisesNoStatusOnOpen) {
  PtyPair pty;
  TPort port;
  port.Settings().SetPortName(pty.Path());
  // With DTR off, the status found at Open equals the stored all-off status, so there is no
  // difference to report. Turning DTR on for the second open makes one difference and so one call.
  port.Settings().SetDTRControl(TDTRControl::DTR_DISABLE);
  int changes = 0;
  port.OnChangeStatus = [&](TPort&, TPortStatus) { ++changes; };
  port.Open();
  EXPECT_TRUE(port.Active());
  EXPECT_EQ(changes, 0);
  port.Close();
  port.Settings().SetDTRControl(TDTRControl::DTR_ENABLE);
  port.Open();
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(port.Status().DTR);
}

TEST(Port, CloseFromALinkDuringCloseIsIgnored) {
  PtyPair pty;
  TPort port;
  port.Settings().SetPortName(pty.Path());
  TPortLink link;
  link.SetPort(&port);
  int closes = 0;
  link.OnClose = [&](TPort& p) {
    ++closes;
    // Closing again from inside the close notice would call this handler without end if the port
    // did not ignore the nested call. The count of 1 shows that it does.
    p.Close();
  };
  port.Open();
  port.Close();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(port.Active());
}

TEST(Port, SecondOpenOfTheSameDeviceIsRefused) {
  PtyPair pty;
  TPort first;
  TPort second;
  first.Settings().SetPortName(pty.Path());
  second.Settings().SetPortName(pty.Path());
  first.Open();
  ASSERT_TRUE(first.Active());
  second.Open();
  EXPECT_FALSE(second.Active());
  // The first port's hold on the device makes the second open fail at once instead of waiting. The
  // test's own slave descriptor does not count as such a hold, or the first open would have failed
  // too.
  EXPECT_EQ(second.LastOpenError().Errno, EWOULDBLOCK);
  EXPECT_THAT(second.LastOpenError().Message, ::testing::HasSubstr("in use"));
  first.Close();
  second.Open();
  EXPECT_TRUE(second.Active());
  // A successful open clears the error left by the refused one, so LastOpenError speaks of the
  // latest attempt.
  EXPECT_EQ(second.LastOpenError().Errno, 0);
}

TEST(Port, LineSettingsReachTheTerminal) {
  PtyPair pty;
  TPort port;
  TPortSettings wanted;
  wanted.SetPortName(pty.Path());
  wanted.SetBaudRate(9600);
  wanted.SetDataBits(7);
  wanted.SetParity(TParitys::Odd);
  wanted.SetStopBits(TStopBits::Two);
  wanted.SetOutXCTSFlow(true);
  wanted.SetOutX(true);
  wanted.SetXonChar('\x11');
  wanted.SetXoffChar('\x13');
  port.SetSettings(wanted);  // closed: only copies
  EXPECT_FALSE(port.Active());
  // The port keeps a settings object of its own. Later changes to `wanted` therefore reach the
  // port through another SetSettings call and not by themselves.
  EXPECT_NE(&port.Settings(), &wanted);
  port.Open();
  ASSERT_TRUE(port.Active());
  termios tio{};
  // Line settings belong to the terminal and not to a descriptor, so the test's own slave
  // descriptor shows what the port has set through its own.
  ASSERT_EQ(::tcgetattr(pty.Slave(), &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
  // A pseudo-terminal always keeps 8 data bits without parity, so those two are not
  // visible here.
  EXPECT_NE(tio.c_cflag & CSTOPB, 0U);
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0U);  // CTS flow alone leaves RTS to its setting
  // The two directions of XON/XOFF are separate: SetOutX turns on IXON, which lets the other side
  // pause our output, and must leave IXOFF for input off.
  EXPECT_NE(tio.c_iflag & IXON, 0U);
  EXPECT_EQ(tio.c_iflag & IXOFF, 0U);
  // Canonical mode would hold bytes back until a line end, ECHO would send them back to the
  // device, and ISIG would turn some byte values into signals. Binary data needs all three off.
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0U);
  EXPECT_EQ(tio.c_cc[VSTART], 0x11);
  EXPECT_EQ(tio.c_cc[VSTOP], 0x13);

  // Writing Settings while open closes, copies and reopens with the new values.
  TPortLink link;
  link.SetPort(&port);
  Journal journal;
  Watch(link, journal, "L");
  wanted.SetBaudRate(38400);
  wanted.SetParity(TParitys::None);
  wanted.SetDataBits(8);
  port.SetSettings(wanted);
  EXPECT_TRUE(port.Active());
  // The reopen adds no status entry, because DTR stays on across it.
  EXPECT_THAT(journal.Entries(), ElementsAre("L.close", "L.open"));
  ASSERT_EQ(::tcgetattr(pty.Slave(), &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B38400));

  // A property changed on the open port waits for the next Open.
  port.Settings().SetBaudRate(4800);
  // The terminal still runs at 38400 here, although the port's Settings already say 4800.
  ASSERT_EQ(::tcgetattr(pty.Slave(), &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B38400));
  port.SetActive(true);  // Active := True on an open port reopens it
  ASSERT_EQ(::tcgetattr(pty.Slave(), &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B4800));
}

TEST(Port, TenBytesArriveWholeAndInOrder) {
  PtyPair pty;
  TPort port;
  port.Settings().SetPortName(pty.Path());
  Received got;
  std::thread::id receiveThread;
  std::mutex idMutex;
  port.OnReceiveData = [&](const std::string& d) {
    {
      std::lock_guard<std::mutex> lock(idMutex);
      receiveThread = std::this_thread::get_id();
    }
    // The thread id is stored before the bytes are added. Once the test sees all ten bytes, the id
    // is therefore set as well.
    got.Add(d);
  };
  port.Open();
  ASSERT_TRUE(port.Active());
  pty.Write("0123456789");
  // The terminal may hand over the ten bytes in several bursts, so the wait is for the total
  // length and not for a single call.
  EXPECT_TRUE(WaitUntil([&] { return got.Text().size() >= 10; }));
  EXPECT_EQ(got.Text(), "0123456789");
  EXPECT_EQ(got.Empty(), 0);  // never an empty burst
  std::lock_guard<std::mutex> lock(idMutex);
  EXPECT_NE(receiveThread, std::this_thread::get_id());  // the event thread delivers
}

TEST(Port, HundredKilobytesStreamedByTheSimulatorArriveWhole) {
  devsim::Simulator sim;
  const std::string path = sim.Start();
  TPort port;
  port.Settings().SetPortName(path);
  port.Settings().SetBaudRate(115200);
  Received got;
  port.OnReceiveData = [&](const std::string& d) { got.Add(d); };
  port.Open();
  ASSERT_TRUE(port.Active());
  std::string stream;
  for (int i = 0; i < 100 * 1024; ++i) {
    // Since 7 is odd, i * 7 runs through all 256 byte values in each block of 256. The term i /
    // 256 shifts each block by one: i = 0 gives 0, and i = 256 gives 1793 & 0xFF = 1. Neighbouring
    // blocks thus differ, and a lost or repeated block cannot go unnoticed.
    stream.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));  // every byte value, zero too
  }
  ASSERT_TRUE(sim.SendRaw(stream));
  EXPECT_TRUE(WaitUntil([&] { return got.Text().size() >= stream.size(); },
                        std::chrono::milliseconds(10000)));
  // The wait above ends as soon as enough bytes are there. This pause gives surplus bytes time to
  // arrive, so that the size check can catch repeated ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(got.Text().size(), stream.size());
  // Compared through EXPECT_TRUE so that a failure does not print two strings of 102400 bytes.
  EXPECT_TRUE(got.Text() == stream) << "bytes lost, repeated or reordered";
  EXPECT_EQ(got.Empty(), 0);
}

TEST(Port, RequestAndReplyThroughTheSimulator) {
  devsim::Simulator sim;
  const std::string path = sim.Start();
  TPort port;
  port.Settings().SetPortName(path);
  TProtocol_Ascii decoder;
  port.OnReceiveData = [&](const std::string& d) { decoder.PutData(d); };
  port.Open();
  ASSERT_TRUE(port.Active());
  port.SendData(EncodeFrame(std::string("\xFF\xFE\x80", 3)));
  std::string reply;
  // GetFrame gives an empty string until a whole frame has been decoded. The result is assigned
  // inside the condition, so the frame that ends the wait is the one checked below.
  EXPECT_TRUE(WaitUntil([&] { return !(reply = decoder.GetFrame()).empty(); }));
  // A readout reply has 5 leading bytes, 8 counters of 4 bytes and 2 status bytes: 5 + 32 + 2 =
  // 39. Its first byte repeats the second byte of the request, here 0xFE.
  ASSERT_EQ(reply.size(), 39U);
  EXPECT_EQ(static_cast<unsigned char>(reply[0]), 0xFE);
  EXPECT_EQ(sim.Requests(), std::vector<std::string>{std::string("\xFF\xFE\x80", 3)});
}

TEST(Port, SendDataWritesThenRaisesTheEventAndTheLinks) {
  PtyPair pty;
  TPort port;
  port.Settings().SetPortName(pty.Path());
  TPortLink link;
  link.SetPort(&port);
  Journal journal;
  Watch(link, journal, "L");
  port.OnSendData = [&](const std::string& d) { journal.Add("port.send:" + d); };

  port.SendData("abc");  // closed: nothing written, events all the same
  EXPECT_THAT(journal.Entries(), ElementsAre("port.send:abc", "L.send:abc"));

  port.Open();
  journal.Clear();
  // The explicit length keeps the zero byte and what follows it; SendData must not treat the text
  // as ending at a zero.
  port.SendData(std::string("/FF\0FE\r\n", 8));
  EXPECT_EQ(pty.Read(), std::string("/FF\0FE\r\n", 8));
  port.SendData("");
  // Read waits for the whole time given when nothing comes, so a short limit keeps this check
  // quick.
  EXPECT_EQ(pty.Read(100), "");  // the empty text writes nothing
  EXPECT_THAT(journal.Entries(),
              ElementsAre("port.send:" + std::string("/FF\0FE\r\n", 8),
                          "L.send:" + std::string("/FF\0FE\r\n", 8), "port.send:", "L.send:"));
  EXPECT_TRUE(port.Flush());
  port.Close();
  EXPECT_FALSE(port.Flush());
}

TEST(Port, CloseWhileTheThreadWaitsReturnsAtOnce) {
  PtyPair pty;
  TPort port;
  port.Settings().SetPortName(pty.Path());
  Received got;
  port.OnReceiveData = [&](const std::string& d) { got.Add(d); };
  port.Open();
  ASSERT_TRUE(port.Active());
  // Without the pause, Close could come before the thread has begun to wait, and the harder case
  // would go untested.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread is waiting
  const auto start = std::chrono::steady_clock::now();
  port.Close();
  const auto took = std::chrono::steady_clock::now() - start;
  // Close has to rouse the waiting thread, as no data arrives to do so. The limit leaves room for
  // a slow machine but fails if Close has to sit out a long wait.
  EXPECT_LT(took, std::chrono::milliseconds(450));
  EXPECT_FALSE(port.Active());
  // The test's slave descriptor keeps the terminal alive, so this write still succeeds and the
  // bytes just stay in the input queue.
  pty.Write("late");  // nobody reads any more
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(got.Text(), "");
}

TEST(Port, ThrowingHandlerDoesNotEndTheProcessOrTheThread) {
  PtyPair pty;
  TPort port;
  port.Settings().SetPortName(pty.Path());
  Received got;
  bool first = true;
  port.OnReceiveData = [&](const std::string& d) {
    // The byte is recorded before the throw, so the test can wait for "A" and knows that the
    // failing call has taken place.
    got.Add(d);
    if (first) {
      first = false;
      throw std::runtime_error("handler failed");
    }
  };
  port.Open();
  pty.Write("A");
  ASSERT_TRUE(WaitUntil([&] { return got.Text() == "A"; }));
  // An exception leaving a thread's function would end the process. The arrival of "B" shows more
  // than that: the thread has gone back to reading after the failure.
  pty.Write("B");
  EXPECT_TRUE(WaitUntil([&] { return got.Text() == "AB"; }));
  EXPECT_TRUE(port.Active());
}

TEST(Port, StatusHandlerThrowingDuringOpenLeavesAWorkingPort) {
  // The first status check runs on the caller's thread, so its handler's exception
  // reaches the caller of Open; the port is open and its event thread runs all the same.
  PtyPair pty;
  // Held by pointer so that the destruction can be started and timed at a chosen point.
  auto port = std::make_unique<TPort>();
  port->Settings().SetPortName(pty.Path());
  port->OnChangeStatus = [](TPort&, TPortStatus) { throw std::runtime_error("status"); };
  Received got;
  port->OnReceiveData = [&](const std::string& d) { got.Add(d); };
  EXPECT_THROW(port->Open(), std::runtime_error);
  EXPECT_TRUE(port->Active());
  // Receiving this byte proves that the event thread was started although Open left by an
  // exception.
  pty.Write("A");
  EXPECT_TRUE(WaitUntil([&] { return got.Text() == "A"; }));
  const auto start = std::chrono::steady_clock::now();
  port.reset();  // closes and stops the thread
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
}

TEST(Port, CloseFromTheReceiveHandlerEndsThePort) {
  PtyPair pty;
  TPort port;
  port.Settings().SetPortName(pty.Path());
  // Set on the event thread and read on the test thread, hence atomic.
  std::atomic<bool> closed{false};
  port.OnReceiveData = [&](const std::string&) {
    // This runs on the event thread itself, which cannot join itself, so Close must work without
    // waiting for that thread to end. The flag is set after the call and so shows that Close has
    // returned.
    port.Close();
    closed = true;
  };
  port.Open();
  pty.Write("x");
  EXPECT_TRUE(WaitUntil([&] { return closed.load(); }));
  EXPECT_FALSE(port.Active());
  port.Open();  // and the port can be used again
  EXPECT_TRUE(port.Active());
}

// Whether a descriptor of this process still refers to `path`.
bool HeldOpen(const std::string& path) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // A descriptor from the listing may be gone by the time its link is read. With the error code,
    // such an entry is skipped instead of raising an exception.
    std::error_code ec;
    const fs::path target = fs::read_symlink(entry.path(), ec);
    // The kernel appends " (deleted)" to the target once the name is removed, as happens to a
    // terminal whose master has closed. Both forms mean that the descriptor is still held.
    if (!ec && (target == path || target == path + " (deleted)")) {
      return true;
    }
  }
  return false;
}

double CpuSeconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  // User and system time of the whole process, all threads together; microseconds are divided by
  // 1e6. A thread spinning in system calls shows up mainly in the system part.
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

TEST(Port, HangUpMakesThePortInactiveWithoutSpinningAndReopenWorks) {
  // The process id keeps test runs going on at the same time from sharing one link name.
  const std::string link = ::testing::TempDir() + "tq4_port_hangup_" + std::to_string(::getpid());
  devsim::Options opts;
  opts.link = link;
  devsim::Simulator sim(opts);
  ASSERT_EQ(sim.Start(), link);
  TPort port;
  port.Settings().SetPortName(link);
  Received got;
  port.OnReceiveData = [&](const std::string& d) { got.Add(d); };
  port.Open();
  ASSERT_TRUE(port.Active());
  ASSERT_TRUE(sim.SendRaw("before"));
  ASSERT_TRUE(WaitUntil([&] { return got.Text() == "before"; }));

  // The descriptor list shows the real terminal and not the link the port was given, so the real
  // path is noted while the simulator still runs.
  const std::string terminal = sim.SlavePath();
  // Shows that the port does hold the terminal now; without this, the later check that it is
  // released could pass for the wrong reason.
  ASSERT_TRUE(HeldOpen(terminal));
  sim.Stop();  // the other side hangs up
  EXPECT_TRUE(WaitUntil([&] { return !port.Active(); }));
  // The lost device is let go at once (its lock and the system's hold on it), so an
  // adapter plugged in again gets its old name back.
  EXPECT_FALSE(HeldOpen(terminal));
  const double cpu = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A thread that polls a dead terminal without rest would use about 0.3 s of processor time
  // during the 300 ms pause. The limit is half of that.
  EXPECT_LT(CpuSeconds() - cpu, 0.15) << "the event thread keeps the processor busy";

  // Once the terminal is back under the same name, the next Open reconnects.
  ASSERT_EQ(sim.Start(), link);
  port.Open();
  ASSERT_TRUE(port.Active());
  ASSERT_TRUE(sim.SendRaw("after"));
  // The received text was not cleared, so it must read as both parts joined, with nothing lost or
  // repeated at the reconnect.
  EXPECT_TRUE(WaitUntil([&] { return got.Text() == "beforeafter"; }));
}

TEST(Port, DesigningOnlyStoresActiveAndLoadedOpens) {
  PtyPair pty;
  {
    TPort port;
    port.Settings().SetPortName(pty.Path());
    TPortLink link;
    link.SetPort(&port);
    Journal journal;
    Watch(link, journal, "L");
    port.SetDesigning(true);
    port.SetActive(true);
    EXPECT_TRUE(port.Active());  // the stored value
    EXPECT_TRUE(journal.Entries().empty());
    port.SetDesigning(false);
    // Active gave the stored wish while designing. Outside that mode it tells whether a device is
    // open, so the value falls back to false.
    EXPECT_FALSE(port.Active());  // no device was opened
  }
  TPort port;
  port.Settings().SetPortName(pty.Path());
  port.BeginLoading();
  port.SetActive(true);
  // Still the stored value: while loading, the open is put off until EndLoading, so that settings
  // read later can take effect first.
  EXPECT_TRUE(port.Active());
  port.EndLoading();  // Loaded opens the device
  EXPECT_TRUE(port.Active());
  port.SetActive(false);
  EXPECT_FALSE(port.Active());
}

TEST(Port, DestroyingAnOpenPortClosesAndDetachesItsLinks) {
  PtyPair pty;
  auto port = std::make_unique<TPort>();
  port->Settings().SetPortName(pty.Path());
  TPortLink a;
  TPortLink b;
  a.SetPort(port.get());
  b.SetPort(port.get());
  Journal journal;
  Watch(a, journal, "a");
  Watch(b, journal, "b");
  port->Open();
  journal.Clear();
  // The port goes before its links here. It must clear their pointers, or a link destroyed later
  // would reach for a port that no longer exists.
  port.reset();
  EXPECT_THAT(journal.Entries(), ElementsAre("a.close", "b.close"));
  EXPECT_EQ(a.Port(), nullptr);
  EXPECT_EQ(b.Port(), nullptr);
}

}  // namespace
}  // namespace tq4
