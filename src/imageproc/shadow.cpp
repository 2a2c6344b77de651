// Shadow and border: AddSoftShadow builds the shadow in the alpha channel
// (silhouette, Gaussian blur, offset); FlattenAlpha blends it onto a
// background for formats without transparency.
#include "imageproc/shadow.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imageproc/filters.h"
#include "imageproc/imageprocessor.h"
#include "imageproc/imageview.h"
#include "platform/exceptions.h"
#include "platform/system.h"

namespace pv {

namespace {

inline void ClearBit(uint8_t* row, int x) {
  row[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
}

// A canvas side that must still fit the buffer's int coordinates.
int CheckedSide(int64_t side) {
  if (side > INT_MAX) throw EOutOfMemory("Image size too large");
  return static_cast<int>(side);
}

}  // namespace

void TImageProc::AddSoftShadow(double radius, int32_t offsetX, int32_t offsetY, bool adaptSize,
                               int32_t shadowColour) {
  if (!BeginOperation({}, "AddSoftShadow")) return;
  TIEBitmap& im = *image_;
  if (!im.IsEmpty()) {
    im.AlphaChannel().SetAlphaFull(false);
    if (adaptSize) {
      const int64_t e = std::max(std::llabs(int64_t(offsetX)), std::llabs(int64_t(offsetY)));
      // In doubles first: a huge radius must not overflow the integer sum.
      const double blurGrow = std::isnan(radius) ? 0.0 : std::trunc(radius * 5);
      const double g = std::max(2.0 * double(e) + blurGrow, 1.0);
      if (!(g <= double(INT_MAX))) throw EOutOfMemory("Image size too large");
      const int64_t grow = static_cast<int64_t>(g);
      im.Resize(CheckedSide(im.Width() + grow), CheckedSide(im.Height() + grow), 0, 0, 1, 1);
    }
    TIEBitmap& alpha = im.AlphaChannel();
    const int W = im.Width(), H = im.Height();
    const size_t w = static_cast<size_t>(W);
    std::vector<uint8_t> silhouette(w * size_t(H));
    for (int y = 0; y < H; ++y) std::memcpy(&silhouette[size_t(y) * w], alpha.Scanline(y), w);

    GaussianBlur(alpha, radius, ProgressFunc());
    if (offsetX != 0 || offsetY != 0) alpha.MoveRegion(0, 0, W - 1, H - 1, offsetX, offsetY, 0);

    const TRGB shadow = ColorToRGB(ResolveColor(shadowColour));
    const TIEBitmapFormat f = im.PixelFormat();
    std::vector<uint8_t> changed(w);
    for (int y = 0; y < H; ++y) {
      const uint8_t* o = &silhouette[size_t(y) * w];
      uint8_t* s = alpha.Scanline(y);
      bool any = false;
      for (size_t x = 0; x < w; ++x) {
        // Opaque and partly transparent pixels keep their own alpha; only
        // where the image was fully transparent does the shadow show.
        if (o[x] != 0 || o[x] == s[x]) {
          s[x] = o[x];
          changed[x] = 0;
        } else {
          changed[x] = 1;
          any = true;
        }
      }
      if (!any || (f != ieRGB24 && f != ie1bit)) continue;
      uint8_t* p = im.Scanline(y);
      for (int x = 0; x < W; ++x) {
        if (!changed[size_t(x)]) continue;
        if (f == ieRGB24)
          std::memcpy(p + 3 * size_t(x), &shadow, 3);
        else
          ClearBit(p, x);
      }
    }
  }
  FinishOperation();
}

void FlattenAlpha(TIEBitmap& image, int32_t background, bool merge) {
  TIEBitmap* alpha = image.AlphaChannelIfAny();
  if (merge && alpha && image.PixelFormat() == ieRGB24 && !image.IsEmpty()) {
    const TRGB bg = ColorToRGB(ResolveColor(background));
    const int cb[3] = {bg.b, bg.g, bg.r};
    const int W = image.Width();
    std::vector<uint8_t> a(static_cast<size_t>(W));
    for (int y = 0; y < image.Height(); ++y) {
      std::memcpy(a.data(), alpha->Scanline(y), a.size());
      uint8_t* p = image.Scanline(y);
      for (int x = 0; x < W; ++x, p += 3)
        for (int c = 0; c < 3; ++c) {
          // The shift is the logical one of a 32-bit value; its low byte
          // added modulo 256 equals cb + floor((c - cb) x a / 256).
          const int32_t d = (p[c] - cb[c]) * a[size_t(x)] * 1024;
          const uint32_t q = static_cast<uint32_t>(d) >> 18;
          p[c] = static_cast<uint8_t>(cb[c] + (q & 0xFF));
        }
    }
  }
  image.RemoveAlphaChannel();
}

void FlattenAlpha(TImageView& view, bool merge) {
  if (TIEBitmap* image = view.IEBitmap()) FlattenAlpha(*image, view.Background(), merge);
  view.Update();
}

TShadowArgs DialogShadowArgs(int width) {
  TShadowArgs args;
  const double s = std::nearbyint(width / 70.0);
  args.radius = s;
  args.offset = static_cast<int32_t>(s - std::nearbyint(s / 5));
  return args;
}

int32_t DialogBorderWidth(int width, int32_t borderWidthSetting) {
  const double b = std::nearbyint(width * (borderWidthSetting / 50.0));
  return static_cast<int32_t>(std::clamp(b, double(INT32_MIN), double(INT32_MAX)));
}

void AddBorder(TImageProc& proc, int32_t borderWidth, int32_t colour) {
  TIEBitmap& im = proc.IEBitmap();
  const int64_t w = int64_t(im.Width()) + 2 * int64_t(borderWidth);
  const int64_t h = int64_t(im.Height()) + 2 * int64_t(borderWidth);
  if (w > INT32_MAX || h > INT32_MAX) throw EOutOfMemory("Image size too large");
  proc.SetBackground(colour);
  // A negative width crops from the centre; no size would be left here.
  if (w < 1 || h < 1) return;
  proc.ImageResize(static_cast<int32_t>(w), static_cast<int32_t>(h), 1, 1);
}

}  // namespace pv
