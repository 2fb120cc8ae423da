// What the "Find adapters" dialog does, without its controls: it runs the
// device link's scan over the range the user set at the line's baud rate,
// or, with "All baud rates" checked, the device link's find over every
// standard rate (FindAdapters), lists what answers, and lets the user pick an
// adapter whose address (and rate) becomes the configured one. The scan, the
// find, their waits and their texts are the device link's; this class keeps
// the dialog's state (scanning, cancel asked, the address chosen), the
// address and rate behind each list entry (address -1 for a damaged reply or
// an error, which cannot be chosen), the rules for which buttons are enabled
// and which one Enter presses, and the summary under the list.
//
// A front end's dialog implements FindAdaptersDialogView, owns a
// FindAdaptersDialog made on that view, and forwards its button, list and
// close events to the handlers below. It shows the dialog modally; the scan
// runs inside the Start button's handler, and the exchange's wait keeps
// processing the window's messages, so the dialog paints and Cancel ends the
// scan.
//
// Texts handed to the view are code page 1251 bytes. Threads: the main
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/DeviceCommands.h"
#include "link/DeviceFind.h"

namespace tq4 {

class TPort;

// The range the dialog offers at first, and the bounds of its two edits.
inline constexpr int kFindFromDefault = 0;
inline constexpr int kFindToDefault = 254;
inline constexpr int kFindMin = 0;
inline constexpr int kFindMax = 255;

// The dialog's controls.
class FindAdaptersDialogView {
 public:
  virtual ~FindAdaptersDialogView() = default;

  // The line under the list.
  virtual void ShowProgress(const std::string& text) = 0;
  // Appends a line to the list, and empties it.
  virtual void AddEntry(const std::string& text) = 0;
  virtual void ClearEntries() = 0;
  virtual void EnableStart(bool on) = 0;
  virtual void EnableUse(bool on) = 0;
  // The two edits of the range, kFindMin..kFindMax.
  virtual int RangeFrom() const = 0;
  virtual int RangeTo() const = 0;
  // The "All baud rates" check box, and the range's edits, which a find over
  // every rate does not use.
  virtual bool AllRates() const = 0;
  virtual void EnableRange(bool on) = 0;
  // The index of the list entry selected, or -1.
  virtual int SelectedEntry() const = 0;
  // Makes list entry `index` the current, selected one, as a click would,
  // without telling the dialog.
  virtual void SelectEntry(int index) = 0;
  // After a scan: with `use`, the list takes the keyboard focus and "Use this
  // address" is the default button (Enter uses the entry selected); else
  // Start takes the focus and is the default button.
  virtual void OfferUse(bool use) = 0;
  // Ends the modal run: accepted when an adapter was chosen.
  virtual void CloseDialog(bool accepted) = 0;
};

// The line under the list once a scan is over: adapters, replies with an
// error and damaged replies counted apart ("2 adapters, 1 damaged reply at
// 0..254", "Nothing answers at 0..254", "Cancelled after 17 of 255
// addresses: 1 adapter"); the device link's words when the scan did not run.
std::string FindSummary(const TScanResult& result);

// What the dialog runs on, and what it tells of the adapters it saw.
struct FindAdaptersSetup {
  DeviceCommands& commands;
  TPort& port;  // the commands' port; its rate is the line's
  // Told after each scan or find of every adapter that answered well.
  std::function<void(const std::vector<TFound>&)> seen;
  // The label a known adapter has (code page 1251), or "".
  std::function<std::string(std::uint16_t serial)> label;
};

// The adapter chosen: its address (-1: none) and the rate it answered at.
struct TFindChoice {
  int address = -1;
  std::int32_t baud = 0;
};

class FindAdaptersDialog {
 public:
  using Scanner = std::function<TScanResult(const TScanRequest&)>;
  using Finder = std::function<TFindResult(const TFindRequest&)>;

  // A dialog drawn by `view` that runs the scan and the find of `setup`.
  FindAdaptersDialog(FindAdaptersDialogView& view, const FindAdaptersSetup& setup);
  // Any scan and find with the device link's contract (tests): the scan at
  // `lineRate`, the find over `rates`.
  FindAdaptersDialog(FindAdaptersDialogView& view, Scanner scan, Finder find = {},
                     std::int32_t lineRate = 19200, std::vector<std::int32_t> rates = {});
  FindAdaptersDialog(const FindAdaptersDialog&) = delete;
  FindAdaptersDialog& operator=(const FindAdaptersDialog&) = delete;

  // Start: scans the range of the two edits, or with "All baud rates" finds
  // the adapters at every rate, saying first how long it may take; returns
  // when the scan is over. The first adapter found is selected; once the
  // scan is over, Enter uses the adapter selected, or starts a new scan when
  // there is none. Nothing happens while a scan runs.
  void BtnStartClick();
  // "All baud rates" changed: the range's edits follow it, and the line
  // under the list says what a find would do and how long it may take.
  void AllRatesClick();
  // Cancel: ends a running scan, or closes the dialog when none runs.
  void BtnCancelClick();
  // Use: takes the selected adapter and closes the dialog; nothing happens
  // while a scan runs or when the entry selected is no adapter.
  void BtnUseClick();
  // The list's selection changed: Use follows it.
  void ListSelectionChanged();
  // An entry was double-clicked: as Use.
  void ListDoubleClick() { BtnUseClick(); }
  // The close box or Escape: ends a running scan and closes the dialog (it
  // goes once the scan has returned).
  void FormClose();

  bool Scanning() const { return scanning_; }
  // The address chosen, or -1.
  int Chosen() const { return chosen_.address; }
  // The adapter chosen and the rate it answered at.
  TFindChoice Choice() const { return chosen_; }
  // The address behind list entry `index`; -1 for a reply that is no
  // adapter, and for no entry.
  int EntryAddress(int index) const;
  // The rate list entry `index` answered at, or 0.
  std::int32_t EntryBaud(int index) const;
  int EntryCount() const { return static_cast<int>(entries_.size()); }

 private:
  int SelectedAddress() const { return EntryAddress(view_.SelectedEntry()); }
  // The first entry that is an adapter, or -1.
  int FirstAdapterEntry() const;
  // Lists one answer; the first adapter becomes the current entry.
  void AddAnswer(const TFound& f, const std::string& text);
  // The scan of the range, and the find over every rate.
  void RunScan();
  void RunFind();

  FindAdaptersDialogView& view_;
  Scanner scan_;
  Finder find_;
  std::int32_t lineRate_;
  std::vector<std::int32_t> rates_;
  std::function<std::string()> lockedText_;  // why the port did not open
  std::function<void(const std::vector<TFound>&)> seen_;
  std::function<std::string(std::uint16_t)> label_;
  bool scanning_ = false;
  bool cancel_ = false;
  bool closing_ = false;
  TFindChoice chosen_;
  std::vector<TFindChoice> entries_;
};

}  // namespace tq4
