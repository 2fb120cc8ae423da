// tq4_syscall_filter ALLOWED -- PROGRAM [ARGS...]: runs PROGRAM under a
// seccomp filter that lets through only the system calls named in the file
// ALLOWED (one name a line, as `systemd-analyze syscall-filter` lists them)
// and kills the process at any other call (exit by SIGSYS). Names this
// architecture does not know are left out. The monitor's sandbox test builds
// ALLOWED from the service's SystemCallFilter= lines.
#include <seccomp.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4 || std::string(argv[2]) != "--") {
    std::fprintf(stderr, "usage: tq4_syscall_filter ALLOWED -- PROGRAM [ARGS...]\n");
    return 64;
  }
  std::ifstream list(argv[1]);
  if (!list) {
    std::fprintf(stderr, "tq4_syscall_filter: cannot read %s\n", argv[1]);
    return 64;
  }
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (filter == nullptr) {
    std::fprintf(stderr, "tq4_syscall_filter: seccomp_init failed\n");
    return 1;
  }
  int allowed = 0;
  for (std::string name; std::getline(list, name);) {
    const int nr = seccomp_syscall_resolve_name(name.c_str());
    if (!name.empty() && nr != __NR_SCMP_ERROR &&
        seccomp_rule_add(filter, SCMP_ACT_ALLOW, nr, 0) == 0) {
      ++allowed;
    }
  }
  if (allowed == 0 || seccomp_load(filter) != 0) {
    std::fprintf(stderr, "tq4_syscall_filter: cannot load a filter of %d calls\n", allowed);
    return 1;
  }
  seccomp_release(filter);
  execv(argv[3], argv + 3);
  std::perror("tq4_syscall_filter: execv");
  return 127;
}
