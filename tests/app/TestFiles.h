// Test helpers for the file-system layer: a FileSystem that forwards to the
// real one (tests override the step they want to break), and a scratch
// directory per test. (TestSmallDisk.h has a small disk that fills up.)
#pragma once

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "app/rcfile.h"
#include "platform/os/FileSystem.h"

namespace tq4::testing_files {

class ForwardingFiles : public os::FileSystem {
 public:
  os::ReadOutcome ReadRegularFile(const std::string& path, std::size_t maxBytes,
                                  std::string& text) override {
    return real().ReadRegularFile(path, maxBytes, text);
  }
  os::ReplaceTarget Inspect(const std::string& path) override { return real().Inspect(path); }
  os::FileHandle CreateExclusive(const std::string& name, const std::string& like,
                                 bool& nameTaken) override {
    return real().CreateExclusive(name, like, nameTaken);
  }
  bool WriteAll(os::FileHandle file, const char* data, std::size_t size) override {
    return real().WriteAll(file, data, size);
  }
  bool Flush(os::FileHandle file) override { return real().Flush(file); }
  bool Close(os::FileHandle file) override { return real().Close(file); }
  bool ReplaceWith(const std::string& from, const std::string& to) override {
    return real().ReplaceWith(from, to);
  }
  void Remove(const std::string& path) override { real().Remove(path); }
  void SyncDirectory(const std::string& dir) override { real().SyncDirectory(dir); }
  std::vector<std::string> ListDirectory(const std::string& dir) override {
    return real().ListDirectory(dir);
  }
  long CurrentProcessId() override { return real().CurrentProcessId(); }
  bool ProcessAlive(long pid) override { return real().ProcessAlive(pid); }
  os::AppendOutcome AppendWhole(const std::string& path, const std::string& data) override {
    return real().AppendWhole(path, data);
  }

 protected:
  static os::FileSystem& real() { return os::PlatformFiles(); }
};

// Puts `files` in force for the life of the object.
class UseFiles {
 public:
  explicit UseFiles(os::FileSystem& files) { os::SetFilesForTesting(&files); }
  ~UseFiles() { os::SetFilesForTesting(nullptr); }
  UseFiles(const UseFiles&) = delete;
  UseFiles& operator=(const UseFiles&) = delete;
};

// Makes a new, empty directory under the system's temporary folder, named
// `prefix` and a random part; "" when none could be made.
inline std::string MakeScratchDir(const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path dir = base / (prefix + std::to_string(random() % 1000000000));
    std::error_code error;
    if (std::filesystem::create_directory(dir, error)) return dir.string();
  }
  return {};
}

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A scratch directory per test holding the settings file, with AppConfig at
// its defaults and the platform's file system in force before and after.
class SettingsDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDir("tq4_rc_");
    ASSERT_FALSE(dir_.empty());
    AppConfig = TAppConfig{};
    SettingsPath = dir_ + "/tq4_cfg.ini";
  }
  void TearDown() override {
    os::SetFilesForTesting(nullptr);
    AppConfig = TAppConfig{};
    std::filesystem::remove_all(dir_);
  }
  void Put(const std::string& text) const { std::ofstream(SettingsPath, std::ios::binary) << text; }
  std::string Get() const { return Slurp(SettingsPath); }
  std::string dir_;
};

}  // namespace tq4::testing_files
