// The end-to-end tests' rig: tq4-read and tq4-devsim started as a user
// starts them, their output on pipes, and a fresh folder for each test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "../TestTime.h"

extern char** environ;

namespace tq4::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

// Starts `argv` with stdout (and stderr, when asked) on pipes.
inline pid_t Spawn(const std::vector<std::string>& args, int& outFd, int* errFd) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    return -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<char*> argv;
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  outFd = out[0];
  if (errFd != nullptr) {
    *errFd = err[0];
  } else {
    close(err[0]);
  }
  return pid;
}

// Runs a program to its end.
inline Result RunProgram(const std::vector<std::string>& args) {
  Result r;
  int outFd = -1;
  int errFd = -1;
  const pid_t pid = Spawn(args, outFd, &errFd);
  if (pid < 0) {
    return r;
  }
  std::thread errReader([&] { r.err = ReadAll(errFd); });
  r.out = ReadAll(outFd);
  errReader.join();
  close(outFd);
  close(errFd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class Tq4ReadTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("tq4_e2e_" + std::to_string(getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    link_ = (dir_ / "tty").string();
  }
  void TearDown() override {
    StopSim();
    fs::remove_all(dir_);
  }

  // Starts tq4-devsim with `options` and waits for its "ready" line.
  void StartSim(std::vector<std::string> options) {
    std::vector<std::string> args = {TQ4_DEVSIM_EXE, "--link", link_};
    args.insert(args.end(), options.begin(), options.end());
    simPid_ = Spawn(args, simOut_, nullptr);
    ASSERT_GT(simPid_, 0);
    std::string line;
    char ch = 0;
    while (read(simOut_, &ch, 1) == 1 && ch != '\n') {
      line += ch;
    }
    ASSERT_EQ(line, "ready " + link_);
  }
  // Stops the simulator and returns what it printed after "ready".
  std::string StopSim() {
    if (simPid_ <= 0) {
      return {};
    }
    kill(simPid_, SIGTERM);
    const std::string rest = ReadAll(simOut_);
    close(simOut_);
    waitpid(simPid_, nullptr, 0);
    simPid_ = -1;
    return rest;
  }

  // Reads what the simulator prints until the line `line` (a request it got),
  // for up to Scaled(base); false when it did not come by then.
  bool WaitForSimLine(const std::string& line, std::chrono::milliseconds base = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + tq4::test::Scaled(base);
    std::string current;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{simOut_, POLLIN, 0};
      char ch = 0;
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
          read(simOut_, &ch, 1) != 1) {
        return false;
      }
      if (ch != '\n') {
        current += ch;
      } else if (current == line) {
        return true;
      } else {
        current.clear();
      }
    }
  }

  Result Read(std::vector<std::string> options, const std::string& exe = TQ4_READ_EXE) {
    std::vector<std::string> args = {exe};
    args.insert(args.end(), options.begin(), options.end());
    return RunProgram(args);
  }

  fs::path dir_;
  std::string link_;
  pid_t simPid_ = -1;
  int simOut_ = -1;
};

}  // namespace tq4::e2e
