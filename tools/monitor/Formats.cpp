// Text forms of a readout: time, JSON state, CSV line.
#include "monitor/Formats.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "link/DeviceCommands.h"
#include "platform/Cp1251.h"

namespace tq4::monitor {

namespace {

std::tm LocalParts(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

// UTF-8 (SettingsUtf8), with the quote, "\" and every control character
// escaped.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : SettingsUtf8(text)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// A CSV field in UTF-8 (SettingsUtf8): quoted when it holds a comma, a quote
// or a line break.
std::string CsvField(const std::string& raw) {
  const std::string text = SettingsUtf8(raw);
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  std::string out = "\"";
  for (const char ch : text) {
    out += ch;
    if (ch == '"') {
      out += '"';
    }
  }
  return out + "\"";
}

std::string Fixed3(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  return buf;
}

// The outcome words of tq4-read's CSV lines ("OK", "Timeout", "PortLocked",
// "Error:HH", "BadAnswer"), so that one script reads the files of both; the
// metrics keep their own labels ("ok", "timeout", ...).
std::string CsvOutcome(const Sample& s) {
  switch (s.outcome) {
    case Outcome::Ok:
      return CsvOutcomeWord(TReadout::Ok, 0, false);
    case Outcome::DeviceError:
      return CsvOutcomeWord(TReadout::DeviceError, s.errorCode, false);
    case Outcome::BadFormat:
      return CsvOutcomeWord(TReadout::BadAnswer, 0, false);
    case Outcome::PortLocked:
      return CsvOutcomeWord(TReadout::Timeout, 0, true);
    case Outcome::Timeout:
      break;
  }
  return CsvOutcomeWord(TReadout::Timeout, 0, false);
}

}  // namespace

std::string IsoTime(std::chrono::system_clock::time_point t) {
  const std::tm tm = LocalParts(t);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const long msec = static_cast<long>(((ms % 1000) + 1000) % 1000);
  const long offset = tm.tm_gmtoff / 60;  // minutes east of UTC
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld%c%02ld:%02ld",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                msec, offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
  return buf;
}

std::string LocalDate(std::chrono::system_clock::time_point t) {
  const std::tm tm = LocalParts(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string SerialHex(std::uint16_t serial) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(serial));
  return buf;
}

std::string PlainWord(const std::string& text) {
  std::string word;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    word += plain ? c : '_';
  }
  word.erase(0, word.find_first_not_of('_'));
  return word;
}

std::string MonitorInstance(const std::string& host, const std::string& port) {
  return PlainWord(host) + "_" + PlainWord(port);
}

std::string JsonQuoted(const std::string& text) { return JsonString(text); }

std::string StateJson(const Sample& s) {
  std::string j = "{\"time\":" + JsonString(IsoTime(s.time)) + ",\"port\":" + JsonString(s.port) +
                  ",\"address\":" + std::to_string(s.address) +
                  ",\"serial\":" + JsonString(s.serial ? SerialHex(*s.serial) : std::string());
  j += ",\"counters\":[";
  for (std::size_t k = 0; k < s.raw.size(); ++k) {
    j += (k > 0 ? "," : "") + std::to_string(s.raw[k]);
  }
  j += "],\"totals\":[";
  for (std::size_t k = 0; k < s.totals.size(); ++k) {
    j += (k > 0 ? "," : "") + std::to_string(s.totals[k]);
  }
  j += "],\"status\":" + std::to_string(s.status) + ",\"io_time\":" + Fixed3(s.ioTime);
  j += ",\"channels\":[";
  for (std::size_t k = 0; k < s.channels.size(); ++k) {
    j += (k > 0 ? "," : "") +
         (s.channels[k] ? FormatChannelValue(*s.channels[k]) : std::string("null"));
  }
  return j + "]}";
}

std::string CsvHeader() {
  std::string h = "time,port,address,outcome,serial";
  for (int k = 1; k <= 8; ++k) {
    h += ",counter" + std::to_string(k);
  }
  for (int k = 1; k <= 8; ++k) {
    h += ",total" + std::to_string(k);
  }
  h += ",status,io_time";
  for (std::size_t k = 1; k <= kChannelCount; ++k) {
    h += ",channel" + std::to_string(k);
  }
  return h;
}

std::string CsvLine(const Sample& s) {
  std::string line = IsoTime(s.time) + "," + CsvField(s.port) + "," + std::to_string(s.address) +
                     "," + CsvOutcome(s) + "," + (s.serial ? CsvHexWord(*s.serial) : std::string());
  if (s.outcome == Outcome::Ok) {
    for (const std::uint32_t raw : s.raw) {
      line += "," + std::to_string(raw);
    }
    for (const std::uint64_t total : s.totals) {
      line += "," + std::to_string(total);
    }
    line += "," + CsvHexWord(s.status);
  } else {
    line += std::string(17, ',');
  }
  line += "," + (s.Replied() ? Fixed3(s.ioTime) : std::string());
  for (const std::optional<double>& value : s.channels) {
    line += "," + (s.outcome == Outcome::Ok && value ? FormatChannelValue(*value) : std::string());
  }
  return line;
}

}  // namespace tq4::monitor
