// Buffered stream access shared by the codecs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/byteorder.h"
#include "platform/streams.h"

namespace pv {

// Reads through a buffer, never past `limit` bytes from where it starts
// (a negative limit means the rest of the stream).
class TIEBufferedReader {
 public:
  explicit TIEBufferedReader(TStream& stream, int64_t limit = -1, size_t bufferSize = 65536)
      : s_(stream), left_(limit < 0 ? stream.Remaining() : limit), buf_(bufferSize) {}

  // Bytes delivered, fewer than n only at the end of the data.
  size_t Read(void* dst, size_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
      // Large requests go straight from the stream into place.
      if (pos_ == end_ && n - done >= buf_.size()) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(left_, int64_t(n - done)));
        const size_t got = want > 0 ? s_.Read(d + done, want) : 0;
        left_ = got == want ? left_ - int64_t(got) : 0;
        done += got;
        if (got == 0 || got != want) break;
        continue;
      }
      if (pos_ == end_ && !Fill()) break;
      const size_t k = std::min(n - done, end_ - pos_);
      std::memcpy(d + done, buf_.data() + pos_, k);
      pos_ += k;
      done += k;
    }
    return done;
  }
  bool ReadExact(void* dst, size_t n) { return Read(dst, n) == n; }
  // The next byte, or -1 at the end of the data.
  int Byte() {
    if (pos_ == end_ && !Fill()) return -1;
    return buf_[pos_++];
  }
  bool AtEnd() { return pos_ == end_ && !Fill(); }

 private:
  bool Fill() {
    if (left_ <= 0) return false;
    const size_t want = static_cast<size_t>(std::min<int64_t>(left_, int64_t(buf_.size())));
    const size_t got = s_.Read(buf_.data(), want);
    left_ = got == want ? left_ - int64_t(got) : 0;
    pos_ = 0;
    end_ = got;
    return got > 0;
  }

  TStream& s_;
  int64_t left_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

// Collects output and writes it in large blocks; a short write is
// remembered and everything after it is dropped.
class TIEBufferedWriter {
 public:
  explicit TIEBufferedWriter(TStream& stream, size_t bufferSize = 1 << 20) : s_(stream) {
    buf_.reserve(bufferSize);
  }
  void Put(const void* data, size_t n) {
    if (failed_) return;
    if (buf_.size() + n > buf_.capacity()) Flush();
    if (n >= buf_.capacity()) {
      if (!failed_ && s_.Write(data, n) != n) failed_ = true;
      return;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    buf_.insert(buf_.end(), p, p + n);
  }
  void Byte(uint8_t b) { Put(&b, 1); }
  // False once any write came back short.
  bool Flush() {
    if (!failed_ && !buf_.empty() && s_.Write(buf_.data(), buf_.size()) != buf_.size())
      failed_ = true;
    buf_.clear();
    return !failed_;
  }
  bool Failed() const { return failed_; }

 private:
  TStream& s_;
  std::vector<uint8_t> buf_;
  bool failed_ = false;
};

}  // namespace pv
