/*
 * Reads and writes TIFF image file directories at offsets relative to a base position in a stream.
 * TTiffDirReader takes the byte order from the header and loads the 12-byte entries of a
 * directory. Values are read either from the inline 4-byte field or from their offset, checked
 * against the data size; Number converts any numeric type to double, and Integer, Ascii and Bytes
 * build on it and ValueBytes. TTiffDirWriter writes little-endian. Its Add calls write values
 * longer than 4 bytes to the stream at once and record their offset, so WriteIFD then writes the
 * sorted table after the data it points to.
 */
#include "imageio/tiffdir.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imageio/iostreamutil.h"
#include "platform/streams.h"

namespace pv {

// Unknown types give 0, which the readers treat as unreadable.
int TiffTypeSize(uint16_t type) {
  switch (type) {
    case tftByte:
    case tftAscii:
    case tftSByte:
    case tftUndefined:
      return 1;
    case tftShort:
    case tftSShort:
      return 2;
    case tftLong:
    case tftSLong:
    case tftFloat:
      return 4;
    case tftRational:
    case tftSRational:
    case tftDouble:
      return 8;
    default:
      return 0;
  }
}

const TiffTagEntry* TTiffIFD::Find(uint16_t tag) const {
  // Returns the first entry with the tag, searching linearly.
  for (const auto& e : Entries)
    if (e.Tag == tag) return &e;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Reading

TTiffDirReader::TTiffDirReader(TStream& stream, int64_t base) : s_(stream), base_(base) {
  // Bytes available after the base, or 0 when the base lies past the end.
  size_ = std::max<int64_t>(0, s_.Size() - base_);
}

uint16_t TTiffDirReader::U16(const uint8_t* p) const {
  return bigEndian_ ? GetU16BE(p) : GetU16LE(p);
}

uint32_t TTiffDirReader::U32(const uint8_t* p) const {
  return bigEndian_ ? GetU32BE(p) : GetU32LE(p);
}

bool TTiffDirReader::ReadAt(int64_t offset, void* dst, size_t n) {
  // Compares n with size_ - offset rather than adding offset + n, so large values cannot overflow.
  if (offset < 0 || offset > size_ || int64_t(n) > size_ - offset) return false;
  if (n == 0) return true;
  s_.SetPosition(base_ + offset);
  return s_.Read(dst, n) == n;
}

bool TTiffDirReader::ReadHeader() {
  uint8_t h[8];
  if (!ReadAt(0, h, 8)) return false;
  // "II" means little-endian, "MM" big-endian; 42 is the TIFF magic number.
  if (h[0] == 'I' && h[1] == 'I')
    bigEndian_ = false;
  else if (h[0] == 'M' && h[1] == 'M')
    bigEndian_ = true;
  else
    return false;
  if (U16(h + 2) != 42) return false;
  firstIFD_ = U32(h + 4);
  return true;
}

bool TTiffDirReader::ReadIFD(uint32_t offset, TTiffIFD& ifd) {
  // Cleared first so a failed read leaves an empty directory.
  ifd = TTiffIFD{};
  ifd.Offset = offset;
  uint8_t c[2];
  if (!ReadAt(offset, c, 2)) return false;
  const uint32_t n = U16(c);
  // The entries must lie inside the data; the count cannot ask for more.
  std::vector<uint8_t> raw(size_t(n) * 12);
  // The count is 16-bit, so at most 65535 * 12 bytes are asked for; a directory that runs past the
  // end fails here.
  if (!ReadAt(int64_t(offset) + 2, raw.data(), raw.size())) return false;
  ifd.Entries.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* p = raw.data() + 12 * size_t(i);
    TiffTagEntry& e = ifd.Entries[i];
    e.Tag = U16(p);
    e.Type = U16(p + 2);
    e.Count = U32(p + 4);
    e.Offset = U32(p + 8);
    // Raw keeps the field undecoded, so inline values of short types can be read in file byte
    // order.
    std::memcpy(e.Raw, p + 8, 4);
  }
  uint8_t link[4];
  // An unreadable next-directory link is treated as 0, the end of the chain, not as a failure.
  ifd.Next = ReadAt(int64_t(offset) + 2 + 12 * int64_t(n), link, 4) ? U32(link) : 0;
  return true;
}

// Returns -1 when the value lies inline in the 4-byte field, which also covers unknown types (size
// 0).
int64_t TTiffDirReader::ValueOffset(const TiffTagEntry& e) const {
  const int64_t bytes = int64_t(e.Count) * TiffTypeSize(e.Type);
  return bytes <= 4 ? -1 : int64_t(e.Offset);
}

// Returns the value's bytes as stored, not byte-swapped.
bool TTiffDirReader::ValueBytes(const TiffTagEntry& e, std::vector<uint8_t>& out) {
  const int size = TiffTypeSize(e.Type);
  out.clear();
  if (size == 0) return false;
  const int64_t bytes = int64_t(e.Count) * size;
  if (bytes <= 4) {
    out.assign(e.Raw, e.Raw + bytes);
    return true;
  }
  // Rejects before allocating when the value is larger than all the data.
  if (bytes > size_) return false;
  out.resize(static_cast<size_t>(bytes));
  if (!ReadAt(e.Offset, out.data(), out.size())) {
    out.clear();
    return false;
  }
  return true;
}

double TTiffDirReader::Number(const TTiffIFD& ifd, uint16_t tag, int index, double fallback) {
  const TiffTagEntry* e = ifd.Find(tag);
  if (!e || index < 0 || uint32_t(index) >= e->Count) return fallback;
  const int size = TiffTypeSize(e->Type);
  if (size == 0) return fallback;
  uint8_t v[8];
  // Inline elements are taken from Raw at index * size; two SHORTs inline, index 1, read Raw + 2.
  if (int64_t(e->Count) * size <= 4) {
    std::memcpy(v, e->Raw + index * size, size);
  } else if (!ReadAt(int64_t(e->Offset) + int64_t(index) * size, v, size)) {
    return fallback;
  }
  switch (e->Type) {
    case tftByte:
    case tftUndefined:
      return v[0];
    case tftSByte:
      return static_cast<int8_t>(v[0]);
    case tftShort:
      return U16(v);
    case tftSShort:
      return static_cast<int16_t>(U16(v));
    case tftLong:
      return U32(v);
    case tftSLong:
      return static_cast<int32_t>(U32(v));
    case tftRational: {
      const uint32_t d = U32(v + 4);
      // A zero denominator gives 0 rather than a division by zero.
      return d == 0 ? 0.0 : double(U32(v)) / d;
    }
    case tftSRational: {
      const int32_t d = static_cast<int32_t>(U32(v + 4));
      return d == 0 ? 0.0 : double(static_cast<int32_t>(U32(v))) / d;
    }
    case tftFloat: {
      const uint32_t bits = U32(v);
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case tftDouble: {
      // The 8 bytes are assembled from two 32-bit halves in file order before the bits are
      // reinterpreted as a double.
      const uint64_t bits = bigEndian_ ? (uint64_t(GetU32BE(v)) << 32 | GetU32BE(v + 4))
                                       : (uint64_t(GetU32LE(v + 4)) << 32 | GetU32LE(v));
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    default:
      return fallback;
  }
}

int64_t TTiffDirReader::Integer(const TTiffIFD& ifd, uint16_t tag, int index, int64_t fallback) {
  // v == v is false only for NaN. The clamp covers both SLONG and LONG ranges, and the cast
  // truncates, so 7/2 gives 3 and 5e9 gives 4294967295.
  const double v = Number(ifd, tag, index, double(fallback));
  if (!(v == v)) return fallback;
  return static_cast<int64_t>(std::clamp(v, -2147483648.0, 4294967295.0));
}

std::string TTiffDirReader::Ascii(const TTiffIFD& ifd, uint16_t tag) {
  // Ends at the first NUL, or at the end of the value when there is none.
  std::vector<uint8_t> b = Bytes(ifd, tag);
  const auto zero = std::find(b.begin(), b.end(), uint8_t(0));
  return std::string(b.begin(), zero);
}

std::vector<uint8_t> TTiffDirReader::Bytes(const TTiffIFD& ifd, uint16_t tag) {
  std::vector<uint8_t> b;
  if (const TiffTagEntry* e = ifd.Find(tag)) ValueBytes(*e, b);
  return b;
}

// ---------------------------------------------------------------------------
// Writing

TTiffDirWriter::TTiffDirWriter(TStream& stream, int64_t base) : s_(stream), base_(base) {}

void TTiffDirWriter::Put(const void* data, size_t n) {
  // After one short write, failed_ stays set and every later write is skipped.
  if (failed_ || n == 0) return;
  if (s_.Write(data, n) != n) failed_ = true;
}

uint32_t TTiffDirWriter::Here() {
  // Offsets are relative to the base and truncated to 32 bits.
  return static_cast<uint32_t>(s_.Position() - base_);
}

void TTiffDirWriter::AddData(uint16_t tag, uint16_t type, uint32_t count, const uint8_t* bytes,
                             size_t n) {
  Entry e{tag, type, count, {0, 0, 0, 0}};
  // Values of up to 4 bytes sit inline, left-justified and zero-padded. Longer ones are written at
  // the current stream position now, which must come before WriteIFD writes the table.
  if (n <= 4) {
    std::memcpy(e.value, bytes, n);
  } else {
    PutU32LE(e.value, Here());
    Put(bytes, n);
  }
  entries_.push_back(e);
}

void TTiffDirWriter::AddEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  Entry e{tag, type, count, {0, 0, 0, 0}};
  // Only a single SHORT goes into the first 2 bytes; anything else is stored as a 32-bit value.
  if (int64_t(count) * TiffTypeSize(type) <= 2 && TiffTypeSize(type) == 2)
    PutU16LE(e.value, value);
  else
    PutU32LE(e.value, value);
  entries_.push_back(e);
}

void TTiffDirWriter::AddShort(uint16_t tag, uint16_t value) {
  AddShorts(tag, &value, 1);
}

void TTiffDirWriter::AddShorts(uint16_t tag, const uint16_t* values, uint32_t count) {
  std::vector<uint8_t> b(size_t(count) * 2);
  for (uint32_t i = 0; i < count; ++i) PutU16LE(b.data() + 2 * i, values[i]);
  AddData(tag, tftShort, count, b.data(), b.size());
}

void TTiffDirWriter::AddLong(uint16_t tag, uint32_t value) {
  AddLongs(tag, &value, 1);
}

void TTiffDirWriter::AddLongs(uint16_t tag, const uint32_t* values, uint32_t count) {
  std::vector<uint8_t> b(size_t(count) * 4);
  for (uint32_t i = 0; i < count; ++i) PutU32LE(b.data() + 4 * i, values[i]);
  AddData(tag, tftLong, count, b.data(), b.size());
}

void TTiffDirWriter::AddRationals(uint16_t tag, const int32_t* pairs, uint32_t count,
                                  uint16_t type) {
  std::vector<uint8_t> b(size_t(count) * 8);
  for (uint32_t i = 0; i < 2 * count; ++i)
    PutU32LE(b.data() + 4 * i, static_cast<uint32_t>(pairs[i]));
  AddData(tag, type, count, b.data(), b.size());
}

void TTiffDirWriter::AddRational(uint16_t tag, int32_t num, int32_t den, uint16_t type) {
  const int32_t pair[2] = {num, den};
  AddRationals(tag, pair, 1, type);
}

void TTiffDirWriter::AddAscii(uint16_t tag, const std::string& text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.c_str());
  // Strings of up to 4 characters are written without a terminating NUL so they fit inline; longer
  // ones include it in the count.
  if (text.size() <= 4)
    AddData(tag, tftAscii, uint32_t(text.size()), p, text.size());
  else
    AddData(tag, tftAscii, uint32_t(text.size() + 1), p, text.size() + 1);
}

void TTiffDirWriter::AddBytes(uint16_t tag, uint16_t type, const uint8_t* data, uint32_t count) {
  AddData(tag, type, count, data, count);
}

uint32_t TTiffDirWriter::WriteIFD(uint32_t next, int64_t* linkPos) {
  // Pads one byte so that the directory starts at an even offset.
  if (Here() & 1) {
    const uint8_t zero = 0;
    Put(&zero, 1);
  }
  const uint32_t at = Here();
  // Entries are sorted by ascending tag; the sort is stable, so duplicate tags keep the order they
  // were added in.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  std::vector<uint8_t> b(2 + 12 * entries_.size() + 4);
  PutU16LE(b.data(), uint32_t(entries_.size()));
  for (size_t i = 0; i < entries_.size(); ++i) {
    uint8_t* p = b.data() + 2 + 12 * i;
    PutU16LE(p, entries_[i].tag);
    PutU16LE(p + 2, entries_[i].type);
    PutU32LE(p + 4, entries_[i].count);
    std::memcpy(p + 8, entries_[i].value, 4);
  }
  PutU32LE(b.data() + b.size() - 4, next);
  // The absolute stream position of the next-directory field, so a caller can patch it later.
  if (linkPos) *linkPos = base_ + at + int64_t(b.size()) - 4;
  Put(b.data(), b.size());
  // Clears the entries so the writer can collect the next directory.
  entries_.clear();
  return at;
}

// Non-finite values give 0/1. The denominator starts at 1000000 and is divided by 10 until value *
// d fits: 72.5 gives 72500000/1000000, and 3000 gives 300000000/100000. The clamp bounds the
// numerator to the int32 range.
void TiffDoubleToRational(double value, int32_t& num, int32_t& den) {
  if (!std::isfinite(value)) {
    num = 0;
    den = 1;
    return;
  }
  int32_t d = 1000000;
  while (d > 1 && value * d > 2147483640.0) d /= 10;
  const double n = std::nearbyint(value * d);
  num = static_cast<int32_t>(std::clamp(n, -2147483648.0, 2147483647.0));
  den = d;
}

}  // namespace pv
