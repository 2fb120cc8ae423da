// The "Find adapters" dialog's behaviour. See FindAdaptersDialog.h.
#include "ui/FindAdaptersDialog.h"

#include <algorithm>
#include <cstdint>
#include <utility>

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

FindAdaptersDialog::FindAdaptersDialog(FindAdaptersDialogView& view, DeviceCommands& commands)
    : view_(view),
      scan_([&commands](const TScanRequest& request) { return commands.ScanAdapters(request); }) {}

FindAdaptersDialog::FindAdaptersDialog(FindAdaptersDialogView& view, Scanner scan)
    : view_(view), scan_(std::move(scan)) {}

int FindAdaptersDialog::EntryAddress(int index) const {
  return index >= 0 && index < EntryCount() ? entries_[static_cast<std::size_t>(index)] : -1;
}

int FindAdaptersDialog::FirstAdapterEntry() const {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [](int a) { return a >= 0; });
  return it != entries_.end() ? static_cast<int>(it - entries_.begin()) : -1;
}

void FindAdaptersDialog::BtnStartClick() {
  if (scanning_) return;
  scanning_ = true;
  cancel_ = false;
  entries_.clear();
  view_.ClearEntries();
  view_.EnableStart(false);
  view_.EnableUse(false);
  TScanRequest request;
  request.from = RangeBound(view_.RangeFrom());
  request.to = RangeBound(view_.RangeTo());
  request.Cancelled = [this] { return cancel_; };
  request.OnStep = [this](const TScanStep& step) {
    view_.ShowProgress(ScanProgressText(step));
    if (!step.probe.Answers()) return;
    // Only an adapter that answered well can be chosen; an error or a
    // damaged reply is listed so that the user knows something is there.
    entries_.push_back(step.probe.outcome == TProbe::Found ? int{step.probe.address} : -1);
    view_.AddEntry(ScanLine(step.probe));
    // The first adapter found is the current entry, unless the user has
    // picked one: Down then goes to the next entry, and a single adapter is
    // selected without a click.
    if (entries_.back() >= 0 && view_.SelectedEntry() < 0) view_.SelectEntry(EntryCount() - 1);
  };
  const TScanResult result = scan_(request);
  view_.ShowProgress(FindSummary(result));
  scanning_ = false;
  view_.EnableStart(true);
  if (SelectedAddress() < 0 && FirstAdapterEntry() >= 0) view_.SelectEntry(FirstAdapterEntry());
  view_.EnableUse(SelectedAddress() >= 0);
  // Enter uses the adapter found; with none, it scans again. A dialog closed
  // during the scan is left alone.
  if (!closing_) view_.OfferUse(SelectedAddress() >= 0);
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
  chosen_ = address;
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
