// The texts of the readout report. Numbers are formatted without the C
// library's locale, so the decimal separator is "." whatever the process
// locale says (a Qt program adopts the user's locale at start).
#include <charconv>
#include <cstdio>

#include "link/DeviceCommands.h"

namespace tq4 {

std::string FormatFixed(long double value, int decimals) {
  char buf[128];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) {
    return "?";  // beyond 128 characters: no date-time difference gets there
  }
  return std::string(buf, res.ptr);
}

std::string LinePrefix(TDateTime time) { return FormatLongTime(time) + ": "; }

std::string ElapsedSuffix(long double elapsed) {
  return "<i>  (" + FormatFixed(elapsed, 3) + " Sec</i>)";
}

std::string PlainText(const std::string& text) {
  std::string plain = text;
  for (const char* tag : {"<i>", "</i>"}) {
    const std::string t = tag;
    for (std::size_t at = plain.find(t); at != std::string::npos; at = plain.find(t, at)) {
      plain.erase(at, t.size());
    }
  }
  return plain;
}

std::vector<std::string> ReportLines(const TReadout& r, const std::string& prefix) {
  std::vector<std::string> lines;
  char buf[64];
  std::snprintf(buf, sizeof buf, "OK  SN=%04X Addr=0x%02X(%u)", static_cast<unsigned>(r.serial),
                static_cast<unsigned>(r.address), static_cast<unsigned>(r.address));
  // One entry, shown as two lines.
  lines.push_back(prefix + buf + "\r\nIO time = " + FormatFixed(r.elapsed, 3) + " Sec");
  lines.push_back("Interval: " + FormatFixed(r.interval, 2) + " Sec");
  lines.emplace_back();
  for (std::size_t k = 0; k < r.counters.size(); ++k) {
    const auto value = static_cast<unsigned long>(r.counters[k]);
    std::snprintf(buf, sizeof buf, " %zu: (0x%08lX)  %lu", k + 1, value, value);
    lines.emplace_back(buf);
  }
  lines.push_back(std::string("Pwr_Bat: ") + ((r.status & 0x8000U) != 0 ? "1" : "0") +
                  "  Pwr_Ext: " + ((r.status & 0x4000U) != 0 ? "1" : "0"));
  std::string cells;
  for (unsigned bit = 0; bit < 16; ++bit) {
    cells += (r.status & (1U << bit)) != 0 ? "[X]" : "[ ]";
    if (bit == 7 || bit == 13) {
      cells += "  ";
    }
  }
  lines.push_back(cells);
  return lines;
}

std::string CsvOutcomeWord(TReadout::Outcome outcome, std::uint8_t errorCode, bool portLocked) {
  switch (outcome) {
    case TReadout::Ok:
      return "OK";
    case TReadout::DeviceError:
      return "Error:" + HexByte(errorCode);
    case TReadout::BadAnswer:
      return "BadAnswer";
    default:
      return portLocked ? "PortLocked" : "Timeout";
  }
}

}  // namespace tq4
