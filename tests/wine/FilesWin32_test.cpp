// The settings file's Windows file layer under Wine: bytes kept exactly (no
// CR LF translation), replacement that leaves no temporary file, the
// read-only attribute respected, special files refused without waiting,
// temporaries of gone processes removed, the data log appended whole, and a
// folder with a Cyrillic name (in the ANSI code page 1251); the settings
// save lock, and the UTC offset of local times.
#include <windows.h>
// <windows.h> makes ReplaceFile a macro for its own ReplaceFileA.
#undef ReplaceFile

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "app/IniFile.h"
#include "app/rcfile.h"
#include "platform/LocalTime.h"
#include "platform/os/FileSystem.h"
#include "platform/os/WinText.h"

namespace tq4 {
namespace {

os::FileSystem& Files() { return os::PlatformFiles(); }

// A scratch folder per test under the temporary folder, its name held as the
// program holds paths: bytes in the ANSI code page.
class FilesWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, tmp), 0U);
    dir_ = win32::AnsiFromWide(std::wstring(tmp) + L"tq4-files-" +
                               std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(GetTickCount()));
    ASSERT_TRUE(CreateDirectoryW(win32::WideFromAnsi(dir_).c_str(), nullptr));
    AppConfig = TAppConfig{};
  }
  void TearDown() override {
    AppConfig = TAppConfig{};
    RemoveAll(win32::WideFromAnsi(dir_));
  }

  static void RemoveAll(const std::wstring& dir) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = dir + L"\\" + name;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          RemoveAll(path);
        } else {
          DeleteFileW(path.c_str());
        }
      } while (FindNextFileW(find, &entry));
      FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
  }

  // Names in `dir` other than . and ..
  static std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const std::string& n : Files().ListDirectory(dir)) {
      if (n != "." && n != "..") names.push_back(n);
    }
    return names;
  }

  static std::string Read(const std::string& path) {
    std::string text;
    EXPECT_EQ(ReadWholeFile(path, text), FileRead::Ok) << path;
    return text;
  }

  std::string dir_;
};

TEST_F(FilesWin32, ReplacesByteForByteAndLeavesNoTemporaryFile) {
  const std::string path = dir_ + "\\tq4_cfg.ini";
  static const char kFirst[] = "[LINK]\nComPort=COM3\r\nname=\xCF\xF0\xE8\x00z\n\x1A";
  const std::string first(kFirst, sizeof kFirst - 1);  // with its zero byte and ^Z
  std::string text;
  EXPECT_EQ(ReadWholeFile(path, text), FileRead::Missing);
  EXPECT_EQ(ReadWholeFile(dir_ + "\\no such folder\\tq4_cfg.ini", text), FileRead::Missing);
  ASSERT_TRUE(ReplaceFile(path, first));
  EXPECT_EQ(Read(path), first);
  ASSERT_TRUE(ReplaceFile(path, "[LINK]\nComPort=COM10\n"));
  EXPECT_EQ(Read(path), "[LINK]\nComPort=COM10\n");
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"tq4_cfg.ini"});
}

TEST_F(FilesWin32, BackslashAndSlashBothSeparateFolders) {
  InitSettings(dir_ + "\\tq4-read.exe");
  EXPECT_EQ(SettingsPath, dir_ + "\\tq4_cfg.ini");
  InitSettings(dir_ + "/tq4-read.exe");
  EXPECT_EQ(SettingsPath, dir_ + "/tq4_cfg.ini");
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"tq4_cfg.ini"});
}

TEST_F(FilesWin32, ReadOnlyAttributeStopsTheSave) {
  InitSettings(dir_ + "\\tq4.exe");
  const std::string old = Read(SettingsPath);
  const std::wstring wide = win32::WideFromAnsi(SettingsPath);
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
  const os::ReplaceTarget target = Files().Inspect(SettingsPath);
  EXPECT_EQ(target.kind, os::ReplaceTarget::Regular);
  EXPECT_TRUE(target.readOnly);
  AppConfig.ComPort = "COM7";
  try {
    SaveSettings();
    FAIL() << "no error raised";
  } catch (const SettingsError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + SettingsPath);
  }
  EXPECT_EQ(Read(SettingsPath), old);
  EXPECT_EQ(GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_READONLY,
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Entries(dir_).size(), 1U);

  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_FALSE(Files().Inspect(SettingsPath).readOnly);
  SaveSettings();  // a hidden file is saved and stays hidden
  EXPECT_NE(Read(SettingsPath).find("ComPort=COM7"), std::string::npos);
  EXPECT_NE(GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0U);
}

