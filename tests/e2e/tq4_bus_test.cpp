// End-to-end: tq4-read --find-bus and --commission against simulated
// adapters, with the simulators' request logs showing what reached each line.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Tq4ReadTest.h"

namespace {

using namespace tq4::e2e;

// One more simulated line: tq4-devsim on a link of its own.
class Line {
 public:
  Line(const std::string& link, std::vector<std::string> options) : link_(link) {
    std::vector<std::string> args = {TQ4_DEVSIM_EXE, "--link", link};
    args.insert(args.end(), options.begin(), options.end());
    pid_ = Spawn(args, out_, nullptr);
    std::string line;
    char ch = 0;
    while (pid_ > 0 && read(out_, &ch, 1) == 1 && ch != '\n') {
      line += ch;
    }
    ready_ = line == "ready " + link;
  }
  ~Line() { Stop(); }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  bool Ready() const { return ready_; }
  pid_t Pid() const { return pid_; }
  // Stops it; the requests it got, one "request ..." line each.
  std::string Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      log_ = ReadAll(out_);
      close(out_);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    return log_;
  }

 private:
  std::string link_;
  pid_t pid_ = -1;
  int out_ = -1;
  bool ready_ = false;
  std::string log_;
};

// How many requests of command `command` (hex, "7F") a log holds.
int Requests(const std::string& log, const std::string& command) {
  int n = 0;
  for (const std::string& line : Lines(log)) {
    if (line.rfind("request ", 0) == 0 && line.size() >= 16 && line.substr(14, 2) == command) {
      ++n;
    }
  }
  return n;
}

// A program with its standard input on a pipe and its output (both streams)
// on another, for answering its questions.
class Dialogue {
 public:
  explicit Dialogue(const std::vector<std::string>& args) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::vector<char*> argv;
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Dialogue() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) {
      close(out_);
    }
  }
  Dialogue(const Dialogue&) = delete;
  Dialogue& operator=(const Dialogue&) = delete;

  // Reads its output until `text` has come (after what was waited for
  // before), for up to Scaled(base).
  bool WaitFor(const std::string& text, std::chrono::milliseconds base = 20000ms) {
    return WaitForOne({text}, base) == 0;
  }
  // The same for the first of `texts` to come: its index, or -1.
  int WaitForOne(const std::vector<std::string>& texts, std::chrono::milliseconds base = 20000ms) {
    const auto deadline = std::chrono::steady_clock::now() + tq4::test::Scaled(base);
    for (;;) {
      std::size_t first = std::string::npos;
      int which = -1;
      for (std::size_t k = 0; k < texts.size(); ++k) {
        const auto at = seen_.find(texts[k], from_);
        if (at < first) {
          first = at;
          which = static_cast<int>(k);
        }
      }
      if (which >= 0) {
        from_ = first + texts[static_cast<std::size_t>(which)].size();
        return which;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      char buf[256];
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return -1;
      }
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) {
        return -1;
      }
      seen_.append(buf, static_cast<std::size_t>(n));
    }
  }
  void Say(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  pid_t Pid() const { return pid_; }
  // Closes its input (Ctrl+D) and returns its exit status, or minus the
  // signal that ended it.
  int End() {
    close(in_);
    in_ = -1;
    seen_ += ReadAll(out_);
    return Wait();
  }
  const std::string& Seen() const { return seen_; }

 private:
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
  }
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string seen_;
  std::size_t from_ = 0;
};

class BusTest : public Tq4ReadTest {
 protected:
  void SetUp() override {
    Tq4ReadTest::SetUp();
    config_ = (dir_ / "tq4_cfg.ini").string();
    std::ofstream(config_) << "[LINK]\nComPort=/dev/gone\nBaudRate=9600\n";
  }
  std::string Link(const std::string& name) const { return (dir_ / name).string(); }
  void Roster(const std::string& text) const { std::ofstream(dir_ / "tq4_roster.ini") << text; }
  // A readout's time-out for the free checks, short but generous for the machine.
  static std::string Timeout() {
    return std::to_string(static_cast<double>(tq4::test::Scaled(300ms).count()) / 1000.0);
  }
  std::string config_;
};

