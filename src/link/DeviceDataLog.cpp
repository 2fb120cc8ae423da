// The data log: one dated line per readout, appended to the file named by
// LogFile while the host's "Data Log" switch is on.
#include <cstdio>

#include "app/rcfile.h"
#include "link/DeviceCommands.h"

namespace tq4 {

void DeviceCommands::WriteDataLog(const std::string& text) {
  if (!host_.DataLogChecked() || AppConfig.LogFile.empty()) {
    return;
  }
  // One reading of the clock for both date and time, so a line written at
  // midnight cannot pair one day's date with the next day's time.
  const TDateTime now = Now();
  const std::string line = FormatShortDate(now) + " " + FormatLongTime(now) + ">  " + text + "\r\n";
  // Append mode (O_APPEND on POSIX): every write lands at the end of the file,
  // even when another program appends to it too. The buffer holds the whole
  // line, so it goes out in one write when the file is closed.
  std::FILE* f = std::fopen(AppConfig.LogFile.c_str(), "ab");
  if (f == nullptr) {
    return;  // no message: the report has been shown, only the log line is lost
  }
  std::setvbuf(f, nullptr, _IOFBF, line.size() + 1);
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

}  // namespace tq4
