/*
 * Rebuilds the image in a new bitmap, so that each output pixel is read from the source position
 * given by an EXIF orientation code. The reoriented bitmap then replaces the caller's image.
 * IEAdjustOrientation turns away codes outside 2 to 8 and empty images. Reorient copies every
 * source row into memory once and then fills the output row by row. It handles 1-bit, 1-byte,
 * 3-byte and other pixel widths, and puts its alpha channel through the same routine.
 */
#include "imageproc/orientation.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "imageproc/iebitmap.h"
#include "platform/numeric.h"

namespace pv {

namespace {

// The source pixel that lands at (x, y); dimensions swap for the quarter turns.
void SourceOf(int orientation, int x, int y, int w, int h, int& sx, int& sy) {
  switch (orientation) {
    case 2:
      sx = w - 1 - x, sy = y;
      break;
    case 3:
      sx = w - 1 - x, sy = h - 1 - y;
      break;
    case 4:
      sx = x, sy = h - 1 - y;
      break;
    case 5:
      sx = y, sy = x;
      break;
    // Code 6 with w = 4, h = 2: output (0, 0) reads source (0, 1), the bottom-left pixel, which is
    // a clockwise quarter turn.
    case 6:
      sx = y, sy = h - 1 - x;
      break;
    case 7:
      sx = w - 1 - y, sy = h - 1 - x;
      break;
    case 8:
      sx = w - 1 - y, sy = x;
      break;
    default:
      sx = x, sy = y;
      break;
  }
}

void Reorient(TIEBitmap& image, int orientation) {
  const int w = image.Width(), h = image.Height();
  const TIEBitmapFormat f = image.PixelFormat();
  const bool swap = orientation >= 5;
  // Codes 5 to 8 exchange the axes, so a 4 x 2 source gives a 2 x 4 output.
  const int ow = swap ? h : w, oh = swap ? w : h;
  const int bpp = IEBytesPerPixel(f);

  TIEBitmap out;
  out.SetLocation(ieInMemory);
  out.SetMinFileSize(INT32_MAX);
  out.Allocate(ow, oh, f);
  if (f == ie8pal) out.CopyPaletteFrom(image.Palette(), image.PaletteCount());
  out.SetBlackWhiteMode(image.BlackWhiteMode());

  // Whole source held in memory rows, read once in order.
  const int64_t srcRow = image.RowLength();
  std::vector<uint8_t> pixels(static_cast<size_t>(srcRow * h));
  for (int y = 0; y < h; ++y)
    std::memcpy(pixels.data() + srcRow * y, image.Scanline(y), static_cast<size_t>(srcRow));

  for (int y = 0; y < oh; ++y) {
    uint8_t* d = out.Scanline(y);
    // 1-bit rows are built only by OR-ing bits in, so each row is zeroed first, padding included.
    if (bpp == 0) std::memset(d, 0, static_cast<size_t>(out.RowLength()));
    for (int x = 0; x < ow; ++x) {
      int sx, sy;
      SourceOf(orientation, x, y, w, h, sx, sy);
      const uint8_t* s = pixels.data() + srcRow * sy;
      if (bpp == 0) {
        if (GetBit(s, sx)) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      } else if (bpp == 3) {
        std::memcpy(d + 3 * int64_t(x), s + 3 * int64_t(sx), 3);
      } else if (bpp == 1) {
        d[x] = s[sx];
      } else {
        std::memcpy(d + int64_t(bpp) * x, s + int64_t(bpp) * sx, static_cast<size_t>(bpp));
      }
    }
  }
  std::unique_ptr<TIEBitmap> alpha;
  if (TIEBitmap* a = image.AlphaChannelIfAny()) {
    alpha = std::make_unique<TIEBitmap>();
    alpha->Assign(*a);
    Reorient(*alpha, orientation);
  }
  // The flag is read from the original image before the transfer and set again once the reoriented
  // alpha has moved across.
  const bool full = image.AlphaFull();
  out.TransferTo(image);
  if (alpha) {
    alpha->TransferTo(image.AlphaChannel());
    image.SetAlphaFull(full);
  }
}

}  // namespace

void IEAdjustOrientation(TIEBitmap& image, int orientation) {
  if (orientation < 2 || orientation > 8 || image.IsEmpty()) return;
  Reorient(image, orientation);
}

}  // namespace pv
