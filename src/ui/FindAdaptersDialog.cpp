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

}  // namespace

FindAdaptersDialog::FindAdaptersDialog(FindAdaptersDialogView& view, DeviceCommands& commands)
    : view_(view),
      scan_([&commands](const TScanRequest& request) { return commands.ScanAdapters(request); }) {}

FindAdaptersDialog::FindAdaptersDialog(FindAdaptersDialogView& view, Scanner scan)
    : view_(view), scan_(std::move(scan)) {}

int FindAdaptersDialog::EntryAddress(int index) const {
  return index >= 0 && index < EntryCount() ? entries_[static_cast<std::size_t>(index)] : -1;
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
  };
  const TScanResult result = scan_(request);
  view_.ShowProgress(result.portLockedText.empty() ? ScanSummary(result) : result.portLockedText);
  scanning_ = false;
  view_.EnableStart(true);
  view_.EnableUse(SelectedAddress() >= 0);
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
  view_.CloseDialog(false);
}

}  // namespace tq4
