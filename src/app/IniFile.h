// A small ini-file editor for the settings file: it reads "[Section]" headers
// and "Key=Value" lines and changes values without disturbing anything else,
// so comments, blank lines, keys it does not know and the file's line ends
// stay exactly as they were. Also the file access the settings need: reading a
// whole file, and replacing one so that a crash or a full disk leaves either
// the old or the new contents, never a mix.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tq4 {

// The text of an ini file, line by line.
//
// Lines end at CR LF, LF or a lone CR. Section and key names match without regard to (ASCII) case,
// after blanks (spaces and tabs) around them are removed. A line whose first non-blank character is
// "[" is a section header; its name runs to "]" or the end of the line. Any other line holding "="
// is a key line within the section above it. When a name occurs twice, the first occurrence counts:
// a section's keys are looked up in its first header's section only, and so are writes.
// A leading UTF-8 byte-order mark is not part of the first line: it is set
// aside when the text is read and put back in front by Text().
//
// Sections and keys are indexed when first looked up, so a load or a save of
// the settings takes time in proportion to the file, however many sections
// it holds.
class IniFile {
 public:
  IniFile();
  explicit IniFile(const std::string& text);

  // The value of `key` in `section` with blanks around it removed; false when
  // the section or the key is missing.
  bool Read(const std::string& section, const std::string& key, std::string& value) const;

  // Replaces the value of an existing key in place (the text up to "=" and
  // the line end stay as they were), or adds "key=value" after the last
  // non-blank line of the section, or adds the section and the key at the end.
  void Write(const std::string& section, const std::string& key, const std::string& value);

  // The names of the sections, in the order of their first headers.
  std::vector<std::string> Sections() const;
  // The whole text, every untouched line byte for byte as it was read.
  std::string Text() const;

  // The line end of added lines: that of the first line read, or "\n".
  std::string LineEnd() const { return std::string(lineEnd_); }

 private:
  struct Line {
    std::string body;      // without its line end
    std::string_view end;  // "\r\n", "\n", "\r", or "" for a last line without one
                           // (string literals, so that a line costs little)
  };
  // The lines from one section header up to the next; the first section holds
  // the lines before any header and has no name.
  struct Section {
    std::vector<Line> lines;
    // Lower-cased key name -> index in `lines` of its first key line; built
    // on the section's first lookup.
    mutable std::unique_ptr<std::unordered_map<std::string, std::size_t>> keys;
  };
  // The section named `section` (its first header), or nullptr.
  const Section* Find(const std::string& section) const;
  // Index in `s.lines` of `key`, or npos.
  static std::size_t FindKey(const Section& s, const std::string& key);
  // Gives the line before a new one a line end when it had none (the file's last).
  void EndLine(Line& line) const;

  std::vector<Section> sections_;
  // Lower-cased section name -> index in sections_ of its first header.
  std::unordered_map<std::string, std::size_t> names_;
  std::string bom_;  // the byte-order mark the text began with, or ""
  std::string_view lineEnd_ = "\n";
};

// Outcome of reading a file.
enum class FileRead { Ok, Missing, Failed };

// `s` without the blanks (spaces, tabs) around it and a carriage return at its
// end: a value of a settings line or of a list in it, as a person typed it.
std::string_view TrimBlanks(std::string_view s);

// The largest settings file read; a larger one counts as unreadable.
inline constexpr std::size_t kMaxSettingsBytes = 16U << 20;

// Reads the whole file into `text` ("" unless Ok). Only a regular file of at
// most kMaxSettingsBytes is read, and the open never waits: anything else
// (a FIFO, a device, a directory, a larger file) is Failed.
FileRead ReadWholeFile(const std::string& path, std::string& text);

// Replaces the contents of `path` (creating it when missing) with `text`: the
// text goes to a new file "<file>.<pid>.<n>.tmp" in the same directory, is
// flushed to disk and renamed over the old file, so the file holds either its
// old or its new contents, whatever happens on the way. A symbolic link is
// followed, and the old file's permission bits are kept. Returns false, and
// leaves the file untouched, when it is read-only (ReplaceTarget::readOnly),
// is not a regular file, or the new file cannot be created and written in
// full (a directory that takes no new file, a full disk).
//
// Temporary files of this name pattern that belong to processes no longer
// running (left by a crash) are removed first.
bool ReplaceFile(const std::string& path, const std::string& text);

}  // namespace tq4
