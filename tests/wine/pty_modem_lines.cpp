// LD_PRELOAD library for the Windows tests under Wine: gives pseudo-terminals the
// modem lines they lack. Wine maps a COM port onto a Linux tty and reads and sets its
// lines with TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC and waits for changes with
// TIOCMIWAIT; a pseudo-terminal refuses all of them, so GetCommModemStatus and a
// WaitCommEvent with line events in its mask fail. Loaded into the Wine process, this
// library answers them for pseudo-terminal slaves: DTR and RTS keep what was last
// set, CTS, DSR and carrier read on (a device attached and powered), ring off, and a
// wait for a change returns after a short pause with nothing changed. Every other
// ioctl, and these on any other file, go to the C library unchanged.
//
// Only <asm/...> headers define the constants here, so this file can define ioctl
// itself without clashing with the C library's declaration.
#include <asm/ioctls.h>
#include <asm/termios.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <mutex>

namespace {

// Lines of the emulated modem, shared by every pty this process opens.
std::mutex g_mutex;
int g_outputs = TIOCM_DTR | TIOCM_RTS;
constexpr int kInputs = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
constexpr int kOutputMask = TIOCM_DTR | TIOCM_RTS;

using IoctlFn = int (*)(int, unsigned long, void*);

IoctlFn RealIoctl() {
  static const auto real = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
  return real;
}

// Unix 98 pseudo-terminal slaves have majors 136 to 143.
bool IsPtySlave(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    return false;
  }
  const unsigned major = ::major(st.st_rdev);
  return major >= 136 && major <= 143;
}

bool IsModemRequest(unsigned long request) {
  return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC ||
         request == TIOCMIWAIT;
}

int Emulate(unsigned long request, void* arg) {
  if (request == TIOCMIWAIT) {
    const timespec pause{0, 20'000'000};
    nanosleep(&pause, nullptr);
    return 0;
  }
  auto* bits = static_cast<int*>(arg);
  if (bits == nullptr) {
    errno = EFAULT;
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  switch (request) {
    case TIOCMGET:
      *bits = g_outputs | kInputs;
      break;
    case TIOCMSET:
      g_outputs = *bits & kOutputMask;
      break;
    case TIOCMBIS:
      g_outputs |= *bits & kOutputMask;
      break;
    default:  // TIOCMBIC
      g_outputs &= ~(*bits & kOutputMask);
      break;
  }
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (IsModemRequest(request) && IsPtySlave(fd)) {
    return Emulate(request, arg);
  }
  const IoctlFn real = RealIoctl();
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd, request, arg);
}