// After a re-plug: the roster's adapter answers on one port of those allowed.
// That one is offered and, with --use, written into the settings; a port
// another program holds and one outside --ports get no byte. An adapter of
// another serial where the roster has one is told.
TEST_F(BusTest, FindBusOffersThePortWhereTheRosterAnswers) {
  Roster(
      "[SN 1234]\nSerial=1234\nAddress=77\nBaud=38400\nPort=/dev/gone\n"
      "[SN 4321]\nSerial=4321\nAddress=5\nBaud=9600\nPort=/dev/gone\n");
  Line other(Link("a"), {"--address", "77", "--serial", "0x5555", "--baud", "38400"});
  // The bus: an echoing line and an adapter that answers every second time.
  Line bus(Link("b"), {"--address", "77", "--serial", "0x1234", "--baud", "38400", "--echo",
                       "--answer-every", "2"});
  Line held(Link("c"), {"--address", "77", "--serial", "0x1234"});
  Line outside(Link("d"), {"--address", "77", "--serial", "0x1234"});
  ASSERT_TRUE(other.Ready() && bus.Ready() && held.Ready() && outside.Ready());
  // Another program has c open.
  int holderOut = -1;
  const pid_t holder =
      Spawn({"/bin/sh", "-c", "exec sleep 600 <>\"$0\"", Link("c")}, holderOut, nullptr);
  ASSERT_GT(holder, 0);
  bool holding = false;
  for (auto until = std::chrono::steady_clock::now() + tq4::test::Scaled(5000ms);
       !holding && std::chrono::steady_clock::now() < until;) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(holder) + "/fd", ec)) {
      holding = holding || fs::read_symlink(fd.path(), ec) == fs::canonical(Link("c"), ec);
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(holding);

  const Result r = Read({"--config", config_, "--find-bus", "--use", "--ports",
                         Link("a") + "," + Link("b") + "," + Link("c")});
  kill(holder, SIGTERM);
  waitpid(holder, nullptr, 0);
  close(holderOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Link("b") + ": 1 of 1 known adapters answer at 38400 baud\n");
  EXPECT_NE(r.err.find("tq4-read: Asking 2 known adapters at 2 baud rates on 3 ports: up to "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tq4-read: " + Link("a") +
                       ": SN=5555 answers at 77, where the roster has another adapter\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tq4-read: " + Link("c") + ": not looked at: port busy: "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tq4-read: Your bus is on " + Link("b") +
                       " (1 of 1 known adapters at 38400 baud)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(ReadFile(config_).find("ComPort=" + Link("b") + "\n"), std::string::npos)
      << ReadFile(config_);
  EXPECT_EQ(held.Stop().find("request"), std::string::npos);
  EXPECT_EQ(outside.Stop().find("request"), std::string::npos);
  EXPECT_GT(Requests(bus.Stop(), "80"), 0);

  // Nothing to look for: nothing is sent, and the settings stay.
  Roster("; nothing yet\n");
  const std::string before = ReadFile(config_);
  Line fresh(Link("e"), {"--address", "77", "--serial", "0x1234"});
  ASSERT_TRUE(fresh.Ready());
  const Result none = Read({"--config", config_, "--find-bus", "--use", "--ports", Link("e")});
  EXPECT_EQ(none.status, 1) << none.err;
  EXPECT_NE(none.err.find("The roster has no adapter to look for"), std::string::npos) << none.err;
  EXPECT_EQ(fresh.Stop().find("request"), std::string::npos);
  EXPECT_EQ(ReadFile(config_), before);
}

// Adapters connected one after another get the free addresses from --from
// on: one the roster has on this line is passed over, each set is
// confirmed, the label typed is noted; the same adapter connected again is
// refused before anything is set. The inventory lists them on a printable
// page with the labels escaped.
TEST_F(BusTest, CommissionGivesFreeAddressesOneAfterAnother) {
  Line line(Link("a"), {"--address", "77", "--serial", "0x1234", "--replace-serial", "0xBEEF"});
  ASSERT_TRUE(line.Ready());
  Roster("[SN 7777]\nSerial=7777\nAddress=3\nBaud=9600\nPort=" + Link("a") + "\n");
  Dialogue d({TQ4_READ_EXE, "--config", config_, "--port", Link("a"), "--commission", "--from", "3",
              "--timeout", Timeout()});
  ASSERT_TRUE(d.WaitFor("Found SN=1234 at address 77 (0x4D), Status=C000\n")) << d.Seen();
  ASSERT_TRUE(d.WaitFor("SN=1234 gets address 4 (taken: 3 (SN=7777))\n")) << d.Seen();
  ASSERT_TRUE(d.WaitFor("SN=1234 answers at 4: confirmed\n")) << d.Seen();
  ASSERT_TRUE(d.WaitFor("Label for SN=1234 (Enter: none): ")) << d.Seen();
  d.Say("Boiler <room> & \"pump\"");
  ASSERT_TRUE(d.WaitFor("Noted SN=1234 at address 4 as \"Boiler <room> & \"pump\"\"\n"))
      << d.Seen();
  ASSERT_TRUE(d.WaitFor("Connect the next adapter and press Enter (Ctrl+D: done)\n")) << d.Seen();
  kill(line.Pid(), SIGUSR2);  // the next adapter, in the same place
  // The simulator takes the signal in its own time: until it has, the first
  // adapter is still there, and is refused as connected again.
  int got = 1;
  for (int tries = 0; got == 1 && tries < 20; ++tries) {
    d.Say("");
    got = d.WaitForOne({"Found SN=BEEF at address 4 (0x04)", "Connect the next adapter"});
  }
  ASSERT_EQ(got, 0) << d.Seen();
  ASSERT_TRUE(d.WaitFor("SN=BEEF gets address 5\n")) << d.Seen();
  ASSERT_TRUE(d.WaitFor("SN=BEEF answers at 5: confirmed\n")) << d.Seen();
  ASSERT_TRUE(d.WaitFor("Label for SN=BEEF (Enter: none): ")) << d.Seen();
  d.Say("");
  ASSERT_TRUE(d.WaitFor("Noted SN=BEEF at address 5\n")) << d.Seen();
  ASSERT_TRUE(d.WaitFor("Connect the next adapter")) << d.Seen();
  d.Say("");  // the same one again
  ASSERT_TRUE(d.WaitFor("SN=BEEF is in the roster already at address 5: not set")) << d.Seen();
  EXPECT_EQ(d.End(), 0) << d.Seen();
  EXPECT_NE(d.Seen().find("tq4-read: 2 adapters commissioned\n"), std::string::npos) << d.Seen();
  const std::string log = line.Stop();
  EXPECT_EQ(Requests(log, "7F"), 2) << log;  // one set each, none for the refused one

  std::vector<std::string> roster = Lines(ReadFile(dir_ / "tq4_roster.ini"));
  const auto has = [&roster](const std::string& l) {
    return std::find(roster.begin(), roster.end(), l) != roster.end();
  };
  EXPECT_TRUE(has("Address=4") && has("Address=5") && has("Label=Boiler <room> & \"pump\""));

  const std::string page = (dir_ / "bus.html").string();
  const Result inv = Read({"--config", config_, "--inventory", page});
  EXPECT_EQ(inv.status, 0) << inv.err;
  const std::string html = ReadFile(page);
  EXPECT_NE(html.find("<td>Boiler &lt;room&gt; &amp; &quot;pump&quot;</td>"), std::string::npos)
      << html;
  EXPECT_NE(html.find("<td>SN=BEEF</td><td class=\"n\">5</td><td class=\"n\">9600</td>"),
            std::string::npos)
      << html;
  // Real readers of the page: HTML Tidy, and libxml2's HTML parser.
  const Result tidy = RunProgram({"/usr/bin/tidy", "-q", "-e", page});
  EXPECT_EQ(tidy.status, 0) << tidy.out << tidy.err;
  const Result xml = RunProgram({"/usr/bin/xmllint", "--html", "--noout", page});
  EXPECT_EQ(xml.status, 0) << xml.out << xml.err;
  EXPECT_EQ(xml.err, "");
}

// On an echoing line, with an adapter that answers only every second
// request, commissioning still gets through, and a serial the roster has
// at another address is refused with no set sent. Nothing on the line:
// said, nothing set.
TEST_F(BusTest, CommissionOnUnkindLinesAndItsRefusals) {
  Line line(Link("a"), {"--address", "77", "--serial", "0x1234", "--echo", "--answer-every", "2"});
  ASSERT_TRUE(line.Ready());
  const std::vector<std::string> run = {TQ4_READ_EXE, "--config",     config_,     "--port",
                                        Link("a"),    "--commission", "--from",    "9",
                                        "--label",    "Pump",         "--timeout", Timeout()};
  {
    Dialogue d(run);
    ASSERT_TRUE(d.WaitFor("SN=1234 answers at 9: confirmed\n")) << d.Seen();
    ASSERT_TRUE(d.WaitFor("Noted SN=1234 at address 9 as \"Pump\"\n")) << d.Seen();
    EXPECT_EQ(d.End(), 0) << d.Seen();
  }
  EXPECT_NE(ReadFile(dir_ / "tq4_roster.ini").find("Address=9\nBaud=9600\n"), std::string::npos);
  line.Stop();

  Line known(Link("b"), {"--address", "77", "--serial", "0x1234"});
  ASSERT_TRUE(known.Ready());
  {
    std::vector<std::string> again = run;
    again[4] = Link("b");
    Dialogue d(again);
    ASSERT_TRUE(d.WaitFor("SN=1234 is in the roster already at address 9 (Pump): not set"))
        << d.Seen();
    EXPECT_EQ(d.End(), 0) << d.Seen();
  }
  const std::string log = known.Stop();
  EXPECT_EQ(Requests(log, "7F"), 0) << log;
  EXPECT_GT(Requests(log, "0A"), 0) << log;

  Line silent(Link("c"), {"--silent"});
  ASSERT_TRUE(silent.Ready());
  std::vector<std::string> nobody = run;
  nobody[4] = Link("c");
  Dialogue d(nobody);
  ASSERT_TRUE(d.WaitFor("Nothing answers at 255: connect one adapter\n")) << d.Seen();
  EXPECT_EQ(d.End(), 0) << d.Seen();
  EXPECT_NE(d.Seen().find("0 adapters commissioned"), std::string::npos) << d.Seen();
  EXPECT_EQ(Requests(silent.Stop(), "7F"), 0);
}

// An adapter that answers late and in pieces 16 ms apart, as USB converters
// deliver: commissioned all the same, with one set command.
TEST_F(BusTest, CommissionOfALateAdapterThatAnswersInPieces) {
  Line line(Link("a"), {"--address", "77", "--serial", "0x1234", "--delay", "20", "--split", "6",
                        "--gap", "16"});
  ASSERT_TRUE(line.Ready());
  {
    Dialogue d({TQ4_READ_EXE, "--config", config_, "--port", Link("a"), "--commission", "--from",
                "3", "--label", "Pump", "--timeout", Timeout()});
    ASSERT_TRUE(d.WaitFor("SN=1234 answers at 3: confirmed\n")) << d.Seen();
    ASSERT_TRUE(d.WaitFor("Noted SN=1234 at address 3 as \"Pump\"\n")) << d.Seen();
    EXPECT_EQ(d.End(), 0) << d.Seen();
  }
  const std::string log = line.Stop();
  EXPECT_EQ(Requests(log, "7F"), 1) << log;
}

// An address the roster does not know but something on the line answers at
// is found by the free check, said, and passed over before anything is set.
TEST_F(BusTest, CommissionPassesOverAnAddressInUseOnTheLine) {
  // The first adapter answers only requests to 4, never the broadcast.
  Line line(Link("a"), {"--address", "4", "--serial", "0x4444", "--out-of-turn", "4",
                        "--add-adapter", "77,0x1234"});
  ASSERT_TRUE(line.Ready());
  Dialogue d({TQ4_READ_EXE, "--config", config_, "--port", Link("a"), "--commission", "--from", "4",
              "--label", "", "--timeout", Timeout()});
  ASSERT_TRUE(d.WaitFor("Found SN=1234 at address 77 (0x4D)")) << d.Seen();
  ASSERT_TRUE(d.WaitFor("SN=1234 gets address 4\n")) << d.Seen();
  ASSERT_TRUE(d.WaitFor("Not set: address 4 is in use: Address 4 (0x04): SN=4444")) << d.Seen();
  ASSERT_TRUE(d.WaitFor("SN=1234 gets address 5 (taken: 4 (in use on the line))\n")) << d.Seen();
  ASSERT_TRUE(d.WaitFor("SN=1234 answers at 5: confirmed\n")) << d.Seen();
  ASSERT_TRUE(d.WaitFor("Noted SN=1234 at address 5\n")) << d.Seen();
  EXPECT_EQ(d.End(), 0) << d.Seen();
  const std::string log = line.Stop();
  EXPECT_EQ(Requests(log, "7F"), 1) << log;
}

// Ctrl+C while the new address is checked, or at the label's question: the
// program ends by the signal, leaves no port lock, and no set goes out.
TEST_F(BusTest, CtrlCStopsCommissioningWithNothingMoreSent) {
  const fs::path locks = dir_ / "locks";
  fs::create_directories(locks);
  const char* saved = getenv("TQ4_LOCK_DIR");
  const std::string before = saved != nullptr ? saved : "";
  setenv("TQ4_LOCK_DIR", locks.c_str(), 1);
  for (const bool atTheLabel : {false, true}) {
    SCOPED_TRACE(atTheLabel ? "at the label" : "in the free check");
    Line line(Link(atTheLabel ? "b" : "a"), {"--address", "77", "--serial", "0x1234"});
    ASSERT_TRUE(line.Ready());
    // In the free check: a long one (5 s each), so that the signal comes
    // before its end; at the label: a short one.
    Dialogue d({TQ4_READ_EXE, "--config", config_, "--port", Link(atTheLabel ? "b" : "a"),
                "--commission", "--from", "4", "--timeout", atTheLabel ? Timeout() : "5"});
    ASSERT_TRUE(d.WaitFor("SN=1234 gets address 4\n")) << d.Seen();
    if (atTheLabel) {
      ASSERT_TRUE(d.WaitFor("Label for SN=1234 (Enter: none): ")) << d.Seen();
    }
    kill(d.Pid(), SIGINT);
    EXPECT_EQ(d.End(), -SIGINT) << d.Seen();
    EXPECT_TRUE(fs::is_empty(locks));
    const std::string log = line.Stop();
    EXPECT_EQ(Requests(log, "7F"), atTheLabel ? 1 : 0) << log;
    EXPECT_EQ(fs::exists(dir_ / "tq4_roster.ini"), false);
  }
  if (saved != nullptr) {
    setenv("TQ4_LOCK_DIR", before.c_str(), 1);
  } else {
    unsetenv("TQ4_LOCK_DIR");
  }
}

// Options that do not go together are refused before the port is opened:
// the line hears nothing.
TEST_F(BusTest, BadUsageSendsNothing) {
  Line line(Link("a"), {"--address", "77", "--serial", "0x1234"});
  ASSERT_TRUE(line.Ready());
  const std::string port = "--port=" + Link("a");
  const std::vector<std::vector<std::string>> bad = {
      {"--use"},
      {"--ports", Link("a")},
      {"--find-bus", "--ports", ","},
      {"--label", "x"},
      {"--find-bus", "--commission"},
      {"--find-bus", "--scan"},
      {"--find-bus", "--timeout", "1"},
      {"--commission", "--from", "255"},
      {"--commission", "--to", "9"},
      {"--commission", "--wait", "10"},
      {"--commission", "--csv"},
      {"--commission", "--set-address", "5"},
  };
  for (std::vector<std::string> args : bad) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    args.insert(args.begin(), {"--config", config_, port});
    const Result r = Read(args);
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_NE(r.err.find("Try 'tq4-read --help'."), std::string::npos) << r.err;
  }
  EXPECT_EQ(line.Stop().find("request"), std::string::npos);
  const Result help = Read({"--help"});
  for (const char* option :
       {"--find-bus", "--ports LIST", "--use", "--commission", "--label TEXT"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