// A pipe server that nobody has connected to: the Windows counterpart of a
// FIFO without a writer.
class Pipe {
 public:
  explicit Pipe(const std::string& name)
      : h_(CreateNamedPipeW(win32::WideFromAnsi(name).c_str(), PIPE_ACCESS_DUPLEX,
                            PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
                            nullptr)) {}
  ~Pipe() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

TEST_F(FilesWin32, SpecialFilesAreRefusedWithoutWaiting) {
  const std::string pipe = "\\\\.\\pipe\\tq4-files-" + std::to_string(GetCurrentProcessId());
  const Pipe server(pipe);
  ASSERT_TRUE(server.valid());
  const auto start = std::chrono::steady_clock::now();
  std::string text;
  for (const std::string& path : {std::string("NUL"), pipe, dir_}) {
    EXPECT_EQ(Files().ReadRegularFile(path, kMaxSettingsBytes, text), os::ReadOutcome::Failed)
        << path;
    EXPECT_EQ(text, "");
  }
  EXPECT_EQ(Files().Inspect(dir_).kind, os::ReplaceTarget::Other);
  EXPECT_FALSE(ReplaceFile(dir_, "x"));
  EXPECT_EQ(Files().AppendWhole("NUL", "line\r\n"), os::AppendOutcome::NotRegular);
  const Pipe second(pipe);  // a free instance to connect to
  EXPECT_NE(Files().AppendWhole(pipe, "line\r\n"), os::AppendOutcome::Written);
  // Nothing above may wait for a partner; a generous bound only catches a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  const std::string big = dir_ + "\\big.ini";
  ASSERT_TRUE(ReplaceFile(big, std::string(1000, 'x')));
  EXPECT_EQ(Files().ReadRegularFile(big, 999, text), os::ReadOutcome::Failed);
  EXPECT_EQ(Files().ReadRegularFile(big, 1000, text), os::ReadOutcome::Ok);
  EXPECT_EQ(text.size(), 1000U);
}

// The id of a process that has ended and whose handles are all closed.
DWORD GoneProcessId() {
  wchar_t cmd[] = L"cmd.exe /c exit";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &si, &pi)) {
    return 0;
  }
  WaitForSingleObject(pi.hProcess, 30000);
  const DWORD pid = pi.dwProcessId;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pid;
}

TEST_F(FilesWin32, TemporariesOfGoneProcessesAreRemovedBeforeASave) {
  const DWORD gone = GoneProcessId();
  ASSERT_NE(gone, 0U);
  EXPECT_FALSE(Files().ProcessAlive(static_cast<long>(gone)));
  EXPECT_TRUE(Files().ProcessAlive(Files().CurrentProcessId()));
  EXPECT_TRUE(Files().ProcessAlive(-1));  // not one process: left alone

  const std::string path = dir_ + "\\tq4_cfg.ini";
  const std::string stale = "tq4_cfg.ini." + std::to_string(gone) + ".3.tmp";
  const std::string mine = "tq4_cfg.ini." + std::to_string(GetCurrentProcessId()) + ".900.tmp";
  for (const std::string& name : {stale, mine}) {
    bool taken = true;
    const os::FileHandle f = Files().CreateExclusive(dir_ + "\\" + name, "", taken);
    ASSERT_NE(f, os::kNoFile);
    EXPECT_FALSE(taken);
    EXPECT_TRUE(Files().Close(f));
    // The name exists now: a second exclusive creation is refused as taken.
    EXPECT_EQ(Files().CreateExclusive(dir_ + "\\" + name, "", taken), os::kNoFile);
    EXPECT_TRUE(taken);
  }
  ASSERT_TRUE(ReplaceFile(path, "[LINK]\n"));
  std::vector<std::string> names = Entries(dir_);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"tq4_cfg.ini", mine}));
}

TEST_F(FilesWin32, DataLogLinesAreAppendedWhole) {
  const std::string log = dir_ + "\\tq9_Data.log";
  EXPECT_EQ(Files().AppendWhole(log, "one\r\n"), os::AppendOutcome::Written);
  EXPECT_EQ(Files().AppendWhole(log, "two\n"), os::AppendOutcome::Written);
  EXPECT_EQ(Read(log), "one\r\ntwo\n");
  EXPECT_EQ(Files().AppendWhole(dir_ + "\\no such folder\\x.log", "x"), os::AppendOutcome::Failed);
  std::printf(
      "[ note ] Wine cannot fill a disk part-way: the cut-back after a short write of\n"
      "         the data log is tested on Linux only.\n");
}

