// The "Find adapters" dialog's behaviour. See FindAdaptersDialog.h.
#include "ui/FindAdaptersDialog.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "link/PortOpenFailure.h"
#include "port/Port_new.h"

namespace tq4 {

namespace {

std::uint8_t RangeBound(int value) {
  return static_cast<std::uint8_t>(std::clamp(value, kFindMin, kFindMax));
}

// "1 adapter", "2 damaged replies".
std::string Count(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What answered: "2 adapters, 1 error reply, 1 damaged reply"; the error
// replies and the damaged ones only when there are some.
std::string Answers(const TScanResult& r) {
  int adapters = 0;
  int errors = 0;
  int damaged = 0;
  for (const TProbe& p : r.answers) {
    adapters += p.outcome == TProbe::Found ? 1 : 0;
    errors += p.outcome == TProbe::DeviceError ? 1 : 0;
    damaged += p.outcome == TProbe::Damaged ? 1 : 0;
  }
  std::string text = Count(adapters, "adapter", "adapters");
  if (errors > 0) text += ", " + Count(errors, "error reply", "error replies");
  if (damaged > 0) text += ", " + Count(damaged, "damaged reply", "damaged replies");
  return text;
}

}  // namespace

std::string FindSummary(const TScanResult& r) {
  switch (r.outcome) {
    case TScanResult::Cancelled:
      return "Cancelled after " + std::to_string(r.done) + " of " +
             std::to_string(r.to - r.from + 1) + " addresses: " + Answers(r);
    case TScanResult::Done:
      if (r.answers.empty()) break;
      return Answers(r) + " at " + std::to_string(r.from) + ".." + std::to_string(r.to);
    default:
      break;
  }
  // A port that did not open is named with its reason.
  return r.portLockedText.empty() ? ScanSummary(r) : r.portLockedText;
}

FindAdaptersDialog::FindAdaptersDialog(FindAdaptersDialogView& view, const FindAdaptersSetup& setup)
    : view_(view),
      scan_([&commands = setup.commands](const TScanRequest& request) {
        return commands.ScanAdapters(request);
      }),
      find_([&commands = setup.commands, &port = setup.port](const TFindRequest& request) {
        return FindAdapters(commands, port, request);
      }),
      lineRate_(setup.port.Settings().BaudRate()),
      rates_(FindRates(lineRate_)),
      lockedText_([&port = setup.port] {
        return PortLockedReportText(port.LastOpenError(), port.Settings().PortName());
      }),
      seen_(setup.seen),
      label_(setup.label) {}

FindAdaptersDialog::FindAdaptersDialog(FindAdaptersDialogView& view, Scanner scan, Finder find,
                                       std::int32_t lineRate, std::vector<std::int32_t> rates)
    : view_(view),
      scan_(std::move(scan)),
      find_(std::move(find)),
      lineRate_(lineRate),
      rates_(rates.empty() ? FindRates(lineRate) : std::move(rates)) {}

int FindAdaptersDialog::EntryAddress(int index) const {
  return index >= 0 && index < EntryCount() ? entries_[static_cast<std::size_t>(index)].address
                                            : -1;
}

std::int32_t FindAdaptersDialog::EntryBaud(int index) const {
  return index >= 0 && index < EntryCount() ? entries_[static_cast<std::size_t>(index)].baud : 0;
}

int FindAdaptersDialog::FirstAdapterEntry() const {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [](const TFindChoice& e) { return e.address >= 0; });
  return it != entries_.end() ? static_cast<int>(it - entries_.begin()) : -1;
}

void FindAdaptersDialog::AddAnswer(const TFound& f, const std::string& text) {
  // Only an adapter that answered well can be chosen; an error or a damaged
  // reply is listed so that the user knows something is there.
  const bool adapter = f.probe.outcome == TProbe::Found;
  entries_.push_back({adapter ? int{f.probe.address} : -1, f.baud});
  // A known adapter's label follows the line.
  const std::string label = adapter && label_ ? label_(f.probe.serial) : std::string();
  view_.AddEntry(label.empty() ? text : text + "  (" + label + ")");
  // The first adapter found is the current entry, unless the user has
  // picked one: Down then goes to the next entry, and a single adapter is
  // selected without a click.
  if (adapter && view_.SelectedEntry() < 0) view_.SelectEntry(EntryCount() - 1);
}

void FindAdaptersDialog::AllRatesClick() {
  const bool all = view_.AllRates() && find_;
  view_.EnableRange(!all);
  if (!scanning_) view_.ShowProgress(all ? FindPlanText(rates_) : std::string());
}

void FindAdaptersDialog::BtnStartClick() {
  if (scanning_) return;
  scanning_ = true;
  cancel_ = false;
  entries_.clear();
  view_.ClearEntries();
  view_.EnableStart(false);
  view_.EnableUse(false);
  if (view_.AllRates() && find_) {
    RunFind();
  } else {
    RunScan();
  }
  scanning_ = false;
  view_.EnableStart(true);
  if (SelectedAddress() < 0 && FirstAdapterEntry() >= 0) view_.SelectEntry(FirstAdapterEntry());
  view_.EnableUse(SelectedAddress() >= 0);
  // Enter uses the adapter found; with none, it scans again. A dialog closed
  // during the scan is left alone.
  if (!closing_) view_.OfferUse(SelectedAddress() >= 0);
}

void FindAdaptersDialog::RunScan() {
  TScanRequest request;
  request.from = RangeBound(view_.RangeFrom());
  request.to = RangeBound(view_.RangeTo());
  request.Cancelled = [this] { return cancel_; };
  request.OnStep = [this](const TScanStep& step) {
    view_.ShowProgress(ScanProgressText(step));
    if (step.probe.Answers()) AddAnswer({lineRate_, step.probe}, ScanLine(step.probe));
  };
  const TScanResult result = scan_(request);
  view_.ShowProgress(FindSummary(result));
  if (!seen_) return;
  std::vector<TFound> seen;
  for (const TProbe& p : result.answers) {
    if (p.outcome == TProbe::Found) seen.push_back({lineRate_, p});
  }
  if (!seen.empty()) seen_(seen);
}

void FindAdaptersDialog::RunFind() {
  TFindRequest request;
  request.rates = rates_;
  request.Cancelled = [this] { return cancel_; };
  // Said before the first request, and kept until the first rate is done.
  view_.ShowProgress(FindPlanText(rates_));
  request.OnStep = [this](const TFindStep& step) { view_.ShowProgress(FindProgressText(step)); };
  request.OnScanStep = [this](std::int32_t baud, const TScanStep& step) {
    view_.ShowProgress(std::to_string(baud) + " baud: " + ScanProgressText(step));
  };
  const TFindResult result = find_(request);
  for (const TFound& f : result.found) AddAnswer(f, FindLine(f));
  // A port that did not open is named with its reason, as the scan does.
  view_.ShowProgress(result.outcome == TFindResult::PortLocked && lockedText_
                         ? lockedText_()
                         : FindSummary(result, static_cast<int>(rates_.size())));
  if (!seen_) return;
  std::vector<TFound> seen;
  for (const TFound& f : result.found) {
    if (f.probe.outcome == TProbe::Found) seen.push_back(f);
  }
  if (!seen.empty()) seen_(seen);
}

void FindAdaptersDialog::BtnCancelClick() {
  if (scanning_) {
    cancel_ = true;
  } else {
    view_.CloseDialog(false);
  }
}

void FindAdaptersDialog::BtnUseClick() {
  const int address = SelectedAddress();
  if (scanning_ || address < 0) return;
  chosen_ = {address, EntryBaud(view_.SelectedEntry())};
  view_.CloseDialog(true);
}

void FindAdaptersDialog::ListSelectionChanged() {
  view_.EnableUse(!scanning_ && SelectedAddress() >= 0);
}

void FindAdaptersDialog::FormClose() {
  cancel_ = true;
  closing_ = true;
  view_.CloseDialog(false);
}

}  // namespace tq4
