// The network address dialog's behaviour. See SetAddrDialog.h.
#include "ui/SetAddrDialog.h"

#include <algorithm>
#include <charconv>

#include "ui/MainWindow.h"

namespace tq4 {

std::uint8_t SetAddrState = kDialogRunning;
std::uint8_t LastNewAddr = 1;

namespace {

// The blanks of a typed number: space, tab, line feed, vertical tab, form
// feed, carriage return.
bool Blank(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

}  // namespace

bool IsIntegerText(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && Blank(text[i])) ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') {
    ++i;
    ++digits;
  }
  while (i < n && Blank(text[i])) ++i;
  return i == n && digits <= 9;
}

bool ClampedValue(const std::string& text, int min, int max, int& value) {
  if (!IsIntegerText(text)) return false;
  auto begin = text.begin();
  auto end = text.end();
  while (begin != end && Blank(*begin)) ++begin;
  while (end != begin && Blank(end[-1])) --end;
  const std::string number(begin, end);
  const char* first = number.data();
  const char* last = first + number.size();
  if (first != last && *first == '+') ++first;
  int n = 0;
  const auto [ptr, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || ptr != last) return false;
  value = std::clamp(n, min, max);
  return true;
}

int SpinEditValue(const std::string& text, int min, int max) {
  int value = min;
  ClampedValue(text, min, max, value);
  return value;
}

SetAddrDialog::SetAddrDialog(SetAddrDialogView& view, MainWindow* mainWindow)
    : StateDialog(SetAddrState, view), view_(view), mainWindow_(mainWindow) {
  if (mainWindow_ != nullptr) mainWindow_->UseSetAddrDialog(this);
}

SetAddrDialog::~SetAddrDialog() {
  if (mainWindow_ != nullptr) mainWindow_->UseSetAddrDialog(nullptr);
}

int SetAddrDialog::ExecuteSetAddr(int OldAddr) {
  int result = DeviceHost::kAddrCancelled;
  Execute(
      [&] {
        view_.ShowInfo(OldAddr > 255 ? "?" : " ");
        view_.ShowOldAddr(OldAddr & 0xFF);
        view_.ShowNewAddr(LastNewAddr);
        // The user's keys go to the new address: left in the old address,
        // they changed a field nobody reads, and Enter set LastNewAddr.
        view_.FocusNewAddr();
      },
      [&] {
        if (SetAddrState == kSetAddrAccept) {
          LastNewAddr =
              static_cast<std::uint8_t>(SpinEditValue(view_.NewAddrText(), kAddrMin, kAddrMax));
          result = LastNewAddr;
          SetAddrState = kDialogFinished;
        }
      });
  return result;
}

}  // namespace tq4
