// The program's start-up order and the windows of one run, kept out of
// main.cpp so that tests can start the program the same way.
//
//   1. the frame decoder is reset;
//   2. InitSettings reads the settings file beside the executable and writes
//      it back (a file that cannot be written ends the start here);
//   3. the number, time and date text forms are fixed ("." ":" "-");
//   4. the main window is created, and its FormCreate applies the settings;
//   5. the address dialog, then the COM port dialog, are created hidden.
// The caller then shows the main window and runs the message loop.
#pragma once

#include <memory>
#include <string>

namespace tq4 {

class TForm1;
class TfrmSetAddr;
class TfrmPortSetting;

struct TApplicationWindows {
  TApplicationWindows();
  ~TApplicationWindows();  // destroys the dialogs, then the main window
  TApplicationWindows(const TApplicationWindows&) = delete;
  TApplicationWindows& operator=(const TApplicationWindows&) = delete;

  std::unique_ptr<TForm1> Form1;
  std::unique_ptr<TfrmSetAddr> frmSetAddr;
  std::unique_ptr<TfrmPortSetting> frmPortSetting;
};

// Runs start-up steps 1 to 5 for the executable at `exePath`; a QApplication
// must exist. Returns the empty text on success, else the message of the
// settings error, in which case no window has been created.
std::string StartUp(const std::string& exePath, TApplicationWindows& windows);

// Step 3: numbers are written and read with "." whatever the user's locale
// says (Qt sets the C library's locale from the environment).
void FixTextForms();

}  // namespace tq4
