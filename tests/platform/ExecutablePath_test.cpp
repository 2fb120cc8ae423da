// The running program's own path, which the settings file is found beside.
#include "platform/ExecutablePath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(ExecutablePath, NamesThisTestProgramByAFullPath) {
  const std::string path = tq4::ExecutablePath();
  ASSERT_FALSE(path.empty());
  const std::filesystem::path p(path);
  EXPECT_TRUE(p.is_absolute()) << path;
  EXPECT_EQ(p.stem().string(), "test_platform") << path;
  EXPECT_TRUE(std::filesystem::is_regular_file(p)) << path;
}

}  // namespace
