// A small device-independent bitmap: the platform bitmap that view
// components own and that an image buffer can wrap (location ieTBitmap).
// Rows are stored bottom-up and padded to 4 bytes, as on the platform.
#pragma once

#include <cstdint>
#include <vector>

namespace pv {

struct TRGBQuad {
  uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};

enum TPixelFormat : uint8_t { pfDevice, pf1bit, pf8bit, pf24bit };

class TBitmap {
 public:
  TBitmap() = default;
  TBitmap(int width, int height, TPixelFormat format);

  int Width() const { return width_; }
  int Height() const { return height_; }
  TPixelFormat PixelFormat() const { return format_; }
  // Bits per pixel of the storage: pfDevice is 24-bit colour.
  int BitCount() const;
  int RowLength() const { return RowLengthFor(width_, BitCount()); }
  static int RowLengthFor(int width, int bits) {
    return static_cast<int>(((int64_t(width) * bits + 31) / 32) * 4);
  }

  // Changing the format reallocates the pixels (content not kept) and
  // installs the default colour table for it: black/white for 1 bit, 256
  // black entries for 8 bits (no gray ramp, as on the platform).
  void SetPixelFormat(TPixelFormat format);
  // Keeps the top-left content; new area is zero.
  void SetSize(int width, int height);
  void SetWidth(int width) { SetSize(width, height_); }
  void SetHeight(int height) { SetSize(width_, height); }

  // Row y counted from the top.
  uint8_t* Scanline(int y) { return bits_.data() + int64_t(RowLength()) * (height_ - 1 - y); }
  const uint8_t* Scanline(int y) const {
    return bits_.data() + int64_t(RowLength()) * (height_ - 1 - y);
  }
  // Start of the storage (the bottom row); moves when the bitmap is resized.
  uint8_t* Bits() { return bits_.data(); }

  std::vector<TRGBQuad>& ColorTable() { return colors_; }
  const std::vector<TRGBQuad>& ColorTable() const { return colors_; }
  // 1-bit with a black/white table (or none).
  bool Monochrome() const;

 private:
  int width_ = 0;
  int height_ = 0;
  TPixelFormat format_ = pfDevice;
  std::vector<uint8_t> bits_;
  std::vector<TRGBQuad> colors_;
};

}  // namespace pv
