// Linked into every test program: serial-port lock files of the tests go to a
// directory of the build tree, never to /run/lock, also when a test program is run
// directly rather than through ctest. A value already set is kept.
#include <cstdlib>

namespace {
[[maybe_unused]] const bool kLockDirSet = ::setenv("TQ4_LOCK_DIR", TQ4_TEST_LOCK_DIR, 0) == 0;
}  // namespace
