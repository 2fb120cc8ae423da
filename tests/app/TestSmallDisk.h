// A small tmpfs that fills up like a real disk (Linux only: it mounts one).
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace tq4::testing_files {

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

}  // namespace tq4::testing_files
