#include "imageio/psdfilt.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "imageio/iostreamutil.h"
#include "imageio/packbits.h"
#include "imageproc/iebitmap.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace pv {

namespace {

enum : int { kModeBitmap = 0, kModeGray = 1, kModeIndexed = 2, kModeRGB = 3, kModeCMYK = 4 };
constexpr uint16_t kResolutionInfo = 0x03ED;
constexpr int kHeaderSize = 26;
// Limits of a version 1 file.
constexpr uint32_t kMaxSide = 30000;
constexpr int kMaxChannels = 56;

constexpr uint16_t kVersionInfo = 0x0421;

// False when the version-info resource says the file holds no real merged
// image (saved without "maximise compatibility"): its composite is blank.
bool HasRealMergedData(const std::vector<uint8_t>& res) {
  size_t p = 0;
  while (p + 12 <= res.size()) {
    if (std::memcmp(res.data() + p, "8BIM", 4) != 0) return true;
    const uint16_t id = GetU16BE(res.data() + p + 4);
    size_t q = p + 6;
    q += (size_t(res[q]) + 2) & ~size_t(1);
    if (q + 4 > res.size()) return true;
    const uint32_t size = GetU32BE(res.data() + q);
    q += 4;
    if (size > res.size() - q) return true;
    if (id == kVersionInfo && size >= 5) return res[q + 4] != 0;
    p = q + ((size + 1) & ~size_t(1));
  }
  return true;
}

// Horizontal and vertical resolution from the image resources, or 0.
void FindResolution(const std::vector<uint8_t>& res, int& dpiX, int& dpiY) {
  size_t p = 0;
  while (p + 12 <= res.size()) {
    if (std::memcmp(res.data() + p, "8BIM", 4) != 0) return;
    const uint16_t id = GetU16BE(res.data() + p + 4);
    size_t q = p + 6;
    const size_t nameLen = res[q];
    q += (nameLen + 2) & ~size_t(1);  // Pascal string padded to even
    if (q + 4 > res.size()) return;
    const uint32_t size = GetU32BE(res.data() + q);
    q += 4;
    if (size > res.size() - q) return;
    if (id == kResolutionInfo && size >= 16) {
      // 16.16 fixed-point pixels per inch.
      dpiX = static_cast<int>(std::nearbyint(GetU32BE(res.data() + q) / 65536.0));
      dpiY = static_cast<int>(std::nearbyint(GetU32BE(res.data() + q + 8) / 65536.0));
      return;
    }
    p = q + ((size + 1) & ~size_t(1));
  }
}

// Reads a section's length and checks that the stream holds that much.
bool ReadSectionLength(TStream& s, uint32_t& length) {
  uint8_t b[4];
  if (s.Read(b, 4) != 4) return false;
  length = GetU32BE(b);
  if (length > s.Remaining()) return false;
  return true;
}

}  // namespace

bool IsPSD(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t sig[4];
  const bool ok = stream.Read(sig, 4) == 4 && std::memcmp(sig, "8BPS", 4) == 0;
  stream.SetPosition(start);
  return ok;
}

