// What the "Find adapters" dialog does, without its controls: it runs the
// device link's scan over the range the user set, lists what answers, and
// lets the user pick an adapter whose address becomes the configured one.
// The scan, its waits and its texts are the device link's; this class keeps
// the dialog's state (scanning, cancel asked, the address chosen), the
// address behind each list entry (-1 for a damaged reply or an error, which
// cannot be chosen), the rules for which buttons are enabled and which one
// Enter presses, and the summary under the list.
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

#include <functional>
#include <string>
#include <vector>

#include "link/DeviceCommands.h"

namespace tq4 {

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

class FindAdaptersDialog {
 public:
  using Scanner = std::function<TScanResult(const TScanRequest&)>;

  // A dialog drawn by `view` that runs the scan of `commands`.
  FindAdaptersDialog(FindAdaptersDialogView& view, DeviceCommands& commands);
  // Any scan with the device link's contract (tests).
  FindAdaptersDialog(FindAdaptersDialogView& view, Scanner scan);
  FindAdaptersDialog(const FindAdaptersDialog&) = delete;
  FindAdaptersDialog& operator=(const FindAdaptersDialog&) = delete;

  // Start: scans the range of the two edits; returns when the scan is over.
  // The first adapter found is selected; once the scan is over, Enter uses
  // the adapter selected, or starts a new scan when there is none. Nothing
  // happens while a scan runs.
  void BtnStartClick();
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
  int Chosen() const { return chosen_; }
  // The address behind list entry `index`; -1 for a reply that is no
  // adapter, and for no entry.
  int EntryAddress(int index) const;
  int EntryCount() const { return static_cast<int>(entries_.size()); }

 private:
  int SelectedAddress() const { return EntryAddress(view_.SelectedEntry()); }
  // The first entry that is an adapter, or -1.
  int FirstAdapterEntry() const;

  FindAdaptersDialogView& view_;
  Scanner scan_;
  bool scanning_ = false;
  bool cancel_ = false;
  bool closing_ = false;
  int chosen_ = -1;
  std::vector<int> entries_;
};

}  // namespace tq4
