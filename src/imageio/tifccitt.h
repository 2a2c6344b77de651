// CCITT coders of TIFF compressions 2 (modified Huffman), 3 (Group 3, one-
// or two-dimensional) and 4 (Group 4), sharing one set of T.4 code tables.
// Rows are packed bits, most significant first, 1 meaning black.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pv {

enum class TCcittMode : uint8_t {
  Huffman,  // compression 2: 1-D rows, each padded to a byte
  G3OneD,   // compression 3, T4Options bit 0 clear: EOL and a 1-D row
  G3TwoD,   // compression 3, T4Options bit 0 set: EOL, tag bit, 1-D or 2-D row
  G4,       // compression 4: 2-D rows, EOFB at the end
};

// Codes the rows of one strip; Finish writes the strip's ending and the last
// partial byte.
class TCcittEncoder {
 public:
  // fillOrder 2 writes the bits of each byte least significant first.
  TCcittEncoder(TCcittMode mode, int width, int fillOrder);
  void EncodeRow(const uint8_t* row, std::vector<uint8_t>& out);
  void Finish(std::vector<uint8_t>& out);

 private:
  void Put(uint32_t code, int length, std::vector<uint8_t>& out);
  void PutRun(int run, bool black, std::vector<uint8_t>& out);
  void Code1D(const uint8_t* row, std::vector<uint8_t>& out);
  void Code2D(const uint8_t* row, const uint8_t* ref, std::vector<uint8_t>& out);
  void Align(std::vector<uint8_t>& out);

  TCcittMode mode_;
  int width_;
  bool reverse_;
  size_t strip_start_ = 0;  // where this strip's bytes begin in out
  bool started_ = false;
  std::vector<uint8_t> ref_;  // previous row, white at the start of a strip
  uint64_t bits_ = 0;
  int bitCount_ = 0;
};

struct TCcittResult {
  int Rows = 0;  // complete rows decoded
  bool Corrupt = false;
};

// Decodes up to `rows` rows of `width` pixels into out (rows x rowBytes
// bytes). Stops at bad codes, the end of the data or EOFB.
TCcittResult CcittDecode(TCcittMode mode, int fillOrder, const uint8_t* src, size_t srcSize,
                         int width, int rows, uint8_t* out, size_t rowBytes);

// Bit reversal of a byte (fill order 2).
extern const uint8_t kCcittReverse[256];

}  // namespace pv
