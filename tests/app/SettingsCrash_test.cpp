// A save stopped at any step (as kill -9 or a power cut would stop it), or
// refused by a full disk, leaves the settings file with its old or its new
// contents, never a mix.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TestFiles.h"
#include "TestSmallDisk.h"
#include "app/IniFile.h"
#include "app/rcfile.h"

namespace tq4 {
namespace {

namespace fs = std::filesystem;
using testing_files::Slurp;

// Thrown by the seam where the process "dies"; nothing after it runs.
struct Killed {};

// Forwards to the real file system until the `killAt`-th step that changes
// something on disk, which is cut short: a write gets half its bytes out.
class DyingFiles : public testing_files::ForwardingFiles {
 public:
  explicit DyingFiles(int killAt, bool directoryRefuses)
      : killAt_(killAt), refuses_(directoryRefuses) {}

  os::FileHandle CreateExclusive(const std::string& name, const std::string& like,
                                 bool& nameTaken) override {
    Step();
    if (refuses_) {
      nameTaken = false;
      return os::kNoFile;
    }
    return real().CreateExclusive(name, like, nameTaken);
  }
  bool WriteAll(os::FileHandle file, const char* data, std::size_t size) override {
    if (++steps_ == killAt_) {
      (void)real().WriteAll(file, data, size / 2);
      throw Killed{};
    }
    return real().WriteAll(file, data, size);
  }
  bool Flush(os::FileHandle file) override {
    Step();
    return real().Flush(file);
  }
  bool Close(os::FileHandle file) override {
    Step();
    return real().Close(file);
  }
  bool ReplaceWith(const std::string& from, const std::string& to) override {
    Step();
    return real().ReplaceWith(from, to);
  }
  void Remove(const std::string& path) override {
    Step();
    real().Remove(path);
  }
  void SyncDirectory(const std::string& dir) override {
    Step();
    real().SyncDirectory(dir);
  }
  os::AppendOutcome AppendWhole(const std::string& path, const std::string& data) override {
    Step();
    return real().AppendWhole(path, data);
  }

 private:
  void Step() {
    if (++steps_ == killAt_) throw Killed{};
  }
  int killAt_;
  bool refuses_;
  int steps_ = 0;
};

class SettingsCrash : public testing_files::SettingsDir,
                      public ::testing::WithParamInterface<bool> {};

TEST_P(SettingsCrash, KilledAtAnyStepLeavesOldOrNewContents) {
  // The old file is longer than the new one, so a rewrite in place stopped
  // before its final cut would leave the old tail behind.
  const bool directoryRefuses = GetParam();
  const std::string old =
      "; kept\n[LINK]\nComPort=COM5\nBaudRate=9600\n[Request]\nInterval=2.5\n; a long tail "
      "of comments that the new text does not reach\n";
  AppConfig.ComPort = "COM5";
  AppConfig.BaudRate = 9600;
  AppConfig.Interval = 2.5L;
  Put(old);
  SaveSettings();
  const std::string fresh = Get();
  ASSERT_NE(fresh, old);

  bool finished = false;
  for (int killAt = 1; killAt < 50 && !finished; ++killAt) {
    Put(old);
    DyingFiles files(killAt, directoryRefuses);
    os::SetFilesForTesting(&files);
    try {
      SaveSettings();
      finished = true;
    } catch (const Killed&) {
    } catch (const SettingsError&) {
      finished = true;  // the save gave up by itself
    }
    os::SetFilesForTesting(nullptr);
    const std::string now = Get();
    EXPECT_TRUE(now == old || now == fresh) << "killed at step " << killAt << ":\n" << now;
    if (directoryRefuses) {
      EXPECT_EQ(now, old) << "killed at step " << killAt;
    }
  }
  EXPECT_TRUE(finished);
}

INSTANTIATE_TEST_SUITE_P(Directory, SettingsCrash, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "RefusesNewFiles" : "TakesNewFiles");
                         });

using SettingsFullDisk = testing_files::SettingsDir;

TEST_F(SettingsFullDisk, SaveOnAFullDiskKeepsTheFile) {
  const std::string disk = dir_ + "/disk";
  fs::create_directory(disk);
  const testing_files::SmallDisk small(disk, 64 * 1024);
  if (!small.Mounted()) GTEST_SKIP() << small.Why();
  SettingsPath = disk + "/tq4_cfg.ini";
  SaveSettings();
  const std::string old = Get();
  small.Fill(disk + "/filler");
  AppConfig.ComPort = "COM9";
  EXPECT_THROW(SaveSettings(), SettingsError);
  EXPECT_EQ(Get(), old);
  std::size_t names = 0;
  for (const auto& e : fs::directory_iterator(disk)) names += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(names, 2U) << "a temporary file was left behind";
  fs::remove(disk + "/filler");
  EXPECT_NO_THROW(SaveSettings());
  EXPECT_NE(Get().find("ComPort=COM9"), std::string::npos);
}

}  // namespace
}  // namespace tq4
