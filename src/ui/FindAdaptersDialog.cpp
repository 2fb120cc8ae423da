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

TFindAdaptersDialog::TFindAdaptersDialog(DeviceCommands& commands)
    : scan_([&commands](const TScanRequest& request) { return commands.ScanAdapters(request); }) {}

TFindAdaptersDialog::TFindAdaptersDialog(Scanner scan) : scan_(std::move(scan)) {}

int TFindAdaptersDialog::EntryAddress(int index) const {
  return index >= 0 && index < EntryCount() ? entries_[static_cast<std::size_t>(index)] : -1;
}

void TFindAdaptersDialog::BtnStartClick() {
  if (scanning_) return;
  scanning_ = true;
  cancel_ = false;
  entries_.clear();
  ClearEntries();
  EnableStart(false);
  EnableUse(false);
  TScanRequest request;
  request.from = RangeBound(RangeFrom());
  request.to = RangeBound(RangeTo());
  request.Cancelled = [this] { return cancel_; };
  request.OnStep = [this](const TScanStep& step) {
    ShowProgress(ScanProgressText(step));
    if (!step.probe.Answers()) return;
    // Only an adapter that answered well can be chosen; an error or a
    // damaged reply is listed so that the user knows something is there.
    entries_.push_back(step.probe.outcome == TProbe::Found ? int{step.probe.address} : -1);
    AddEntry(ScanLine(step.probe));
  };
  const TScanResult result = scan_(request);
  ShowProgress(ScanSummary(result));
  scanning_ = false;
  EnableStart(true);
  EnableUse(SelectedAddress() >= 0);
}

void TFindAdaptersDialog::BtnCancelClick() {
  if (scanning_) {
    cancel_ = true;
  } else {
    CloseDialog(false);
  }
}

void TFindAdaptersDialog::BtnUseClick() {
  const int address = SelectedAddress();
  if (scanning_ || address < 0) return;
  chosen_ = address;
  CloseDialog(true);
}

void TFindAdaptersDialog::ListSelectionChanged() {
  EnableUse(!scanning_ && SelectedAddress() >= 0);
}

void TFindAdaptersDialog::FormClose() {
  cancel_ = true;
  CloseDialog(false);
}

}  // namespace tq4
