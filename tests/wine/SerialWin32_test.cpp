// The Windows serial backend under Wine, through TPort, against the simulated adapter
// (tq4-devsim on Linux) that the Wine prefix maps as a COM port. with_devsim.sh starts
// the simulator and names the port in TQ4_WINE_COM; without it those tests are
// skipped. Also the registry's port list.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../TestTime.h"
#include "codec/PR_ASCII.h"
#include "port/Port_new.h"
#include "port/SerialDeviceList.h"
#include "port/os/SerialDevice.h"

namespace tq4 {
namespace {

using namespace std::chrono_literals;

// The COM port the simulator is mapped to, or empty.
std::string SimulatedPort() {
  const char* name = std::getenv("TQ4_WINE_COM");
  return name != nullptr ? std::string(name) : std::string();
}

#define REQUIRE_SIMULATOR()                                                               \
  const std::string port = SimulatedPort();                                               \
  if (port.empty()) {                                                                     \
    GTEST_SKIP() << "no simulated adapter: run through tests/wine/with_devsim.sh, which " \
                    "sets TQ4_WINE_COM";                                                  \
  }

// Collects what the port receives, as the device exchange does, and waits for a
// whole frame.
class FrameCatcher {
 public:
  explicit FrameCatcher(TPort& port) {
    port.OnReceiveData = [this](const std::string& data) {
      std::lock_guard<std::mutex> lock(mutex_);
      decoder_.PutData(data);
      cv_.notify_all();
    };
  }
  // Waits up to Scaled(limit) (TestTime.h).
  std::string WaitFrame(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string frame;
    cv_.wait_for(lock, test::Scaled(limit), [&] {
      frame = decoder_.GetFrame();
      return !frame.empty();
    });
    return frame;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  TProtocol_Ascii decoder_;
};

std::string Payload(std::initializer_list<int> bytes) {
  std::string p;
  for (int b : bytes) p.push_back(static_cast<char>(b));
  return p;
}

TEST(Win32Port, PortsThatDoNotExistLeaveThePortClosedAsNoSuchPort) {
  for (const char* name : {"COM249", "\\\\.\\COM249", "NOSUCHPORT"}) {
    TPort port;
    port.Settings().SetPortName(name);
    port.SetActive(true);
    EXPECT_FALSE(port.Active()) << name;
    EXPECT_EQ(port.LastOpenError().Errno, ENOENT) << name << ": " << port.LastOpenError().Message;
  }
}

// Names that lead to something other than a serial port (the null device, a file,
// a folder) are refused before a byte is written, and a file keeps its contents.
TEST(Win32Port, WhatIsNotASerialPortIsRefused) {
  char tmp[MAX_PATH];
  ASSERT_NE(GetTempPathA(MAX_PATH, tmp), 0U);
  const std::string folder = tmp;
  const std::string file = folder + "tq4-not-a-port-" + std::to_string(GetCurrentProcessId());
  {
    const HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    WriteFile(h, "keep", 4, &wrote, nullptr);
    CloseHandle(h);
  }
  for (const std::string& name : {std::string("NUL"), std::string("\\\\.\\NUL"), file, folder}) {
    TPort port;
    port.Settings().SetPortName(name);
    port.SetActive(true);
    EXPECT_FALSE(port.Active()) << name;
    EXPECT_EQ(port.LastOpenError().Errno, ENOTTY) << name;
    EXPECT_EQ(port.LastOpenError().Message, name + " is not a serial port");
    port.SendData("/FFFE80!7D\r\n");
  }
  char buf[16] = {};
  DWORD got = 0;
  const HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ReadFile(h, buf, sizeof buf, &got, nullptr);
  CloseHandle(h);
  DeleteFileA(file.c_str());
  EXPECT_EQ(std::string(buf, got), "keep");
}

// The device layer directly: an answer queued before PurgeInput is gone after it,
// reads take at most 4 KB a call, and a clean line has no line errors.
TEST(Win32Device, PurgeDropsQueuedInputAndReadsAreBounded) {
  REQUIRE_SIMULATOR();
  TPort settings;
  settings.Settings().SetBaudRate(19200);
  const auto device = os::SerialDevice::Create();
  TPortOpenError error;
  ASSERT_TRUE(device->Open(port, error)) << error.Message;
  device->Configure(settings.Settings().Dcb());
  const std::string request = EncodeFrame(Payload({0xFF, 0xFE, 0x80}));
  std::string got;
  // Waits until `bytes` have arrived, reading as they come.
  auto collect = [&](std::size_t bytes) {
    const auto end = std::chrono::steady_clock::now() + test::Scaled(5s);
    while (got.size() < bytes && std::chrono::steady_clock::now() < end) {
      const std::size_t before = got.size();
      if (device->Read(got) == os::ReadStatus::Data) {
        EXPECT_LE(got.size() - before, 4096U);
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
  };

  ASSERT_TRUE(device->Write(request, 2000));
  // Waits until the answer is queued: Wait reports waiting bytes without reading
  // them, and the simulator writes a reply in one piece. A Wake from the deadline
  // thread ends a wait that nothing answers.
  bool queued = false;
  {
    std::promise<void> answered;
    std::thread deadline([&device, stop = answered.get_future()] {
      (void)stop.wait_for(test::Scaled(5s));
      device->Wake();
    });
    for (;;) {
      const std::uint32_t seen = device->Wait();
      if ((seen & os::wrReadable) != 0) {
        queued = true;
        break;
      }
      if ((seen & (os::wrWoken | os::wrHangup)) != 0) {
        break;
      }
    }
    answered.set_value();
    deadline.join();
    device->ResetWake();
  }
  ASSERT_TRUE(queued) << "the simulator did not answer within 5 s";
  EXPECT_TRUE(device->PurgeInput());
  got.clear();
  EXPECT_EQ(device->Read(got), os::ReadStatus::WouldBlock);
  EXPECT_EQ(got, "");

  // 100 readouts answered at once: more than one read's worth.
  std::string many;
  for (int i = 0; i < 100; ++i) many += request;
  ASSERT_TRUE(device->Write(many, 5000));
  collect(100 * 80);
  EXPECT_GT(got.size(), 4096U);
  EXPECT_EQ(device->TakeLineErrors(), 0U);
  device->Close();
  EXPECT_FALSE(device->IsOpen());
  EXPECT_FALSE(device->PurgeInput());
  std::printf(
      "[ note ] Wine cannot show on a pseudo-terminal: line errors (parity,\n"
      "         framing, overrun, break from ClearCommError) and output dropped\n"
      "         by Close on a stalled line; both are tested on Linux (test_port).\n");
}

// The readout and the address commands reach the simulated adapter and their replies
// come back through the event thread, with both forms of the port's name.
TEST(Win32Port, CommandsGoThroughTheMappedComPort) {
  REQUIRE_SIMULATOR();
  for (const std::string& name : {port, "\\\\.\\" + port}) {
    TPort p;
    FrameCatcher frames(p);
    p.Settings().SetPortName(name);
    p.Settings().SetBaudRate(19200);
    p.Open();
    ASSERT_TRUE(p.Active()) << name << ": " << p.LastOpenError().Message;

    p.SendData(EncodeFrame(Payload({0xFF, 0xFE, 0x80})));
    const std::string readout = frames.WaitFrame(5s);
    ASSERT_EQ(readout.size(), 39U) << name;
    EXPECT_EQ(static_cast<unsigned char>(readout[0]), 0xFE);  // our computer address
    EXPECT_EQ(static_cast<unsigned char>(readout[2]), 0x00);  // no error

    p.SendData(EncodeFrame(Payload({0xFF, 0xFE, 0x0A})));
    const std::string address = frames.WaitFrame(5s);
    ASSERT_EQ(address.size(), 3U) << name;
    const int current = static_cast<unsigned char>(address[1]);

    const int next = current == 0x22 ? 0x23 : 0x22;
    p.SendData(EncodeFrame(Payload({current, 0xFE, 0x7F, current, next})));
    const std::string set = frames.WaitFrame(5s);
    ASSERT_EQ(set.size(), 3U) << name;
    EXPECT_EQ(static_cast<unsigned char>(set[1]), next);
    EXPECT_EQ(static_cast<unsigned char>(set[2]), 0x00);
    p.Close();
    EXPECT_FALSE(p.Active());
  }
}

// The first status check of an opening reads the modem lines (GetCommModemStatus)
// and DTR from the device's control block (GetCommState).
TEST(Win32Port, OpeningReportsTheModemLines) {
  REQUIRE_SIMULATOR();
  TPort p;
  std::vector<TPortStatus> seen;
  p.OnChangeStatus = [&seen](TPort&, TPortStatus status) { seen.push_back(status); };
  p.Settings().SetPortName(port);
  p.Open();
  ASSERT_TRUE(p.Active()) << p.LastOpenError().Message;
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.front().DTR);
  // The test harness's pseudo-terminal modem reads CTS, DSR and carrier on.
  EXPECT_TRUE(seen.front().CTS);
  EXPECT_TRUE(seen.front().DSR);
  EXPECT_TRUE(seen.front().RLSD);
  EXPECT_FALSE(seen.front().Ring);
  p.Close();
}

// Close while the event thread waits for a line event, then the same port again:
// the stop reaches the thread through its own event, and the handle is let go.
TEST(Win32Port, CloseEndsTheWaitingThreadAndThePortOpensAgain) {
  REQUIRE_SIMULATOR();
  TPort p;
  FrameCatcher frames(p);
  p.Settings().SetPortName(port);
  for (int round = 0; round < 3; ++round) {
    p.Open();
    ASSERT_TRUE(p.Active()) << round << ": " << p.LastOpenError().Message;
    std::this_thread::sleep_for(50ms);  // let the thread reach its wait
    p.Close();
    EXPECT_FALSE(p.Active());
  }
  p.Open();
  p.SendData(EncodeFrame(Payload({0xFF, 0xFE, 0x80})));
  EXPECT_EQ(frames.WaitFrame(5s).size(), 39U);
}

TEST(Win32Port, ExclusiveOpen) {
  GTEST_SKIP() << "Wine does not enforce share mode 0 on COM ports; exclusive use is "
                  "tested on Linux (test_port)";
}

TEST(Win32Port, UnpluggedAdapter) {
  GTEST_SKIP() << "Wine does not report an unplugged device; the port's handling of a "
                  "device that went away is tested on Linux (test_port)";
}

// The port list in the registry's form: one string value per port, in any order.
TEST(Win32DeviceList, ListsTheRegistryPortsInNaturalOrder) {
  const wchar_t* key = L"Software\\tq4-tests\\SERIALCOMM";
  HKEY h = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr),
      ERROR_SUCCESS);
  auto set = [h](const wchar_t* name, const std::wstring& value) {
    RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  };
  set(L"\\Device\\Serial9", L"COM10");
  set(L"\\Device\\Serial1", L"COM2");
  set(L"\\Device\\VCP0", L"COM3");
  set(L"\\Device\\Serial0", L"COM1");
  set(L"\\Device\\com0com10", L"CNCA0");
  const DWORD number = 7;
  RegSetValueExW(h, L"NotAPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                 sizeof number);
  RegCloseKey(h);

  const std::vector<std::string> expected = {"CNCA0", "COM1", "COM2", "COM3", "COM10"};
  EXPECT_EQ(ListSerialDevices("Software\\tq4-tests\\SERIALCOMM"), expected);
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\tq4-tests");
  EXPECT_TRUE(ListSerialDevices("Software\\tq4-tests\\SERIALCOMM").empty());
}

}  // namespace
}  // namespace tq4
