// Ini text editing and the settings file's whole-file read and replace, on
// top of the file-system layer in os/.
#include "app/IniFile.h"

#include <atomic>
#include <cstdlib>

#include "platform/os/FileSystem.h"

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

// Names match without regard to ASCII case: they are compared lower-cased.
std::string Lower(std::string s) {
  for (char& c : s) c = AsciiLower(c);
  return s;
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

bool IsBlankLine(const std::string& body) {
  for (const char c : body) {
    if (!IsBlank(c)) return false;
  }
  return true;
}

}  // namespace

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

IniFile::IniFile() : sections_(1) {}

IniFile::IniFile(const std::string& text) : sections_(1) {
  static const std::string kBom = "\xEF\xBB\xBF";
  std::size_t pos = 0;
  if (text.compare(0, kBom.size(), kBom) == 0) {
    bom_ = kBom;
    pos = kBom.size();
  }
  // Lines end at "\r\n", "\n" or a lone "\r", so no line holds either.
  bool endSeen = false;
  std::string name;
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
      line.end = text[brk] == '\n' ? "\n" : len == 2 ? "\r\n" : "\r";
      pos = brk + len;
      if (!endSeen) {
        lineEnd_ = line.end;
        endSeen = true;
      }
    }
    if (HeaderName(line.body, name)) {
      names_.try_emplace(Lower(name), sections_.size());
      sections_.emplace_back();
    }
    sections_.back().lines.push_back(std::move(line));
  }
}

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> names;
  std::string name;
  // Section 0 holds the lines before any header.
  for (std::size_t i = 1; i < sections_.size(); ++i) {
    if (HeaderName(sections_[i].lines.front().body, name) && names_.at(Lower(name)) == i) {
      names.push_back(name);
    }
  }
  return names;
}

const IniFile::Section* IniFile::Find(const std::string& section) const {
  const auto it = names_.find(Lower(section));
  return it == names_.end() ? nullptr : &sections_[it->second];
}

std::size_t IniFile::FindKey(const Section& s, const std::string& key) {
  if (!s.keys) {
    s.keys = std::make_unique<std::unordered_map<std::string, std::size_t>>();
    // Line 0 is the header.
    for (std::size_t i = 1; i < s.lines.size(); ++i) {
      const std::string& body = s.lines[i].body;
      const std::size_t eq = body.find('=');
      if (eq != std::string::npos) s.keys->try_emplace(Lower(Trim(body, 0, eq)), i);
    }
  }
  const auto it = s.keys->find(Lower(key));
  return it == s.keys->end() ? std::string::npos : it->second;
}

bool IniFile::Read(const std::string& section, const std::string& key, std::string& value) const {
  const Section* s = Find(section);
  if (s == nullptr) return false;
  const std::size_t at = FindKey(*s, key);
  if (at == std::string::npos) return false;
  const std::string& body = s->lines[at].body;
  value = Trim(body, body.find('=') + 1);
  return true;
}

void IniFile::EndLine(Line& line) const {
  if (line.end.empty()) line.end = lineEnd_;
}

void IniFile::Write(const std::string& section, const std::string& key, const std::string& value) {
  const Section* found = Find(section);
  if (found == nullptr) {
    // A new section at the end, after the last line there is.
    for (auto it = sections_.rbegin(); it != sections_.rend(); ++it) {
      if (!it->lines.empty()) {
        EndLine(it->lines.back());
        break;
      }
    }
    names_.try_emplace(Lower(Trim(section)), sections_.size());
    Section& added = sections_.emplace_back();
    added.lines.push_back(Line{"[" + section + "]", lineEnd_});
    added.lines.push_back(Line{key + "=" + value, lineEnd_});
    return;
  }
  Section& s = sections_[static_cast<std::size_t>(found - sections_.data())];
  const std::size_t at = FindKey(s, key);
  if (at != std::string::npos) {
    std::string& body = s.lines[at].body;
    body.replace(body.find('=') + 1, std::string::npos, value);
    return;
  }
  // After the section's last non-blank line, so that blank lines separating
  // it from the next section stay where they are.
  std::size_t last = s.lines.size() - 1;
  while (last > 0 && IsBlankLine(s.lines[last].body)) --last;
  EndLine(s.lines[last]);
  const std::size_t pos = last + 1;
  s.lines.insert(s.lines.begin() + static_cast<std::ptrdiff_t>(pos),
                 Line{key + "=" + value, lineEnd_});
  for (auto& entry : *s.keys) {
    if (entry.second >= pos) ++entry.second;
  }
  s.keys->emplace(Lower(key), pos);
}

