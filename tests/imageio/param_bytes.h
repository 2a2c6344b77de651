// The tests' own encoder of parameter-file items, written from the file
// layout (little-endian, texts and blocks after a 4-byte length), apart
// from the code under test.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imageproc/iecolor.h"

namespace pvtest {

class ParamBytes {
 public:
  void I32(int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
  }
  void U8(uint8_t v) { b.push_back(v); }
  void F64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(u >> (8 * i)));
  }
  void Col(pv::TRGB c = {}) { b.insert(b.end(), {c.b, c.g, c.r}); }
  void Blob(const std::vector<uint8_t>& v) {
    I32(int32_t(v.size()));
    b.insert(b.end(), v.begin(), v.end());
  }
  void Str(const std::string& bytes) { Blob(std::vector<uint8_t>(bytes.begin(), bytes.end())); }
  void List(const std::vector<std::string>& l) {
    I32(int32_t(l.size()));
    for (const auto& s : l) Str(s);
  }
  std::vector<uint8_t> b;
};

}  // namespace pvtest
