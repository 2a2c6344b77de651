/*
 * Encodes and decodes bilevel rows with the CCITT modified-Huffman, Group 3 and Group 4 schemes
 * used by TIFF. The T.4 code words, stored as bit strings, are parsed once into per-colour tables:
 * encode tables indexed by run and 8192-entry decode tables indexed by the next 13 bits.
 * TCcittEncoder appends codes through a 64-bit bit accumulator and keeps the previous row as the
 * 2-D reference; Finish must follow a strip's last row to add the ending, flush the partial byte,
 * apply fill-order reversal and reset for the next strip. CcittDecode reads bits through
 * TBitReader, holds each row as a list of colour-change positions, renders it to packed bits and
 * keeps it as the reference for the next row.
 */
#include "imageio/tifccitt.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pv {

namespace {

// ITU-T T.4 code words, written out as bit strings.
struct TCodeText {
  // Run length in pixels: 0..63 for terminating codes, multiples of 64 for make-up codes.
  int run;
  // Code bits as '0'/'1' characters, first bit sent first.
  const char* bits;
};

const TCodeText kWhiteCodes[] = {
    {0, "00110101"},     {1, "000111"},       {2, "0111"},         {3, "1000"},
    {4, "1011"},         {5, "1100"},         {6, "1110"},         {7, "1111"},
    {8, "10011"},        {9, "10100"},        {10, "00111"},       {11, "01000"},
    {12, "001000"},      {13, "000011"},      {14, "110100"},      {15, "110101"},
    {16, "101010"},      {17, "101011"},      {18, "0100111"},     {19, "0001100"},
    {20, "0001000"},     {21, "0010111"},     {22, "0000011"},     {23, "0000100"},
    {24, "0101000"},     {25, "0101011"},     {26, "0010011"},     {27, "0100100"},
    {28, "0011000"},     {29, "00000010"},    {30, "00000011"},    {31, "00011010"},
    {32, "00011011"},    {33, "00010010"},    {34, "00010011"},    {35, "00010100"},
    {36, "00010101"},    {37, "00010110"},    {38, "00010111"},    {39, "00101000"},
    {40, "00101001"},    {41, "00101010"},    {42, "00101011"},    {43, "00101100"},
    {44, "00101101"},    {45, "00000100"},    {46, "00000101"},    {47, "00001010"},
    {48, "00001011"},    {49, "01010010"},    {50, "01010011"},    {51, "01010100"},
    {52, "01010101"},    {53, "00100100"},    {54, "00100101"},    {55, "01011000"},
    {56, "01011001"},    {57, "01011010"},    {58, "01011011"},    {59, "01001010"},
    {60, "01001011"},    {61, "00110010"},    {62, "00110011"},    {63, "00110100"},
    {64, "11011"},       {128, "10010"},      {192, "010111"},     {256, "0110111"},
    {320, "00110110"},   {384, "00110111"},   {448, "01100100"},   {512, "01100101"},
    {576, "01101000"},   {640, "01100111"},   {704, "011001100"},  {768, "011001101"},
    {832, "011010010"},  {896, "011010011"},  {960, "011010100"},  {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"},
    {1344, "011011010"}, {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"},
    {1600, "010011010"}, {1664, "011000"},    {1728, "010011011"},
};

const TCodeText kBlackCodes[] = {
    {0, "0000110111"},
    {1, "010"},
    {2, "11"},
    {3, "10"},
    {4, "011"},
    {5, "0011"},
    {6, "0010"},
    {7, "00011"},
    {8, "000101"},
    {9, "000100"},
    {10, "0000100"},
    {11, "0000101"},
    {12, "0000111"},
    {13, "00000100"},
    {14, "00000111"},
    {15, "000011000"},
    {16, "0000010111"},
    {17, "0000011000"},
    {18, "0000001000"},
    {19, "00001100111"},
    {20, "00001101000"},
    {21, "00001101100"},
    {22, "00000110111"},
    {23, "00000101000"},
    {24, "00000010111"},
    {25, "00000011000"},
    {26, "000011001010"},
    {27, "000011001011"},
    {28, "000011001100"},
    {29, "000011001101"},
    {30, "000001101000"},
    {31, "000001101001"},
    {32, "000001101010"},
    {33, "000001101011"},
    {34, "000011010010"},
    {35, "000011010011"},
    {36, "000011010100"},
    {37, "000011010101"},
    {38, "000011010110"},
    {39, "000011010111"},
    {40, "000001101100"},
    {41, "000001101101"},
    {42, "000011011010"},
    {43, "000011011011"},
    {44, "000001010100"},
    {45, "000001010101"},
    {46, "000001010110"},
    {47, "000001010111"},
    {48, "000001100100"},
    {49, "000001100101"},
    {50, "000001010010"},
    {51, "000001010011"},
    {52, "000000100100"},
    {53, "000000110111"},
    {54, "000000111000"},
    {55, "000000100111"},
    {56, "000000101000"},
    {57, "000001011000"},
    {58, "000001011001"},
    {59, "000000101011"},
    {60, "000000101100"},
    {61, "000001011010"},
    {62, "000001100110"},
    {63, "000001100111"},
    {64, "0000001111"},
    {128, "000011001000"},
    {192, "000011001001"},
    {256, "000001011011"},
    {320, "000000110011"},
    {384, "000000110100"},
    {448, "000000110101"},
    {512, "0000001101100"},
    {576, "0000001101101"},
    {640, "0000001001010"},
    {704, "0000001001011"},
    {768, "0000001001100"},
    {832, "0000001001101"},
    {896, "0000001110010"},
    {960, "0000001110011"},
    {1024, "0000001110100"},
    {1088, "0000001110101"},
    {1152, "0000001110110"},
    {1216, "0000001110111"},
    {1280, "0000001010010"},
    {1344, "0000001010011"},
    {1408, "0000001010100"},
    {1472, "0000001010101"},
    {1536, "0000001011010"},
    {1600, "0000001011011"},
    {1664, "0000001100100"},
    {1728, "0000001100101"},
};

// Make-up codes beyond 1728, the same for both colours.
const TCodeText kExtendedCodes[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},  {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

// The code sits in the low `length` bits, with the first bit sent as the most significant.
struct TCode {
  uint16_t code = 0;
  uint8_t length = 0;
};

// Shifts in one bit per character, so "0111" gives code 7 with length 4.
TCode Parse(const char* bits) {
  TCode c;
  for (const char* p = bits; *p; ++p) {
    c.code = static_cast<uint16_t>(c.code << 1 | (*p == '1'));
    ++c.length;
  }
  return c;
}

constexpr int kPeek = 13;  // the longest run code
// Both sentinels lie above the largest run, 2560, so they can never be taken for a run.
constexpr uint16_t kEolValue = 0xFFFE;
constexpr uint16_t kBadValue = 0xFFFF;

struct TDecodeEntry {
  // Every slot not filled by a code keeps length 0, which ReadRun treats as an invalid code.
  uint16_t value = kBadValue;
  uint8_t length = 0;
};

// Coding tables by run (terminating 0..63, make-up 64..2560 by run / 64 + 63)
// and decoding tables by the next 13 bits, both built from the texts.
struct TTables {
  // 104 slots: runs 0..63 at their own index and make-up runs 64..2560 at 63 + run / 64, which
  // gives 64..103.
  std::array<TCode, 104> encode[2];
  // One table per colour, indexed by the next 13 bits of input.
  std::array<TDecodeEntry, 1 << kPeek> decode[2];
  TTables() {
    const TCodeText* lists[2] = {kWhiteCodes, kBlackCodes};
    const size_t sizes[2] = {std::size(kWhiteCodes), std::size(kBlackCodes)};
    for (int colour = 0; colour < 2; ++colour) {
      auto add = [&](const TCodeText& t) {
        const TCode c = Parse(t.bits);
        // For example, make-up run 1792 goes to slot 63 + 28 = 91.
        encode[colour][t.run < 64 ? t.run : 63 + t.run / 64] = c;
        const int shift = kPeek - c.length;
        // Every 13-bit value that starts with the code's bits maps to it; white "0111" (shift 9)
        // fills entries 3584..4095.
        for (int i = c.code << shift; i < (c.code + 1) << shift; ++i)
          decode[colour][i] = TDecodeEntry{static_cast<uint16_t>(t.run), c.length};
      };
      for (size_t i = 0; i < sizes[colour]; ++i) add(lists[colour][i]);
      // The extended make-up codes go into both colours' tables.
      for (const TCodeText& t : kExtendedCodes) add(t);
      // EOL: eleven zeros and a one.
      decode[colour][2] = decode[colour][3] = TDecodeEntry{kEolValue, 12};
    }
  }
};

// Built on first use; a function-local static is initialised once, even with concurrent callers.
const TTables& Tables() {
  static const TTables tables;
  return tables;
}

// Mode codes of the two-dimensional coding.
constexpr TCode kPass{0b0001, 4};
constexpr TCode kHorizontal{0b001, 3};
// Indexed by a1 - b1 + 3 for offsets -3..3, so index 3 is V0, the single bit 1.
constexpr TCode kVertical[7] = {{0b0000010, 7}, {0b000010, 6}, {0b010, 3},    {0b1, 1},
                                {0b011, 3},     {0b000011, 6}, {0b0000011, 7}};
// The 12-bit code with value 1: eleven zeros and then a one.
constexpr TCode kEol{1, 12};

inline bool Bit(const uint8_t* row, int x) {
  // Most significant bit first; pixel 10 is bit 5 of byte 1.
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// First position at or after x whose pixel is not `black`, or width.
int FindDiff(const uint8_t* row, int x, int width, bool black) {
  // XOR with `flip` turns pixels of colour `black` into 0 bits, so the first set bit marks the
  // change. The first byte is masked so that pixels before x are ignored.
  if (x >= width) return width;
  const uint8_t flip = black ? 0xFF : 0x00;
  int byte = x >> 3;
  unsigned v = static_cast<uint8_t>((row[byte] ^ flip) & (0xFFu >> (x & 7)));
  const int lastByte = (width - 1) >> 3;
  while (v == 0) {
    if (++byte > lastByte) return width;
    // Whole bytes of the same colour are common; skip eight at a time.
    while (byte + 8 <= lastByte) {
      uint64_t w;
      std::memcpy(&w, row + byte, 8);
      // All eight bytes are equal when this test passes, so the byte order of the load does not
      // matter. The loop reads a word only while byte + 8 <= lastByte, which keeps the read inside
      // the row.
      if (w != (black ? ~uint64_t(0) : 0)) break;
      byte += 8;
    }
    v = static_cast<uint8_t>(row[byte] ^ flip);
  }
  // v is below 256, so a 32-bit clz counts 24 plus the zeros inside the byte; v = 0x10 gives clz
  // 27, which is bit 3 of that byte.
  const int pos = (byte << 3) + __builtin_clz(v) - 24;
  // Padding bits past the width may differ in colour, so the result is capped at width.
  return std::min(pos, width);
}

}  // namespace

// Used by Finish on encoded bytes and by TBitReader on every input byte when the fill order is 2.
const uint8_t kCcittReverse[256] = {
#define R2(n) n, n + 2 * 64, n + 1 * 64, n + 3 * 64
#define R4(n) R2(n), R2(n + 2 * 16), R2(n + 1 * 16), R2(n + 3 * 16)
#define R6(n) R4(n), R4(n + 2 * 4), R4(n + 1 * 4), R4(n + 3 * 4)
    R6(0), R6(2), R6(1), R6(3)
#undef R6
#undef R4
#undef R2
};

// ---------------------------------------------------------------------------
// Coding

TCcittEncoder::TCcittEncoder(TCcittMode mode, int width, int fillOrder)
    : mode_(mode),
      width_(width),
      reverse_(fillOrder == 2),
      ref_(static_cast<size_t>((width + 7) / 8) + 8, 0) {}

// Appends the low `length` bits of code and emits each complete byte from the top. Afterwards
// fewer than 8 bits stay pending. For example, 5 pending bits plus a 12-bit EOL make 17 bits, so
// two bytes are written and 1 bit stays.
void TCcittEncoder::Put(uint32_t code, int length, std::vector<uint8_t>& out) {
  bits_ = bits_ << length | code;
  bitCount_ += length;
  while (bitCount_ >= 8) {
    bitCount_ -= 8;
    out.push_back(static_cast<uint8_t>(bits_ >> bitCount_));
  }
}

void TCcittEncoder::Align(std::vector<uint8_t>& out) {
  // Pads with zero bits up to the next byte boundary.
  if (bitCount_ > 0) Put(0, 8 - bitCount_, out);
}

// Runs over 2560 repeat the 2560 make-up code (slot 103). Then one make-up code covers the
// multiple of 64 and a terminating code covers the rest. For example, 3000 gives 2560, then 384
// (slot 69), then 56. A run of exactly 2560 still ends with terminating code 0.
void TCcittEncoder::PutRun(int run, bool black, std::vector<uint8_t>& out) {
  const auto& codes = Tables().encode[black];
  while (run > 2560) {
    Put(codes[63 + 40].code, codes[63 + 40].length, out);
    run -= 2560;
  }
  if (run >= 64) {
    const TCode& c = codes[63 + run / 64];
    Put(c.code, c.length, out);
    run %= 64;
  }
  Put(codes[run].code, codes[run].length, out);
}

// Rows start white, so a row whose first pixel is black begins with a white run of 0. Colours then
// alternate until the width is reached.
void TCcittEncoder::Code1D(const uint8_t* row, std::vector<uint8_t>& out) {
  int x = 0;
  bool black = false;
  for (;;) {
    const int end = FindDiff(row, x, width_, black);
    PutRun(end - x, black, out);
    x = end;
    if (x >= width_) break;
    black = !black;
  }
}

// a0 is the current coding position, a1 the next change on this row, and b1/b2 the next two
// changes on the reference row. The mode is chosen in T.4 order: pass, then vertical, then
// horizontal.
void TCcittEncoder::Code2D(const uint8_t* row, const uint8_t* ref, std::vector<uint8_t>& out) {
  const int w = width_;
  int a0 = 0;
  bool black = false;  // colour of a0; the imaginary pixel before the row is white
  // A black first pixel is a change from the imaginary white pixel, so a1 = 0.
  int a1 = Bit(row, 0) ? 0 : FindDiff(row, 0, w, false);
  int b1 = Bit(ref, 0) ? 0 : FindDiff(ref, 0, w, false);
  for (;;) {
    const int b2 = b1 >= w ? w : FindDiff(ref, b1, w, Bit(ref, b1));
    // The reference run ends before a1: the pass code moves a0 to b2 without changing colour.
    if (b2 < a1) {
      Put(kPass.code, kPass.length, out);
      a0 = b2;
    } else {
      const int d = a1 - b1;
      // a1 lies within 3 pixels of b1: one vertical code, and a0 takes the new colour.
      if (d >= -3 && d <= 3) {
        Put(kVertical[d + 3].code, kVertical[d + 3].length, out);
        a0 = a1;
        black = !black;
      } else {
        const int a2 = a1 >= w ? w : FindDiff(row, a1, w, !black);
        Put(kHorizontal.code, kHorizontal.length, out);
        // Horizontal mode codes two runs, a0..a1 in a0's colour and a1..a2 in the other, so the
        // colour at a0 is unchanged afterwards.
        PutRun(a1 - a0, black, out);
        PutRun(a2 - a1, !black, out);
        a0 = a2;
      }
    }
    if (a0 >= w) break;
    // The next change after a0 on the coding row.
    a1 = FindDiff(row, a0, w, black);
    // b1: the first change on the reference line right of a0 to the
    // colour opposite a0's.
    b1 = FindDiff(ref, a0, w, !black);
    b1 = FindDiff(ref, b1, w, black);
  }
}

void TCcittEncoder::EncodeRow(const uint8_t* row, std::vector<uint8_t>& out) {
  // The first row after construction or Finish starts a strip; strip_start_ marks where Finish
  // begins bit reversal.
  const bool first = !started_;
  if (first) {
    started_ = true;
    strip_start_ = out.size();
  }
  switch (mode_) {
    // Compression 2 pads every row to a byte boundary.
    case TCcittMode::Huffman:
      Code1D(row, out);
      Align(out);
      break;
    case TCcittMode::G3OneD:
      Put(kEol.code, kEol.length, out);
      Code1D(row, out);
      break;
    case TCcittMode::G3TwoD:
      Put(kEol.code, kEol.length, out);
      // The tag bit after each EOL is 1 for a 1-D row (only the strip's first row here) and 0 for
      // a 2-D row.
      Put(first ? 1 : 0, 1, out);
      if (first)
        Code1D(row, out);
      else
        Code2D(row, ref_.data(), out);
      break;
    case TCcittMode::G4:
      // G4 rows have no EOLs. The strip's first row is coded against ref_, which is all zeros
      // (white).
      Code2D(row, ref_.data(), out);
      break;
  }
  if (mode_ == TCcittMode::G3TwoD || mode_ == TCcittMode::G4)
    std::memcpy(ref_.data(), row, static_cast<size_t>((width_ + 7) / 8));
}

// Also records strip_start_ when no row was coded, so that only the ending is reversed.
void TCcittEncoder::Finish(std::vector<uint8_t>& out) {
  if (!started_) strip_start_ = out.size();
  // G3 2-D strips end with one EOL; G4 strips end with two EOLs (EOFB).
  if (mode_ == TCcittMode::G3TwoD) Put(kEol.code, kEol.length, out);
  if (mode_ == TCcittMode::G4) {
    Put(kEol.code, kEol.length, out);
    Put(kEol.code, kEol.length, out);
  }
  Align(out);
  if (reverse_)
    for (size_t i = strip_start_; i < out.size(); ++i) out[i] = kCcittReverse[out[i]];
  bits_ = 0;
  bitCount_ = 0;
  started_ = false;
  // Clearing the state lets the same encoder start the next strip with a white reference row.
  std::fill(ref_.begin(), ref_.end(), 0);
}

// ---------------------------------------------------------------------------
// Decoding

namespace {

// A 64-bit window whose most significant bit is the next bit. Bytes past the end read as zeros,
// and used_ counts consumed bits so Overrun can tell real bits from padding.
class TBitReader {
 public:
  TBitReader(const uint8_t* p, size_t n, bool reverse)
      : p_(p), n_(n), reverse_(reverse), total_(uint64_t(n) * 8) {
    Fill();
  }
  // Skip refills below 32 bits, so Peek is valid for k up to 32; callers use at most 24.
  uint32_t Peek(int k) const { return static_cast<uint32_t>(buf_ >> (64 - k)); }
  void Skip(int k) {
    buf_ <<= k;
    count_ -= k;
    used_ += uint64_t(k);
    if (count_ < 32) Fill();
  }
  // Past the end of the data (the zero bits read there were not real).
  bool Overrun() const { return used_ > total_; }
  bool AtEnd() const { return used_ >= total_; }
  void AlignToByte() {
    // Aligns on bits consumed from the start of the data, so rows realign to source bytes.
    const int r = static_cast<int>(used_ % 8);
    if (r) Skip(8 - r);
  }

 private:
  void Fill() {
    // Tops up whole bytes until more than 56 bits are held, which leaves 57..64 buffered bits.
    while (count_ <= 56) {
      uint8_t b = 0;
      // Reversal is applied per byte here, so decoding always sees bits first-sent-first.
      if (pos_ < n_) b = reverse_ ? kCcittReverse[p_[pos_]] : p_[pos_];
      ++pos_;
      buf_ |= uint64_t(b) << (56 - count_);
      count_ += 8;
    }
  }
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool reverse_;
  uint64_t buf_ = 0;
  int count_ = 0;
  uint64_t used_ = 0;
  uint64_t total_;
};

// The changes of a row: positions where the colour turns black (even
// indexes) or white (odd indexes).
class TChanges {
 public:
  void Clear() { v_.clear(); }
  // A change at the same place as the last one undoes it (a run of 0).
  void Push(int x) {
    // Horizontal mode with a run of 0 pushes the same position twice; the second push removes the
    // first, so the even/odd colour parity of the indexes holds.
    if (!v_.empty() && v_.back() == x)
      v_.pop_back();
    else
      v_.push_back(x);
  }
  std::vector<int>& Data() { return v_; }

 private:
  std::vector<int> v_;
};

// One run of the colour (make-up codes and a terminating code); -1 for a bad
// code or an EOL inside the row.
int ReadRun(TBitReader& r, bool black, int limit) {
  const auto& table = Tables().decode[black];
  int run = 0;
  for (;;) {
    const TDecodeEntry& e = table[r.Peek(kPeek)];
    if (e.length == 0 || e.value == kEolValue) return -1;
    r.Skip(e.length);
    if (r.Overrun()) return -1;
    run += e.value;
    if (run > limit) return -1;
    if (e.value < 64) return run;
  }
}

// Records no change at the width itself: a row whose last run reaches the width returns true
// without a push.
bool Decode1D(TBitReader& r, int width, TChanges& row) {
  row.Clear();
  int a0 = 0;
  bool black = false;
  for (;;) {
    const int run = ReadRun(r, black, width - a0);
    if (run < 0) return false;
    a0 += run;
    if (a0 >= width) return true;
    row.Push(a0);
    black = !black;
  }
}

int ReadMode(TBitReader& r) {
  // 0 pass, 1 horizontal, 2..8 vertical -3..3, -1 anything else.
  const uint32_t v = r.Peek(7);
  int mode = -1, length = 0;
  // Each threshold tests how many zeros lead the 7 peeked bits; a leading 1 is V0.
  if (v >= 0x40) {
    mode = 5, length = 1;  // V0
  } else if (v >= 0x20) {
    // "011" is VR1 (mode 6) and "010" is VL1 (mode 4).
    mode = (v & 0x10) ? 6 : 4, length = 3;
  } else if (v >= 0x10) {
    mode = 1, length = 3;
  } else if (v >= 0x08) {
    mode = 0, length = 4;
  } else if (v >= 0x04) {
    // "000011" is VR2 (mode 7) and "000010" is VL2 (mode 3). The next branch splits the 7-bit VR3
    // (8) and VL3 (2).
    mode = (v & 0x02) ? 7 : 3, length = 6;
  } else if (v >= 0x02) {
    mode = (v & 0x01) ? 8 : 2, length = 7;
  }
  // Patterns with six or more leading zeros, EOL included, consume nothing and return -1.
  if (mode >= 0) r.Skip(length);
  return r.Overrun() ? -1 : mode;
}

bool Decode2D(TBitReader& r, int width, const std::vector<int>& ref, TChanges& row) {
  row.Clear();
  // a0 = -1 stands for the imaginary position before the row, so a change at pixel 0 still counts
  // as moving right.
  int a0 = -1;
  bool black = false;
  size_t i = 0;  // index into ref, which ends with sentinels at width
  for (;;) {
    while (i > 0 && ref[i - 1] > a0) --i;
    while (ref[i] <= a0 && ref[i] < width) ++i;
    // Even indexes are changes to black. When a0 is white, b1 must be an even index, so a parity
    // mismatch steps to the next change. The three width sentinels keep ref[i + 1] readable.
    if ((i & 1) != static_cast<size_t>(black)) ++i;
    const int b1 = ref[i], b2 = ref[i + 1];
    const int mode = ReadMode(r);
    if (mode < 0) return false;
    // The horizontal runs count from pixel 0 when a0 is still -1.
    const int start = std::max(a0, 0);
    if (mode == 0) {
      // Pass mode: a0 jumps to b2 with no change recorded and no change of colour.
      a0 = b2;
    } else if (mode == 1) {
      const int r1 = ReadRun(r, black, width - start);
      if (r1 < 0) return false;
      const int r2 = ReadRun(r, !black, width - start - r1);
      if (r2 < 0) return false;
      row.Push(start + r1);
      row.Push(start + r1 + r2);
      a0 = start + r1 + r2;
    } else {
      // Mode 5 is V0, so a1 = b1 + (mode - 5); mode 8 gives b1 + 3.
      const int a1 = b1 + (mode - 5);
      if (a1 <= a0 || a1 > width) return false;
      row.Push(a1);
      a0 = a1;
      black = !black;
    }
    if (a0 >= width) return true;
    // Rejects rows whose change count grows past the width plus a margin.
    if (row.Data().size() > size_t(width) + 4) return false;
  }
}

// Clears the row, then sets black spans from each even change to the next odd one. An unmatched
// last change runs to the width. Aligned spans use whole-byte fills, and bits past the width stay
// 0.
void Render(const std::vector<int>& changes, int width, uint8_t* out, size_t rowBytes) {
  std::memset(out, 0, rowBytes);
  for (size_t k = 0; k < changes.size(); k += 2) {
    const int from = std::min(changes[k], width);
    const int to = k + 1 < changes.size() ? std::min(changes[k + 1], width) : width;
    for (int x = from; x < to;) {
      if ((x & 7) == 0 && to - x >= 8) {
        const int bytes = (to - x) >> 3;
        std::memset(out + (x >> 3), 0xFF, static_cast<size_t>(bytes));
        x += bytes << 3;
      } else {
        out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        ++x;
      }
    }
  }
}

// Skips fill bits and one EOL; false when the next code is not an EOL.
bool SkipEol(TBitReader& r) {
  while (r.Peek(12) == 0 && !r.AtEnd()) r.Skip(1);
  if (r.Peek(12) != 1) return false;
  r.Skip(12);
  return !r.Overrun();
}

}  // namespace

// Returns 0 rows, not marked corrupt, for non-positive sizes. On a bad row it keeps the rows
// already written and reports Corrupt.
TCcittResult CcittDecode(TCcittMode mode, int fillOrder, const uint8_t* src, size_t srcSize,
                         int width, int rows, uint8_t* out, size_t rowBytes) {
  TCcittResult res;
  if (width <= 0 || rows <= 0) return res;
  TBitReader r(src, srcSize, fillOrder == 2);
  TChanges cur;
  std::vector<int> ref;
  auto setRef = [&](const std::vector<int>& from) {
    ref.assign(from.begin(), from.end());
    // Three sentinels at the width let Decode2D read b1 and b2 past the last real change. The
    // empty first reference is an all-white row.
    ref.insert(ref.end(), {width, width, width});
  };
  setRef({});
  for (int y = 0; y < rows; ++y) {
    bool ok = false;
    switch (mode) {
      case TCcittMode::Huffman:
        if (y > 0) r.AlignToByte();
        ok = Decode1D(r, width, cur);
        break;
      case TCcittMode::G3OneD:
        // The EOL is optional here; it is only skipped when the next 12 bits start with eleven
        // zeros.
        if (r.Peek(12) <= 1) SkipEol(r);
        ok = Decode1D(r, width, cur);
        break;
      case TCcittMode::G3TwoD: {
        // A missing EOL leaves ok false, so the row is reported as corrupt.
        if (!SkipEol(r)) break;
        const bool oneD = r.Peek(1) == 1;
        r.Skip(1);
        ok = oneD ? Decode1D(r, width, cur) : Decode2D(r, width, ref, cur);
        break;
      }
      case TCcittMode::G4:
        // EOFB is two EOLs in 24 bits. It ends the image normally with the rows decoded so far.
        if (r.Peek(24) == 0x001001) return res;  // EOFB
        ok = Decode2D(r, width, ref, cur);
        break;
    }
    // Overrun means the row used zero bits from past the end of the data.
    if (!ok || r.Overrun()) {
      res.Corrupt = true;
      return res;
    }
    Render(cur.Data(), width, out + size_t(y) * rowBytes, rowBytes);
    // Every decoded row, 1-D rows included, becomes the reference for the next.
    setRef(cur.Data());
    res.Rows = y + 1;
  }
  return res;
}

}  // namespace pv
