// tq4-read's options and help text.
#include "read/ReadOptions.h"

#include <charconv>
#include <deque>
#include <string_view>
#include <vector>

#include "cli/CommandLine.h"
#include "port/SerialDeviceList.h"
#include "read/ReadOutput.h"

namespace tq4::read {

namespace {

// A raw string, printed as it stands except for "@PORTS@", which ParseArguments replaces. That
// mark must stay in the text: the result of find goes straight into replace, which throws when the
// position is npos. The limits named here, such as 1..5000 for --wait or 1000000 for --interval,
// are enforced by the checks below and have to be changed in both places.
constexpr const char* kHelp = R"(Usage: tq4-read [options]

Reads a TQ4 adapter on a serial line once, the way the Request button of
TQ4 Cfg lite does, and prints the report the window would show.

Settings come from the window's tq4_cfg.ini (ComPort, BaudRate, AdapterAddr,
ComputerAddr, Request/Interval): the one beside this program, or, when this
program is installed where the user cannot write, the one in
$XDG_CONFIG_HOME/tq4-cfg-lite (~/.config/tq4-cfg-lite). The file is never
written, but by --find-bus --use. Options override the settings for this run. An option's value
follows it or an "=" (--port /dev/ttyUSB0, --port=/dev/ttyUSB0, -p/dev/ttyUSB0);
"--" ends the options.

