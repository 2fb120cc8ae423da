// The "Find adapters" dialog's behaviour without a toolkit: a recording view
// and a scan that plays a line of adapters address by address, with the
// user's clicks in between, as they would come from the messages the
// exchange's wait processes.
#include "ui/FindAdaptersDialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tq4 {
namespace {

class FakeFindDialog : public FindAdaptersDialogView {
 public:
  explicit FakeFindDialog(FindAdaptersDialog::Scanner scan, FindAdaptersDialog::Finder find = {})
      : Dialog(*this, std::move(scan), std::move(find), 19200, {19200, 9600, 115200}) {}

  // Controls.
  int From = kFindFromDefault;
  int To = kFindToDefault;
  bool All = false;
  bool RangeEnabled = true;
  int Selected = -1;
  bool StartEnabled = true;
  bool UseEnabled = false;
  // What the layer showed.
  std::vector<std::string> Entries;
  std::string Progress;
  int Closes = 0;
  bool Accepted = false;
  // Where Enter goes after the scan: "use", "start", or "" before any.
  std::string Offered;

  // The user picks entry `index` in the list.
  void Select(int index) {
    Selected = index;
    Dialog.ListSelectionChanged();
  }

  void ShowProgress(const std::string& text) override { Progress = text; }
  void AddEntry(const std::string& text) override { Entries.push_back(text); }
  void ClearEntries() override {
    Entries.clear();
    Selected = -1;
  }
  void EnableStart(bool on) override { StartEnabled = on; }
  void EnableUse(bool on) override { UseEnabled = on; }
  int RangeFrom() const override { return From; }
  int RangeTo() const override { return To; }
  bool AllRates() const override { return All; }
  void EnableRange(bool on) override { RangeEnabled = on; }
  int SelectedEntry() const override { return Selected; }
  void SelectEntry(int index) override { Selected = index; }
  void OfferUse(bool use) override { Offered = use ? "use" : "start"; }
  void CloseDialog(bool accepted) override {
    ++Closes;
    Accepted = accepted;
  }

  FindAdaptersDialog Dialog;
};

TProbe Answer(std::uint8_t address, TProbe::Outcome outcome, std::uint16_t serial = 0) {
  TProbe p;
  p.address = address;
  p.outcome = outcome;
  p.serial = serial;
  p.status = 0xC000;
  p.errorCode = 15;
  return p;
}

// A line of adapters: addresses not in `line` are silent. `user[a]` runs
// after address a has been reported, as a click during the scan would.
struct FakeLine {
  std::map<int, TProbe> line;
  std::map<int, std::function<void()>> user;
  std::vector<TScanRequest> requests;

  FindAdaptersDialog::Scanner Scanner() {
    return [this](const TScanRequest& request) {
      requests.push_back(request);
      TScanResult result;
      result.from = request.from;
      result.to = request.to;
      TScanStep step;
      step.from = request.from;
      step.to = request.to;
      step.total = request.to - request.from + 1;
      for (int a = request.from; a <= request.to; ++a) {
        if (request.Cancelled()) {
          result.outcome = TScanResult::Cancelled;
          return result;
        }
        const auto it = line.find(a);
        step.probe =
            it != line.end() ? it->second : Answer(static_cast<std::uint8_t>(a), TProbe::Silent);
        ++step.done;
        ++result.done;
        if (step.probe.Answers()) {
          ++step.found;
          result.answers.push_back(step.probe);
        }
        request.OnStep(step);
        if (const auto u = user.find(a); u != user.end()) u->second();
      }
      result.outcome = TScanResult::Done;
      return result;
    };
  }
};

// A line of adapters at several rates for the find over every rate: each
// rate's answers, told after the rate as the device link's find tells them;
// `user[baud]` runs after that rate's step, as a click during the find would.
struct FakeRates {
  std::map<std::int32_t, std::vector<TProbe>> at;
  std::map<std::int32_t, std::function<void()>> user;
  std::vector<TFindRequest> requests;
  std::vector<std::int32_t> asked;  // the rates looked at
  bool locked = false;

