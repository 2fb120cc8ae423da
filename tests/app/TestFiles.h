// Test helpers for the file-system layer: a FileSystem that forwards to the
// real one (tests override the step they want to break), and a small tmpfs
// that fills up like a real disk.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/os/FileSystem.h"
#include "app/rcfile.h"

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

// A tmpfs of `bytes` mounted on the existing directory `dir` while the
// object lives. Mounting needs root (CAP_SYS_ADMIN); without it Mounted() is
// false and Why() says why, so the caller can skip.
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, std::size_t bytes) : dir_(dir) {
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tq4test", dir.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }

  // Takes every free block with the file `name`, page by page.
  void Fill(const std::string& name) const {
    std::ofstream out(name, std::ios::binary);
    const std::string page(4096, 'f');
    while (out.write(page.data(), static_cast<std::streamsize>(page.size())) && out.flush()) {
    }
  }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};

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
    char tmpl[] = "/tmp/tq4_rc_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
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