  --config FILE        read the settings from FILE instead; a FILE that is
                       missing or cannot be read (a folder, a device, a FIFO,
                       a file over 16 MB) ends the run before the port is
                       opened (exit status 66)

Line and addresses:
  -p, --port NAME      serial port:
                       @PORTS@
                       Without it, a configured port that does not exist is
                       reported at once ("no such port", exit status 5)
  --list-ports         print the serial ports of this machine and exit
  -b, --baud N         baud rate
  -a, --adapter ADDR   adapter (device) address, 0..255, decimal or 0xHH
  --computer ADDR      computer address, 0..255, decimal or 0xHH

Readout:
  --count N            number of readouts (default 1)
  --interval S         seconds from the start of one readout to the start of
                       the next (default: Interval from the settings, to
                       one decimal place as the window takes it, and
                       at most 1000000); a readout that takes longer is
                       followed at once
  --timeout S          seconds to wait for each reply (default 5)
  --log FILE           append one data log line per readout to FILE, as the
                       window's data log does ("<date> <time>>  OK 0.05" or
                       "...>  Timeout"); a line that cannot be written is
                       said on stderr, the readouts go on, and the exit
                       status is 74 unless a readout failed
  --csv                print one line per readout instead of the report:
                       time,address,outcome,serial,counter1..counter8,status,io_time
                       (the order of tq4-monitor's CSV files); time is local
                       ISO 8601 with the UTC offset
                       (2026-12-16T10:15:30.000+01:00); outcome is OK,
                       Timeout, PortLocked, Error:HH or BadAnswer; serial and
                       status are "0x" and four hexadecimal digits (0x1E05),
                       which a spreadsheet keeps as text; address and
                       counters in decimal, io_time in seconds; fields that a
                       failed readout does not have stay empty. A header
                       line comes first.
  --calc               also evaluate Expr1..Expr5 of the settings'
                       [Calculation] section for each answered readout, as
                       the window's evaluator does (X1..X8 the counters):
                       one line "NAME: VALUE UNIT" per channel after the
                       report (NAME and UNIT from [Monitor] ChannelN=
                       Name;unit;...; "Channel N" without), "-" where the
                       expression fails, which is said once on stderr with
                       the evaluator's message and position; with --csv,
                       the columns channel1..channel5 at the end. Values have
                       the evaluator's 15 significant digits
  --rates              with --count N and --interval S: the rate of each
                       counter in counts per second between this readout and
                       the previous answered one, with three decimals. A
                       counter that passed 2^32 is counted on across it; one
                       that was reset (it fell back and no wrap explains the
                       drop) has no rate on that readout, never a negative
                       one. Without --csv, a line "Rates: R1 R2 ... R8 /s"
                       follows each report ("-" where there is no rate);
                       with --csv, the columns rate1..rate8 follow counter8,
                       empty on the first readout, after a failed readout
                       and on a reset
  The first report of a run has no "Interval:" line (there is no earlier
  readout to measure from).

Finding adapters (instead of a readout):
  --scan               send a readout to each address and print, at the end,
                       one line per address that answers:
                         Address 5 (0x05): SN=1234 Status=C081
                         Address 6 (0x06): Error:15
                         something answers at 7 but the reply is damaged
                       (the last: two adapters at one address, or a broken
                       reply). Each address is given the line time of its
                       request and of one character for the first byte of a
                       reply (the wire's pace); a reply is credited to the
                       address it names whenever it comes while the scan
                       listens (until 250 ms after the first address, and a
                       readout's line time after the last), and addresses
                       where something damaged, late or garbled was heard
                       are asked again one by one with a readout's time-out
                       (5 s) before the
                       result is printed. With --csv: address,outcome,serial,
                       status (serial and status as 0x1E05)
  --find               look for adapters at every standard baud rate (1200 to
                       115200), likeliest first: the configured rate, then
                       9600, 19200 and 115200, then the rest. At each, one
                       broadcast read of the address (command 0x0A to 255,
                       which every adapter answers), asked twice when
                       nothing answers; one adapter answering is read at its
                       address, a garbled reply (several adapters) makes the
                       addresses be scanned at that rate. Says first how long
                       it may take, shows each rate on stderr, and prints
                       one line per adapter:
                         Address 77 (0x4D) at 38400 baud: SN=1234 Status=C000
  --first              with --find: stop at the first rate where something
                       answers
  --inventory FILE     write the roster of adapters seen (tq4_roster.ini
                       beside the settings file, which every scan, find and
                       readout updates) to FILE as CSV ("-": standard
                       output): serial,address,baud,port,port_name,label,
                       location,note,first_seen,last_seen,status,reply_ms;
                       as a printable HTML page when FILE ends in .html.
                       On its own, or after --scan or --find
  --find-bus           find the bus again (after a re-plug, a reboot, a
                       renumbered port): ask the roster's adapters at their
                       addresses and rates on the system's serial ports and
                       print the port where they answer. A port another
                       program holds is never opened; nothing is sent when
                       the roster has no adapter
  --ports LIST         with --find-bus: only these ports (comma-separated)
  --use                with --find-bus: write the port found as ComPort into
                       the settings file (merged under its lock)
  --commission         give new adapters addresses one after another, one
                       adapter on the line at a time: read it at 255, pick
                       the next free address from --from on (default 1),
                       set it with the checks of --set-address, confirm it,
                       ask a label (standard input) and note it in the
                       roster; then Enter for the next one, Ctrl+D to end. A
                       serial the roster has at another address is refused
                       before anything is set; --timeout S is the wait of
                       each free check (default 5)
  --label TEXT         with --commission: this label for every adapter
  --from A, --to B     the range to scan (default 0 to 254)
  --wait MS            give each address MS milliseconds (1..5000) after its
                       request for the first byte of a reply, for slow
                       adapters (found in the first pass); a reply that
                       starts later than 250 ms (or MS, when longer) may be
                       missed when it garbles with another. With --find:
                       each broadcast's wait for the first byte (default
                       30), and the scans' as with --scan

Network address (instead of a readout):
  --read-address       read and print the device's network address
  --set-address NEW    read the address, then set it to NEW (0..255). Before
                       the set, the address NEW must be silent (one readout
                       there, waiting a readout's 5 s); after it, the adapter
                       must answer at NEW with the serial number it had at
                       the old address, which is looked at also when the set
                       gets no reply. The set command names the old address;
                       when the read gets no answer, nothing is set (exit
                       status 4), since the old address 0xFF could renumber
                       every adapter on the line. 255, the broadcast address
                       that every adapter answers, cannot be checked for
                       being free: it is set only with --old-address
  --old-address OLD    with --set-address: the address the device has now.
                       Sent as the old address when the read gets no
                       answer (0xFF: send 0xFF, knowing that every adapter
                       that hears it may take NEW); when the device answers
                       with another address, nothing is set (exit status 4).
                       Also the consent to set the address 255

  -h, --help           show this text
  -V, --version        show the program's version

Exit status: 0 when every readout (or the address command, or the scan)
succeeded; otherwise that of the last failure:
  1   no reply (time-out); a scan where nothing answers; --find-bus where
      no known adapter answers, or with nothing to look for
  2   error code from the device
  3   reply of the wrong length; a scan with only damaged or error answers
  4   address not set: the old address is unknown or differs from --old-address,
      or the new address is 255 without --old-address
  5   port not opened (no such port, busy, no permission)
  6   address not set: something answers at the new address already
  7   address set, but the adapter does not answer at the new address with
      its serial number (--commission: for one adapter at least)
  8   no reply to the set, but the adapter answers at the new address with
      its serial number ("Set not confirmed, but SN=1234 answers at 6")
  9   no valid reply, but damaged bytes came back: a wrong checksum, or
      several adapters answering at once (stderr says how many)
  64  bad usage: an unknown option (the closest one is named), a value
      missing or out of range, options that do not go together
  66  the settings file cannot be read (nothing was sent); the roster
      cannot be read (--find-bus, --inventory)
  74  every readout succeeded, but data log lines could not be written; the
      inventory, the roster or (--find-bus --use) the settings not written
  A run stopped by SIGINT or SIGTERM removes its port lock file first and
  ends by that signal.
)";

// Accepts decimal or 0x-prefixed hexadecimal, and only when the whole text is a number. There is
// no octal: "010" is 10. On false, `value` may already hold the leading digits, as with "12x", so
// callers must not use it. A minus sign is accepted and left to the callers' range checks.
bool ParseInteger(std::string_view text, long long& value) {
  int base = 10;
  // Needs at least one character after the prefix. A bare "0x" stays decimal, where the parse
  // stops at the x and fails; "0x1F" becomes "1F" in base 16, which is 31.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) {
    return false;
  }
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Both halves are needed: the error code catches text without digits and numbers too large for
  // the type, the pointer catches anything left after the number, such as a unit or a space.
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

// The range is checked on the wide value before the cast, because 256 cast to a byte would quietly
// become 0. `value` is written only on success.
bool ParseByte(std::string_view text, std::uint8_t& value) {
  long long v = 0;
  if (!ParseInteger(text, v) || v < 0 || v > 255) {
    return false;
  }
  value = static_cast<std::uint8_t>(v);
  return true;
}

// A number of seconds, the whole text.
bool ParseSeconds(std::string_view text, double& value) {
  // from_chars takes a point as the decimal sign whatever the locale. It also accepts "inf" and
  // "nan", so each caller has to shut these out with its range check.
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

}  // namespace

// Hands back the exit code, so a check can report and leave in a single return statement.
int Usage(const std::string& message) {
  Err("tq4-read: " + message + "\nTry 'tq4-read --help'.\n");
  return kExitUsage;
}

// Fills `o` from the arguments; returns -1 to go on, or an exit code.
int ParseArguments(int argc, char** argv, Options& o) {
  // Works in three stages: CLI11 splits the command line, the loop turns each given text into a
  // typed member of `o`, and the checks at the end refuse options that do not go together. Help,
  // version and the port list end the run before the last two stages.
  CLI::App app("", "tq4-read");
  cli::Prepare(app, TQ4_VERSION);
  // Kept out of `o`, since the port list is printed here and no later code needs to know of it.
  bool listPorts = false;
  cli::Flag(app, "--list-ports", listPorts);
  cli::Flag(app, "--csv", o.csv);
  cli::Flag(app, "--calc", o.calc);
  cli::Flag(app, "--rates", o.rates);
  cli::Flag(app, "--read-address", o.readAddress);
  cli::Flag(app, "--scan", o.scan);
  cli::Flag(app, "--find", o.find);
  cli::Flag(app, "--first", o.first);
  cli::Flag(app, "--find-bus", o.findBus);
  cli::Flag(app, "--use", o.use);
  cli::Flag(app, "--commission", o.commission);
  // Every option with a value, as given; what it means follows below.
  struct Value {
    // Kept as text so that the messages for a bad number or an empty name are worded here, per
    // option.
    std::string text;
    CLI::Option* option = nullptr;
  };
  std::deque<Value> values;  // grows without moving what CLI11 writes to
  // An option added to this list needs its own branch in the loop below; without one it would be
  // read as an address and stored as the old address.
  for (const char* names :
       {"--config", "--log", "--inventory", "--ports", "--label", "--timeout", "-p,--port",
        "-b,--baud", "-a,--adapter", "--computer", "--from", "--to", "--wait", "--count",
        "--interval", "--set-address", "--old-address"}) {
    values.push_back({});
    // The option is bound to the text inside the deque, after the element is in place. Binding to
    // a local that is then copied in would leave the parser writing to the wrong string.
    values.back().option = cli::Text(app, names, values.back().text);
  }
  // Everything must be registered by now: a name added later would be unknown to the parse.
  const cli::Parsed parsed = cli::Parse(app, argc, argv);
  switch (parsed.action) {
    case cli::Parsed::Action::Help: {
      std::string help = kHelp;
      // 7 is the length of "@PORTS@". The port names are looked up only when the help is really
      // printed.
      help.replace(help.find("@PORTS@"), 7, SerialPortNameHelp());
      Out(help);
      return kExitOk;
    }
    case cli::Parsed::Action::Version:
      Out(parsed.text + "\n");
      return kExitOk;
    case cli::Parsed::Action::Usage:
      return Usage(parsed.text);
    case cli::Parsed::Action::Run:
      break;
  }
  // Comes before the values are checked, so a bad --baud beside --list-ports does not keep the
  // list from being printed.
  if (listPorts) {
    const std::vector<std::string> ports = ListSerialDevices();
    for (const std::string& name : ports) {
      Out(name + "\n");
    }
    // An empty list is no failure. The note goes to stderr, so a script reading standard output
    // gets no lines rather than a sentence.
    if (ports.empty()) {
      Err("tq4-read: no serial ports found\n");
    }
    return kExitOk;
  }
  for (const Value& value : values) {
    // Asks the parser rather than the text, because an option given with an empty value must still
    // be handled: it clears the label but is an error for a file name.
    if (!cli::Given(value.option)) {
      continue;
    }
    // The long name without its dashes comes first in CLI11's list, so "-p,--port" is matched as
    // "--port" whichever form the user typed.
    const std::string arg = "--" + value.option->get_lnames().front();
    // A view into the deque's string. Members that keep the text make their own copy, since
    // `values` ends with this function.
    const std::string_view v = value.text;
    long long n = 0;
    std::uint8_t b = 0;
    double s = 0;
    if (arg == "--label") {
      o.label = std::string(v);  // may be empty: no label
    } else if (arg == "--ports") {
      // Refuses an empty list and one of commas alone, such as ",,". An empty entry between two
      // names, as in "a,,b", passes here.
      if (v.find_first_not_of(',') == std::string_view::npos) {
        return Usage("--ports needs a list of ports, separated by commas");
      }
      o.ports = std::string(v);
    } else if (arg == "--config" || arg == "--log" || arg == "--inventory") {
      // Catches "--log=" and the like, where an empty name would otherwise surface only as a
      // failed open.
      if (v.empty()) {
        return Usage(arg + " needs a file name");
      }
      (arg == "--config" ? o.config : arg == "--log" ? o.log : o.inventory) = std::string(v);
    } else if (arg == "--timeout") {
      // The first comparison is negated on purpose of NaN: every comparison with NaN is false, so
      // "s < 0.001" would let it through. Infinity falls to the upper limit.
      if (!ParseSeconds(v, s) || !(s >= 0.001) || s > 3600) {
        return Usage("--timeout needs a number of seconds (at least 0.001, at most 3600)");
      }
      o.timeout = s;
    } else if (arg == "--port") {
      if (v.empty()) {
        return Usage("--port needs a port name");
      }
      o.port = std::string(v);
    } else if (arg == "--baud") {
      // The upper limit is the largest signed 32-bit value, so the cast below cannot change the
      // number. Hexadecimal is accepted here too, as for every whole number.
      if (!ParseInteger(v, n) || n <= 0 || n > 0x7FFFFFFF) {
        return Usage("--baud needs a positive whole number");
      }
      o.baud = static_cast<std::int32_t>(n);
    } else if (arg == "--wait") {
      // Both ends are allowed. The value reaches RunScan and RunFind as milliseconds; when it is
      // not given, they keep the wait already in their request.
      if (!ParseInteger(v, n) || n < 1 || n > 5000) {
        return Usage("--wait needs a number of milliseconds (1 to 5000)");
      }
      o.waitMs = static_cast<long>(n);
    } else if (arg == "--count") {
      // The upper limit fits in a long even where that has 32 bits, so the cast and RunReadouts'
      // loop counter cannot overflow.
      if (!ParseInteger(v, n) || n < 1 || n > 1'000'000'000) {
        return Usage("--count needs a whole number of at least 1");
      }
      o.count = static_cast<long>(n);
    } else if (arg == "--interval") {
      // 0 is allowed and makes the readouts follow each other without a pause. The negated
      // comparison keeps out NaN, as for --timeout.
      if (!ParseSeconds(v, s) || !(s >= 0) || s > kMaxInterval) {
        return Usage("--interval needs a number of seconds (0 to 1000000)");
      }
      o.interval = s;
    } else {  // an address: --adapter, --computer, --from, --to, --set-address, --old-address
      if (!ParseByte(v, b)) {
        return Usage(arg + " needs an address 0..255");
      }
      // The conditional in the other branch yields the member itself, so the assignment lands in
      // `o`. A name that is not tested there ends up in oldAddress.
      if (arg == "--set-address") {
        o.setAddress = b;
      } else {
        (arg == "--adapter"    ? o.adapter
         : arg == "--computer" ? o.computer
         : arg == "--from"     ? o.from
         : arg == "--to"       ? o.to
                               : o.oldAddress) = b;
      }
    }
  }
  // From here on only combinations are checked, and the first conflict found is the one reported.
  // With both options given, the message names --use.
  if ((o.use || o.ports) && !o.findBus) {
    return Usage(std::string(o.use ? "--use" : "--ports") + " goes with --find-bus");
  }
  if (o.label && !o.commission) {
    return Usage("--label goes with --commission");
  }
  // Lists what neither command takes. A count other than 1 stands for "--count was given", so an
  // explicit "--count 1" passes as the default. The message goes by --find-bus when both commands
  // are given.
  if ((o.findBus || o.commission) &&
      (o.find || o.scan || o.readAddress || o.setAddress || o.inventory || o.csv || o.calc ||
       o.rates || o.count != 1 || o.interval || o.log || o.to || o.oldAddress ||
       (o.findBus && o.commission))) {
    return Usage(o.findBus ? "--find-bus takes only --ports, --use, --first, --wait and the line's "
                             "options"
                           : "--commission takes only --from, --label, --timeout and the line's "
                             "options");
  }
  // Checked apart from the list above because --commission does take --from and --timeout: the
  // first address to try and the wait of its free check.
  if (o.findBus && (o.from || o.timeout)) {
    return Usage("--find-bus takes only --ports, --use, --first, --wait and the line's options");
  }
  // The counterpart for --commission: --wait and --first are good with --find-bus, so they could
  // not go into the shared list either.
  if (o.commission && (o.waitMs || o.first)) {
    return Usage("--commission takes only --from, --label, --timeout and the line's options");
  }
  // ParseByte lets 255 through, as it is a valid address elsewhere. An unset --from compares
  // unequal to 255 and passes.
  if (o.commission && o.from == 255) {
    return Usage("--from with --commission needs an address 0..254 (255 is the broadcast address)");
  }
  // Must leave before the checks below. They tie --first to --find, and --from and --wait to
  // --scan, and would refuse "--find-bus --first" or "--commission --from 10".
  if (o.findBus || o.commission) {
    return -1;
  }
  if (o.readAddress && o.setAddress) {
    return Usage("--read-address and --set-address exclude each other");
  }
  // The old address matters only to a set; --read-address asks the device and would not use it.
  if (o.oldAddress && !o.setAddress) {
    return Usage("--old-address goes with --set-address");
  }
  if ((o.readAddress || o.setAddress) && o.scan) {
    return Usage("--scan and the address commands exclude each other");
  }
  // Each of these decides what the run does in place of a readout, so only one can be given. The
  // pairs without --find were settled just above.
  if (o.find && (o.scan || o.readAddress || o.setAddress)) {
    return Usage("--find, --scan and the address commands exclude each other");
  }
  // On its own, --inventory reads no adapter, so options that shape a readout would have no effect
  // and are refused. Beside --scan or --find, the checks for those commands further down decide
  // instead.
  if (o.inventory && !o.scan && !o.find &&
      (o.readAddress || o.setAddress || o.csv || o.calc || o.rates || o.count != 1 || o.interval ||
       o.timeout || o.log)) {
    return Usage("--inventory goes on its own, or with --scan or --find");
  }
  if (o.first && !o.find) {
    return Usage("--first goes with --find");
  }
  // --from and --to are refused because --find picks its own addresses at each rate; --wait is
  // left out of the list, since it sets the wait of each broadcast.
  if (o.find && (o.calc || o.rates || o.csv || o.count != 1 || o.interval || o.timeout || o.log ||
                 o.from || o.to)) {
    return Usage(
        "--find takes only the line's options (--port, --baud, --computer), --first and --wait");
  }
  // Covers the scan and the address commands together, as neither prints counters over time. With
  // both options given, the message names --calc.
  if ((o.readAddress || o.setAddress || o.scan) && (o.calc || o.rates)) {
    return Usage(std::string(o.calc ? "--calc" : "--rates") + " applies to readouts only");
  }
  // Differs from the scan's check below in one point: --csv is refused here, while a scan has a
  // CSV form of its own.
  if ((o.readAddress || o.setAddress) &&
      (o.csv || o.count != 1 || o.interval || o.timeout || o.log)) {
    return Usage("--csv, --count, --interval, --timeout and --log apply to readouts only");
  }
  if (o.scan && (o.count != 1 || o.interval || o.timeout || o.log)) {
    return Usage("--count, --interval, --timeout and --log apply to readouts only");
  }
  // The last part lets --wait through with --find: "--find --wait 50" passes, "--wait 50" alone
  // does not. It also catches these options beside a lone --inventory, which the check above does
  // not list.
  if ((o.from || o.to || o.waitMs) && !o.scan && !(o.find && !o.from && !o.to)) {
    return Usage("--from, --to and --wait go with --scan");
  }
  // Uses the defaults RunScan fills in. "--from 255" alone is refused, as 255 is above 254, while
  // "--to 255" alone gives 0..255. Equal ends are fine and scan one address. Without either option
  // it compares 0 with 254 and passes.
  if (o.from.value_or(0) > o.to.value_or(254)) {
    return Usage("--from must not be above --to");
  }
  // No exit code is negative here, so -1 cannot be mistaken for one.
  return -1;
}

}  // namespace tq4::read
