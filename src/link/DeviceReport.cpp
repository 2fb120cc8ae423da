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

std::string DamageText(std::size_t damagedFrames, std::size_t strayBytes) {
  if (damagedFrames > 0) {
    return std::to_string(damagedFrames) +
           (damagedFrames == 1 ? " damaged frame heard" : " damaged frames heard") +
           ": a wrong checksum, or several adapters answering at once";
  }
  if (strayBytes > 0) {
    return std::to_string(strayBytes) +
           (strayBytes == 1 ? " stray byte heard" : " stray bytes heard") +
           ": they begin no frame; another baud rate, or noise on the line";
  }
  return {};
}

TReadoutExplanation ExplainReadout(const TReadout& r, std::uint8_t adapter, const std::string& port,
                                   std::int32_t baudRate, const std::string& portFailure,
                                   const TReadoutAdvice& advice) {
  const std::string number = std::to_string(adapter);
  const std::string asked = "Adapter " + number + " (0x" + HexByte(adapter) + ") on " + port +
                            " at " + std::to_string(baudRate) + " baud";
  const std::string findAdapters = advice.findAdapters;
  const std::string baud = advice.baudRate;
  switch (r.outcome) {
    case TReadout::Timeout: {
      if (r.portLocked) {
        return {"Port " + port + " not opened", "Port " + port +
                                                    " could not be opened: " + portFailure +
                                                    ". Choose another port: " + advice.port + "."};
      }
      const std::string damage = DamageText(r.damagedFrames, r.strayBytes);
      if (!damage.empty()) {
        return {damage.substr(0, damage.find(':')) + " from " + number,
                asked + ": " + damage + ". Try " + findAdapters +
                    " to see which addresses answer, and " + baud + "."};
      }
      return {"No reply from " + number + " at " + std::to_string(baudRate) + " baud",
              asked + ": nothing came back. Try " + findAdapters +
                  " (the adapter may have another address), " + baud +
                  ", and the wiring and the adapter's power."};
    }
    case TReadout::DeviceError:
      return {"Error " + HexByte(r.errorCode) + " from " + number,
              asked + ": the adapter answered with its error code " + HexByte(r.errorCode) + "."};
    case TReadout::BadAnswer:
      return {"Reply of " + std::to_string(r.reply.size()) + " bytes from " + number,
              asked + ": the reply holds " + std::to_string(r.reply.size()) + " bytes, not " +
                  std::to_string(kReadoutLength) +
                  ": another kind of device answers at this address."};
    default:
      return {};
  }
}

std::string FollowAddressQuestion(std::uint8_t from, std::uint8_t to) {
  return "The adapter now answers at address " + std::to_string(to) +
         ". Readouts still ask address " + std::to_string(from) + ". Ask address " +
         std::to_string(to) + " from now on?";
}

std::string DataLogFailureText(const std::string& path, bool notRegular) {
  return path + (notRegular
                     ? ": it is not a regular file"
                     : ": it cannot be opened or written (missing folder, no access, disk full)");
}

std::string CsvHexWord(std::uint16_t value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(value));
  return buf;
}

}  // namespace tq4
