// The ini editor: lookups by case-insensitive names, edits that leave every
// other byte alone, and the file replacement that never loses the old file.
#include "app/IniFile.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <ostream>
#include <string>

#include "TestFiles.h"

namespace tq4 {
namespace {

namespace fs = std::filesystem;

// The value starts after the first equals sign, so "Eq=a=b" gives "a=b", and the blanks around it
// are dropped. A key with nothing after the sign is still found, with an empty value; Read returns
// false only for a key or section that isn't there.
TEST(IniFileRead, NamesIgnoreCaseAndValuesAreTrimmed) {
  const IniFile ini(
      "; comment=1\n"
      "  [ link ]  \n"
      "  comport =  COM3 \t\n"
      "Empty=\n"
      "Eq=a=b\n"
      "[Other]\n"
      "ComPort=COM9\n");
  std::string v;
  ASSERT_TRUE(ini.Read("LINK", "ComPort", v));
  EXPECT_EQ(v, "COM3");
  ASSERT_TRUE(ini.Read("Link", "EMPTY", v));
  EXPECT_EQ(v, "");
  ASSERT_TRUE(ini.Read("LINK", "Eq", v));
  EXPECT_EQ(v, "a=b");
  EXPECT_FALSE(ini.Read("LINK", "comment", v));
  EXPECT_FALSE(ini.Read("Missing", "ComPort", v));
  EXPECT_FALSE(ini.Read("Other", "BaudRate", v));
}

// The names differ only in case, so [a] repeats [A] and is ignored as a whole: even j, which the
// first section lacks, is not found there.
TEST(IniFileRead, FirstSectionAndFirstKeyOfANameCount) {
  const IniFile ini("[A]\nk=1\nk=2\n[a]\nk=3\nj=4\n");
  std::string v;
  ASSERT_TRUE(ini.Read("A", "k", v));
  EXPECT_EQ(v, "1");
  EXPECT_FALSE(ini.Read("A", "j", v));
}

// An empty section name is not a way to reach such keys either.
TEST(IniFileRead, KeysBeforeAnySectionBelongToNone) {
  const IniFile ini("k=0\n[A]\n");
  std::string v;
  EXPECT_FALSE(ini.Read("A", "k", v));
  EXPECT_FALSE(ini.Read("", "k", v));
}

// One edit and the exact text expected from it. The texts are std::string so that a case can hold
// a zero byte.
struct WriteCase {
  const char* name;
  std::string before;
  std::string section, key, value;
  std::string after;
};

// The case's name, so that the test list (and ctest's test names) do not
// carry the bytes of the case, addresses included, which change every build.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class IniFileWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniFileWrite, ChangesOnlyWhatItMust) {
  const WriteCase& c = GetParam();
  IniFile ini(c.before);
  ini.Write(c.section, c.key, c.value);
  EXPECT_EQ(ini.Text(), c.after);
  std::string v;
  // Parses the result afresh, so the check covers the text that would reach the disk and not just
  // the editor's own index.
  ASSERT_TRUE(IniFile(ini.Text()).Read(c.section, c.key, v));
  EXPECT_EQ(v, c.value);
}

// A replacement keeps the line up to its equals sign and its line end: "  comport = COM3  "
// becomes "  comport =COM1". The zero-byte case gives its lengths, 9 and 13, because a plain
// literal would stop at the zero after 4 bytes. Case names become part of the test names, so they
// must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniFileWrite,
    ::testing::Values(
        WriteCase{"EmptyFile", "", "LINK", "ComPort", "COM1", "[LINK]\nComPort=COM1\n"},
        WriteCase{"ReplaceInPlaceKeepsKeySpellingAndLineEnd",
                  "; top\r\n[link]\r\n  comport = COM3  \r\nX=1\r\n", "LINK", "ComPort", "COM1",
                  "; top\r\n[link]\r\n  comport =COM1\r\nX=1\r\n"},
        WriteCase{"AppendAfterLastKeyBeforeBlankLines", "[A]\nx=1\n\n\n[B]\ny=2\n", "A", "k", "v",
                  "[A]\nx=1\nk=v\n\n\n[B]\ny=2\n"},
        WriteCase{"AppendToEmptySection", "[A]\n[B]\n", "A", "k", "v", "[A]\nk=v\n[B]\n"},
        WriteCase{"NewSectionAtEndInFileStyle", "[A]\r\nx=1\r\n", "B", "k", "v",
                  "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
        WriteCase{"LastLineWithoutLineEnd", "[A]\nx=1", "A", "k", "v", "[A]\nx=1\nk=v\n"},
        WriteCase{"ReplaceKeepsMissingLineEnd", "[A]\nk=1", "A", "K", "22", "[A]\nk=22"},
        WriteCase{"CommentedKeyIsNotTheKey", "[A]\n;k=1\n", "A", "k", "2", "[A]\n;k=1\nk=2\n"},
        WriteCase{"LoneCrEndsLines", "[A]\rk=1\r", "A", "j", "2", "[A]\rk=1\rj=2\r"},
        WriteCase{"ZeroBytesKept", std::string("[A]\n\0x=1\n", 9), "A", "k", "v",
                  std::string("[A]\n\0x=1\nk=v\n", 13)}),
    [](const auto& info) { return std::string(info.param.name); });

// Each write shifts the lines below it, so a stale line number would put a later edit in the wrong
// place. k2 must land after the k1 just added, and [C] must first end the unfinished line "z=3".
TEST(IniFileWrite, IndexFollowsInsertedLinesAndSections) {
  IniFile ini("[A]\nx=1\n\n[B]\ny=2\n[a]\nz=3");
  ini.Write("A", "k1", "v");
  ini.Write("A", "k2", "v");
  ini.Write("B", "k3", "v");
  ini.Write("a", "X", "9");
  ini.Write("C", "c", "1");
  ini.Write("c", "d", "2");
  ini.Write("A", "K1", "5");
  EXPECT_EQ(ini.Text(), "[A]\nx=9\nk1=5\nk2=v\n\n[B]\ny=2\nk3=v\n[a]\nz=3\n[C]\nc=1\nd=2\n");
  std::string v;
  EXPECT_FALSE(ini.Read("A", "z", v));  // the second [a] is not looked at
  ASSERT_TRUE(ini.Read("B", "K3", v));
  EXPECT_EQ(v, "v");
  ASSERT_TRUE(ini.Read("C", "D", v));
  EXPECT_EQ(v, "2");
}

// A scratch directory per test, and hooks restored afterwards.
class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_files::MakeScratchDir("tq4_ini_");
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/tq4_cfg.ini";
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string Slurp(const std::string& path) {
    std::string text;
    // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_EQ(ReadWholeFile(path, text), FileRead::Ok);
    return text;
  }
  // Names in the directory other than the settings file (leftover temporaries).
  int Strays() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_)) n += e.path().filename() != "tq4_cfg.ini";
    return n;
  }
  std::string dir_, path_;
};

