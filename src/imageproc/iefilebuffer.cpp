/*
 * Backs an image buffer with a private temporary file that is created under a random name, sized
 * up front and removed on Close or destruction. Create must succeed before Read, Write or
 * CopyContentFrom are used, because they all work on the descriptor it opens. Reads and writes
 * address the file by absolute offset, so there is no shared file position between calls. Swap
 * exchanges two buffers' descriptors, sizes and paths without touching the disk.
 */
#include "imageproc/iefilebuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "platform/exceptions.h"
#include "platform/system.h"

namespace pv {

std::string gIETempDirectory;

namespace {

// One generator per process, seeded once from the system's random source on first use and shared
// by every Create call.
std::mt19937& Rng() {
  static std::mt19937 rng{std::random_device{}()};
  return rng;
}

}  // namespace

bool TIEFileBuffer::Create(int64_t size) {
  Close();
  std::string dir = gIETempDirectory.empty() ? GetTempDirectory() : gIETempDirectory;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  // The names are eight hex digits of a value from 0 to 2147483646.
  std::uniform_int_distribution<uint32_t> pick(0, 2147483646u);
  // O_EXCL makes the existence check and the creation one step, so another
  // process cannot slip a file or link in between.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG-%08X.tmp", pick(Rng()));
    const std::string path = dir + name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // A name that is already taken is retried with a new one; any other open failure ends Create
      // at once.
      if (errno == EEXIST) continue;
      return false;
    }
    // Sizing failure removes the just-created file, so a failed Create leaves nothing behind.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    fd_ = fd;
    size_ = size;
    path_ = path;
    return true;
  }
  return false;
}

void TIEFileBuffer::Close() {
  // Does nothing when no file is open, so calling it twice or on a never-created buffer is
  // harmless.
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
  fd_ = -1;
  size_ = 0;
  path_.clear();
}

void TIEFileBuffer::Read(int64_t offset, void* buffer, size_t count) const {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // pread may return fewer bytes than asked; the loop advances and asks again. A return of 0
    // (past end of file) counts as an error, like a failed read.
    const ssize_t n = ::pread(fd_, p, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EInOutError("I/O error on temporary image file " + path_);
    p += n;
    offset += n;
    count -= static_cast<size_t>(n);
  }
}

void TIEFileBuffer::Write(int64_t offset, const void* buffer, size_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t n = ::pwrite(fd_, p, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EInOutError("I/O error on temporary image file " + path_);
    p += n;
    offset += n;
    count -= static_cast<size_t>(n);
  }
}

void TIEFileBuffer::CopyContentFrom(const TIEFileBuffer& source) {
  // Copies only as much as both files hold.
  const int64_t total = std::min(size_, source.size_);
  loff_t in = 0, out = 0;
  while (in < total) {
    const ssize_t n =
        ::copy_file_range(source.fd_, &in, fd_, &out, static_cast<size_t>(total - in), 0);
    if (n < 0 && errno == EINTR) continue;
    // copy_file_range advances in and out itself; when it fails or stops early, the block loop
    // below carries on from the same offset.
    if (n <= 0) break;
  }
  // Kernels or file systems without copy_file_range: plain 1 MiB blocks.
  std::vector<uint8_t> block;
  while (in < total) {
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(total - in, 1 << 20));
    block.resize(chunk);
    source.Read(in, block.data(), chunk);
    Write(in, block.data(), chunk);
    in += static_cast<loff_t>(chunk);
  }
}

void TIEFileBuffer::Swap(TIEFileBuffer& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(size_, other.size_);
  std::swap(path_, other.path_);
}

}  // namespace pv
