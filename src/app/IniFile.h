// A small ini-file editor for the settings file: it reads "[Section]" headers
// and "Key=Value" lines and changes values without disturbing anything else,
// so comments, blank lines, keys it does not know and the file's line ends
// stay exactly as they were. Also the file access the settings need: reading a
// whole file, and replacing one so that a crash or a full disk leaves either
// the old or the new contents, never a mix.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tq4 {

// The text of an ini file, line by line.
//
// Lines end at CR LF, LF or a lone CR. Section and key names match without regard to (ASCII) case,
// after blanks (spaces and tabs) around them are removed. A line whose first non-blank character is
// "[" is a section header; its name runs to "]" or the end of the line. Any other line holding "="
// is a key line within the section above it. When a name occurs twice, the first occurrence counts:
// a section's keys are looked up in its first header's section only, and so are writes.
class IniFile {
 public:
  IniFile() = default;
  explicit IniFile(const std::string& text);

  // The value of `key` in `section` with blanks around it removed; false when
  // the section or the key is missing.
  bool Read(const std::string& section, const std::string& key, std::string& value) const;

  // Replaces the value of an existing key in place (the text up to "=" and
  // the line end stay as they were), or adds "key=value" after the last
  // non-blank line of the section, or adds the section and the key at the end.
  void Write(const std::string& section, const std::string& key, const std::string& value);

  // The whole text, every untouched line byte for byte as it was read.
  std::string Text() const;

  // The line end of added lines: that of the first line read, or "\n".
  const std::string& LineEnd() const { return lineEnd_; }

 private:
  struct Line {
    std::string body;  // without its line end
    std::string end;   // "\r\n", "\n", "\r", or "" for a last line without one
  };
  // Index of the first header of `section`, or npos.
  std::size_t FindSection(const std::string& section) const;
  // Index of `key` in the section whose header is at `header`, or npos.
  std::size_t FindKey(std::size_t header, const std::string& key) const;
  void Insert(std::size_t at, std::string body);

  std::vector<Line> lines_;
  std::string lineEnd_ = "\n";
};

// Outcome of reading a file.
enum class FileRead { Ok, Missing, Failed };

// Reads the whole file into `text` ("" unless Ok).
FileRead ReadWholeFile(const std::string& path, std::string& text);

// Replaces the contents of `path` (creating it when missing) with `text`: the
// text goes to a new file in the same directory, every byte of it checked as
// written, flushed to disk and renamed over the old file. A symbolic link is
// followed, and the old file's permission bits are kept. When the directory
// takes no new file but the file itself is writable, the file is rewritten in
// place instead. Returns false when the file could not be written; the old
// contents are then untouched, except that a failed rewrite in place may
// leave them partly overwritten.
bool ReplaceFile(const std::string& path, const std::string& text);

// Stand-ins for two system calls of ReplaceFile, so that tests (which may run
// as root, where permissions stop nothing) can make a write fail part-way or
// the directory refuse the temporary file. Empty members use the real calls.
struct FileHooks {
  // Like write(2): bytes written, or -1 with errno set.
  std::function<long(int fd, const char* data, std::size_t size)> write;
  // Like open(2) with O_CREAT | O_EXCL for the temporary file: a descriptor,
  // or -1 with errno set.
  std::function<int(const std::string& path, int mode)> createTemp;
};
FileHooks& FileHooksForTesting();

}  // namespace tq4
