// LZW coder of TIFF compression 5: codes of 9 to 12 bits packed most
// significant bit first, clear code 256, end code 257, and the TIFF width
// rule (a code wider one code earlier than GIF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pv {

// Codes one strip: rows are appended one after another (the string carries
// over from row to row) and Finish ends the strip.
class TTiffLzwEncoder {
 public:
  TTiffLzwEncoder();
  ~TTiffLzwEncoder();
  TTiffLzwEncoder(const TTiffLzwEncoder&) = delete;
  TTiffLzwEncoder& operator=(const TTiffLzwEncoder&) = delete;

  // Appends the codes of these bytes to out.
  void Encode(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
  // Writes the pending string, the end code and the last partial byte, and
  // makes the coder ready for the next strip.
  void Finish(std::vector<uint8_t>& out);

 private:
  void PutCode(unsigned code, std::vector<uint8_t>& out);
  void Reset();

  std::unique_ptr<int32_t[]> hashKey_;
  std::unique_ptr<uint16_t[]> hashCode_;
  int32_t prefix_ = -1;  // the current string's code; -1 before the first byte
  unsigned nextFree_ = 258;
  unsigned width_ = 9;
  uint64_t bits_ = 0;
  unsigned bitCount_ = 0;
};

struct TTiffLzwResult {
  size_t Written = 0;    // bytes written to the output
  bool Corrupt = false;  // a code that cannot be there
  bool Excess = false;   // codes beyond the output other than the end code
};

// Decodes one strip into out (at most outSize bytes). Stops at the end
// code, the end of the data, a bad code or a full output.
TTiffLzwResult TiffLzwDecode(const uint8_t* src, size_t srcSize, uint8_t* out, size_t outSize);

}  // namespace pv
