// The "Commission" dialog's behaviour on the device link's step machine,
// against the simulated adapter on a pseudo-terminal (POSIX only): a
// recording view, the user's clicks in between as they would come from the
// messages the exchange's wait processes.
#include "ui/CommissionDialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/Roster.h"
#include "app/rcfile.h"
#include "devsim/Simulator.h"
#include "link/ConsoleHost.h"
#include "port/Port_new.h"

namespace tq4 {
namespace {

namespace fs = std::filesystem;

// A console host whose cancel the dialog sets, as the window's is.
class CancellableHost : public ConsoleHost {
 public:
  bool Cancel = false;
  bool CancelRequested() const override { return Cancel; }
};

class FakeCommissionView : public CommissionDialogView {
 public:
  std::string Step, Action, Label;
  bool ActionEnabled = false, SkipEnabled = false, LabelEnabled = false, FromEnabled = true;
  int From = 3;
  int Closes = 0;
  std::vector<std::string> Lines;

  void ShowStep(const std::string& text) override { Step = text; }
  void AddLine(const std::string& text) override { Lines.push_back(text); }
  void ShowAction(const std::string& caption, bool enabled) override {
    Action = caption;
    ActionEnabled = enabled;
  }
  void EnableSkip(bool on) override { SkipEnabled = on; }
  void EnableLabel(bool on) override { LabelEnabled = on; }
  std::string LabelText() const override { return Label; }
  void ClearLabel() override { Label.clear(); }
  int FromAddress() const override { return From; }
  void EnableFrom(bool on) override { FromEnabled = on; }
  void CloseDialog() override { ++Closes; }
};

// The simulated adapter at 77, the port, the commands and the dialog.
class CommissionDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    AppConfig = TAppConfig{};
    AppState.IoBusy = false;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("tq4_commission_" + std::string(info->name()) + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
    devsim::Options options;
    options.link = (dir_ / "ttyC").string();
    options.address = 77;
    options.serial = 0x1234;
    sim_ = std::make_unique<devsim::Simulator>(options);
    port_.Settings().SetPortName(sim_->Start());
    port_.Settings().SetBaudRate(19200);
    port_.OnReceiveData = [this](const std::string& data) { commands_.PortReceiveData(data); };
    // The free check waits this long at each of its three readouts.
    commands_.ReadoutTimeout = 0.4L;
  }
  void TearDown() override {
    port_.Close();
    sim_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Roster() const { return (dir_ / "tq4_roster.ini").string(); }
  CommissionMaker Maker() {
    return [this](std::uint8_t from) {
      return std::make_unique<Commission>(
          commands_, port_, TCommissionOptions{from, Roster(), port_.Settings().PortName()});
    };
  }
  // The set commands (0x7F) that reached the adapter.
  int Sets() const {
    int n = 0;
    for (const std::string& r : sim_->Requests()) {
      n += r.size() > 2 && static_cast<unsigned char>(r[2]) == 0x7F ? 1 : 0;
    }
    return n;
  }

  fs::path dir_;
  std::unique_ptr<devsim::Simulator> sim_;
  CancellableHost host_;
  TPort port_;
  DeviceCommands commands_{host_, port_, AppState};
};

// One button through read, set and label; then the next adapter, skipped;
// then Cancel closes. Exactly one address was set, and the roster holds the
// adapter at its new address with its label.
TEST_F(CommissionDialogTest, OneButtonLeadsThroughTheSteps) {
  FakeCommissionView view;
  CommissionDialog dialog(view, Maker(), [] { return "2027-01-05T04:00:00.000+00:00"; });
  dialog.Shown();
  EXPECT_EQ(view.Action, "&Read the adapter");
  EXPECT_FALSE(view.SkipEnabled);

  struct Step {
    const char* name;
    std::string label;              // typed before the click
    std::vector<std::string> said;  // lines added by the click
    std::string action;             // the button's caption after it
    bool labelEnabled;
  };
  const Step steps[] = {
      {"read",
       "",
       {"Found SN=1234 at address 77 (0x4D), Status=C000", "SN=1234 gets address 3"},
       "&Set address 3",
       false},
      {"set", "", {"SN=1234 answers at 3: confirmed"}, "Sa&ve the label", true},
      {"label",
       "Boiler room",
       {"SN=1234 noted at address 3 as \"Boiler room\"."},
       "&Read the adapter",
       false},
  };
  for (const Step& s : steps) {
    const std::size_t before = view.Lines.size();
    view.Label = s.label;
    dialog.BtnActionClick();
    const std::vector<std::string> said(view.Lines.begin() + static_cast<long>(before),
                                        view.Lines.end());
    ASSERT_EQ(said.size(), s.said.size()) << s.name << ": " << view.Lines.back();
    for (std::size_t i = 0; i < said.size(); ++i) {
      EXPECT_EQ(said[i].substr(0, s.said[i].size()), s.said[i]) << s.name;
    }
    EXPECT_EQ(view.Action, s.action) << s.name;
    EXPECT_TRUE(view.ActionEnabled) << s.name;
    EXPECT_EQ(view.LabelEnabled, s.labelEnabled) << s.name;
    EXPECT_FALSE(view.FromEnabled) << s.name;
  }
  EXPECT_EQ(view.Step.substr(0, 21), "Connect the next one,");
  EXPECT_EQ(Sets(), 1);
  std::vector<RosterEntry> entries;
  ASSERT_TRUE(ReadRoster(Roster(), entries));
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].address, "3");
  EXPECT_EQ(entries[0].label, "Boiler room");

  // The next adapter in its place: read, then skipped; nothing set.
  sim_->ReplaceAdapter(0xBEEF);
  dialog.BtnActionClick();
  EXPECT_EQ(view.Action, "&Set address 4");
  EXPECT_TRUE(view.SkipEnabled);
  dialog.BtnSkipClick();
  EXPECT_EQ(view.Lines.back(), "Skipped SN=BEEF: nothing set.");
  EXPECT_EQ(view.Action, "&Read the adapter");
  EXPECT_EQ(Sets(), 1);
  dialog.BtnCancelClick();
  EXPECT_EQ(view.Closes, 1);
  EXPECT_EQ(dialog.Done(), 1);
}

// Cancel while the set's free check asks the new address: the check ends,
// no set is sent, the run is over (the button stays disabled), and the next
// Cancel closes the dialog.
TEST_F(CommissionDialogTest, CancelDuringTheSetSendsNothingMore) {
  FakeCommissionView view;
  CommissionDialog dialog(
      view, Maker(), [] { return "T"; }, [this](bool cancel) { host_.Cancel = cancel; });
  dialog.Shown();
  dialog.BtnActionClick();
  ASSERT_EQ(view.Action, "&Set address 3");
  const std::size_t before = sim_->Requests().size();
  host_.OnProcessMessages = [&] {
    // The first readout of the free check at 3 has reached the adapter.
    const auto requests = sim_->Requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      if (!requests[i].empty() && static_cast<unsigned char>(requests[i][0]) == 3) {
        dialog.BtnCancelClick();
      }
    }
  };
  dialog.BtnActionClick();
  host_.OnProcessMessages = nullptr;
  EXPECT_EQ(Sets(), 0);
  EXPECT_FALSE(view.ActionEnabled);
  EXPECT_EQ(view.Closes, 0);
  // The run is over: the button does nothing any more.
  const std::size_t after = sim_->Requests().size();
  dialog.BtnActionClick();
  EXPECT_EQ(sim_->Requests().size(), after);
  dialog.BtnCancelClick();
  EXPECT_EQ(view.Closes, 1);
}

}  // namespace
}  // namespace tq4
