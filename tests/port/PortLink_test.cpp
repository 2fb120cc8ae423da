// Links: registration order, moving between ports, destruction on either side, and
// which notices reach a link that is not a TPortLink.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "port/Port_new.h"

namespace tq4 {
namespace {

using ::testing::ElementsAre;

// A data-only observer: receives DoReceiveData and DoSendData and nothing else.
class DataLink : public TCustomPortLink {
 public:
  explicit DataLink(std::vector<std::string>* log) : log_(log) {}
  void DoReceiveData(const std::string& AData) override { log_->push_back("rx:" + AData); }
  void DoSendData(const std::string& AData) override { log_->push_back("tx:" + AData); }

 private:
  std::vector<std::string>* log_;
};

std::vector<TCustomPortLink*> List(std::initializer_list<TCustomPortLink*> links) { return links; }

TEST(PortLink, SetPortAppendsOnceAndMovesBetweenPorts) {
  TPort a;
  TPort b;
  TPortLink x;
  TPortLink y;
  TPortLink z;
  x.SetPort(&a);
  y.SetPort(&a);
  z.SetPort(&a);
  x.SetPort(&a);  // the same port again: not added twice
  EXPECT_EQ(a.Links(), List({&x, &y, &z}));
  TPortLink w;
  w.SetPort(&b);
  y.SetPort(&b);  // leaves a, others keep their order; goes to the end of b
  EXPECT_EQ(a.Links(), List({&x, &z}));
  EXPECT_EQ(b.Links(), List({&w, &y}));
  EXPECT_EQ(y.Port(), &b);
  y.SetPort(nullptr);
  EXPECT_EQ(y.Port(), nullptr);
  EXPECT_EQ(b.Links(), List({&w}));
}

TEST(PortLink, DestroyedLinkIsNoLongerCalled) {
  TPort port;
  std::vector<std::string> log;
  auto gone = std::make_unique<TPortLink>();
  gone->SetPort(&port);
  gone->OnSendData = [&log](const std::string& d) { log.push_back("gone:" + d); };
  TPortLink stays;
  stays.SetPort(&port);
  stays.OnSendData = [&log](const std::string& d) { log.push_back("stays:" + d); };
  gone.reset();
  EXPECT_EQ(port.Links(), List({&stays}));
  port.SendData("q");
  EXPECT_THAT(log, ElementsAre("stays:q"));
}

TEST(PortLink, DestroyedPortClosesThenDetachesEveryLink) {
  std::vector<std::string> log;
  auto port = std::make_unique<TPort>();
  TPortLink a;
  DataLink d(&log);
  TPortLink b;
  a.SetPort(port.get());
  d.SetPort(port.get());
  b.SetPort(port.get());
  TPort* raw = port.get();
  a.OnClose = [&log, raw](TPort& p) {
    EXPECT_EQ(&p, raw);
    log.push_back("a.close");
  };
  b.OnClose = [&](TPort&) { log.push_back("b.close"); };
  port.reset();
  EXPECT_THAT(log, ElementsAre("a.close", "b.close"));
  EXPECT_EQ(a.Port(), nullptr);
  EXPECT_EQ(d.Port(), nullptr);
  EXPECT_EQ(b.Port(), nullptr);
}

TEST(PortLink, LinkOwnedByItsPortIsFreedWithIt) {
  auto port = std::make_unique<TPort>();
  auto* owned = new TPortLink(port.get());  // the port frees what it owns
  owned->SetPort(port.get());
  TPortLink other;
  other.SetPort(port.get());
  port.reset();
  EXPECT_EQ(other.Port(), nullptr);
}

TEST(PortLink, DataNoticesReachEveryLinkOthersOnlyPortLinks) {
  TPort port;
  std::vector<std::string> log;
  DataLink data(&log);
  TPortLink full;
  data.SetPort(&port);
  full.SetPort(&port);
  full.OnReceiveData = [&log](const std::string& d) { log.push_back("full.rx:" + d); };
  full.OnSendData = [&log](const std::string& d) { log.push_back("full.tx:" + d); };
  full.OnClose = [&log](TPort&) { log.push_back("full.close"); };
  port.OnReceiveData = [&log](const std::string& d) { log.push_back("port.rx:" + d); };
  port.ReceiveData("in");
  port.SendData("out");
  port.Close();
  EXPECT_THAT(
      log, ElementsAre("port.rx:in", "rx:in", "full.rx:in", "tx:out", "full.tx:out", "full.close"));
}

TEST(PortLink, UnassignedEventsAreSkipped) {
  TPort port;
  TPortLink quiet;
  quiet.SetPort(&port);
  EXPECT_NO_THROW({
    port.ReceiveData("x");
    port.SendData("y");
    port.Close();
    quiet.DoChangeStatus(port, TPortStatus{});
    quiet.DoOpen(port);
  });
}

TEST(PortLink, LinkLeavingDuringANoticeIsSkippedSafely) {
  TPort port;
  std::vector<std::string> log;
  TPortLink first;
  auto second = std::make_unique<TPortLink>();
  TPortLink third;
  first.SetPort(&port);
  second->SetPort(&port);
  third.SetPort(&port);
  first.OnSendData = [&](const std::string&) {
    log.push_back("first");
    second.reset();
  };
  third.OnSendData = [&](const std::string&) { log.push_back("third"); };
  port.SendData("x");
  // third moved up into second's place, so this pass ends one short: nobody is called
  // after being freed and no slot past the end is read.
  EXPECT_THAT(log, ElementsAre("first", "third"));
  EXPECT_EQ(port.Links(), List({&first, &third}));
}

}  // namespace
}  // namespace tq4
