// BMP variants that peers do not all write, made from files ImageMagick
// writes (headers cut to OS/2 sizes, its RLE8 runs turned into RLE24, its
// JPEG and PNG wrapped in a bitmap), load with the pixels ImageMagick
// decodes from the files they were made from; and BMP -> BMP, PNG -> PNG
// conversions of ImageMagick-made palette and grey files keep every pixel
// as ImageMagick decodes them. A missing peer skips the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "imageio/imagefileio.h"
#include "imageproc/iebitmap.h"
#include "peer_tools.h"
#include "platform/streams.h"
#include "test_support.h"

namespace pv {
namespace {

using pvtest::FileBytes;
using pvtest::kConvert;
using pvtest::Q;
using pvtest::Shell;

// Debian's interpreter, which has python3-pil (another python3 may come first on the PATH).
constexpr char kPython[] = "/usr/bin/python3";

void Save(const std::vector<uint8_t>& bytes, const std::string& path) {
  TMemoryStream(bytes).SaveToFile(path);
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
         uint32_t(b.at(at + 3)) << 24;
}
void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}

// ImageMagick's decode of a file as RGBA bytes; empty when it cannot read it.
// "-alpha set" makes an image without alpha opaque; "-alpha on" would leave
// ImageMagick 6's alpha of some palette BMPs undefined.
std::vector<uint8_t> PeerRgba(const std::string& file, const std::string& dir) {
  const std::string out = dir + "/peer.rgba";
  std::remove(out.c_str());
  if (Shell(std::string(kConvert) + " " + Q(file + "[0]") +
            " -colorspace sRGB -alpha set -depth 8 RGBA:" + Q(out)) != 0)
    return {};
  return FileBytes(out);
}

// PIL's decode (Debian's python3-pil) as RGBA bytes; empty when it cannot read it.
std::vector<uint8_t> PilRgba(const std::string& file, const std::string& dir) {
  const std::string out = dir + "/pil.rgba";
  std::remove(out.c_str());
  if (Shell(
          std::string(kPython) +
          " -c 'import sys; from PIL import Image; "
          "open(sys.argv[2], \"wb\").write(Image.open(sys.argv[1]).convert(\"RGBA\").tobytes())' " +
          Q(file) + " " + Q(out)) != 0)
    return {};
  return FileBytes(out);
}

// Largest channel difference between our load of `file` and the RGBA
// reference (alpha must match exactly); -1 when the sizes differ.
int Worst(const std::string& file, const std::vector<uint8_t>& ref, bool* alphaOk = nullptr) {
  TImageIO io;
  io.LoadImageFile(file);
  EXPECT_FALSE(io.Aborting()) << file;
  const TIEBitmap& im = *io.IEBitmap();
  if (size_t(im.Width()) * im.Height() * 4 != ref.size()) return -1;
  const TIEBitmap* alpha = im.AlphaChannelIfAny();
  int worst = 0;
  bool same = true;
  for (int y = 0; y < im.Height(); ++y)
    for (int x = 0; x < im.Width(); ++x) {
      const uint8_t* r = ref.data() + (size_t(y) * im.Width() + x) * 4;
      same &= (alpha ? alpha->Pixel8(x, y) : 255) == r[3];
      if (r[3] == 0) continue;  // a transparent pixel's colour is free
      const TRGB p = im.PixelAsRGB(x, y);
      worst = std::max({worst, std::abs(p.r - r[0]), std::abs(p.g - r[1]), std::abs(p.b - r[2])});
    }
  if (alphaOk) *alphaOk = same;
  return worst;
}

const char kSource[] = " -size 23x9 gradient:gold-teal -swirl 80 -depth 8 ";

// ---------------------------------------------------------------------------
// OS/2 2.x headers of 16 to 64 bytes

// The 40-byte-header file rebuilt with a header of `size` bytes: the fields
// past its end are dropped (and a colour table then has 2^bits entries,
// since the colours-used field is gone), 0 bytes added beyond 40.
std::vector<uint8_t> Reheader(const std::vector<uint8_t>& b, uint32_t size) {
  const uint32_t offset = U32(b, 10);
  const int bits = b.at(28);
  std::vector<uint8_t> table(b.begin() + 54, b.begin() + offset);
  if (bits <= 8 && size < 36) table.resize(size_t(4) << bits, 0);
  std::vector<uint8_t> out(b.begin(), b.begin() + 14);
  std::vector<uint8_t> header(b.begin() + 14, b.begin() + 54);
  header.resize(std::max<size_t>(size, 40), 0);
  header.resize(size);
  Set32(header, 0, size);
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), table.begin(), table.end());
  const uint32_t newOffset = uint32_t(out.size());
  out.insert(out.end(), b.begin() + offset, b.end());
  Set32(out, 2, uint32_t(out.size()));
  Set32(out, 10, newOffset);
  return out;
}

