/*
 * Stores a bottom-up DIB whose rows are padded to 4 bytes, with a colour table for the 1- and
 * 8-bit formats. Changing the format reallocates the pixels, while resizing copies the overlapping
 * rows across. BitCount and RowLength drive every offset.
 */
#include "platform/dib.h"

#include <algorithm>
#include <cstring>

namespace pv {

TBitmap::TBitmap(int width, int height, TPixelFormat format) {
  // The format is set first because SetSize sizes rows from BitCount.
  SetPixelFormat(format);
  SetSize(width, height);
}

int TBitmap::BitCount() const {
  switch (format_) {
    case pf1bit:
      return 1;
    case pf8bit:
      return 8;
    default:
      return 24;
  }
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == format_) return;
  // Setting the same format again returns early and keeps the pixels.
  format_ = format;
  colors_.clear();
  if (format == pf1bit) {
    colors_.resize(2);
    // Entry 0 stays zeroed, black, and entry 1 is white.
    colors_[1] = {255, 255, 255, 0};
  } else if (format == pf8bit) {
    colors_.resize(256);
  }
  bits_.assign(static_cast<size_t>(int64_t(RowLength()) * std::max(height_, 0)), 0);
}

void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == width_ && height == height_) return;
  const int bits = BitCount();
  const int oldLen = RowLength();
  // For example, width 10 at 24 bits gives (240 + 31) / 32 = 8 words, which is 32 bytes.
  const int newLen = RowLengthFor(width, bits);
  std::vector<uint8_t> fresh(static_cast<size_t>(int64_t(newLen) * height), 0);
  const int rows = std::min(height, height_);
  const int copy = std::min(oldLen, newLen);
  for (int y = 0; y < rows; ++y) {
    // Rows are stored bottom-up, so row y from the top sits at height - 1 - y in both buffers, and
    // the top rows line up.
    std::memcpy(fresh.data() + int64_t(newLen) * (height - 1 - y),
                bits_.data() + int64_t(oldLen) * (height_ - 1 - y), static_cast<size_t>(copy));
  }
  bits_ = std::move(fresh);
  width_ = width;
  height_ = height;
}

bool TBitmap::Monochrome() const {
  if (format_ != pf1bit) return false;
  // A 1-bit table with fewer than two entries counts as monochrome.
  if (colors_.size() < 2) return true;
  const auto& a = colors_[0];
  const auto& b = colors_[1];
  return a.rgbRed == 0 && a.rgbGreen == 0 && a.rgbBlue == 0 && b.rgbRed == 255 &&
         b.rgbGreen == 255 && b.rgbBlue == 255;
}

}  // namespace pv
