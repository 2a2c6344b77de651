/*
 * Implements the byte streams. TStream builds size, remaining bytes and exact reads and writes on
 * its three virtual calls Read, Write and Seek. TFileStream maps those calls onto a POSIX
 * descriptor, and TMemoryStream onto a vector with a cursor. Short transfers are normal from Read
 * and Write; only ReadBuffer and WriteBuffer turn them into exceptions. Files are opened
 * close-on-exec and closed by the destructor.
 */
#include "platform/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/exceptions.h"

namespace pv {

int64_t TStream::Size() {
  // Moves to the end and back, which costs three seeks and leaves the position where it was.
  const int64_t pos = Seek(0, SeekOrigin::Current);
  const int64_t size = Seek(0, SeekOrigin::End);
  Seek(pos, SeekOrigin::Begin);
  return size;
}

int64_t TStream::Remaining() {
  const int64_t pos = Position();
  const int64_t size = Size();
  // Clamped at zero because a memory stream may be positioned past its end.
  return size > pos ? size - pos : 0;
}

void TStream::ReadBuffer(void* buffer, size_t count) {
  // A zero count returns without calling Read, so a null buffer is allowed then.
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, size_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

TFileStream::TFileStream(const std::string& path, unsigned mode) : path_(path) {
  if (mode == fmCreate) {
    // fmCreate truncates an existing file. A new file gets mode 0666 less the umask.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw EFCreateError(FormatMessage1("Cannot create file %s", path));
    return;
  }
  int flags = O_RDONLY;
  // Only the low two bits of mode select the access; the other bits are ignored.
  if ((mode & 3) == fmOpenWrite) flags = O_WRONLY;
  if ((mode & 3) == fmOpenReadWrite) flags = O_RDWR;
  fd_ = ::open(path.c_str(), flags | O_CLOEXEC);
  struct stat st;
  // A directory can be opened for reading, so it is rejected here and reported like a missing
  // file.
  if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) throw EFOpenError(FormatMessage1("Cannot open file %s", path));
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

size_t TFileStream::Read(void* buffer, size_t count) {
  size_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::read(fd_, p + done, count - done);
    // Interrupted reads are retried. An error or end of file stops the loop, and the bytes read so
    // far are returned.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t TFileStream::Write(const void* buffer, size_t count) {
  size_t done = 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::write(fd_, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
  const int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                     : origin == SeekOrigin::Current ? SEEK_CUR
                                                     : SEEK_END;
  // An lseek failure comes back as -1, which Position and Size pass on.
  const off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

void TFileStream::SetSize(int64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw EWriteError("Stream write error");
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  // Reading at or past the end gives 0 and leaves the cursor where it is.
  if (count == 0 || pos_ >= data_.size()) return 0;
  const size_t n = std::min(count, data_.size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  // Writing past the end grows the vector and zero-fills any gap left by a seek beyond it. At
  // position 10 in 4 bytes, writing 2 bytes makes the data 12 bytes long.
  if (pos_ + count > data_.size()) data_.resize(pos_ + count);
  std::memcpy(data_.data() + pos_, buffer, count);
  pos_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = 0;
  if (origin == SeekOrigin::Current) base = static_cast<int64_t>(pos_);
  if (origin == SeekOrigin::End) base = static_cast<int64_t>(data_.size());
  const int64_t target = base + offset;
  // A negative target fails and leaves the cursor unchanged. A target past the end is allowed.
  if (target < 0) return -1;
  pos_ = static_cast<size_t>(target);
  return target;
}

void TMemoryStream::LoadFromFile(const std::string& path) {
  TFileStream f(path, fmOpenRead);
  const int64_t size = f.Size();
  // A failed size seek gives -1, which is clamped to an empty buffer.
  data_.assign(static_cast<size_t>(std::max<int64_t>(size, 0)), 0);
  // Raises EReadError if the file holds fewer bytes than the size taken above.
  f.ReadBuffer(data_.data(), data_.size());
  pos_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& path) const {
  // Truncates the target and writes it in place, so an EWriteError can leave it partly written.
  TFileStream f(path, fmCreate);
  f.WriteBuffer(data_.data(), data_.size());
}

bool FileExists(const std::string& path) {
  struct stat st;
  // Directories are not counted as files. Other kinds, such as devices, are.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& path) {
  // Returns false for a missing file and for a directory.
  return ::unlink(path.c_str()) == 0;
}

}  // namespace pv