// The settings file's save lock: while one handle holds it another cannot
// take it, the lock file goes with the last handle, and a save leaves none.
TEST_F(FilesWin32, SaveLockIsExclusiveAndLeavesNoFile) {
  const std::string lockPath = dir_ + "\\tq4_cfg.ini.lock";
  const os::FileHandle held = Files().LockExclusive(lockPath, 1000);
  ASSERT_NE(held, os::kNoFile);
  EXPECT_NE(GetFileAttributesW(win32::WideFromAnsi(lockPath).c_str()), INVALID_FILE_ATTRIBUTES);
  const auto t0 = std::chrono::steady_clock::now();
  const os::FileHandle second = Files().LockExclusive(lockPath, 200);
  EXPECT_EQ(second, os::kNoFile) << "two handles held the lock at once";
  if (second != os::kNoFile) Files().Unlock(second, lockPath);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150))
      << "the second lock did not wait";
  Files().Unlock(held, lockPath);
  EXPECT_EQ(GetFileAttributesW(win32::WideFromAnsi(lockPath).c_str()), INVALID_FILE_ATTRIBUTES);
  const os::FileHandle again = Files().LockExclusive(lockPath, 1000);
  EXPECT_NE(again, os::kNoFile);
  Files().Unlock(again, lockPath);

  SettingsPath = dir_ + "\\tq4_cfg.ini";
  AppConfig.ComPort = "COM7";
  ASSERT_NO_THROW(SaveSettings());
  EXPECT_EQ(GetFileAttributesW(win32::WideFromAnsi(lockPath).c_str()), INVALID_FILE_ATTRIBUTES);
  std::printf(
      "[ note ] the lock between two programs' saves is shown between processes on\n"
      "         Linux (flock); here two handles of one process stand in for them.\n");
}

// The UTC offset comes from the same conversion as the local clock fields;
// it must agree with the offset Windows gives for that instant.
TEST_F(FilesWin32, LocalTimeOffsetAgreesWithTheSystemsZone) {
  TIME_ZONE_INFORMATION zone{};
  const bool summer =
      GetTimeZoneInformation(&zone) != TIME_ZONE_ID_UNKNOWN && zone.DaylightDate.wMonth != 0;
  for (std::time_t t = 1767225600; t < 1767225600 + 366LL * 86400; t += 86400 * 7 + 3600) {
    std::tm tm{};
    long offset = 12345;
    LocalTimeOf(t, tm, offset);
    // The same instant through the system's own zone rules.
    ULARGE_INTEGER ticks{};
    ticks.QuadPart = (static_cast<unsigned long long>(t) + 11644473600ULL) * 10000000ULL;
    FILETIME utcFile{ticks.LowPart, ticks.HighPart};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    ASSERT_TRUE(FileTimeToSystemTime(&utcFile, &utc));
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    FILETIME localFile{};
    ASSERT_TRUE(SystemTimeToFileTime(&local, &localFile));
    ULARGE_INTEGER localTicks{{localFile.dwLowDateTime, localFile.dwHighDateTime}};
    const long long expected =
        (static_cast<long long>(localTicks.QuadPart) - static_cast<long long>(ticks.QuadPart)) /
        10000000LL;
    EXPECT_EQ(offset, expected) << "at " << t;
    EXPECT_EQ(tm.tm_hour, local.wHour) << "at " << t;
  }
  std::printf(
      "[ note ] Wine takes its time zone from Linux%s; the hour that the end of summer\n"
      "         time repeats, in Berlin, St John's and Lord Howe, is tested on Linux.\n",
      summer ? "" : " (here one without summer time)");
}

TEST_F(FilesWin32, CyrillicFolderNames) {
  if (GetACP() != 1251) {
    GTEST_SKIP() << "the ANSI code page is " << GetACP()
                 << ", not 1251: Cyrillic names cannot be byte strings here "
                    "(Wine takes 1251 from LANG=ru_RU.UTF-8 when that Linux locale exists)";
  }
  // "Настройки" (settings) in code page 1251.
  const std::string folder = dir_ + "\\\xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8";
  ASSERT_TRUE(CreateDirectoryW(win32::WideFromAnsi(folder).c_str(), nullptr)) << GetLastError();
  wchar_t check[] = L"\x041D\x0430\x0441\x0442\x0440\x043E\x0439\x043A\x0438";
  EXPECT_NE(GetFileAttributesW((win32::WideFromAnsi(dir_) + L"\\" + check).c_str()),
            INVALID_FILE_ATTRIBUTES);
  InitSettings(folder + "\\tq4.exe");
  EXPECT_EQ(SettingsPath, folder + "\\tq4_cfg.ini");
  AppConfig.ComPort = "COM12";
  SaveSettings();
  AppConfig = TAppConfig{};
  LoadSettings();
  EXPECT_EQ(AppConfig.ComPort, "COM12");
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"tq4_cfg.ini"});
  AppConfig.LogFile = folder + "\\tq9_Data.log";
  EXPECT_EQ(Files().AppendWhole(AppConfig.LogFile, "line\r\n"), os::AppendOutcome::Written);
  EXPECT_EQ(Read(AppConfig.LogFile), "line\r\n");
}

}  // namespace
}  // namespace tq4
