// The "Commission" dialog's behaviour. See CommissionDialog.h.
#include "ui/CommissionDialog.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tq4 {

namespace {

// Four upper-case hex digits, padded with zeros: 0x1A2 becomes "SN=01A2". The text is at most
// seven characters, so it fits buf.
std::string Sn(std::uint16_t serial) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "SN=%04X", static_cast<unsigned>(serial));
  return buf;
}

}  // namespace

// cancelled_ captures this and reads both flags at each call, so a step that was handed it sees a
// cancel made while it runs. That capture is tied to this object's address, which the deleted copy
// operations keep fixed.
CommissionDialog::CommissionDialog(CommissionDialogView& view, CommissionMaker make,
                                   std::function<std::string()> when,
                                   std::function<void(bool)> hostCancel)
    : view_(view),
      make_(std::move(make)),
      when_(std::move(when)),
      hostCancel_(std::move(hostCancel)),
      cancelled_([this] { return cancel_ || closing_; }) {}

void CommissionDialog::Shown() { ShowNext(); }

void CommissionDialog::ShowNext() {
  const Commission::Step next = machine_ ? machine_->Next() : Commission::Step::Connect;
  view_.EnableLabel(next == Commission::Step::Label);
  // Skip needs an adapter that has been read, so it is off before the first read, at Connect and
  // after the end, and on at Check, Set and Label.
  view_.EnableSkip(machine_ != nullptr && next != Commission::Step::Connect &&
                   next != Commission::Step::Over);
  switch (next) {
    case Commission::Step::Connect:
      // Done counts finished adapters, so after a first adapter was skipped the opening text is
      // shown again.
      view_.ShowStep(machine_ == nullptr || machine_->Done() == 0
                         ? "Connect one new adapter alone to the line, then read it."
                         : "Connect the next one, alone on the line, then read it.");
      view_.ShowAction("&Read the adapter", true);
      return;
    case Commission::Step::Check:  // Read checks at once; here only after a refusal
      view_.ShowAction("&Read the adapter", true);
      return;
    case Commission::Step::Set:
      view_.ShowStep(machine_->Plan().Text(machine_->Adapter().serial));
      view_.ShowAction("&Set address " + std::to_string(machine_->Plan().target), true);
      return;
    case Commission::Step::Label:
      view_.ShowStep("Type a label for " + Sn(machine_->Adapter().serial) +
                     " (or leave it empty), then save it.");
      view_.ShowAction("Sa&ve the label", true);
      return;
    case Commission::Step::Over:
      view_.ShowStep("Cancelled: nothing more is sent.");
      view_.ShowAction("&Read the adapter", false);
      return;
  }
}

void CommissionDialog::BtnActionClick() {
  // A step's wait processes window messages, so a second click can arrive inside this handler;
  // running_ turns it away before it could start a nested step.
  if (running_ || closing_) return;
  if (machine_ && machine_->Next() == Commission::Step::Over) return;
  running_ = true;
  // Both cancel signals are cleared before the step starts, so that one left from earlier cannot
  // end it at once.
  cancel_ = false;
  if (hostCancel_) hostCancel_(false);
  view_.ShowAction(
      machine_ && machine_->Next() == Commission::Step::Label ? "Sa&ve the label" : "Working...",
      false);
  view_.EnableSkip(false);
  if (!machine_) {
    // The clamp comes before the narrowing cast: 300 becomes 254, where the cast alone would give
    // 44. The machine is made only once, so the start address is locked from here on.
    machine_ = make_(static_cast<std::uint8_t>(std::clamp(view_.FromAddress(), 0, 254)));
    view_.EnableFrom(false);
  }
  switch (machine_->Next()) {
    case Commission::Step::Connect:
    case Commission::Step::Check:
      Read();
      break;
    case Commission::Step::Set:
      Set();
      break;
    case Commission::Step::Label:
      Note();
      break;
    case Commission::Step::Over:
      break;
  }
  // running_ falls first, then a cancel noted during the step is passed to the machine, and only
  // then is the next step shown, so ShowNext sees the machine's state after the cancel.
  running_ = false;
  // A cancel during the step ends the run: nothing more is sent.
  if (cancel_ || closing_) machine_->Cancel();
  if (!closing_) ShowNext();
}

void CommissionDialog::Read() {
  const TCommissionRead r = machine_->Read(cancelled_);
  view_.AddLine(r.Text());
  // Only a read that moved the machine on to Check goes further; after a cancel or a close the
  // plan is not worked out.
  if (machine_->Next() != Commission::Step::Check || cancel_ || closing_) return;
  // The checks send nothing: they follow the read at once.
  const TCommissionPlan plan = machine_->Check();
  view_.AddLine(plan.Text(r.serial));
}

void CommissionDialog::Set() {
  // Taken before the address change, so both lines below name the adapter this step began with.
  const std::uint16_t serial = machine_->Adapter().serial;
  const TCommissionSet s = machine_->SetAddress(cancelled_);
  view_.AddLine(s.Text(serial));
  // Something answered at the address: the checks pick the next one.
  if (machine_->Next() != Commission::Step::Check || cancel_ || closing_) return;
  view_.AddLine(machine_->Check().Text(serial));
}

void CommissionDialog::Note() {
  // Serial and address are fetched before Note, which may move the machine on. With label Pump,
  // the line reads: SN=01A2 noted at address 5 as "Pump".
  const std::uint16_t serial = machine_->Adapter().serial;
  const std::uint8_t address = machine_->Target();
  const std::string label = view_.LabelText();
  const std::string failure = machine_->Note(label, when_());
  view_.AddLine(failure.empty() ? Sn(serial) + " noted at address " + std::to_string(address) +
                                      (label.empty() ? "" : " as \"" + label + "\"") + "."
                                : Sn(serial) + " not noted in the roster: " + failure + ".");
  view_.ClearLabel();
}

void CommissionDialog::BtnSkipClick() {
  if (running_ || !machine_) return;
  machine_->Skip();
  view_.AddLine("Skipped " + Sn(machine_->Adapter().serial) + ": nothing set.");
  view_.ClearLabel();
  ShowNext();
}

void CommissionDialog::BtnCancelClick() {
  if (running_) {
    // The step is still on the call stack, so only the flags are set here; BtnActionClick cancels
    // the machine once the step has returned.
    cancel_ = true;
    if (hostCancel_) hostCancel_(true);
    return;
  }
  if (machine_) machine_->Cancel();
  view_.CloseDialog();
}

void CommissionDialog::FormClose() {
  cancel_ = true;
  closing_ = true;
  if (hostCancel_) hostCancel_(true);
  // A running step is left to BtnActionClick, which still uses this object after the step returns;
  // the dialog must therefore outlive that handler even though the view is told to close now.
  if (machine_ && !running_) machine_->Cancel();
  view_.CloseDialog();
}

}  // namespace tq4