  FindAdaptersDialog::Finder Finder() {
    return [this](const TFindRequest& request) {
      requests.push_back(request);
      TFindResult result;
      result.outcome = locked ? TFindResult::PortLocked : TFindResult::Done;
      TFindStep step;
      step.total = static_cast<int>(request.rates.size());
      for (const std::int32_t baud : request.rates) {
        if (locked) break;
        if (request.Cancelled()) {
          result.outcome = TFindResult::Cancelled;
          break;
        }
        asked.push_back(baud);
        for (const TProbe& p : at[baud]) result.found.push_back({baud, p});
        step.baud = baud;
        step.done = ++result.ratesDone;
        step.found = result.Found();
        request.OnStep(step);
        if (const auto u = user.find(baud); u != user.end()) u->second();
      }
      return result;
    };
  }
};

// With "All baud rates" the range is not used: it is disabled, and the line
// under the list says beforehand what the find does and how long it may
// take. Start runs the find over the dialog's rates and lists each answer
// with its rate; the adapter chosen comes with the rate it answered at, and
// a known adapter shows its label.
TEST(FindAdaptersDialog, AllBaudRatesFindsTheRateToo) {
  FakeLine line;
  FakeRates rates;
  rates.at[9600] = {Answer(77, TProbe::Found, 0x1234)};
  rates.at[115200] = {Answer(3, TProbe::Found, 0x3333), Answer(4, TProbe::Damaged)};
  FakeFindDialog dialog(line.Scanner(), rates.Finder());
  std::vector<std::vector<TFound>> seen;
  const std::string plan = FindPlanText({19200, 9600, 115200});
  std::vector<std::string> progressSeen;
  rates.user[9600] = [&] { progressSeen.push_back(dialog.Progress); };

  dialog.All = true;
  dialog.Dialog.AllRatesClick();
  EXPECT_FALSE(dialog.RangeEnabled);
  EXPECT_EQ(dialog.Progress, plan);
  dialog.Dialog.BtnStartClick();

  EXPECT_TRUE(line.requests.empty());
  ASSERT_EQ(rates.requests.size(), 1U);
  EXPECT_EQ(rates.requests[0].rates, (std::vector<std::int32_t>{19200, 9600, 115200}));
  EXPECT_EQ(progressSeen, (std::vector<std::string>{"Baud rate 9600 (2 of 3), 1 found"}));
  EXPECT_EQ(dialog.Entries,
            (std::vector<std::string>{"Address 77 (0x4D) at 9600 baud: SN=1234 Status=C000",
                                      "Address 3 (0x03) at 115200 baud: SN=3333 Status=C000",
                                      "something answers at 4 at 115200 baud but the reply is "
                                      "damaged"}));
  EXPECT_EQ(dialog.Progress, "3 answers at 2 of 3 baud rates");
  EXPECT_EQ(dialog.Selected, 0);
  EXPECT_EQ(dialog.Offered, "use");
  EXPECT_EQ(dialog.Dialog.EntryBaud(1), 115200);
  EXPECT_EQ(dialog.Dialog.EntryAddress(2), -1);

  dialog.Select(1);
  dialog.Dialog.BtnUseClick();
  EXPECT_TRUE(dialog.Accepted);
  EXPECT_EQ(dialog.Dialog.Choice().address, 3);
  EXPECT_EQ(dialog.Dialog.Choice().baud, 115200);

  // Unchecked again, the range is back and Start scans it at the line's rate.
  dialog.All = false;
  dialog.Dialog.AllRatesClick();
  EXPECT_TRUE(dialog.RangeEnabled);
  EXPECT_EQ(dialog.Progress, "");
}

// Cancel during the find stops it at the next rate (the find is asked
// nothing more) and leaves the dialog open; a port that did not open, and a
// find with nothing on the line, are said under the list.
TEST(FindAdaptersDialog, TheFindEndsAsTheLineAndTheUserSay) {
  struct Case {
    const char* name;
    bool cancelAt9600;
    bool locked;
    std::vector<std::int32_t> asked;
    std::string summary;
    std::string offered;
  };
  const Case cases[] = {
      {"cancelled",
       true,
       false,
       {19200, 9600},
       "Cancelled after 2 of 3 baud rates: 1 found",
       "use"},
      {"locked", false, true, {}, "Port locked", "start"},
      {"quiet", false, false, {19200, 9600, 115200}, "1 answer at 1 of 3 baud rates", "use"},
  };
  for (const Case& c : cases) {
    FakeLine line;
    FakeRates rates;
    rates.locked = c.locked;
    rates.at[19200] = {Answer(5, TProbe::Found, 0x5555)};
    FakeFindDialog dialog(line.Scanner(), rates.Finder());
    if (c.cancelAt9600) {
      rates.user[9600] = [&] {
        dialog.Dialog.BtnStartClick();  // no second find inside the first
        dialog.Dialog.BtnCancelClick();
      };
    }
    dialog.All = true;
    dialog.Dialog.BtnStartClick();
    EXPECT_EQ(rates.requests.size(), 1U) << c.name;
    EXPECT_EQ(rates.asked, c.asked) << c.name;
    EXPECT_EQ(dialog.Progress, c.summary) << c.name;
    EXPECT_EQ(dialog.Offered, c.offered) << c.name;
    EXPECT_EQ(dialog.Closes, 0) << c.name;
  }
}

TEST(FindAdaptersDialog, ListsWhatAnswersAndOnlyAnAdapterCanBeChosen) {
  FakeLine line;
  line.line = {{3, Answer(3, TProbe::Found, 0x1111)},
               {7, Answer(7, TProbe::Found, 0x2222)},
               {8, Answer(8, TProbe::DeviceError)},
               {9, Answer(9, TProbe::Damaged)}};
  FakeFindDialog dialog(line.Scanner());
  std::vector<std::string> progressSeen;
  bool startEnabledDuring = true;
  line.user[5] = [&] {
    progressSeen.push_back(dialog.Progress);
    startEnabledDuring = dialog.StartEnabled;
  };
  dialog.From = 2;
  dialog.To = 10;
  dialog.Dialog.BtnStartClick();

  ASSERT_EQ(line.requests.size(), 1U);
  EXPECT_EQ(line.requests[0].from, 2);
  EXPECT_EQ(line.requests[0].to, 10);
  EXPECT_EQ(dialog.Entries,
            (std::vector<std::string>{
                "Address 3 (0x03): SN=1111 Status=C000", "Address 7 (0x07): SN=2222 Status=C000",
                "Address 8 (0x08): Error:0F", "something answers at 9 but the reply is damaged"}));
  EXPECT_EQ(progressSeen, (std::vector<std::string>{"Address 5 (4 of 9), 1 found"}));
  EXPECT_EQ(dialog.Progress, "2 adapters, 1 error reply, 1 damaged reply at 2..10");
  EXPECT_FALSE(startEnabledDuring);
  EXPECT_FALSE(dialog.Dialog.Scanning());
  EXPECT_TRUE(dialog.StartEnabled);
  // The first adapter is the current entry, and Enter uses it.
  EXPECT_EQ(dialog.Selected, 0);
  EXPECT_TRUE(dialog.UseEnabled);
  EXPECT_EQ(dialog.Offered, "use");

  // Each entry's address; an error or a damaged reply is no adapter.
  const int expected[] = {3, 7, -1, -1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(dialog.Dialog.EntryAddress(i), expected[i]) << i;
    dialog.Select(i);
    EXPECT_EQ(dialog.UseEnabled, expected[i] >= 0) << i;
    if (expected[i] >= 0) continue;
    // Use and a double click do nothing for a reply that is no adapter.
    dialog.Dialog.BtnUseClick();
    dialog.Dialog.ListDoubleClick();
    EXPECT_EQ(dialog.Closes, 0) << i;
  }
  EXPECT_EQ(dialog.Dialog.EntryAddress(4), -1);
  EXPECT_EQ(dialog.Dialog.EntryAddress(-1), -1);

  dialog.Select(1);
  dialog.Dialog.ListDoubleClick();
  EXPECT_EQ(dialog.Closes, 1);
  EXPECT_TRUE(dialog.Accepted);
  EXPECT_EQ(dialog.Dialog.Chosen(), 7);
}

// While the scan runs, Start, Use and a double click do nothing and Use stays
// disabled; Cancel ends the scan and leaves the dialog open; the next Cancel
// closes it with nothing chosen.
TEST(FindAdaptersDialog, CancelEndsTheScanFirstAndClosesNext) {
  FakeLine line;
  line.line = {{1, Answer(1, TProbe::Found, 0x1234)}};
  FakeFindDialog dialog(line.Scanner());
  line.user[2] = [&] {
    EXPECT_TRUE(dialog.Dialog.Scanning());
    dialog.Dialog.BtnStartClick();  // a second scan does not start inside the first
    dialog.Select(0);
    EXPECT_FALSE(dialog.UseEnabled);
    dialog.Dialog.BtnUseClick();
    dialog.Dialog.ListDoubleClick();
    dialog.Dialog.BtnCancelClick();
  };
  dialog.Dialog.BtnStartClick();
  EXPECT_EQ(line.requests.size(), 1U);
  EXPECT_EQ(dialog.Closes, 0);
  EXPECT_EQ(dialog.Dialog.Chosen(), -1);
  EXPECT_FALSE(dialog.Dialog.Scanning());
  EXPECT_EQ(dialog.Progress, "Cancelled after 3 of 255 addresses: 1 adapter");
  // Once the scan is over, the adapter still selected can be used.
  EXPECT_TRUE(dialog.UseEnabled);
  EXPECT_TRUE(dialog.StartEnabled);

  dialog.Dialog.BtnCancelClick();
  EXPECT_EQ(dialog.Closes, 1);
  EXPECT_FALSE(dialog.Accepted);
  EXPECT_EQ(dialog.Dialog.Chosen(), -1);
}

// The close box or Escape during a scan ends it and closes the dialog; the
// dialog goes once the scan has returned.
TEST(FindAdaptersDialog, ClosingDuringTheScanCancelsIt) {
  FakeLine line;
  FakeFindDialog dialog(line.Scanner());
  line.user[10] = [&] { dialog.Dialog.FormClose(); };
  dialog.Dialog.BtnStartClick();
  EXPECT_EQ(dialog.Closes, 1);
  EXPECT_FALSE(dialog.Accepted);
  EXPECT_EQ(dialog.Progress, "Cancelled after 11 of 255 addresses: 0 adapters");
  EXPECT_EQ(dialog.Dialog.Chosen(), -1);
  // The dialog is going: the focus and the default button are left alone.
  EXPECT_EQ(dialog.Offered, "");
}

// A new scan empties the list, and the addresses behind it, first.
TEST(FindAdaptersDialog, ANewScanStartsWithAnEmptyList) {
  FakeLine line;
  line.line = {{4, Answer(4, TProbe::Found, 0x4444)}};
  FakeFindDialog dialog(line.Scanner());
  dialog.From = 0;
  dialog.To = 5;
  dialog.Dialog.BtnStartClick();
  ASSERT_EQ(dialog.Dialog.EntryCount(), 1);
  dialog.Select(0);
  line.line = {{5, Answer(5, TProbe::Damaged)}};
  dialog.Dialog.BtnStartClick();
  EXPECT_EQ(dialog.Entries,
            (std::vector<std::string>{"something answers at 5 but the reply is damaged"}));
  EXPECT_EQ(dialog.Dialog.EntryCount(), 1);
  EXPECT_EQ(dialog.Dialog.EntryAddress(0), -1);
  EXPECT_FALSE(dialog.UseEnabled);
  // Nothing to use: Enter scans again.
  EXPECT_EQ(dialog.Selected, -1);
  EXPECT_EQ(dialog.Offered, "start");
  EXPECT_EQ(dialog.Progress, "0 adapters, 1 damaged reply at 0..5");
}

// The first adapter found becomes the current entry as soon as it is listed,
// whatever came before it, unless the user has picked an entry; a reply
// that is no adapter is never made current for the user.
TEST(FindAdaptersDialog, TheFirstAdapterFoundIsCurrent) {
  struct Case {
    const char* name;
    std::map<int, TProbe> line;
    int userPicks;  // entry the user clicks once address 6 is reported; -1: none
    int currentAfter6;
    int selectedAtEnd;
    std::string offered;
  };
  const Case cases[] = {
      {"a single adapter", {{4, Answer(4, TProbe::Found, 0x4444)}}, -1, 0, 0, "use"},
      {"a damaged reply before the adapter",
       {{2, Answer(2, TProbe::Damaged)}, {5, Answer(5, TProbe::Found, 0x5555)}},
       -1,
       1,
       1,
       "use"},
      {"an error reply only", {{3, Answer(3, TProbe::DeviceError)}}, -1, -1, -1, "start"},
      {"the user's pick is kept",
       {{1, Answer(1, TProbe::Found, 0x1111)}, {2, Answer(2, TProbe::Found, 0x2222)}},
       1,
       1,
       1,
       "use"},
      {"a pick of a damaged reply gives way at the end",
       {{1, Answer(1, TProbe::Damaged)}, {8, Answer(8, TProbe::Found, 0x8888)}},
       0,
       0,
       1,
       "use"},
  };
  for (const Case& c : cases) {
    FakeLine line;
    line.line = c.line;
    FakeFindDialog dialog(line.Scanner());
    int currentAfter6 = -2;
    line.user[6] = [&] {
      if (c.userPicks >= 0) dialog.Select(c.userPicks);
      currentAfter6 = dialog.Selected;
    };
    dialog.To = 9;
    dialog.Dialog.BtnStartClick();
    EXPECT_EQ(currentAfter6, c.currentAfter6) << c.name;
    EXPECT_EQ(dialog.Selected, c.selectedAtEnd) << c.name;
    EXPECT_EQ(dialog.UseEnabled, c.selectedAtEnd >= 0) << c.name;
    EXPECT_EQ(dialog.Offered, c.offered) << c.name;
  }
}

// The summary counts adapters, error replies and damaged replies apart; a
// scan that did not run keeps the device link's words.
TEST(FindAdaptersDialog, SummaryCountsAdaptersAndDamagedRepliesApart) {
  struct Case {
    TScanResult::Outcome outcome;
    std::vector<TProbe::Outcome> answers;
    std::string summary;
  };
  const Case cases[] = {
      {TScanResult::Done, {}, "Nothing answers at 0..254"},
      {TScanResult::Done, {TProbe::Found}, "1 adapter at 0..254"},
      {TScanResult::Done,
       {TProbe::Found, TProbe::Damaged, TProbe::Found},
       "2 adapters, 1 damaged reply at 0..254"},
      {TScanResult::Done,
       {TProbe::Damaged, TProbe::DeviceError, TProbe::Damaged},
       "0 adapters, 1 error reply, 2 damaged replies at 0..254"},
      {TScanResult::Cancelled, {}, "Cancelled after 17 of 255 addresses: 0 adapters"},
      {TScanResult::Cancelled,
       {TProbe::Found, TProbe::DeviceError, TProbe::DeviceError},
       "Cancelled after 17 of 255 addresses: 1 adapter, 2 error replies"},
      {TScanResult::Busy, {}, "Busy"},
  };
  for (const Case& c : cases) {
    TScanResult r;
    r.outcome = c.outcome;
    r.from = 0;
    r.to = 254;
    r.done = 17;
    std::uint8_t address = 0;
    for (const TProbe::Outcome o : c.answers) r.answers.push_back(Answer(address++, o));
    EXPECT_EQ(FindSummary(r), c.summary);
  }
  // A held port is worded by the device link.
  TScanResult locked;
  locked.outcome = TScanResult::PortLocked;
  EXPECT_EQ(FindSummary(locked), ScanSummary(locked));
}

// A port that did not open is said with its reason, as the main window says it.
TEST(FindAdaptersDialog, APortThatDidNotOpenIsSaidWithItsReason) {
  FakeFindDialog dialog([](const TScanRequest&) {
    TScanResult result;
    result.outcome = TScanResult::PortLocked;
    result.portLockedText = "Port locked: busy, open in cat (process 4242).";
    return result;
  });
  dialog.Dialog.BtnStartClick();
  EXPECT_EQ(dialog.Progress, "Port locked: busy, open in cat (process 4242).");
  EXPECT_TRUE(dialog.StartEnabled);
}

}  // namespace
}  // namespace tq4