namespace {

void ReadPSD(TStream& stream, TIEBitmap& image, TIOParamsVals& params, TProgressRec& progress) {
  uint8_t h[kHeaderSize];
  if (stream.Read(h, sizeof h) != sizeof h || std::memcmp(h, "8BPS", 4) != 0 ||
      GetU16BE(h + 4) != 1) {
    progress.Abort();
    return;
  }
  const int channels = GetU16BE(h + 12);
  const uint32_t height = GetU32BE(h + 14);
  const uint32_t width = GetU32BE(h + 18);
  const int depth = GetU16BE(h + 22);
  const int mode = GetU16BE(h + 24);
  int used = 0;
  switch (mode) {
    case kModeBitmap:
      used = depth == 1 ? 1 : 0;
      break;
    case kModeIndexed:
      used = depth == 8 ? 1 : 0;
      break;
    case kModeGray:
      used = depth == 8 || depth == 16 ? 1 : 0;
      break;
    case kModeRGB:
      used = depth == 8 || depth == 16 ? 3 : 0;
      break;
    case kModeCMYK:
      used = depth == 8 || depth == 16 ? 4 : 0;
      break;
    default:
      break;
  }
  if (used == 0 || channels < used || channels > kMaxChannels || width == 0 || height == 0 ||
      width > kMaxSide || height > kMaxSide) {
    progress.Abort();
    return;
  }

  uint32_t len = 0;
  std::vector<TRGB> palette;
  if (!ReadSectionLength(stream, len) || (mode == kModeIndexed && len < 768)) {
    progress.Abort();
    return;
  }
  if (mode == kModeIndexed) {
    uint8_t rgb[768];
    if (stream.Read(rgb, 768) != 768) {
      progress.Abort();
      return;
    }
    palette.resize(256);
    for (int i = 0; i < 256; ++i) palette[i] = TRGB{rgb[512 + i], rgb[256 + i], rgb[i]};
    len -= 768;
  }
  stream.Seek(len, SeekOrigin::Current);

  if (!ReadSectionLength(stream, len)) {
    progress.Abort();
    return;
  }
  std::vector<uint8_t> resources(len);
  if (len > 0 && stream.Read(resources.data(), len) != len) {
    progress.Abort();
    return;
  }
  int dpiX = 0, dpiY = 0;
  FindResolution(resources, dpiX, dpiY);
  if (!HasRealMergedData(resources)) {
    progress.Abort();
    return;
  }
  resources = {};

  if (!ReadSectionLength(stream, len)) {
    progress.Abort();
    return;
  }
  stream.Seek(len, SeekOrigin::Current);
  uint8_t cb[2];
  if (stream.Read(cb, 2) != 2 || GetU16BE(cb) > 1) {
    progress.Abort();
    return;
  }
  const bool packed = GetU16BE(cb) == 1;

  const bool native = params.NativePixelFormat;
  params.Width = static_cast<int32_t>(width);
  params.Height = static_cast<int32_t>(height);
  params.SamplesPerPixel = used;
  params.BitsPerSample = depth == 16 && !(native && mode == kModeGray) ? 8 : depth;
  params.SetDpiX(dpiX > 0 ? dpiX : kDefaultDpi);
  params.SetDpiY(dpiY > 0 ? dpiY : kDefaultDpi);
  params.ColorMap = palette;

  const int w = static_cast<int>(width), ht = static_cast<int>(height);
  const size_t rowBytes = (size_t(width) * depth + 7) / 8;
  std::vector<uint16_t> counts;
  if (packed) {
    const size_t n = size_t(channels) * height;
    if (int64_t(n) * 2 > stream.Remaining()) {
      progress.Abort();
      return;
    }
    std::vector<uint8_t> raw(n * 2);
    stream.ReadBuffer(raw.data(), raw.size());
    counts.resize(n);
    for (size_t i = 0; i < n; ++i) counts[i] = GetU16BE(raw.data() + 2 * i);
  }
  // PackBits gives at most 128 bytes for 2; raw data at least depth bits a pixel.
  const int64_t avail = stream.Remaining();
  // Every used channel is a plane of its own, so the data is shared by them.
  const int64_t maxPixels = (packed ? avail * 64 * 8 / depth : avail * 8 / depth) / used;
  if (!IEImageSizeAllowed(w, ht, maxPixels)) {
    progress.Abort();
    return;
  }
  TIEBitmapFormat format = ieRGB24;
  if (mode == kModeBitmap) format = ie1bit;
  if (native && mode == kModeGray) format = depth == 16 ? ie16gray : ie8gray;
  if (native && mode == kModeIndexed) format = ie8pal;
  try {
    image.Allocate(w, ht, format);
  } catch (...) {
    progress.Abort();
    return;
  }
  if (format == ie8pal) image.CopyPaletteFrom(palette.data(), 256);

  TIEBufferedReader in(stream);
  std::vector<uint8_t> row(rowBytes);
  std::vector<uint8_t> code;
  progress.per1 = 100.0 / (double(ht) * used);
  for (int c = 0; c < used; ++c) {
    for (int y = 0; y < ht; ++y) {
      progress.ReportUnits(c * ht + y);
      bool full;
      if (packed) {
        code.resize(counts[size_t(c) * height + y]);
        full = in.ReadExact(code.data(), code.size());
        const size_t got = PackBitsDecode(code.data(), code.size(), row.data(), row.size());
        std::memset(row.data() + got, 0, row.size() - got);
        full = full && got == row.size();
      } else {
        const size_t got = in.Read(row.data(), row.size());
        std::memset(row.data() + got, 0, row.size() - got);
        full = got == row.size();
      }
      uint8_t* d = image.Scanline(y);
      const uint8_t* s = row.data();
      // Samples as bytes: the high byte of a 16-bit big-endian sample.
      const auto sample = [&](int x) { return depth == 16 ? s[2 * x] : s[x]; };
      switch (mode) {
        case kModeBitmap:
          // Photoshop marks black with 1; the buffer's set bit is white.
          for (size_t k = 0; k < rowBytes; ++k) d[k] = static_cast<uint8_t>(~s[k]);
          break;
        case kModeIndexed:
          if (format == ie8pal) {
            std::memcpy(d, s, size_t(w));
          } else {
            for (int x = 0; x < w; ++x) std::memcpy(d + 3 * x, &palette[s[x]], 3);
          }
          break;
        case kModeGray:
          if (format == ie16gray) {
            for (int x = 0; x < w; ++x) {
              const uint16_t v = GetU16BE(s + 2 * x);
              std::memcpy(d + 2 * x, &v, 2);
            }
          } else if (format == ie8gray) {
            for (int x = 0; x < w; ++x) d[x] = sample(x);
          } else {
            for (int x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = sample(x);
          }
          break;
        default:
          if (c < 3) {
            for (int x = 0; x < w; ++x) d[3 * x + 2 - c] = sample(x);
          } else {
            // Stored CMYK is inverted (255 = no ink): R = C' x K' div 255.
            for (int x = 0; x < w; ++x) {
              const int k = sample(x);
              for (int j = 0; j < 3; ++j)
                d[3 * x + j] = static_cast<uint8_t>(d[3 * x + j] * k / 255);
            }
          }
          break;
      }
      if (!full) {
        progress.Abort();
        return;
      }
      if (progress.Aborted()) return;
    }
  }
}

}  // namespace

void PSDReadFunction(TStream& stream, TIEBitmap& image, TIOParamsVals& params, bool /*preview*/,
                     TProgressRec& progress) {
  try {
    ReadPSD(stream, image, params, progress);
  } catch (...) {
    // Out of memory included: a reader fails the file, never the program.
    progress.Abort();
  }
}

}  // namespace pv
