// A photo-like test image for benchmarks: smooth gradients plus noise, so
// that quantisers, codecs and filters see what they see in photographs.
#pragma once

#include <cstdint>
#include <random>

#include "imageproc/iebitmap.h"

namespace pvbench {

inline void MakePhotoLike(pv::TIEBitmap& image, int width = 4000, int height = 3000,
                          uint32_t seed = 12345) {
  image.SetMinFileSize(0x7FFFFFFF);
  image.SetLocation(pv::ieInMemory);
  image.Allocate(width, height, pv::ieRGB24);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.Scanline(y);
    for (int x = 0; x < width; ++x) {
      const int r = 40 + 180 * x / width + noise(rng);
      const int g = 30 + 160 * y / height + noise(rng);
      const int b = 200 - 150 * (x + y) / (width + height) + noise(rng);
      row[3 * x] = static_cast<uint8_t>(b < 0 ? 0 : b > 255 ? 255 : b);
      row[3 * x + 1] = static_cast<uint8_t>(g < 0 ? 0 : g > 255 ? 255 : g);
      row[3 * x + 2] = static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
    }
  }
}

}  // namespace pvbench
