#include "imageio/psdfilt.h"

#include <algorithm>
#include <array>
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

enum : int {
  kModeBitmap = 0,
  kModeGray = 1,
  kModeIndexed = 2,
  kModeRGB = 3,
  kModeCMYK = 4,
  kModeMultichannel = 7,
  kModeDuotone = 8,
  kModeLab = 9,
};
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

// What the composite is made of: the channels the mode's rules combine.
enum class Kind { Bitmap, Grey, Palette, RGB, CMYK, Lab };

// Kind and number of leading channels used, or 0 channels for a mode and
// depth we cannot read.
int ChannelsUsed(int mode, int depth, int channels, Kind& kind) {
  const bool levels = depth == 8 || depth == 16 || depth == 32;
  switch (mode) {
    case kModeBitmap:
      kind = Kind::Bitmap;
      return depth == 1 ? 1 : 0;
    case kModeIndexed:
      kind = Kind::Palette;
      return depth == 8 ? 1 : 0;
    case kModeGray:
    case kModeDuotone:
      // Duotone channels hold the grey levels the inks are printed with.
      kind = Kind::Grey;
      return levels ? 1 : 0;
    case kModeMultichannel:
      kind = channels >= 3 ? Kind::RGB : Kind::Grey;
      return levels ? (channels >= 3 ? 3 : 1) : 0;
    case kModeRGB:
      kind = Kind::RGB;
      return levels ? 3 : 0;
    case kModeCMYK:
      kind = Kind::CMYK;
      return levels ? 4 : 0;
    case kModeLab:
      kind = Kind::Lab;
      return levels ? 3 : 0;
    default:
      return 0;
  }
}

// One channel row as 16-bit levels: 8-bit samples x 257, 16-bit samples as
// they are, 32-bit floats from 0..1 to 0..65535 (clamped; NaN is 0).
void RowLevels(const uint8_t* s, int depth, int w, uint16_t* out) {
  if (depth == 8) {
    for (int x = 0; x < w; ++x) out[x] = static_cast<uint16_t>(s[x] * 257);
  } else if (depth == 16) {
    for (int x = 0; x < w; ++x) out[x] = GetU16BE(s + 2 * x);
  } else {
    for (int x = 0; x < w; ++x) {
      const uint32_t bits = GetU32BE(s + 4 * x);
      float f;
      std::memcpy(&f, &bits, 4);
      const float c = f > 0 ? (f < 1 ? f : 1) : 0;
      out[x] = static_cast<uint16_t>(c * 65535.0f + 0.5f);
    }
  }
}

// Sample position and length of every used channel row in the file.
struct RowPlace {
  int64_t at;
  uint32_t length;
};

// Reads one channel's rows in file order through a buffer of its own, so
// that the channels, stored one after another, are read side by side with
// a seek per buffer rather than per row.
class ChannelCursor {
 public:
  explicit ChannelCursor(int64_t at) : pos_(at) {}
  // Bytes delivered from `at` on, fewer only at the end of the stream.
  size_t Read(TStream& s, int64_t at, uint8_t* dst, size_t n) {
    if (at < pos_ || at > pos_ + int64_t(end_)) {
      pos_ = at;  // not where the last row ended: start afresh
      begin_ = end_ = 0;
    }
    begin_ = size_t(at - pos_);
    size_t done = 0;
    while (done < n) {
      if (begin_ == end_) {
        pos_ += int64_t(end_);
        begin_ = end_ = 0;
        buf_.resize(kBuffer);
        s.SetPosition(pos_);
        end_ = s.Read(buf_.data(), buf_.size());
        if (end_ == 0) break;
      }
      const size_t k = std::min(n - done, end_ - begin_);
      std::memcpy(dst + done, buf_.data() + begin_, k);
      begin_ += k;
      done += k;
    }
    return done;
  }

 private:
  static constexpr size_t kBuffer = 65536;
  int64_t pos_;  // file position of buf_[0]
  std::vector<uint8_t> buf_;
  size_t begin_ = 0, end_ = 0;
};

}  // namespace

uint8_t PsdLevelTo8(uint16_t level, int depth) {
  // Floats go down to 8 bits as ImageMagick takes them (truncating its 16-bit
  // level), so that both show a float file alike; stored integers keep their
  // high byte.
  return depth == 32 ? static_cast<uint8_t>(level / 257u) : static_cast<uint8_t>(level >> 8);
}

