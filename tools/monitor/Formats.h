// Text forms of a readout shared by the MQTT messages and the CSV files, so
// that both carry the same fields written the same way:
//
//   time      local ISO 8601 with milliseconds and the UTC offset
//             (2026-12-16T10:15:30.000+01:00)
//   serial    four upper-case hexadecimal digits, as the report prints it;
//             in CSV after "0x", so that a spreadsheet keeps it as text
//   status    "0x" and four upper-case hexadecimal digits in CSV; a number in JSON
//   io_time   seconds with three decimals
//   text      UTF-8; text of the settings (the port's name, a channel's
//             name) that is not UTF-8 is read as code page 1251, as the
//             window reads it
//
// Plain functions; no state.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "monitor/Monitor.h"

namespace tq4::monitor {

// Local time of `t` with its offset from UTC.
std::string IsoTime(std::chrono::system_clock::time_point t);
// "YYYY-MM-DD", the local date of `t`.
std::string LocalDate(std::chrono::system_clock::time_point t);
// "1234".
std::string SerialHex(std::uint16_t serial);
// `text` as a JSON string in UTF-8, quotes included; every control character
// escaped.
std::string JsonQuoted(const std::string& text);

// `text` with every character but ASCII letters and digits as "_", and
// without leading "_": a piece of an MQTT topic or a Home Assistant id
// ("/dev/ttyUSB0" -> "dev_ttyUSB0").
std::string PlainWord(const std::string& text);

// The name of the monitor of `port` on `host` in topics: "<host>_<line>",
// both in PlainWord's letters ("pi_hall_dev_ttyUSB0").
std::string MonitorInstance(const std::string& host, const std::string& port);

// The retained state message of an answered readout (outcome Ok):
// {"time":"...","port":"...","address":5,"serial":"1234",
//  "counters":[8 raw values],"totals":[8 totals],"status":49281,"io_time":0.052,
//  "channels":[5 calculated values, null where there is none]}
std::string StateJson(const Sample& s);

// The CSV header line and one line (without the line end). Fields a readout
// did not give stay empty:
// time,port,address,outcome,serial,counter1..counter8,total1..total8,status,io_time,
// channel1..channel5
// The outcome in tq4-read's words: OK, Timeout, PortLocked, Error:HH, BadAnswer.
std::string CsvHeader();
std::string CsvLine(const Sample& s);

}  // namespace tq4::monitor
