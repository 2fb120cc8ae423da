// tq4_refuse_link_opens -- PROGRAM [ARGS...]: runs PROGRAM under a seccomp
// filter that answers every open asking for O_CREAT and O_NOFOLLOW (without
// O_EXCL) with EACCES, as some kernels answer such an open of a symbolic
// link (a sticky, world-writable directory with fs.protected_symlinks); every
// other call goes through. So a test sees the monitor meet that answer on
// any machine.
#include <fcntl.h>
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "--") {
    std::fprintf(stderr, "usage: tq4_refuse_link_opens -- PROGRAM [ARGS...]\n");
    return 64;
  }
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  const scmp_datum_t mask = O_CREAT | O_NOFOLLOW | O_EXCL;
  const scmp_datum_t asked = O_CREAT | O_NOFOLLOW;
  if (filter == nullptr ||
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), 1,
                       SCMP_A2(SCMP_CMP_MASKED_EQ, mask, asked)) != 0 ||
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), 1,
                       SCMP_A1(SCMP_CMP_MASKED_EQ, mask, asked)) != 0 ||
      seccomp_load(filter) != 0) {
    std::fprintf(stderr, "tq4_refuse_link_opens: cannot load the filter\n");
    return 1;
  }
  seccomp_release(filter);
  execv(argv[2], argv + 2);
  std::perror("tq4_refuse_link_opens: execv");
  return 127;
}
