// Serial ports on Windows, as the system lists them in the registry under
// HARDWARE\DEVICEMAP\SERIALCOMM: one value per port, its data the port's name.
// Nothing is opened, so listing never disturbs a port in use.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/os/WinText.h"
#include "port/SerialDeviceList.h"

namespace tq4 {
namespace {

// Natural order: names compare by the text before their trailing digits (ignoring
// letter case), then by the number those digits make, so COM2 comes before COM10.
bool NaturalLess(const std::string& a, const std::string& b) {
  auto split = [](const std::string& s) {
    std::size_t i = s.size();
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') {
      --i;
    }
    std::string head = s.substr(0, i);
    for (char& c : head) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
    // Leading zeros do not count; the digit count then orders the numbers.
    std::size_t d = i;
    while (d + 1 < s.size() && s[d] == '0') {
      ++d;
    }
    return std::make_pair(head, s.substr(d));
  };
  const auto [headA, numA] = split(a);
  const auto [headB, numB] = split(b);
  if (headA != headB) {
    return headA < headB;
  }
  if (numA.size() != numB.size()) {
    return numA.size() < numB.size();
  }
  if (numA != numB) {
    return numA < numB;
  }
  return a < b;
}

}  // namespace

std::vector<std::string> ListSerialDevices(const std::string& root) {
  std::vector<std::string> result;
  HKEY key = nullptr;
  const LSTATUS opened = root.empty()
                             ? RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM",
                                             0, KEY_QUERY_VALUE, &key)
                             : RegOpenKeyExW(HKEY_CURRENT_USER, win32::WideFromAnsi(root).c_str(),
                                             0, KEY_QUERY_VALUE, &key);
  if (opened != ERROR_SUCCESS) {
    return result;  // no serial port has ever been seen: the key does not exist
  }
  for (DWORD index = 0;; ++index) {
    wchar_t valueName[256];
    DWORD nameLen = 256;
    wchar_t data[256];
    DWORD dataBytes = sizeof data;
    DWORD type = 0;
    const LSTATUS st = RegEnumValueW(key, index, valueName, &nameLen, nullptr, &type,
                                     reinterpret_cast<BYTE*>(data), &dataBytes);
    if (st == ERROR_NO_MORE_ITEMS) {
      break;
    }
    if (st != ERROR_SUCCESS || type != REG_SZ) {
      continue;  // a name or value too long for a port, or not a string
    }
    // The data need not end with its terminator.
    std::wstring name(data, dataBytes / sizeof(wchar_t));
    while (!name.empty() && name.back() == L'\0') {
      name.pop_back();
    }
    if (!name.empty()) {
      result.push_back(win32::AnsiFromWide(name));
    }
  }
  RegCloseKey(key);
  std::sort(result.begin(), result.end(), NaturalLess);
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

const char* SerialPortNameHelp() { return "COMn, such as COM3 (COM10 and above too)"; }

}  // namespace tq4
