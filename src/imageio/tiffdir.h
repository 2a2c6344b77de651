// TIFF image file directories: the 12-byte entry, reading a directory and
// its values in either byte order, and writing directories (little-endian)
// with values inline or as data blocks written when the tag is produced.
// The EXIF block is a small TIFF structure and uses these; the TIFF codec
// builds its pages on them too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pv {

class TStream;

enum TTiffFieldType : uint16_t {
  tftByte = 1,
  tftAscii = 2,
  tftShort = 3,
  tftLong = 4,
  tftRational = 5,
  tftSByte = 6,
  tftUndefined = 7,
  tftSShort = 8,
  tftSLong = 9,
  tftSRational = 10,
  tftFloat = 11,
  tftDouble = 12,
};

// Bytes of one value of the type; 0 for a type this code does not know.
int TiffTypeSize(uint16_t type);

// One directory entry as read: Raw holds the four value bytes in file order.
struct TiffTagEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint32_t Offset = 0;  // the value field read as a 32-bit number
  uint8_t Raw[4] = {};
};

struct TTiffIFD {
  uint32_t Offset = 0;  // where the directory was read
  uint32_t Next = 0;    // link to the next directory, 0 for none
  std::vector<TiffTagEntry> Entries;
  const TiffTagEntry* Find(uint16_t tag) const;
};

// Reads directories of a TIFF structure that starts at `base` in the
// stream; offsets in the structure count from there. Every offset and
// count is checked against the bytes the stream holds.
class TTiffDirReader {
 public:
  explicit TTiffDirReader(TStream& stream, int64_t base = 0);

  // "II" or "MM" followed by 42; false for anything else.
  bool ReadHeader();
  bool BigEndian() const { return bigEndian_; }
  uint32_t FirstIFD() const { return firstIFD_; }
  // False when the directory does not lie inside the data.
  bool ReadIFD(uint32_t offset, TTiffIFD& ifd);

  // The value bytes of an entry (count x type size), in file order; false
  // for unknown types or data outside the structure.
  bool ValueBytes(const TiffTagEntry& e, std::vector<uint8_t>& out);
  // Where an entry's value bytes start (relative to the base); for inline
  // values the position of the value field is not known and -1 is given.
  int64_t ValueOffset(const TiffTagEntry& e) const;

  // Element `index` of a numeric entry of any type (rationals as
  // quotients, 0 for a zero denominator), or `fallback`.
  double Number(const TTiffIFD& ifd, uint16_t tag, int index = 0, double fallback = 0);
  int64_t Integer(const TTiffIFD& ifd, uint16_t tag, int index = 0, int64_t fallback = 0);
  bool Has(const TTiffIFD& ifd, uint16_t tag) const { return ifd.Find(tag) != nullptr; }
  // ASCII text up to its first zero byte.
  std::string Ascii(const TTiffIFD& ifd, uint16_t tag);
  // The raw value bytes of any entry (empty when absent or out of range).
  std::vector<uint8_t> Bytes(const TTiffIFD& ifd, uint16_t tag);

  uint16_t U16(const uint8_t* p) const;
  uint32_t U32(const uint8_t* p) const;
  int64_t Size() const { return size_; }

 private:
  bool ReadAt(int64_t offset, void* dst, size_t n);

  TStream& s_;
  int64_t base_ = 0;
  int64_t size_ = 0;  // bytes of the structure from the base
  bool bigEndian_ = false;
  uint32_t firstIFD_ = 0;
};

// Writes one directory's data blocks and then the directory itself, all
// little-endian. Data that do not fit the value field are written to the
// stream at the moment the tag is added; the entries are sorted by tag
// when the directory is written. Offsets count from `base`. A short write
// is remembered (Failed) and later writes are skipped.
class TTiffDirWriter {
 public:
  TTiffDirWriter(TStream& stream, int64_t base);

  void AddShort(uint16_t tag, uint16_t value);
  void AddShorts(uint16_t tag, const uint16_t* values, uint32_t count);
  void AddLong(uint16_t tag, uint32_t value);
  void AddLongs(uint16_t tag, const uint32_t* values, uint32_t count);
  // Pairs numerator, denominator; type tftRational or tftSRational.
  void AddRationals(uint16_t tag, const int32_t* pairs, uint32_t count,
                    uint16_t type = tftRational);
  void AddRational(uint16_t tag, int32_t num, int32_t den, uint16_t type = tftRational);
  // Text of up to 4 characters is stored inline with count = length; longer
  // text is written with its terminating zero (count = length + 1).
  void AddAscii(uint16_t tag, const std::string& text);
  // BYTE or UNDEFINED data; up to 4 bytes inline.
  void AddBytes(uint16_t tag, uint16_t type, const uint8_t* data, uint32_t count);
  // An entry whose value field the caller has worked out (offsets, pointers).
  void AddEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value);

  // Writes the directory at the next even offset (a zero byte first when the
  // position is odd) and returns its offset; *linkPos receives the stream
  // position of its next-directory link for a later patch.
  uint32_t WriteIFD(uint32_t next, int64_t* linkPos = nullptr);
  // The stream position as an offset from the base.
  uint32_t Here();
  bool Failed() const { return failed_; }
  // Guarded write used for the data around the directories.
  void Put(const void* data, size_t n);

 private:
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    uint8_t value[4];
  };
  void AddData(uint16_t tag, uint16_t type, uint32_t count, const uint8_t* bytes, size_t n);

  TStream& s_;
  int64_t base_;
  std::vector<Entry> entries_;
  bool failed_ = false;
};

// A double as a rational: denominator 1000000, divided by 10 until
// value x denominator <= 2147483640, numerator = value x denominator rounded
// (halves to even). Values too large for a denominator of 1 saturate; NaN
// gives 0/1.
void TiffDoubleToRational(double value, int32_t& num, int32_t& den);

}  // namespace pv