std::string IniFile::Text() const {
  std::size_t size = bom_.size();
  for (const Section& s : sections_) {
    for (const Line& line : s.lines) size += line.body.size() + line.end.size();
  }
  std::string text;
  text.reserve(size);
  text += bom_;
  for (const Section& s : sections_) {
    for (const Line& line : s.lines) {
      text += line.body;
      text += line.end;
    }
  }
  return text;
}

FileRead ReadWholeFile(const std::string& path, std::string& text) {
  switch (os::Files().ReadRegularFile(path, kMaxSettingsBytes, text)) {
    case os::ReadOutcome::Ok:
      return FileRead::Ok;
    case os::ReadOutcome::Missing:
      return FileRead::Missing;
    case os::ReadOutcome::Failed:
      break;
  }
  return FileRead::Failed;
}

namespace {

// The directory part of `path` up to and including its last separator, or
// "" for a bare name.
std::string DirectoryPart(const std::string& path) {
  const std::size_t sep = path.find_last_of(os::PathSeparators());
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

// Whether `name` is "<base>.<pid>.<n>.tmp"; `pid` is then the process id.
bool IsTempName(const std::string& name, const std::string& base, long& pid) {
  const std::string tail = ".tmp";
  if (name.size() <= base.size() + tail.size() + 1 || name.compare(0, base.size(), base) != 0 ||
      name[base.size()] != '.' || name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::string middle =
      name.substr(base.size() + 1, name.size() - base.size() - 1 - tail.size());
  const std::size_t dot = middle.find('.');
  if (dot == 0 || dot == std::string::npos || dot + 1 == middle.size() || dot > 18) return false;
  for (std::size_t i = 0; i < middle.size(); ++i) {
    if (i != dot && (middle[i] < '0' || middle[i] > '9')) return false;
  }
  pid = std::strtol(middle.c_str(), nullptr, 10);
  return true;
}

// Removes the temporary files of `target` left by processes that have gone
// (killed during a save). Files of running processes, this one included, stay.
void RemoveStaleTemps(os::FileSystem& files, const std::string& target) {
  const std::string dir = DirectoryPart(target);
  const std::string base = target.substr(dir.size());
  const long self = files.CurrentProcessId();
  for (const std::string& name : files.ListDirectory(dir.empty() ? "." : dir)) {
    long pid = 0;
    if (IsTempName(name, base, pid) && pid != self && !files.ProcessAlive(pid)) {
      files.Remove(dir + name);
    }
  }
}

}  // namespace

bool ReplaceFile(const std::string& path, const std::string& text) {
  os::FileSystem& files = os::Files();
  const os::ReplaceTarget target = files.Inspect(path);
  const bool exists = target.kind == os::ReplaceTarget::Regular;
  if (!exists && target.kind != os::ReplaceTarget::Missing) return false;
  if (exists && target.readOnly) return false;
  RemoveStaleTemps(files, target.path);

  // The file is never written in place: that could leave a mix of old and
  // new text. A directory that takes no new file fails the save instead.
  static std::atomic<unsigned> counter{0};
  os::FileHandle file = os::kNoFile;
  std::string temp;
  for (int attempt = 0; attempt < 100 && file == os::kNoFile; ++attempt) {
    temp = target.path + "." + std::to_string(files.CurrentProcessId()) + "." +
           std::to_string(counter++) + ".tmp";
    bool nameTaken = false;
    file = files.CreateExclusive(temp, exists ? target.path : std::string(), nameTaken);
    if (file == os::kNoFile && !nameTaken) return false;
  }
  if (file == os::kNoFile) return false;
  const bool written = files.WriteAll(file, text.data(), text.size()) && files.Flush(file);
  const bool closed = files.Close(file);
  if (!written || !closed || !files.ReplaceWith(temp, target.path)) {
    files.Remove(temp);
    return false;
  }
  const std::string dir = DirectoryPart(target.path);
  files.SyncDirectory(dir.empty() ? "." : dir);
  return true;
}

namespace os {

namespace {
FileSystem* testFiles = nullptr;
}  // namespace

FileSystem& Files() { return testFiles != nullptr ? *testFiles : PlatformFiles(); }

void SetFilesForTesting(FileSystem* files) { testFiles = files; }

}  // namespace os

}  // namespace tq4
