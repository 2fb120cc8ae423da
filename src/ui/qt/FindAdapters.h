// The "Find adapters" dialog: runs the scan of the device link over a range
// of addresses, lists what answers, and lets the user pick an adapter whose
// address becomes the configured one. It only shows what the scan reports;
// the scan itself, its waits and its texts live in the device link.
//
// The scan runs on the main thread inside the Start button's handler; the
// wait between addresses processes the window's messages (the main window's
// host does that), so the dialog keeps painting and Cancel ends the scan.
#pragma once

#include <QDialog>

#include "link/DeviceCommands.h"
#include "ui_FindAdapters.h"

namespace tq4 {

class TfrmFindAdapters : public QDialog, public Ui::TfrmFindAdapters {
  Q_OBJECT

 public:
  TfrmFindAdapters(DeviceCommands& commands, QWidget* parent = nullptr);

  // Shows the dialog until the user chooses an adapter (its address is
  // returned) or closes it (-1).
  static int Run(QWidget* parent, DeviceCommands& commands);

  // Scans the range of the two spin edits; Cancel ends it.
  void BtnStartClick();
  // Ends a running scan, or closes the dialog when none runs.
  void BtnCancelClick();
  // Takes the selected adapter.
  void BtnUseClick();

  bool Scanning() const { return scanning_; }
  // The address chosen, or -1.
  int Chosen() const { return chosen_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  // The address of an item that is an adapter, or -1 (a damaged reply).
  static int AddressOf(const QListWidgetItem* item);

  DeviceCommands& commands_;
  bool scanning_ = false;
  bool cancel_ = false;
  int chosen_ = -1;
};

}  // namespace tq4