namespace {

// sRGB transfer curve of a linear level 0..65535, rounded to 8 bits.
const std::array<uint8_t, 65536>& GammaTable() {
  static const std::array<uint8_t, 65536> table = [] {
    std::array<uint8_t, 65536> t{};
    for (int i = 0; i < 65536; ++i) {
      const double c = i / 65535.0;
      const double v = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
      t[size_t(i)] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    }
    return t;
  }();
  return table;
}

double LabInverse(double t) {
  constexpr double kDelta = 6.0 / 29;
  return t > kDelta ? t * t * t : 3 * kDelta * kDelta * (t - 4.0 / 29);
}

}  // namespace

TRGB PsdLabToRGB(double l, double a, double b) {
  // Relative to the D65 white and without adaptation, as ImageMagick
  // converts Lab, so that both show a Lab file alike.
  constexpr double kWhiteX = 0.950456, kWhiteZ = 1.088754;
  const double fy = (l + 16) / 116;
  const double x = kWhiteX * LabInverse(fy + a / 500);
  const double y = LabInverse(fy);
  const double z = kWhiteZ * LabInverse(fy - b / 200);
  const double lin[3] = {3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
                         -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
                         0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
  const auto& gamma = GammaTable();
  uint8_t out[3];
  for (int i = 0; i < 3; ++i)
    out[i] = gamma[size_t(std::lround(std::clamp(lin[i], 0.0, 1.0) * 65535))];
  return TRGB{out[2], out[1], out[0]};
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
  Kind kind = Kind::Grey;
  const int used = ChannelsUsed(mode, depth, channels, kind);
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
  const bool nativeGrey = native && kind == Kind::Grey;
  params.Width = static_cast<int32_t>(width);
  params.Height = static_cast<int32_t>(height);
  params.SamplesPerPixel = used;
  if (kind == Kind::Lab) params.SamplesPerPixel = 3;
  params.BitsPerSample = depth > 8 ? (nativeGrey ? 16 : 8) : depth;
  params.SetDpiX(dpiX > 0 ? dpiX : kDefaultDpi);
  params.SetDpiY(dpiY > 0 ? dpiY : kDefaultDpi);
  params.ColorMap = palette;

  const int w = static_cast<int>(width), ht = static_cast<int>(height);
  const size_t rowBytes = (size_t(width) * depth + 7) / 8;
  // Where each row of the used channels lies: the channels are stored one
  // after another, and a pixel needs its samples from all of them.
  std::vector<RowPlace> packedRows;
  int64_t dataAt = 0;
  if (packed) {
    const size_t n = size_t(channels) * height;
    if (int64_t(n) * 2 > stream.Remaining()) {
      progress.Abort();
      return;
    }
    std::vector<uint8_t> raw(size_t(used) * height * 2);
    stream.ReadBuffer(raw.data(), raw.size());
    dataAt = stream.Position() + int64_t(n - size_t(used) * height) * 2;
    packedRows.resize(size_t(used) * height);
    int64_t at = dataAt;
    for (size_t i = 0; i < packedRows.size(); ++i) {
      packedRows[i] = {at, GetU16BE(raw.data() + 2 * i)};
      at += packedRows[i].length;
    }
  } else {
    dataAt = stream.Position();
  }
  const auto place = [&](int c, int y) {
    const size_t i = size_t(c) * height + size_t(y);
    return packed ? packedRows[i]
                  : RowPlace{dataAt + int64_t(i) * int64_t(rowBytes), uint32_t(rowBytes)};
  };
  // PackBits gives at most 128 bytes for 2; raw data at least depth bits a pixel.
  const int64_t avail = std::max<int64_t>(0, stream.Size() - dataAt);
  // Every used channel is a plane of its own, so the data is shared by them.
  const int64_t maxPixels = (packed ? avail * 64 * 8 / depth : avail * 8 / depth) / used;
  if (!IEImageSizeAllowed(w, ht, maxPixels)) {
    progress.Abort();
    return;
  }
  TIEBitmapFormat format = ieRGB24;
  if (kind == Kind::Bitmap) format = ie1bit;
  if (nativeGrey) format = depth > 8 ? ie16gray : ie8gray;
  if (native && kind == Kind::Palette) format = ie8pal;
  try {
    image.Allocate(w, ht, format);
  } catch (...) {
    progress.Abort();
    return;
  }
  if (format == ie8pal) image.CopyPaletteFrom(palette.data(), 256);

  // Lab and 16-bit grey need the samples' full precision; everything else
  // is made of 8-bit levels.
  const bool wide = kind == Kind::Lab || format == ie16gray;
  std::vector<ChannelCursor> cursors;
  for (int c = 0; c < used; ++c) cursors.emplace_back(place(c, 0).at);
  std::vector<uint8_t> rows(size_t(used) * rowBytes);
  std::vector<uint8_t> code;
  std::vector<uint16_t> levels(wide ? size_t(used) * size_t(w) : 0);
  std::vector<uint8_t> bytes(wide ? 0 : size_t(used) * size_t(w));
  std::vector<uint16_t> floats(!wide && depth == 32 ? size_t(w) : 0);
  const auto level = [&](int c) { return levels.data() + size_t(c) * size_t(w); };
  // Channel c's row as 8-bit levels: the stored bytes themselves at depth 8.
  const auto byte = [&](int c) -> const uint8_t* {
    return depth == 8 ? rows.data() + size_t(c) * rowBytes : bytes.data() + size_t(c) * size_t(w);
  };
  progress.per1 = 100.0 / double(ht);
  for (int y = 0; y < ht; ++y) {
    progress.ReportUnits(y);
    bool full = true;
    for (int c = 0; c < used; ++c) {
      const RowPlace at = place(c, y);
      uint8_t* row = rows.data() + size_t(c) * rowBytes;
      size_t got = 0;
      if (packed) {
        code.resize(at.length);
        full =
            cursors[size_t(c)].Read(stream, at.at, code.data(), code.size()) == code.size() && full;
        got = PackBitsDecode(code.data(), code.size(), row, rowBytes);
      } else {
        got = cursors[size_t(c)].Read(stream, at.at, row, rowBytes);
      }
      std::memset(row + got, 0, rowBytes - got);
      full = full && got == rowBytes;
      if (kind == Kind::Bitmap || kind == Kind::Palette) continue;
      if (wide) {
        RowLevels(row, depth, w, level(c));
      } else if (depth == 16) {
        uint8_t* b = bytes.data() + size_t(c) * size_t(w);
        for (int x = 0; x < w; ++x) b[x] = row[2 * x];  // the high byte
      } else if (depth == 32) {
        uint8_t* b = bytes.data() + size_t(c) * size_t(w);
        RowLevels(row, depth, w, floats.data());
        for (int x = 0; x < w; ++x) b[x] = PsdLevelTo8(floats[size_t(x)], 32);
      }
    }
    uint8_t* d = image.Scanline(y);
    const uint8_t* s = rows.data();
    switch (kind) {
      case Kind::Bitmap:
        // Photoshop marks black with 1; the buffer's set bit is white.
        for (size_t k = 0; k < rowBytes; ++k) d[k] = static_cast<uint8_t>(~s[k]);
        break;
      case Kind::Palette:
        if (format == ie8pal) {
          std::memcpy(d, s, size_t(w));
        } else {
          for (int x = 0; x < w; ++x) std::memcpy(d + 3 * x, &palette[s[x]], 3);
        }
        break;
      case Kind::Grey:
        if (format == ie16gray) {
          std::memcpy(d, level(0), size_t(w) * 2);
        } else if (format == ie8gray) {
          std::memcpy(d, byte(0), size_t(w));
        } else {
          const uint8_t* g = byte(0);
          for (int x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = g[x];
        }
        break;
      case Kind::RGB:
        for (int c = 0; c < 3; ++c) {
          const uint8_t* v = byte(c);
          for (int x = 0; x < w; ++x) d[3 * x + 2 - c] = v[x];
        }
        break;
      case Kind::CMYK: {
        // Stored CMYK is inverted (255 = no ink): R = C' x K' div 255.
        const uint8_t* k = byte(3);
        for (int c = 0; c < 3; ++c) {
          const uint8_t* v = byte(c);
          for (int x = 0; x < w; ++x) d[3 * x + 2 - c] = static_cast<uint8_t>(v[x] * k[x] / 255);
        }
        break;
      }
      case Kind::Lab: {
        // L from 0..100; a and b centred on 128 (8 bits) or 32768 (16 bits).
        const uint16_t *lp = level(0), *ap = level(1), *bp = level(2);
        const double centre = depth == 16 ? 32768 : 128 * 257, step = depth == 16 ? 256 : 257;
        for (int x = 0; x < w; ++x) {
          const TRGB p = PsdLabToRGB(lp[x] * (100.0 / 65535), (ap[x] - centre) / step,
                                     (bp[x] - centre) / step);
          std::memcpy(d + 3 * x, &p, 3);
        }
        break;
      }
    }
    if (!full) {
      progress.Abort();
      return;
    }
    if (progress.Aborted()) return;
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
