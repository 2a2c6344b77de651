/*
 * Compresses palette indices into GIF image data and expands it back, with codes packed least
 * significant bit first and growing from codeSize+1 up to 12 bits. The encoder looks up each
 * (string, next pixel) pair in an open-addressed hash and hands codes to CodeWriter, which packs
 * them into length-prefixed sub-blocks. The decoder stores each code as a prefix link plus first
 * pixel, last pixel and length, so a string can be written backwards straight into place.
 */
#include "imageio/giflzw.h"

#include <cstring>
#include <vector>

#include "imageio/iostreamutil.h"
#include "platform/streams.h"

namespace pv {

namespace {

constexpr int kMaxBits = 12;
constexpr int kMaxCodes = 1 << kMaxBits;
// 5003 is prime and above 4096, so the index (c << 4) ^ current, at most 4095, always fits, and
// any secondary step visits every slot.
constexpr int kHashSize = 5003;

class CodeWriter {
 public:
  CodeWriter(TIEBufferedWriter& out, int initBits) : out_(out), initBits_(initBits) {
    SetWidth(initBits);
  }

  // Puts a code at the current width, then widens for the next one the way
  // decoders expect: they add their entry one code later than the coder.
  void Put(int code, int nextFree) {
    acc_ |= uint32_t(code) << count_;
    count_ += width_;
    while (count_ >= 8) {
      Byte(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      count_ -= 8;
    }
    // Example at width 9: maxCode_ is 511, so the Put handed nextFree 512 still goes out at 9 bits
    // and the next one at 10. After MarkReset, the clear code goes out at the old width and the
    // following code at initBits_.
    if (nextFree > maxCode_ || reset_) {
      if (reset_) {
        SetWidth(initBits_);
        reset_ = false;
      } else {
        SetWidth(width_ + 1);
      }
    }
  }
  void MarkReset() { reset_ = true; }
  void Finish() {
    if (count_ > 0) Byte(static_cast<uint8_t>(acc_));
    acc_ = 0;
    count_ = 0;
    if (fill_ > 0) Packet();
  }

 private:
  void SetWidth(int w) {
    width_ = w;
    maxCode_ = w >= kMaxBits ? kMaxCodes : (1 << w) - 1;
  }
  void Byte(uint8_t b) {
    packet_[1 + fill_++] = b;
    if (fill_ == 254) Packet();
  }
  void Packet() {
    packet_[0] = static_cast<uint8_t>(fill_);
    out_.Put(packet_, size_t(fill_) + 1);
    fill_ = 0;
  }

  TIEBufferedWriter& out_;
  int initBits_;
  int width_ = 0;
  int maxCode_ = 0;
  bool reset_ = false;
  uint32_t acc_ = 0;
  int count_ = 0;
  uint8_t packet_[255] = {};
  int fill_ = 0;
};

}  // namespace

bool GifLzwEncode(const uint8_t* indices, size_t count, TStream& out, int bitsPerPixel) {
  // 1-bit images are coded at code size 2: clear is 4 and codes start 3 bits wide.
  const int s = bitsPerPixel < 2 ? 2 : bitsPerPixel;
  const int clear = 1 << s, end = clear + 1;
  TIEBufferedWriter w(out);
  w.Byte(static_cast<uint8_t>(s));
  CodeWriter codes(w, s + 1);
  std::vector<int32_t> keys(kHashSize, -1);
  std::vector<uint16_t> values(kHashSize, 0);
  int nextFree = clear + 2;
  codes.Put(clear, nextFree);
  if (count > 0) {
    int current = indices[0];
    for (size_t p = 1; p < count; ++p) {
      const int c = indices[p];
      const int32_t key = (c << kMaxBits) + current;
      int i = (c << 4) ^ current;
      if (keys[i] == key) {
        current = values[i];
        continue;
      }
      if (keys[i] >= 0) {
        // Open addressing with the classic secondary step; a slot holding 0
        // or less ends the chain.
        const int d = i == 0 ? 1 : kHashSize - i;
        bool found = false;
        do {
          i -= d;
          if (i < 0) i += kHashSize;
          if (keys[i] == key) {
            found = true;
            break;
          }
        } while (keys[i] > 0);
        if (found) {
          current = values[i];
          continue;
        }
      }
      // current followed by c has no code yet: emit current, then store the pair as the next code,
      // or clear and restart once all 4096 codes are used; c starts the next string.
      codes.Put(current, nextFree);
      if (nextFree < kMaxCodes) {
        keys[i] = key;
        values[i] = static_cast<uint16_t>(nextFree++);
      } else {
        std::fill(keys.begin(), keys.end(), -1);
        nextFree = clear + 2;
        codes.MarkReset();
        codes.Put(clear, nextFree);
      }
      current = c;
    }
    codes.Put(current, nextFree);
  }
  codes.Put(end, nextFree);
  codes.Finish();
  w.Byte(0);
  return w.Flush();
}

bool GifLzwDecode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, int codeSize) {
  if (codeSize < 2 || codeSize > 9) return false;
  const int clear = 1 << codeSize, end = clear + 1;
  // Each code: its prefix code, its first and last pixel and its length.
  uint16_t prefix[kMaxCodes];
  uint8_t last[kMaxCodes], first[kMaxCodes];
  uint16_t length[kMaxCodes];
  for (int i = 0; i < clear; ++i) {
    prefix[i] = 0;
    first[i] = last[i] = static_cast<uint8_t>(i);
    length[i] = 1;
  }
  int width = codeSize + 1;
  int nextFree = clear + 2;
  int prev = -1;
  uint32_t acc = 0;
  int bits = 0;
  size_t pos = 0, o = 0;
  bool lied = false;
  for (;;) {
    while (bits < width && pos < inSize) {
      acc |= uint32_t(in[pos++]) << bits;
      bits += 8;
    }
    if (bits < width) break;
    int code = static_cast<int>(acc & ((1u << width) - 1));
    acc >>= width;
    bits -= width;
    if (code == clear) {
      width = codeSize + 1;
      nextFree = clear + 2;
      prev = -1;
      continue;
    }
    if (code == end) break;
    if (prev < 0) {
      if (code >= clear) code = 0;  // undefined first code after a clear
    } else if (code > nextFree || (code == nextFree && nextFree >= kMaxCodes)) {
      lied = true;
      break;
    }
    // A code equal to nextFree is the previous string plus its own first pixel.
    const bool kwk = prev >= 0 && code == nextFree;
    const int src = kwk ? prev : code;
    const uint8_t firstPixel = first[src];
    // The entry is added before the string is written, so a code equal to nextFree already has its
    // links and length below. Example at codeSize 8: adding entry 511 makes nextFree 512 = 1 << 9,
    // and the next code is read at 10 bits.
    if (prev >= 0 && nextFree < kMaxCodes) {
      prefix[nextFree] = static_cast<uint16_t>(prev);
      first[nextFree] = first[prev];
      last[nextFree] = firstPixel;
      length[nextFree] = static_cast<uint16_t>(length[prev] + 1);
      ++nextFree;
      if (nextFree == (1 << width) && width < kMaxBits) ++width;
    }
    // Strings are written from their end backwards into place; what falls
    // past the buffer is dropped.
    const size_t len = length[code];
    if (o < outSize) {
      int c = code;
      size_t k = len;
      // Example: o 10, outSize 12, len 5: k drops to 2 while c walks three prefixes up, so only
      // the string's first two pixels land in out[10] and out[11]; o still advances by 5.
      while (o + k > outSize) {
        c = prefix[c];
        --k;
      }
      for (size_t j = k; j > 0; --j) {
        out[o + j - 1] = last[c];
        c = prefix[c];
      }
    }
    o += len;
    prev = code;
  }
  return !lied && o >= outSize;
}

int64_t GifLzwMaxPixels(size_t inSize, int codeSize) {
  if (codeSize < 2 || codeSize > 9) return 0;
  // Every code takes at least codeSize+1 bits, so n bounds the code count. Example: 3 bytes at
  // codeSize 2 give n = 8 and at most 36 pixels.
  const int64_t n = int64_t(inSize) * 8 / (codeSize + 1);
  if (n <= kMaxCodes) return n * (n + 1) / 2;
  return int64_t(kMaxCodes) * (kMaxCodes + 1) / 2 + (n - kMaxCodes) * kMaxCodes;
}

}  // namespace pv
