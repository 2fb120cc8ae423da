// Ini text editing and the settings file's file access (POSIX calls; a Windows
// build supplies its own ReadWholeFile and ReplaceFile).
#include "app/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tq4 {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s, std::size_t from = 0, std::size_t to = std::string::npos) {
  if (to > s.size()) to = s.size();
  while (from < to && IsBlank(s[from])) ++from;
  while (to > from && IsBlank(s[to - 1])) --to;
  return s.substr(from, to - from);
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The section name of a header line, or false when the line is no header.
bool HeaderName(const std::string& body, std::string& name) {
  std::size_t i = 0;
  while (i < body.size() && IsBlank(body[i])) ++i;
  if (i == body.size() || body[i] != '[') return false;
  const std::size_t close = body.find(']', i + 1);
  name = Trim(body, i + 1, close);
  return true;
}

bool IsHeader(const std::string& body) {
  std::string name;
  return HeaderName(body, name);
}

bool IsBlankLine(const std::string& body) {
  for (const char c : body) {
    if (!IsBlank(c)) return false;
  }
  return true;
}

}  // namespace

IniFile::IniFile(const std::string& text) {
  // Lines end at "\r\n", "\n" or a lone "\r", so no line holds either.
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t brk = text.find_first_of("\r\n", pos);
    Line line;
    if (brk == std::string::npos) {
      line.body = text.substr(pos);
      pos = text.size();
    } else {
      const std::size_t len =
          (text[brk] == '\r' && brk + 1 < text.size() && text[brk + 1] == '\n') ? 2 : 1;
      line.body = text.substr(pos, brk - pos);
      line.end = text.substr(brk, len);
      pos = brk + len;
    }
    lines_.push_back(std::move(line));
  }
  for (const Line& line : lines_) {
    if (!line.end.empty()) {
      lineEnd_ = line.end;
      break;
    }
  }
}

std::size_t IniFile::FindSection(const std::string& section) const {
  std::string name;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (HeaderName(lines_[i].body, name) && SameName(name, section)) return i;
  }
  return std::string::npos;
}

std::size_t IniFile::FindKey(std::size_t header, const std::string& key) const {
  for (std::size_t i = header + 1; i < lines_.size(); ++i) {
    const std::string& body = lines_[i].body;
    if (IsHeader(body)) break;
    const std::size_t eq = body.find('=');
    if (eq != std::string::npos && SameName(Trim(body, 0, eq), key)) return i;
  }
  return std::string::npos;
}

bool IniFile::Read(const std::string& section, const std::string& key, std::string& value) const {
  const std::size_t header = FindSection(section);
  if (header == std::string::npos) return false;
  const std::size_t at = FindKey(header, key);
  if (at == std::string::npos) return false;
  const std::string& body = lines_[at].body;
  value = Trim(body, body.find('=') + 1);
  return true;
}

void IniFile::Insert(std::size_t at, std::string body) {
  // A line that had no line end (the file's last) gets one before a line
  // follows it.
  if (at > 0 && lines_[at - 1].end.empty()) lines_[at - 1].end = lineEnd_;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), Line{std::move(body), lineEnd_});
}

void IniFile::Write(const std::string& section, const std::string& key, const std::string& value) {
  const std::size_t header = FindSection(section);
  if (header == std::string::npos) {
    Insert(lines_.size(), "[" + section + "]");
    Insert(lines_.size(), key + "=" + value);
    return;
  }
  const std::size_t at = FindKey(header, key);
  if (at != std::string::npos) {
    std::string& body = lines_[at].body;
    body.replace(body.find('=') + 1, std::string::npos, value);
    return;
  }
  // After the section's last non-blank line, so that blank lines separating
  // it from the next section stay where they are.
  std::size_t last = header;
  for (std::size_t i = header + 1; i < lines_.size() && !IsHeader(lines_[i].body); ++i) {
    if (!IsBlankLine(lines_[i].body)) last = i;
  }
  Insert(last + 1, key + "=" + value);
}

std::string IniFile::Text() const {
  std::string text;
  for (const Line& line : lines_) {
    text += line.body;
    text += line.end;
  }
  return text;
}

FileHooks& FileHooksForTesting() {
  static FileHooks hooks;
  return hooks;
}

FileRead ReadWholeFile(const std::string& path, std::string& text) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileRead::Missing : FileRead::Failed;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      text.clear();
      return FileRead::Failed;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return FileRead::Ok;
}

namespace {

// Writes every byte of `text`, or returns false.
bool WriteAll(int fd, const std::string& text) {
  const auto& hook = FileHooksForTesting().write;
  std::size_t done = 0;
  while (done < text.size()) {
    const char* data = text.data() + done;
    const std::size_t left = text.size() - done;
    const long n = hook ? hook(fd, data, left) : static_cast<long>(::write(fd, data, left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // 0: nothing taken, as on a full disk
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int CreateTemp(const std::string& path, int mode) {
  const auto& hook = FileHooksForTesting().createTemp;
  if (hook) return hook(path, mode);
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

// Rewrites the file through its own descriptor: write, cut to length, flush.
bool RewriteInPlace(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, text) && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 &&
                  ::fsync(fd) == 0;
  return (::close(fd) == 0) && ok;
}

void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);  // the rename is done; a failure here loses nothing
  ::close(fd);
}

}  // namespace

bool ReplaceFile(const std::string& path, const std::string& text) {
  // Replace the file a symbolic link points to, not the link.
  std::string target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;
  }
  const bool exists = ::stat(target.c_str(), &st) == 0;

  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);

  static std::atomic<unsigned> counter{0};
  int fd = -1;
  std::string temp;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = target + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    fd = CreateTemp(temp, exists ? static_cast<int>(st.st_mode & 07777) : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    // A directory that takes no new file: rewrite the file itself if we may.
    if (exists && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      return RewriteInPlace(target, text);
    }
    return false;
  }
  if (exists) {
    // Keep the old file's permission bits and, where allowed, its owner.
    (void)::fchmod(fd, st.st_mode & 07777);
    (void)::fchown(fd, st.st_uid, st.st_gid);
  }
  const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncDirectory(dir);
  return true;
}

}  // namespace tq4
