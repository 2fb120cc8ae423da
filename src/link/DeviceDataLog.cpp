// The data log: one dated line per readout, appended to the file named by
// LogFile while the host's "Data Log" switch is on.
#include "app/rcfile.h"
#include "link/DeviceCommands.h"
#include "platform/os/FileSystem.h"

namespace tq4 {

void DeviceCommands::WriteDataLog(const std::string& text) {
  if (!host_.DataLogChecked() || AppConfig.LogFile.empty()) {
    return;
  }
  // One reading of the clock for both date and time, so a line written at
  // midnight cannot pair one day's date with the next day's time.
  const TDateTime now = Now();
  const std::string line = FormatShortDate(now) + " " + FormatLongTime(now) + ">  " + text + "\r\n";
  // One write at the end of a regular file; a line the disk takes only part
  // of is cut off again, and a FIFO or device is never opened for waiting.
  // A line that cannot be written is dropped: the report has been shown, only
  // the log line is lost. The host is told (the window says nothing).
  const os::AppendOutcome outcome = os::Files().AppendWhole(AppConfig.LogFile, line);
  if (outcome != os::AppendOutcome::Written) {
    host_.DataLogNotWritten(AppConfig.LogFile, outcome == os::AppendOutcome::NotRegular);
  }
}

}  // namespace tq4
