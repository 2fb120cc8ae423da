// End-to-end: tq4-read --find against simulated adapters at baud rates and
// addresses of their own, on kind and unkind lines.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Tq4ReadTest.h"

namespace {

using namespace tq4::e2e;

// Adapters at three rates: two garbling each other at 9600 (their addresses
// are scanned), one alone at 38400 and one at 2400 (read where the broadcast
// names them); with --first the find ends at the first rate that answers.
TEST_F(Tq4ReadTest, FindPrintsEachAdapterAtItsRate) {
  StartSim({"--address", "77", "--serial", "0x1234", "--baud", "38400", "--add-adapter",
            "5,0x5555,,,,,9600", "--add-adapter", "6,0x6666,,,,,9600", "--add-adapter",
            "9,0x9999,0xC081,,,,2400", "--quiet"});
  const std::string at9600 =
      "Address 5 (0x05) at 9600 baud: SN=5555 Status=C000\n"
      "Address 6 (0x06) at 9600 baud: SN=6666 Status=C000\n";
  const Result all = Read({"--port", link_, "--baud", "19200", "--find"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, at9600 +
                         "Address 77 (0x4D) at 38400 baud: SN=1234 Status=C000\n"
                         "Address 9 (0x09) at 2400 baud: SN=9999 Status=C081\n");
  // Said before it starts: the rates in their order, and how long it may take.
  EXPECT_EQ(all.err.rfind("tq4-read: Looking at 8 baud rates (19200, 9600, 115200, 57600, 38400, "
                          "4800, 2400, 1200): up to ",
                          0),
            0U)
      << all.err;
  EXPECT_NE(all.err.find("tq4-read: Baud rate 38400 (5 of 8), 3 found\n"), std::string::npos)
      << all.err;
  EXPECT_NE(all.err.find("tq4-read: 4 answers at 3 of 8 baud rates\n"), std::string::npos)
      << all.err;

  const Result first = Read({"--port", link_, "--baud", "19200", "--find", "--first"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, at9600);
  EXPECT_EQ(first.err.find("Baud rate 115200"), std::string::npos) << first.err;
}

// An adapter that answers only every second request, on a line that echoes
// every request back: found, and nothing where nobody answers.
TEST_F(Tq4ReadTest, FindHearsAnIntermittentAdapterOnAnEchoingLine) {
  StartSim({"--address", "200", "--serial", "0x4321", "--baud", "4800", "--answer-every", "2",
            "--echo", "--quiet"});
  const std::string wait =
      std::to_string(tq4::test::Scaled(std::chrono::milliseconds(200)).count());
  const Result r = Read({"--port", link_, "--baud", "9600", "--find", "--wait", wait});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Address 200 (0xC8) at 4800 baud: SN=4321 Status=C000\n");
  StopSim();
  StartSim({"--silent", "--quiet"});
  const Result none = Read({"--port", link_, "--find"});
  EXPECT_EQ(none.status, 1) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("tq4-read: Nothing answers at any of 8 baud rates\n"), std::string::npos)
      << none.err;
}

// An adapter that answers late and in pieces 16 ms apart, as USB converters
// deliver, at a rate other than the configured one: found there.
TEST_F(Tq4ReadTest, FindHearsALateAdapterThatAnswersInPieces) {
  StartSim({"--address", "33", "--serial", "0x3333", "--baud", "38400", "--delay", "20", "--split",
            "6", "--gap", "16", "--quiet"});
  const Result r = Read({"--port", link_, "--baud", "9600", "--find", "--first"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Address 33 (0x21) at 38400 baud: SN=3333 Status=C000\n");
}

// Scans, finds and readouts note each adapter in the roster beside the
// settings file; --inventory writes it as CSV. A folder at the roster's path
// is said, and the readout still succeeds.
TEST_F(Tq4ReadTest, TheRosterKeepsWhatWasSeenAndTheInventoryListsIt) {
  const std::string config = (dir_ / "tq4_cfg.ini").string();
  std::ofstream(config) << "[LINK]\nBaudRate=9600\n";
  StartSim({"--address", "77", "--serial", "0x1234", "--baud", "38400", "--add-adapter",
            "5,0x5555,0xC000", "--quiet"});
  const Result find = Read({"--config", config, "--port", link_, "--find", "--first"});
  EXPECT_EQ(find.status, 0) << find.err;
  const Result scan = Read({"--config", config, "--port", link_, "--baud", "38400", "--scan",
                            "--to", "9", "--inventory", (dir_ / "inv.csv").string()});
  EXPECT_EQ(scan.status, 0) << scan.err;
  const std::string csv = ReadFile(dir_ / "inv.csv");
  const std::vector<std::string> lines = Lines(csv);
  ASSERT_EQ(lines.size(), 3U) << csv;
  EXPECT_EQ(lines[0],
            "serial,address,baud,port,port_name,label,location,note,first_seen,last_seen,status,"
            "reply_ms");
  // Both at 38400: the find's broadcast garbled there, and it scanned.
  EXPECT_EQ(lines[1].rfind("0x5555,5,38400," + link_ + ",,,,,", 0), 0U) << lines[1];
  EXPECT_EQ(lines[2].rfind("0x1234,77,38400," + link_ + ",,,,,", 0), 0U) << lines[2];
  const Result alone = Read({"--config", config, "--inventory", "-"});
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.out, csv);

  fs::remove(dir_ / "tq4_roster.ini");
  fs::create_directory(dir_ / "tq4_roster.ini");
  const Result readout =
      Read({"--config", config, "--port", link_, "--baud", "38400", "--adapter", "5"});
  EXPECT_EQ(readout.status, 0) << readout.err;
  EXPECT_NE(readout.err.find("tq4-read: the roster " + (dir_ / "tq4_roster.ini").string() +
                             " was not written: it is a folder\n"),
            std::string::npos)
      << readout.err;
}

// An adapter that answers only every second request: of three readouts only
// the middle one is answered, and the roster still learns of it.
TEST_F(Tq4ReadTest, TheRosterLearnsOfAnAdapterWhoseFirstReadoutFailed) {
  const std::string config = (dir_ / "tq4_cfg.ini").string();
  std::ofstream(config) << "[LINK]\nBaudRate=9600\n";
  StartSim({"--address", "7", "--serial", "0x4321", "--answer-every", "2", "--quiet"});
  const Result r = Read({"--config", config, "--port", link_, "--adapter", "7", "--count", "3",
                         "--interval", "0", "--timeout", "1", "--csv"});
  EXPECT_EQ(Lines(r.out).size(), 4U) << r.out << r.err;
  const Result inventory = Read({"--config", config, "--inventory", "-"});
  const std::vector<std::string> lines = Lines(inventory.out);
  ASSERT_EQ(lines.size(), 2U) << inventory.out << inventory.err;
  EXPECT_EQ(lines[1].rfind("0x4321,7,9600," + link_ + ",", 0), 0U) << lines[1];
}

// Ctrl+C in the middle of a find: SignalsDuringAScanRemoveThePortLock.

}  // namespace
