// Whole-file read and replace with the wide Win32 file calls.
#include "platform/win32/WinFiles.h"

#include <string>

namespace tq4::win32 {
namespace {

// Owns a file handle.
class File {
 public:
  explicit File(HANDLE h) : h_(h) {}
  ~File() {
    if (h_ != INVALID_HANDLE_VALUE) {
      CloseHandle(h_);
    }
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  // Closes now; false with the error code when closing failed.
  bool Close(DWORD& error) {
    const HANDLE h = h_;
    // The handle is forgotten before the closing is tried, so the destructor does not close it a
    // second time, even after a failure. A second Close finds nothing to do and returns true.
    h_ = INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE && !CloseHandle(h)) {
      error = GetLastError();
      return false;
    }
    return true;
  }

 private:
  HANDLE h_;
};

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool ReadWholeFile(const std::wstring& path, std::string& contents, DWORD& error) {
  File file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    error = GetLastError();
    return false;
  }
  // Cleared only once the file is open: a failed open leaves the caller's string as it was, while
  // a later read error leaves the part read so far.
  contents.clear();
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &got, nullptr)) {
      error = GetLastError();
      return false;
    }
    // A successful read of 0 bytes marks the end of the file.
    if (got == 0) {
      return true;
    }
    contents.append(buf, got);
  }
}

bool IsReadOnly(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would pass
  // as read-only.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool ReplaceWholeFile(const std::wstring& target, const std::string& contents, DWORD& error) {
  if (IsReadOnly(target)) {
    error = ERROR_ACCESS_DENIED;
    return false;
  }
  // The temporary file sits beside the target, so the final step is a rename within
  // one folder (and one volume).
  const std::wstring temp = target + L".tmp" + std::to_wstring(GetCurrentProcessId());
  {
    File file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      error = GetLastError();
      return false;
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < contents.size()) {
      const std::size_t left = contents.size() - done;
      // WriteFile takes a 32-bit count, so long contents go in pieces: 0x50000000 bytes are asked
      // for as 0x40000000, then 0x10000000. After a short write the loop goes on from `done`.
      const DWORD chunk = left > 0x40000000U ? 0x40000000U : static_cast<DWORD>(left);
      DWORD wrote = 0;
      if (!WriteFile(file.get(), contents.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
        error = GetLastError();
        ok = false;
      }
      done += wrote;
    }
    if (ok && !FlushFileBuffers(file.get())) {
      error = GetLastError();
      ok = false;
    }
    // Close stands first in the condition so that it runs after a failed write too. The temporary
    // file was opened without sharing, so it can be neither deleted here nor renamed below while
    // the handle is open.
    if (!file.Close(error) || !ok) {
      DeleteFileW(temp.c_str());
      return false;
    }
  }
  bool replaced = false;
  if (Exists(target)) {
    replaced = ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                            nullptr, nullptr) != 0;
  }
  if (!replaced) {
    // No target yet, or a file system where ReplaceFileW does not work.
    replaced = MoveFileExW(temp.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
  if (!replaced) {
    // This is the error of MoveFileExW, the last attempt; it is read before DeleteFileW, which may
    // overwrite it.
    error = GetLastError();
    DeleteFileW(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace tq4::win32
