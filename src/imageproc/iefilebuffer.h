// The temporary-file store of an image buffer: "IMG-XXXXXXXX.tmp", created
// exclusively with mode 0600, deleted when closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pv {

class TIEFileBuffer {
 public:
  TIEFileBuffer() = default;
  ~TIEFileBuffer() { Close(); }
  TIEFileBuffer(const TIEFileBuffer&) = delete;
  TIEFileBuffer& operator=(const TIEFileBuffer&) = delete;

  // Creates a fresh file of the given size in the temporary directory (or
  // the global override); false when it cannot be created or sized.
  bool Create(int64_t size);
  // Closes and deletes the file.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int64_t Size() const { return size_; }
  const std::string& FileName() const { return path_; }

  // Whole-range reads and writes; a failing disk raises EInOutError.
  void Read(int64_t offset, void* buffer, size_t count) const;
  void Write(int64_t offset, const void* buffer, size_t count);
  // Makes this file a copy of another of the same size through the kernel.
  void CopyContentFrom(const TIEFileBuffer& source);

  void Swap(TIEFileBuffer& other) noexcept;

 private:
  int fd_ = -1;
  int64_t size_ = 0;
  std::string path_;
};

// Directory for temporary image files; empty means the system's.
extern std::string gIETempDirectory;

}  // namespace pv
