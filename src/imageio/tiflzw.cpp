/*
 * LZW coding of TIFF strips. The encoder keeps its current string code in prefix_ across Encode
 * calls. It finds each string-plus-byte pair in an open-addressed hash table of keys and codes.
 * PutCode packs codes most significant bit first, and Finish flushes the bits and resets
 * everything for the next strip. TiffLzwDecode rebuilds the table from the codes, keeping each
 * entry's prefix, last byte, first byte and length.
 */
#include "imageio/tiflzw.h"

#include <algorithm>
#include <cstring>

namespace pv {

namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirstFree = 258;
// Codes are handed out up to 4093; the string after that clears instead.
constexpr unsigned kFullAt = 4094;
constexpr int kHashSize = 5003;

}  // namespace

TTiffLzwEncoder::TTiffLzwEncoder()
    : hashKey_(new int32_t[kHashSize]), hashCode_(new uint16_t[kHashSize]) {
  Reset();
}

TTiffLzwEncoder::~TTiffLzwEncoder() = default;

void TTiffLzwEncoder::Reset() {
  std::fill_n(hashKey_.get(), kHashSize, -1);
  nextFree_ = kFirstFree;
  width_ = 9;
}

void TTiffLzwEncoder::PutCode(unsigned code, std::vector<uint8_t>& out) {
  // Older bits move up and are never masked off; only the byte just below them is emitted. The
  // first code, 256 at width 9, puts out 0x80 and leaves one bit pending.
  bits_ = bits_ << width_ | code;
  bitCount_ += width_;
  while (bitCount_ >= 8) {
    bitCount_ -= 8;
    out.push_back(static_cast<uint8_t>(bits_ >> bitCount_));
  }
}

void TTiffLzwEncoder::Encode(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  size_t i = 0;
  // A new strip starts with a clear code and takes its first byte as the string; an empty first
  // call writes nothing yet.
  if (prefix_ < 0) {
    if (size == 0) return;
    PutCode(kClear, out);
    prefix_ = data[i++];
  }
  int32_t* keys = hashKey_.get();
  uint16_t* codes = hashCode_.get();
  int32_t prefix = prefix_;
  for (; i < size; ++i) {
    const int32_t c = data[i];
    // The key is unique for a 12-bit prefix, so it identifies the pair exactly; -1 marks an empty
    // slot.
    const int32_t key = (c << 12) + prefix;
    int slot = (c << 4) ^ prefix;
    if (keys[slot] == key) {
      prefix = codes[slot];
      continue;
    }
    if (keys[slot] >= 0) {
      // The probe steps back by a fixed displacement until it finds a match or an empty slot, and
      // a new pair is stored in that empty slot.
      const int disp = slot == 0 ? 1 : kHashSize - slot;
      bool found = false;
      do {
        slot -= disp;
        if (slot < 0) slot += kHashSize;
        if (keys[slot] == key) {
          found = true;
          break;
        }
      } while (keys[slot] >= 0);
      if (found) {
        prefix = codes[slot];
        continue;
      }
    }
    PutCode(static_cast<unsigned>(prefix), out);
    prefix = c;
    if (nextFree_ < kFullAt) {
      codes[slot] = static_cast<uint16_t>(nextFree_++);
      keys[slot] = key;
      // The reader's table runs one entry behind ours, so it widens when
      // it has handed out 2^w - 1 codes, i.e. when ours reaches 2^w.
      if (nextFree_ == (1u << width_) && width_ < 12) ++width_;
    } else {
      // The clear is written at the current width before Reset drops the width to 9, which is the
      // width the reader uses to read it.
      PutCode(kClear, out);
      Reset();
    }
  }
  prefix_ = prefix;
}

void TTiffLzwEncoder::Finish(std::vector<uint8_t>& out) {
  // An empty strip still gets a clear code and then the end code.
  if (prefix_ < 0) PutCode(kClear, out);
  if (prefix_ >= 0) {
    PutCode(static_cast<unsigned>(prefix_), out);
    // The reader adds an entry for this last code too, and may widen
    // before it reads the end code.
    if (nextFree_ < kFullAt) {
      ++nextFree_;
      if (nextFree_ == (1u << width_) && width_ < 12) ++width_;
    }
  }
  PutCode(kEnd, out);
  // Zero bits fill the low end of the last byte.
  if (bitCount_ > 0) out.push_back(static_cast<uint8_t>(bits_ << (8 - bitCount_)));
  bits_ = 0;
  bitCount_ = 0;
  prefix_ = -1;
  Reset();
}

TTiffLzwResult TiffLzwDecode(const uint8_t* src, size_t srcSize, uint8_t* out, size_t outSize) {
  TTiffLzwResult r;
  uint16_t prefix[4096];
  uint8_t suffix[4096];
  uint8_t first[4096];
  uint16_t length[4096];
  for (unsigned c = 0; c < 256; ++c) {
    prefix[c] = 0;
    suffix[c] = first[c] = static_cast<uint8_t>(c);
    length[c] = 1;
  }
  unsigned width = 9, nextFree = kFirstFree;
  int32_t old = -1;
  uint64_t bits = 0;
  unsigned count = 0;
  size_t in = 0, o = 0;
  // Reads w bits, most significant first; it returns false once the input is used up, which ends
  // decoding without setting a flag.
  auto get = [&](unsigned w, unsigned& code) {
    while (count < w) {
      if (in >= srcSize) return false;
      bits = bits << 8 | src[in++];
      count += 8;
    }
    count -= w;
    code = static_cast<unsigned>(bits >> count) & ((1u << w) - 1);
    return true;
  };
  unsigned code = 0;
  while (get(width, code)) {
    if (code == kEnd) break;
    if (code == kClear) {
      width = 9;
      nextFree = kFirstFree;
      old = -1;
      continue;
    }
    if (o >= outSize) {
      r.Excess = true;
      break;
    }
    // Right after a clear, the first code must be a literal byte, and it adds no table entry.
    if (old < 0) {
      if (code >= 256) {
        r.Corrupt = true;
        break;
      }
      out[o++] = static_cast<uint8_t>(code);
      old = static_cast<int32_t>(code);
      continue;
    }
    if (code > nextFree || code >= 4096 || (code == nextFree && nextFree >= 4096)) {
      r.Corrupt = true;
      break;
    }
    unsigned len;
    uint8_t head;
    // A code equal to nextFree is the string not yet in the table: the previous string plus its
    // own first byte.
    if (code < nextFree) {
      len = length[code];
      head = first[code];
    } else {
      len = length[old] + 1u;
      head = first[old];
    }
    if (nextFree < 4096) {
      prefix[nextFree] = static_cast<uint16_t>(old);
      suffix[nextFree] = head;
      first[nextFree] = first[old];
      length[nextFree] = static_cast<uint16_t>(length[old] + 1);
      ++nextFree;
      if (nextFree >= (1u << width) - 1 && width < 12) ++width;
    }
    // The string is written back to front; a part past the output is cut.
    const size_t room = outSize - o;
    unsigned c = code;
    unsigned pos = len;
    // Drops the trailing bytes that do not fit by walking the prefix chain. With len 5 and room 3
    // it steps back twice, then writes three bytes.
    while (pos > room) {
      c = prefix[c];
      --pos;
    }
    uint8_t* d = out + o;
    while (pos > 0) {
      d[--pos] = suffix[c];
      c = prefix[c];
    }
    if (len > room) {
      o = outSize;
      r.Excess = true;
      break;
    }
    o += len;
    old = static_cast<int32_t>(code);
  }
  r.Written = o;
  return r;
}

}  // namespace pv