struct Os2Case {
  uint32_t size;
  // Which peers read the cut file itself, for 24-bit and 4-bit files.
  // ImageMagick 6 decodes a 4-bit file with a 64-byte header in other
  // colours than its 40-byte twin; PIL decodes both alike, as we do.
  bool magick24, magick4, pil;
};

class Os2HeaderPeer : public ::testing::TestWithParam<Os2Case> {};

TEST_P(Os2HeaderPeer, LoadsThePixelsOfTheFullHeader) {
  REQUIRE_TOOL(kConvert);
  const Os2Case c = GetParam();
  pvtest::TempDir dir;
  for (const char* kind : {"-type truecolor", "-colors 16 -type palette"}) {
    const bool palette = kind[1] == 'c';
    const std::string full = dir.File("full.bmp"), cut = dir.File("cut.bmp");
    ASSERT_EQ(Shell(std::string(kConvert) + kSource + kind + " BMP3:" + Q(full)), 0);
    Save(Reheader(FileBytes(full), c.size), cut);
    const std::vector<uint8_t> ref = PeerRgba(full, dir.path());
    ASSERT_FALSE(ref.empty());
    if (palette ? c.magick4 : c.magick24) {
      EXPECT_EQ(PeerRgba(cut, dir.path()), ref) << c.size << " " << kind;
    }
    if (c.pil && pvtest::HaveTool(kPython)) {
      EXPECT_EQ(PilRgba(cut, dir.path()), ref) << c.size << " " << kind;
      EXPECT_EQ(PilRgba(full, dir.path()), ref) << kind;
    }
    EXPECT_EQ(Worst(cut, ref), 0) << c.size << " " << kind;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Os2HeaderPeer,
    ::testing::Values(Os2Case{16, false, false, false}, Os2Case{20, false, false, false},
                      Os2Case{24, false, false, false}, Os2Case{32, false, false, false},
                      Os2Case{36, true, true, false}, Os2Case{46, true, true, false},
                      Os2Case{64, true, false, true}),
    [](const auto& info) { return std::to_string(info.param.size); });

// ---------------------------------------------------------------------------
// RLE24: ImageMagick's RLE8 codes with each index replaced by its colour

std::vector<uint8_t> Rle8ToRle24(const std::vector<uint8_t>& b, uint32_t headerSize) {
  const uint32_t offset = U32(b, 10);
  const uint32_t colours = U32(b, 46) ? U32(b, 46) : 256;
  const auto colour = [&](uint8_t i) {
    const size_t at = 54 + size_t(i) * 4;
    return std::vector<uint8_t>(b.begin() + long(at), b.begin() + long(at) + 3);
  };
  EXPECT_EQ(offset, 54 + colours * 4);
  std::vector<uint8_t> codes;
  size_t p = offset;
  while (p + 1 < b.size()) {
    const uint8_t n = b[p], v = b[p + 1];
    p += 2;
    if (n > 0) {
      codes.push_back(n);
      const auto c = colour(v);
      codes.insert(codes.end(), c.begin(), c.end());
    } else if (v < 2) {
      codes.insert(codes.end(), {0, v});
      if (v == 1) break;
    } else if (v == 2) {
      codes.insert(codes.end(), {0, 2, b.at(p), b.at(p + 1)});
      p += 2;
    } else {
      codes.insert(codes.end(), {0, v});
      for (int k = 0; k < v; ++k) {
        const auto c = colour(b.at(p + k));
        codes.insert(codes.end(), c.begin(), c.end());
      }
      if ((3 * v) & 1) codes.push_back(0);
      p += v + (v & 1);
    }
  }
  std::vector<uint8_t> out(b.begin(), b.begin() + 14);
  std::vector<uint8_t> header(b.begin() + 14, b.begin() + 54);
  header.resize(headerSize, 0);
  Set32(header, 0, headerSize);
  header[14] = 24;  // bits per pixel
  header[15] = 0;
  Set32(header, 16, 4);  // OS/2 run-length coding of triples
  Set32(header, 20, uint32_t(codes.size()));
  Set32(header, 32, 0);
  Set32(header, 36, 0);
  out.insert(out.end(), header.begin(), header.end());
  Set32(out, 10, uint32_t(out.size()));
  out.insert(out.end(), codes.begin(), codes.end());
  Set32(out, 2, uint32_t(out.size()));
  return out;
}

TEST(BmpVariantsPeer, Rle24LoadsThePixelsOfTheRle8ItCameFrom) {
  REQUIRE_TOOL(kConvert);
  pvtest::TempDir dir;
  const std::string rle8 = dir.File("rle8.bmp"), rle24 = dir.File("rle24.bmp");
  ASSERT_EQ(Shell(std::string(kConvert) + kSource +
                  "-colors 200 -type palette -compress rle BMP3:" + Q(rle8)),
            0);
  const std::vector<uint8_t> b = FileBytes(rle8);
  ASSERT_EQ(U32(b, 30), 1u) << "ImageMagick wrote RLE8";
  const std::vector<uint8_t> ref = PeerRgba(rle8, dir.path());
  for (uint32_t size : {64u, 40u}) {
    Save(Rle8ToRle24(b, size), rle24);
    EXPECT_EQ(Worst(rle24, ref), 0) << size;
  }
}

// ---------------------------------------------------------------------------
// JPEG and PNG inside a bitmap

std::vector<uint8_t> Wrap(const std::vector<uint8_t>& data, uint32_t compression,
                          uint32_t headerSize, int width, int height) {
  std::vector<uint8_t> b(14 + headerSize, 0);
  b[0] = 'B';
  b[1] = 'M';
  Set32(b, 10, 14 + headerSize);
  Set32(b, 14, headerSize);
  Set32(b, 18, uint32_t(width));
  Set32(b, 22, uint32_t(height));
  b[26] = 1;  // planes; bits per pixel 0 as Windows asks
  Set32(b, 30, compression);
  Set32(b, 34, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  Set32(b, 2, uint32_t(b.size()));
  return b;
}

struct EmbedCase {
  const char* name;
  const char* make;  // ImageMagick options and output prefix
  uint32_t compression, headerSize;
  int tolerance;  // our JPEG decoder and ImageMagick's may round apart
};

class EmbeddedPeer : public ::testing::TestWithParam<EmbedCase> {};

TEST_P(EmbeddedPeer, LoadsThePixelsOfTheEmbeddedFile) {
  REQUIRE_TOOL(kConvert);
  const EmbedCase& c = GetParam();
  pvtest::TempDir dir;
  const std::string inner = dir.File("inner"), bmp = dir.File("outer.bmp");
  ASSERT_EQ(Shell(std::string(kConvert) + kSource + c.make + Q(inner)), 0);
  Save(Wrap(FileBytes(inner), c.compression, c.headerSize, 23, 9), bmp);
  const std::vector<uint8_t> ref = PeerRgba(inner, dir.path());
  bool alphaOk = false;
  EXPECT_LE(Worst(bmp, ref, &alphaOk), c.tolerance) << c.name;
  EXPECT_TRUE(alphaOk) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Peer, EmbeddedPeer,
    ::testing::Values(EmbedCase{"jpeg_v3", "-quality 90 JPEG:", 4, 40, 2},
                      EmbedCase{"jpeg_v5", "-quality 90 JPEG:", 4, 124, 2},
                      EmbedCase{"png_rgb", "PNG24:", 5, 40, 0},
                      EmbedCase{"png_alpha", "-alpha set -channel A -fx 'i/w' +channel PNG32:", 5,
                                124, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BmpVariantsPeer, SixtyFourBitIsReadByNoPeerAndFailsCleanly) {
  REQUIRE_TOOL(kConvert);
  pvtest::TempDir dir;
  const std::string path = dir.File("64.bmp");
  std::vector<uint8_t> b = Wrap(std::vector<uint8_t>(16, 0x20), 0, 40, 2, 1);
  b[28] = 64;
  Save(b, path);
  EXPECT_TRUE(PeerRgba(path, dir.path()).empty()) << "ImageMagick now reads 64-bit files";
  TImageIO io;
  io.LoadImageFile(path);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(io.IEBitmap()->Width(), 0);
}

// ---------------------------------------------------------------------------
// Conversions that keep every pixel when the output depth holds the colours

struct KeepCase {
  const char* name;
  const char* source;  // our PNM (see Sources) and ImageMagick's options and output prefix
  const char* make;
  const char* ext;
  bool png;   // target PNG, else BMP
  int bits;   // BitsPerSample for the save, 0 to keep the reader's
  int depth;  // bits per pixel of the output
  bool ramp;  // too many colours: the quantiser's 16-entry grey ramp (v div 16 x 16)
};

void PrintTo(const KeepCase& c, std::ostream* os) {
  *os << c.name;
}

// Grey levels far enough apart that ImageMagick keeps each of them.
void Sources(const std::string& dir) {
  const int l16[16] = {0, 3, 20, 33, 50, 64, 90, 101, 128, 140, 170, 180, 200, 222, 240, 254};
  const int l12[12] = {7, 19, 45, 61, 99, 120, 131, 150, 177, 203, 230, 250};
  const auto pgm = [&](const char* name, const int* levels, int n) {
    std::vector<uint8_t> b;
    const std::string head = "P5 16 3 255\n";
    b.assign(head.begin(), head.end());
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 16; ++x) b.push_back(uint8_t(levels[(x + 5 * y) % n]));
    Save(b, dir + "/" + name);
  };
  pgm("l16.pgm", l16, 16);
  pgm("l12.pgm", l12, 12);
  int l40[40];
  for (int i = 0; i < 40; ++i) l40[i] = i * 6 + 3;
  std::vector<uint8_t> b;
  const std::string head = "P5 40 1 255\n";
  b.assign(head.begin(), head.end());
  for (int v : l40) b.push_back(uint8_t(v));
  Save(b, dir + "/l40.pgm");
  // Navy and yellow.
  const std::string ph = "P6 9 3 255\n";
  b.assign(ph.begin(), ph.end());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) {
      const bool yellow = (x + y) % 3 == 0;
      b.insert(b.end(),
               {uint8_t(yellow ? 255 : 0), uint8_t(yellow ? 255 : 0), uint8_t(yellow ? 0 : 128)});
    }
  Save(b, dir + "/ny.ppm");
}

class KeepsEveryPixelPeer : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepsEveryPixelPeer, AsImageMagickDecodesThem) {
  REQUIRE_TOOL(kConvert);
  const KeepCase& c = GetParam();
  pvtest::TempDir dir;
  Sources(dir.path());
  const std::string src = dir.File(std::string("src.") + c.ext);
  const std::string dst = dir.File(c.png ? "out.png" : "out.bmp");
  ASSERT_EQ(Shell(std::string(kConvert) + " " + Q(dir.File(c.source)) + " " + c.make + Q(src)), 0);
  TImageIO io;
  io.LoadImageFile(src);
  ASSERT_FALSE(io.Aborting());
  if (c.bits) io.Params().BitsPerSample = c.bits;
  c.png ? io.SavePngFile(dst) : io.SaveBmpFile(dst);
  ASSERT_FALSE(io.Aborting());
  const std::vector<uint8_t> out = FileBytes(dst);
  EXPECT_EQ(c.png ? out.at(24) : out.at(28), c.depth);

  std::vector<uint8_t> want = PeerRgba(src, dir.path());
  const std::vector<uint8_t> got = PeerRgba(dst, dir.path());
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(got.size(), want.size());
  if (c.ramp)
    for (size_t i = 0; i < want.size(); ++i)
      if (i % 4 != 3) want[i] = uint8_t(want[i] / 16 * 16);
  size_t wrong = 0;
  for (size_t i = 0; i < want.size(); ++i) wrong += got[i] != want[i];
  EXPECT_EQ(wrong, 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Peer, KeepsEveryPixelPeer,
    ::testing::Values(
        KeepCase{"grey4_png_to_bmp", "l16.pgm", "-depth 4 PNG:", "png", false, 0, 4, false},
        KeepCase{"grey4_png_to_png", "l16.pgm", "-depth 4 PNG:", "png", true, 0, 4, false},
        KeepCase{"sixteen_greys_bmp_to_bmp", "l16.pgm", "-type palette BMP3:", "bmp", false, 0, 4,
                 false},
        KeepCase{"sixteen_greys_bmp_to_png", "l16.pgm", "-type palette BMP3:", "bmp", true, 0, 4,
                 false},
        KeepCase{"twelve_greys_bmp_to_bmp", "l12.pgm", "-type palette BMP3:", "bmp", false, 0, 4,
                 false},
        KeepCase{"twelve_greys_png_to_png", "l12.pgm",
                 "-type palette -define png:bit-depth=4 -define png:color-type=3 PNG:", "png", true,
                 0, 4, false},
        KeepCase{"navy_yellow_bmp_to_bmp", "ny.ppm", "-type palette BMP3:", "bmp", false, 0, 1,
                 false},
        KeepCase{"navy_yellow_png_to_png", "ny.ppm", "-type palette PNG8:", "png", true, 0, 8,
                 false},
        KeepCase{"forty_greys_at_4_bits", "l40.pgm", "-type palette BMP3:", "bmp", false, 4, 4,
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pv