TEST_F(ReplaceFileTest, CreatesAndReplaces) {
  std::string text;
  EXPECT_EQ(ReadWholeFile(path_, text), FileRead::Missing);
  ASSERT_TRUE(ReplaceFile(path_, "one\n"));
  EXPECT_EQ(Slurp(path_), "one\n");
  // One byte shorter than the text before it, so a tail left from the old contents would show.
  ASSERT_TRUE(ReplaceFile(path_, "two"));
  EXPECT_EQ(Slurp(path_), "two");
  EXPECT_EQ(Strays(), 0);
}

TEST_F(ReplaceFileTest, FailedWriteLeavesOldFileIntact) {
  ASSERT_TRUE(ReplaceFile(path_, "old contents\n"));
  // Half of this is 50000 bytes, far more than the old text, so any of it reaching the settings
  // file would be seen.
  const std::string big(100000, 'n');
  // Half the bytes go out, then the disk is full.
  struct HalfDisk : testing_files::ForwardingFiles {
    bool WriteAll(os::FileHandle file, const char* data, std::size_t size) override {
      (void)real().WriteAll(file, data, size / 2);
      return false;
    }
  } files;
  const testing_files::UseFiles use(files);
  EXPECT_FALSE(ReplaceFile(path_, big));
  EXPECT_EQ(Slurp(path_), "old contents\n");
  EXPECT_EQ(Strays(), 0);
}

TEST_F(ReplaceFileTest, DirectoryRefusingNewFilesFailsAndKeepsFile) {
  // The file itself is writable, but it is never rewritten in place: a crash
  // or a full disk part-way through would leave a mix of old and new text.
  ASSERT_TRUE(ReplaceFile(path_, "a much longer old text\n"));
  struct NoNewFiles : testing_files::ForwardingFiles {
    os::FileHandle CreateExclusive(const std::string&, const std::string&,
                                   bool& nameTaken) override {
      // Marks the failure as something other than a name already in use, for which another name
      // might help.
      nameTaken = false;
      return os::kNoFile;
    }
  } files;
  const testing_files::UseFiles use(files);
  EXPECT_FALSE(ReplaceFile(path_, "short\n"));
  EXPECT_EQ(Slurp(path_), "a much longer old text\n");
  // With no old file to protect, a refused save must still fail and must not create the file
  // directly.
  fs::remove(path_);
  EXPECT_FALSE(ReplaceFile(path_, "x"));
  EXPECT_FALSE(fs::exists(path_));
}

// A directory stands where the file should be: that is Failed, not Missing, as something does
// exist at the path.
TEST_F(ReplaceFileTest, UnreadablePathReportsFailure) {
  fs::create_directory(path_);
  std::string text;
  EXPECT_EQ(ReadWholeFile(path_, text), FileRead::Failed);
  EXPECT_FALSE(ReplaceFile(path_, "x"));
  EXPECT_TRUE(fs::is_directory(path_));
}

}  // namespace
}  // namespace tq4
