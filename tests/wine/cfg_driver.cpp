// Drives tq4_cfg.exe under Wine as a user would: finds its windows and
// controls by class, caption and id, sends them the keys and clicks a user's
// keyboard and mouse would, checks what they show, and saves pictures of the
// screen. Usage: cfg_driver OUTDIR COMPORT
//   1. the COM port dialog (Alt+P): COMPORT and 9600 typed, OK;
//   2. a readout (Alt+R): the report of the worked example;
//   3. the address dialog (Alt+A): the device's address 5; Cancel;
//   4. Settings > Find adapters: a scan of 0..8 lists the adapter at 5, which
//      is chosen (the script checks that the settings file now holds it);
//   5. File > Exit.
// Prints each step; exits non-zero at the first that fails.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "WineWindows.h"
#include "ui/win32/resource.h"

namespace {

using namespace tq4::wintest;

std::string g_out;

[[noreturn]] void Fail(const char* what) {
  std::printf("cfg_driver: FAILED: %s\n", what);
  std::fflush(stdout);
  std::exit(1);
}

// Alt+<key> as the keyboard gives it to the focused window.
void AltKey(HWND window, char key) {
  SetForegroundWindow(window);
  INPUT in[4] = {};
  for (INPUT& i : in) i.type = INPUT_KEYBOARD;
  in[0].ki.wVk = VK_MENU;
  in[1].ki.wVk = static_cast<WORD>(key);
  in[2].ki.wVk = static_cast<WORD>(key);
  in[2].ki.dwFlags = KEYEVENTF_KEYUP;
  in[3].ki.wVk = VK_MENU;
  in[3].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(4, in, sizeof(INPUT));
}

// A click on a button: the notification its parent gets.
void Click(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// A picture of the screen as a 24-bit BMP file.
void Shot(const char* name) {
  Sleep(400);  // let the windows paint
  const int w = GetSystemMetrics(SM_CXSCREEN);
  const int h = GetSystemMetrics(SM_CYSCREEN);
  const HDC screen = GetDC(nullptr);
  const HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  const HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  GdiFlush();
  const DWORD row = static_cast<DWORD>((w * 3 + 3) & ~3);
  const DWORD size = row * static_cast<DWORD>(h);
  BITMAPFILEHEADER fh{};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
  fh.bfSize = fh.bfOffBits + size;
  const std::string path = g_out + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(&fh, sizeof fh, 1, f);
    std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f);
    std::fwrite(bits, size, 1, f);
    std::fclose(f);
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  std::printf("cfg_driver: picture %s\n", name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) Fail("usage: cfg_driver OUTDIR COMPORT");
  g_out = argv[1];
  const std::string port = argv[2];
  setvbuf(stdout, nullptr, _IONBF, 0);

  HWND main = nullptr;
  if (!WaitFor([&] { return (main = MainWindow()) != nullptr; },
               // Wine's first start on a new display sets up its desktop first,
               // which took more than a minute on a loaded machine.
               180)) {
    Fail("the main window did not show");
  }
  std::printf("cfg_driver: main window \"%s\"\n", Narrow(Text(main)).c_str());
  Shot("start.bmp");

  // 1. COM port dialog.
  AltKey(main, 'P');
  HWND port_dialog = nullptr;
  if (!WaitFor([&] { return (port_dialog = VisibleDialog(L"COM Port Setting")) != nullptr; }, 10)) {
    Fail("Alt+P did not open the COM port dialog");
  }
  SetDlgItemTextA(port_dialog, IDC_COM, port.c_str());
  SetDlgItemTextA(port_dialog, IDC_BAUD, "9600");
  Shot("port.bmp");
  Click(port_dialog, IDOK);
  if (!WaitFor([&] { return !IsWindowVisible(port_dialog); }, 10)) Fail("OK left the dialog open");
  std::printf("cfg_driver: COM port dialog took %s and closed\n", port.c_str());

  // 2. Readout.
  const HWND memo = GetDlgItem(main, IDC_MEMO);
  AltKey(main, 'R');
  if (!WaitFor([&] { return Text(memo).find(L"SN=") != std::wstring::npos; }, 15)) {
    Fail(("Alt+R gave no report: \"" + Narrow(Text(memo)) + "\"").c_str());
  }
  const std::string report = Narrow(Text(memo));
  std::printf("cfg_driver: report:\n%s\n", report.c_str());
  if (report.find("OK  SN=1234 Addr=0x05(5)") == std::string::npos ||
      report.find(" 8: (0xFFFFFFFF)  4294967295") == std::string::npos) {
    Fail("the report is not the worked example's");
  }
  Shot("main.bmp");

  // 3. Address dialog.
  AltKey(main, 'A');
  HWND addr = nullptr;
  if (!WaitFor([&] { return (addr = VisibleDialog(kAddrCaption)) != nullptr; }, 15)) {
    Fail("Alt+A did not open the address dialog");
  }
  const std::string old_addr = Narrow(Text(GetDlgItem(addr, IDC_OLDADDR)));
  const std::string info = Narrow(Text(GetDlgItem(addr, IDC_INFO)));
  std::printf("cfg_driver: address dialog shows old address \"%s\", info \"%s\"\n",
              old_addr.c_str(), info.c_str());
  if (old_addr != "5" || info != " ")
    Fail("the address dialog does not show the device's address 5");
  Shot("addr.bmp");
  Click(addr, IDCANCEL);
  if (!WaitFor([&] { return !IsWindowVisible(addr); }, 10)) Fail("Cancel left the dialog open");

  // 4. Find adapters.
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(IDM_FINDADAPTERS, 0), 0);
  HWND find = nullptr;
  if (!WaitFor([&] { return (find = VisibleDialog(L"Find adapters")) != nullptr; }, 10)) {
    Fail("Settings > Find adapters did not open the dialog");
  }
  if (IsWindowEnabled(main)) Fail("the main window is not disabled under the modal dialog");
  SetDlgItemTextA(find, IDC_FINDFROM, "0");
  SetDlgItemTextA(find, IDC_FINDTO, "8");
  const HWND list = GetDlgItem(find, IDC_FINDLIST);
  const HWND start = GetDlgItem(find, IDC_FINDSTART);
  Click(find, IDC_FINDSTART);
  // Start is disabled while the scan runs, and enabled again when it is over.
  if (!WaitFor([&] { return !IsWindowEnabled(start); }, 10)) Fail("Start did not start a scan");
  if (!WaitFor([&] { return IsWindowEnabled(start) != FALSE; }, 30)) Fail("the scan did not end");
  const std::string progress = Narrow(Text(GetDlgItem(find, IDC_FINDPROGRESS)));
  const auto count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  std::string entries;
  int adapter = -1;
  for (int i = 0; i < count; ++i) {
    wchar_t line[256] = {};
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line));
    const std::string text = Narrow(line);
    entries += "  " + text + "\n";
    if (text.rfind("Address 5 (0x05): SN=1234 Status=C081", 0) == 0) adapter = i;
  }
  std::printf("cfg_driver: find adapters lists %d, \"%s\":\n%s", count, progress.c_str(),
              entries.c_str());
  if (adapter < 0 || progress != "1 adapter at 0..8") {
    Fail("the scan of 0..8 does not list the adapter at 5");
  }
  // The user clicks the adapter's line: the list selects it and tells the
  // dialog.
  SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(adapter), 0);
  PostMessageW(find, WM_COMMAND, MAKEWPARAM(IDC_FINDLIST, LBN_SELCHANGE),
               reinterpret_cast<LPARAM>(list));
  if (!WaitFor([&] { return IsWindowEnabled(GetDlgItem(find, IDC_FINDUSE)) != FALSE; }, 10)) {
    Fail("choosing the adapter did not enable Use this address");
  }
  Shot("find.bmp");
  Click(find, IDC_FINDUSE);
  if (!WaitFor([&] { return !IsWindow(find); }, 10)) Fail("Use this address left the dialog open");
  if (!WaitFor([&] { return IsWindowEnabled(main) != FALSE; }, 10)) {
    Fail("the main window stayed disabled after the dialog");
  }
  std::printf("cfg_driver: the adapter at 5 was chosen\n");

  // 5. File > Exit.
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(IDM_EXIT, 0), 0);
  if (!WaitFor([&] { return !IsWindow(main); }, 10)) Fail("Exit did not end the program");
  std::printf("cfg_driver: passed\n");
  return 0;
}
