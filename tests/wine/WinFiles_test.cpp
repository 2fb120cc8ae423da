// The Win32 whole-file helpers under Wine: bytes kept exactly (no CR LF translation),
// a replace that leaves no temporary file, a read-only target left alone, and a
// folder with a Cyrillic name.
#include "platform/win32/WinFiles.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/WinText.h"

namespace tq4::win32 {
namespace {

class WinFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, tmp), 0U);
    // "Настройки" (settings): a folder name outside every Western code page.
    dir_ = std::wstring(tmp) + L"tq4-files-\x041D\x0430\x0441\x0442\x0440\x043E\x0439\x043A\x0438-" +
           std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr));
    file_ = dir_ + L"\\tq4_cfg.ini";
  }
  void TearDown() override {
    SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(file_.c_str());
    RemoveDirectoryW(dir_.c_str());  // fails, and the test says so, if anything was left
  }

  // Number of entries in the folder besides . and ..
  int Entries() const {
    WIN32_FIND_DATAW data;
    const HANDLE h = FindFirstFileW((dir_ + L"\\*").c_str(), &data);
    int n = 0;
    if (h == INVALID_HANDLE_VALUE) return n;
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") ++n;
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return n;
  }

  std::wstring dir_;
  std::wstring file_;
};

TEST_F(WinFilesTest, WritesNewAndReplacesExistingFilesByteForByte) {
  static const char kFirst[] = "[LINK]\nComPort=COM3\r\nname=\xCF\xF0\xE8\x00z\n";
  const std::string first(kFirst, sizeof kFirst - 1);  // with its zero byte
  DWORD error = 0;
  ASSERT_TRUE(ReplaceWholeFile(file_, first, error)) << error;
  std::string read;
  ASSERT_TRUE(ReadWholeFile(file_, read, error)) << error;
  EXPECT_EQ(read, first);

  const std::string second = "[LINK]\nComPort=COM10\n";
  ASSERT_TRUE(ReplaceWholeFile(file_, second, error)) << error;
  ASSERT_TRUE(ReadWholeFile(file_, read, error)) << error;
  EXPECT_EQ(read, second);
  EXPECT_EQ(Entries(), 1);  // no temporary file left beside it
}

TEST_F(WinFilesTest, ReadOnlyFileIsNotReplaced) {
  DWORD error = 0;
  ASSERT_TRUE(ReplaceWholeFile(file_, "old\n", error));
  ASSERT_TRUE(SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(IsReadOnly(file_));
  EXPECT_FALSE(ReplaceWholeFile(file_, "new\n", error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  std::string read;
  ASSERT_TRUE(ReadWholeFile(file_, read, error));
  EXPECT_EQ(read, "old\n");
  EXPECT_EQ(Entries(), 1);
}

TEST_F(WinFilesTest, MissingFileReportsTheSystemError) {
  std::string read;
  DWORD error = 0;
  EXPECT_FALSE(ReadWholeFile(dir_ + L"\\absent.ini", read, error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(IsReadOnly(dir_ + L"\\absent.ini"));
}

TEST(WinText, AnsiAndWideRoundTrip) {
  for (const std::string& text : {std::string(), std::string("COM3"),
                                  std::string("C:\\Program Files\\tq4\\tq4_cfg.ini")}) {
    EXPECT_EQ(AnsiFromWide(WideFromAnsi(text)), text);
  }
}

}  // namespace
}  // namespace tq4::win32
