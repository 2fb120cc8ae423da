// What a readout that gave no report tells beyond its report line: the
// short text for a status panel and the whole one, naming the adapter, port
// and rate asked, what came back, and what to try.
#include <gtest/gtest.h>

#include "link/DeviceCommands.h"

namespace tq4 {
namespace {

TEST(ExplainReadout, SaysWhatCameBackAndWhatToTry) {
  struct Case {
    const char* name;
    TReadout r;
    const char* summary;
    const char* whole;
  };
  TReadout silent;
  silent.outcome = TReadout::Timeout;
  TReadout broken = silent;
  broken.damagedFrames = 3;
  broken.strayBytes = 120;
  TReadout stray = silent;
  stray.strayBytes = 12;
  TReadout locked = silent;
  locked.portLocked = true;
  TReadout error;
  error.outcome = TReadout::DeviceError;
  error.errorCode = 0x15;
  TReadout shortReply;
  shortReply.outcome = TReadout::BadAnswer;
  shortReply.reply = std::string(38, '\0');
  const Case cases[] = {
      {"nothing", silent, "No reply from 5 at 19200 baud",
       "Adapter 5 (0x05) on /dev/ttyUSB0 at 19200 baud: nothing came back. Try Settings, Find "
       "adapters (the adapter may have another address), the baud rate in Settings, COM Port, "
       "and the wiring and the adapter's power."},
      {"damaged frames", broken, "3 damaged frames heard from 5",
       "Adapter 5 (0x05) on /dev/ttyUSB0 at 19200 baud: 3 damaged frames heard: a wrong "
       "checksum, or several adapters answering at once. Try Settings, Find adapters to see "
       "which addresses answer, and the baud rate in Settings, COM Port."},
      {"stray bytes", stray, "12 stray bytes heard from 5",
       "Adapter 5 (0x05) on /dev/ttyUSB0 at 19200 baud: 12 stray bytes heard: they begin no "
       "frame; another baud rate, or noise on the line. Try Settings, Find adapters to see "
       "which addresses answer, and the baud rate in Settings, COM Port."},
      {"port locked", locked, "Port /dev/ttyUSB0 not opened",
       "Port /dev/ttyUSB0 could not be opened: no such port. Choose another port: Settings, "
       "COM Port."},
      {"device error", error, "Error 15 from 5",
       "Adapter 5 (0x05) on /dev/ttyUSB0 at 19200 baud: the adapter answered with its error "
       "code 15."},
      {"short reply", shortReply, "Reply of 38 bytes from 5",
       "Adapter 5 (0x05) on /dev/ttyUSB0 at 19200 baud: the reply holds 38 bytes, not 39: "
       "another kind of device answers at this address."},
  };
  for (const Case& c : cases) {
    const TReadoutExplanation said = ExplainReadout(c.r, 5, "/dev/ttyUSB0", 19200, "no such port");
    EXPECT_EQ(said.summary, c.summary) << c.name;
    EXPECT_EQ(said.whole, c.whole) << c.name;
  }
  TReadout ok;
  ok.outcome = TReadout::Ok;
  EXPECT_EQ(ExplainReadout(ok, 5, "COM1", 19200, "").whole, "");
  // The console's advice names its options.
  EXPECT_EQ(ExplainReadout(silent, 5, "/dev/ttyUSB0", 19200, "", kConsoleAdvice).whole,
            "Adapter 5 (0x05) on /dev/ttyUSB0 at 19200 baud: nothing came back. Try tq4-read "
            "--scan (the adapter may have another address), another --baud, and the wiring and "
            "the adapter's power.");
  EXPECT_EQ(DamageText(1, 0),
            "1 damaged frame heard: a wrong checksum, or several adapters answering at once");
  EXPECT_EQ(DamageText(0, 0), "");
}

}  // namespace
}  // namespace tq4
