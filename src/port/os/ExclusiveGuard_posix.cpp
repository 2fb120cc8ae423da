// The helper that clears a pseudo-terminal's exclusive flag (see ExclusiveGuard_posix.h).
//
// The helper shares this process's memory (clone with CLONE_VM, on a small stack of its
// own) instead of getting a copy of it (fork): starting it then copies no page tables,
// this process's writes afterwards cost no copy-on-write faults, and its end frees no
// memory. It keeps its own descriptor table, signal handlers and signal mask. Sharing
// the memory means it must not touch anything this process changes: it runs only
// system calls made directly (no C library call, which could set errno in this
// process's thread or take its locks) on values handed to it on its own stack. Where
// that cannot be had (another processor family, or a sanitizer, whose instrumentation
// keeps state per thread) the helper is a fork.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asm/termbits.h>

#include <cerrno>
#include <cstddef>
#include <new>

#include "port/os/ExclusiveGuard_posix.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TQ4_GUARD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TQ4_GUARD_SANITIZED 1
#endif
#endif

#if !defined(TQ4_GUARD_SANITIZED) && (defined(__x86_64__) || defined(__aarch64__)) && \
    defined(__has_attribute)
#if __has_attribute(no_stack_protector)
#define TQ4_GUARD_SHARES_MEMORY 1
// The stack protector reads its value through the thread pointer, which in the helper
// still points at the thread that started it, and that thread may have ended since.
#define TQ4_GUARD_CODE __attribute__((no_stack_protector))
#endif
#endif
#ifndef TQ4_GUARD_CODE
#define TQ4_GUARD_CODE
#endif

namespace tq4::os {
namespace {

// A system call of up to three arguments; the kernel's result (-errno on failure).
#if defined(TQ4_GUARD_SHARES_MEMORY) && defined(__x86_64__)
TQ4_GUARD_CODE inline long Sys(long number, long a = 0, long b = 0, long c = 0) {
  long result = 0;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c)
               : "rcx", "r11", "memory");
  return result;
}
#elif defined(TQ4_GUARD_SHARES_MEMORY) && defined(__aarch64__)
TQ4_GUARD_CODE inline long Sys(long number, long a = 0, long b = 0, long c = 0) {
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
  return x0;
}
#else
long Sys(long number, long a = 0, long b = 0, long c = 0) {
  const long result = ::syscall(number, a, b, c);  // a forked helper has errno to itself
  return result < 0 ? -errno : result;
}
#endif

// What the helper is given, on its own stack.
struct GuardArgs {
  int tty;
  int pipe;
};

// The helper: waits for end of file on the pipe, which comes when the program ends,
// then clears the flag. Only direct system calls (see the top of the file).
TQ4_GUARD_CODE int GuardMain(void* raw) {
  const GuardArgs args = *static_cast<const GuardArgs*>(raw);
  // A name of its own, so that ps and top tell it from the program it guards.
  static constexpr char kName[16] = "tq4-excl-guard";
  (void)Sys(SYS_prctl, PR_SET_NAME, reinterpret_cast<long>(kName));
  const int a = args.tty < args.pipe ? args.tty : args.pipe;
  const int b = args.tty < args.pipe ? args.pipe : args.tty;
  if (a > 0) (void)Sys(SYS_close_range, 0, a - 1, 0);
  if (b > a + 1) (void)Sys(SYS_close_range, a + 1, b - 1, 0);
  (void)Sys(SYS_close_range, b + 1, ~0U, 0);
  char c = 0;
  long n = 0;
  do {
    n = Sys(SYS_read, args.pipe, reinterpret_cast<long>(&c), 1);
  } while (n == -EINTR);
  if (n == 0) {
    (void)Sys(SYS_ioctl, args.tty, TIOCNXCL);
  }
  (void)Sys(SYS_close, args.tty);  // held no longer than needed: a holder to others' checks
  // The whole helper ends: a forked one may have threads of a sanitizer's runtime.
  for (;;) (void)Sys(SYS_exit_group, 0);
}

#ifdef TQ4_GUARD_SHARES_MEMORY
// The helper's stack: it waits in one read, so a few pages are plenty.
constexpr std::size_t kStackSize = 64 * 1024;
#endif

}  // namespace

bool IsPseudoTerminal(dev_t rdev) { return major(rdev) >= 136 && major(rdev) <= 143; }

void ExclusiveGuard::Start(int tty) {
  Stop();
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    return;
  }
#ifdef TQ4_GUARD_SHARES_MEMORY
  void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    ::close(p[0]);
    ::close(p[1]);
    return;
  }
  // The arguments at the top of the stack, which grows down from below them.
  auto* top = static_cast<char*>(stack) + kStackSize - 64;
  auto* args = new (top) GuardArgs{tty, p[0]};
#endif
  // Signals stay blocked in the helper, so no handler of this program runs there,
  // and a Ctrl+C to the process group does not end it before this process.
  sigset_t all;
  sigset_t before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
#ifdef TQ4_GUARD_SHARES_MEMORY
  const pid_t child = ::clone(GuardMain, top, CLONE_VM | SIGCHLD, args);
#else
  const pid_t child = ::fork();
  if (child == 0) {
    GuardArgs args{tty, p[0]};
    (void)GuardMain(&args);
  }
#endif
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(p[0]);
  if (child < 0) {
    ::close(p[1]);
#ifdef TQ4_GUARD_SHARES_MEMORY
    ::munmap(stack, kStackSize);
#endif
    return;
  }
  pid_ = child;
  pipe_ = p[1];
#ifdef TQ4_GUARD_SHARES_MEMORY
  stack_ = stack;
#endif
}

void ExclusiveGuard::Reaped() {
  ::close(pipe_);
  pid_ = 0;
  pipe_ = -1;
  // The helper has ended, so nothing runs on its stack any more.
  if (stack_ != nullptr) {
#ifdef TQ4_GUARD_SHARES_MEMORY
    ::munmap(stack_, kStackSize);
#endif
    stack_ = nullptr;
  }
}

bool ExclusiveGuard::Ended() {
  if (pid_ <= 0) {
    return false;
  }
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) {
    return false;
  }
  Reaped();
  return true;
}

void ExclusiveGuard::Stop() {
  if (pid_ <= 0) {
    return;
  }
  (void)::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  Reaped();
}

}  // namespace tq4::os
