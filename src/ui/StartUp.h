// The program's start-up order, the same for every front end:
//
//   1. the frame decoder is reset;
//   2. InitSettings reads the settings file beside the executable and writes
//      it back (a file that cannot be written ends the start here);
//   3. the number, time and date text forms are fixed ("." ":" "-");
//   4. the main window is created, and its FormCreate applies the settings;
//   5. the address dialog, then the COM port dialog, are created hidden.
// The front end then shows the main window and runs its message loop.
#pragma once

#include <string>

namespace tq4 {

// The windows of one run, as a front end creates them.
class ProgramWindows {
 public:
  ProgramWindows() = default;
  ProgramWindows(const ProgramWindows&) = delete;
  ProgramWindows& operator=(const ProgramWindows&) = delete;
  virtual ~ProgramWindows() = default;

  // Step 3 for the toolkit (its own locale), after FixTextForms.
  virtual void FixToolkitTextForms() {}
  // Step 4: the main window; its constructor runs FormCreate.
  virtual void CreateMainWindow() = 0;
  // Step 5, in this order; both hidden.
  virtual void CreateSetAddrDialog() = 0;
  virtual void CreatePortSettingDialog() = 0;
};

// Runs start-up steps 1 to 5 for the executable at `exePath`. Returns the
// empty text on success, else the message of the settings error (for the
// error box), in which case no window has been created.
std::string StartUp(const std::string& exePath, ProgramWindows& windows);

// Step 3: numbers are written and read with "." whatever the user's locale
// says.
void FixTextForms();

}  // namespace tq4
