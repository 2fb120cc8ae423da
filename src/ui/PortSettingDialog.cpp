// The COM port settings dialog's behaviour. See PortSettingDialog.h.
#include "ui/PortSettingDialog.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "port/Port_new.h"
#include "port/SerialDeviceList.h"
#include "ui/MainWindow.h"

namespace tq4 {

std::uint8_t PortSettingState = kDialogRunning;

TPortSettingFields PortSettingFields(const TPort& Port) {
  const TPortSettings& s = Port.Settings();
  TPortSettingFields f;
  f.DataBitsIndex = std::clamp<int>(s.DataBits(), 4, 8) - 4;
  f.StopBitsIndex = 2;
  if (s.StopBits() == TStopBits::One) {
    f.StopBitsIndex = 0;
  } else if (s.StopBits() == TStopBits::OneAndHalf) {
    f.StopBitsIndex = 1;
  }
  f.ParityIndex = static_cast<int>(s.Parity());
  f.PortName = s.PortName();
  f.BaudText = std::to_string(s.BaudRate());
  f.ClosePortEnabled = Port.Active();
  return f;
}

std::vector<std::string> PortNameItems(const std::vector<std::string>& devices) {
  std::vector<std::string> items = {"COM1", "COM2", "COM3", "COM4"};
  for (const std::string& name : devices) {
    if (std::find(items.begin(), items.end(), name) == items.end()) items.push_back(name);
  }
  return items;
}

std::vector<TPortChoice> PortChoices(const std::vector<std::string>& devices,
                                     const std::string& current) {
  std::vector<TPortChoice> choices;
  for (const std::string& name : PortNameItems(devices)) {
    std::string label = name;
    if (name.rfind("/dev/serial/by-id/", 0) == 0) {
      std::error_code ec;
      const std::filesystem::path device = std::filesystem::canonical(name, ec);
      if (!ec) label += " (" + device.filename().string() + ")";
    }
    choices.push_back({name, label});
  }
  const bool listed = std::any_of(choices.begin(), choices.end(),
                                  [&](const TPortChoice& c) { return c.Name == current; });
  if (!listed && !current.empty()) choices.push_back({current, current});
  return choices;
}

std::string PortItemUnavailable(TPortGroup group, int index) {
#ifdef _WIN32
  (void)group;
  (void)index;
  return {};
#else
  // A POSIX terminal has 5 to 8 data bits and 1 or 2 stop bits.
  if (group == TPortGroup::DataBits && index == 0) {
    return "This system's serial ports cannot send 4 data bits";
  }
  if (group == TPortGroup::StopBits && index == 1) {
    return "This system's serial ports cannot send 1.5 stop bits";
  }
  return {};
#endif
}

int RadioItemIndex(int index, int count) { return index < 0 ? -1 : std::min(index, count - 1); }

int BaudFromText(const std::string& text) {
  // Blanks around the number and a "+" sign are allowed, as in a typed number.
  const auto blank = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && blank(*begin)) ++begin;
  while (end > begin && blank(end[-1])) --end;
  if (end - begin > 1 && *begin == '+' && begin[1] != '-') ++begin;
  int value = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && ptr == end && begin != end ? value : 0;
}

std::string PortNameAsTyped(const std::string& text) {
  std::string name = text;
  if (name.find('/') != std::string::npos) return name;
  for (char& ch : name) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return name;
}

PortSettingDialog::PortSettingDialog(PortSettingDialogView& view, MainWindow* mainWindow)
    : StateDialog(PortSettingState, view), view_(view), mainWindow_(mainWindow) {
  if (mainWindow_ != nullptr) mainWindow_->UsePortSettingDialog(this);
}

PortSettingDialog::~PortSettingDialog() {
  if (mainWindow_ != nullptr) mainWindow_->UsePortSettingDialog(nullptr);
}

void PortSettingDialog::ExecutePortSetting(TPort& Port) {
  Execute(
      [&] {
        ShowChoices(Port);
        FillPortSetting(Port);
        view_.FocusPortName();
      },
      [&] {
        if (PortSettingState == kPortSettingOk) {
          ApplyPortSetting(Port);
          PortSettingState = kDialogFinished;
        }
        if (PortSettingState == kPortSettingClosePort) {
          Port.SetActive(false);
          FillPortSetting(Port);
        }
      });
}

void PortSettingDialog::ShowChoices(const TPort& Port) {
  view_.ShowPortChoices(PortChoices(ListSerialDevices(), Port.Settings().PortName()));
  for (int i = 0; i < 5; ++i) {
    view_.ShowItemAvailable(TPortGroup::DataBits, i, PortItemUnavailable(TPortGroup::DataBits, i));
  }
  for (int i = 0; i < 3; ++i) {
    view_.ShowItemAvailable(TPortGroup::StopBits, i, PortItemUnavailable(TPortGroup::StopBits, i));
  }
}

void PortSettingDialog::FillPortSetting(const TPort& Port) {
  view_.ShowFields(PortSettingFields(Port));
}

void PortSettingDialog::ApplyPortSetting(TPort& Port) {
  const bool wasActive = Port.Active();
  const TPortSettingFields f = view_.ReadFields();
  int baud = BaudFromText(f.BaudText);
  if (baud == 0) baud = Port.Settings().BaudRate();
  TPortSettings& s = Port.Settings();
  s.SetPortName(PortNameAsTyped(f.PortName));
  s.SetBaudRate(baud);
  s.SetDataBits(static_cast<std::uint8_t>(f.DataBitsIndex + 4));
  s.SetParity(static_cast<TParitys>(f.ParityIndex));
  s.SetStopBits(static_cast<TStopBits>(f.StopBitsIndex));
  Port.SetActive(wasActive);
}

}  // namespace tq4
