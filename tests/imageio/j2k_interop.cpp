// JPEG 2000 against peer programs, both ways: what opj_compress and
// ImageMagick write loads with their pixels, and what we write decodes in
// opj_decompress and ImageMagick to the samples we meant. A missing peer
// skips its test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "imageio/imagefileio.h"
#include "imageio/j2kfilt.h"
#include "imageproc/iebitmap.h"
#include "peer_tools.h"
#include "platform/streams.h"
#include "test_support.h"

namespace pv {
namespace {

using pvtest::kConvert;
using pvtest::kIdentify;
using pvtest::Q;

const char kOpjCompress[] = "opj_compress";
const char kOpjDecompress[] = "opj_decompress";

// Runs a peer through the shell with its output discarded and returns std::system's status.
// Callers require 0.
int Peer(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// A binary PGM (P5) or PPM (P6) with 8- or 16-bit samples, kept at full depth.
struct Pnm {
  int w = 0, h = 0, channels = 0, maxval = 0;
  std::vector<int> samples;
  // Samples are interleaved row by row. With w 61 and 3 channels, x 1, y 2, channel 0 is at index
  // (2*61+1)*3 = 369.
  int At(int x, int y, int c) const { return samples[(size_t(y) * w + x) * channels + c]; }
};
Pnm ReadPnm(const std::string& path) {
  TMemoryStream m;
  m.LoadFromFile(path);
  const std::vector<uint8_t>& b = m.Data();
  // Four header fields; opj_decompress puts a comment line between them.
  std::string fields[4];
  size_t at = 0;
  for (std::string& f : fields) {
    // Skips whitespace and whole '#' lines before each of the four fields.
    while (at < b.size() && (std::isspace(b[at]) || b[at] == '#')) {
      if (b[at] == '#')
        while (at < b.size() && b[at] != '\n') ++at;
      else
        ++at;
    }
    while (at < b.size() && !std::isspace(b[at])) f.push_back(static_cast<char>(b[at++]));
  }
  // One whitespace byte follows maxval and comes before the pixel data.
  ++at;
  Pnm p;
  p.channels = fields[0] == "P6" ? 3 : 1;
  p.w = std::atoi(fields[1].c_str());
  p.h = std::atoi(fields[2].c_str());
  p.maxval = std::atoi(fields[3].c_str());
  const size_t n = size_t(p.w) * p.h * p.channels;
  // The loop also stops at the end of the data, so a short file gives fewer samples, and At past
  // them would read out of range.
  for (size_t i = 0; i < n && at < b.size(); ++i) {
    // Above 255, each sample is two bytes, high byte first.
    if (p.maxval > 255) {
      p.samples.push_back(b[at] << 8 | b[at + 1]);
      at += 2;
    } else {
      p.samples.push_back(b[at++]);
    }
  }
  return p;
}

void WritePnm(const std::string& path, const TIEBitmap& im, bool grey) {
  std::string s = (grey ? "P5\n" : "P6\n") + std::to_string(im.Width()) + " " +
                  std::to_string(im.Height()) + "\n255\n";
  for (int y = 0; y < im.Height(); ++y)
    for (int x = 0; x < im.Width(); ++x) {
      const TRGB c = im.PixelRGB24(x, y);
      if (grey) {
        // For grey, only green is written; Picture makes all three channels equal in that case.
        s.push_back(static_cast<char>(c.g));
      } else {
        s.push_back(static_cast<char>(c.r));
        s.push_back(static_cast<char>(c.g));
        s.push_back(static_cast<char>(c.b));
      }
    }
  TMemoryStream(std::vector<uint8_t>(s.begin(), s.end())).SaveToFile(path);
}

// A photo-like picture: smooth shapes and grain.
void Picture(TIEBitmap& im, int w, int h, bool grey) {
  // The fixed seed makes every run draw the same picture and noise.
  im.Allocate(w, h, ieRGB24);
  std::mt19937 rng(5);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The noise lies in -8..8 and is added to every channel before clamping to 0..255.
      const int n = static_cast<int>(rng() % 17) - 8;
      auto c = [&](double v) { return static_cast<uint8_t>(std::clamp(v + n, 0.0, 255.0)); };
      // Red is a sine-cosine pattern, green a left-to-right ramp and blue an 8-pixel checkerboard;
      // grey copies red into all three.
      const uint8_t r = c(128 + 100 * std::sin(x * 0.07) * std::cos(y * 0.05));
      const uint8_t g = grey ? r : c(x * 255.0 / w);
      const uint8_t b = grey ? r : c(((x / 8 + y / 8) & 1) ? 210 : 30);
      // TRGB is built here in the order blue, green, red.
      im.SetPixelRGB24(x, y, TRGB{b, g, r});
    }
}

double Psnr(const TIEBitmap& im, const Pnm& ref) {
  double se = 0;
  for (int y = 0; y < ref.h; ++y)
    for (int x = 0; x < ref.w; ++x) {
      const TRGB c = im.PixelRGB24(x, y);
      const int v[3] = {c.r, c.g, c.b};
      for (int k = 0; k < 3; ++k) {
        // A grey reference has one channel, so channel 0 is compared with all three of ours.
        const double d = v[k] - ref.At(x, y, ref.channels == 3 ? k : 0);
        se += d * d;
      }
    }
  const double mse = se / (3.0 * ref.w * ref.h);
  // An exact match returns 99 as the marker for lossless. Otherwise, for example, mse 65.025 gives
  // 10*log10(1000) = 30 dB, the lossy threshold used below.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// ---------------------------------------------------------------------------
// Peers read what we write

struct OursCase {
  const char* name;
  bool jp2;
  bool grey;
  int bits;
  double rate;
};
class InteropJ2KOurs : public ::testing::TestWithParam<OursCase> {};

// Lossless files must come back sample for sample at the written depth
// (channel x max / 255 truncated); lossy ones within 30 dB at rate 0.2.
TEST_P(InteropJ2KOurs, PeersDecodeOurFiles) {
  const OursCase& c = GetParam();
  REQUIRE_TOOL(kOpjDecompress);
  REQUIRE_TOOL(kConvert);
  pvtest::TempDir dir;
  TIEBitmap im;
  Picture(im, 61, 43, c.grey);
  TIOParamsVals p;
  // 0 asks the writer for grey and 1 for colour.
  p.J2000ColorSpace = c.grey ? 0 : 1;
  p.BitsPerSample = c.bits;
  p.J2000Rate = c.rate;
  const std::string file = dir.File(std::string(c.name) + (c.jp2 ? ".jp2" : ".j2k"));
  {
    TFileStream f(file, fmCreate);
    TProgressRec progress;
    J2KWriteStream(f, im, p, progress, c.jp2 ? TJ2KForm::JP2 : TJ2KForm::CodeStream);
    ASSERT_FALSE(progress.Aborted()) << p.LastDecoderMessage;
  }
  const std::string ext = c.grey ? ".pgm" : ".ppm";
  const std::string byOpj = dir.File(std::string("opj") + ext);
  const std::string byIm = dir.File(std::string("im") + ext);
  ASSERT_EQ(Peer(std::string(kOpjDecompress) + " -i " + Q(file) + " -o " + Q(byOpj)), 0);
  // ImageMagick writes 16-bit samples for depths above 8 and 8-bit samples otherwise.
  ASSERT_EQ(Peer(std::string(kConvert) + " " + Q(file) + (c.grey ? " -colorspace Gray" : "") +
                 " -depth " + std::to_string(c.bits > 8 ? 16 : 8) + " " + Q(byIm)),
            0);
  // For 12 bits, max is 4095.
  const int max = (1 << c.bits) - 1;
  for (const std::string& out : {byOpj, byIm}) {
    const Pnm ref = ReadPnm(out);
    ASSERT_EQ(ref.w, 61) << out;
    ASSERT_EQ(ref.h, 43) << out;
    ASSERT_EQ(ref.channels, c.grey ? 1 : 3) << out;
    // Lossy files are compared only by PSNR, at 30 dB or more.
    if (c.rate < 1) {
      EXPECT_GE(Psnr(im, ref), 30.0) << out;
      continue;
    }
    // ImageMagick scales other depths to 16 bits; opj_decompress keeps them.
    const int refMax = ref.maxval;
    for (int y = 0; y < 43; ++y)
      for (int x = 0; x < 61; ++x) {
        const TRGB px = im.PixelRGB24(x, y);
        const int v[3] = {px.r, px.g, px.b};
        for (int k = 0; k < ref.channels; ++k) {
          // Truncated scaling: with 12 bits, channel 200 gives 200*4095/255 = 3211. A 16-bit
          // ImageMagick file then expects lround(3211*65535/4095) = 51388, while opj_decompress
          // expects 3211 itself.
          const int s = v[k] * max / 255;
          const int want =
              refMax == max ? s : static_cast<int>(std::lround(double(s) * refMax / max));
          ASSERT_EQ(ref.At(x, y, k), want) << out << " at " << x << "," << y << " channel " << k;
        }
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, InteropJ2KOurs,
                         ::testing::Values(OursCase{"rgb8", false, false, 8, 1.0},
                                           OursCase{"rgb8jp2", true, false, 8, 1.0},
                                           OursCase{"rgb16", false, false, 16, 1.0},
                                           OursCase{"grey12", true, true, 12, 1.0},
                                           OursCase{"rgbLossy", false, false, 8, 0.2},
                                           OursCase{"greyLossy", true, true, 8, 0.2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// We read what peers write

struct PeerCase {
  const char* name;
  // When imageMagick is true, convert writes the file from the source with args placed before the
  // output. Otherwise opj_compress writes it with args placed after.
  bool imageMagick;  // else opj_compress
  const char* args;
  const char* ext;
  bool grey;
  double minPsnr;  // 99: exact
};
class InteropJ2KPeers : public ::testing::TestWithParam<PeerCase> {};

TEST_P(InteropJ2KPeers, PeerFilesLoadWithTheirPixels) {
  const PeerCase& c = GetParam();
  REQUIRE_TOOL(kOpjCompress);
  REQUIRE_TOOL(kConvert);
  pvtest::TempDir dir;
  TIEBitmap im;
  Picture(im, 57, 38, c.grey);
  const std::string src = dir.File(c.grey ? "src.pgm" : "src.ppm");
  WritePnm(src, im, c.grey);
  const std::string file = dir.File(std::string(c.name) + c.ext);
  const std::string cmd =
      c.imageMagick ? std::string(kConvert) + " " + Q(src) + " " + c.args + " " + Q(file)
                    : std::string(kOpjCompress) + " -i " + Q(src) + " -o " + Q(file) + " " + c.args;
  ASSERT_EQ(Peer(cmd), 0) << cmd;
  TImageIO io;
  io.LoadImageFile(file);
  ASSERT_FALSE(io.Aborting()) << io.Params().LastDecoderMessage;
  EXPECT_EQ(io.Params().SamplesPerPixel, c.grey ? 1 : 3);
  // The peer's own decoding is the reference for lossy files.
  const std::string back = dir.File(c.grey ? "back.pgm" : "back.ppm");
  // The 8-bit PNM convert writes here is the peer's decoding used as the lossy reference.
  ASSERT_EQ(Peer(std::string(kConvert) + " " + Q(file) + " -depth 8 " + Q(back)), 0);
  const Pnm ref = ReadPnm(back);
  const Pnm orig = ReadPnm(src);
  // 99 means lossless, so the loaded image must equal the source exactly. Otherwise it needs
  // minPsnr against the source and 45 dB against the peer's own decoding.
  if (c.minPsnr >= 99) {
    EXPECT_EQ(Psnr(*io.IEBitmap(), orig), 99) << "lossless file must load exactly";
  } else {
    EXPECT_GE(Psnr(*io.IEBitmap(), orig), c.minPsnr);
    // The same code stream decoded by ImageMagick: off by rounding only.
    EXPECT_GE(Psnr(*io.IEBitmap(), ref), 45.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, InteropJ2KPeers,
    ::testing::Values(PeerCase{"opjLossless", false, "", ".j2k", false, 99},
                      PeerCase{"opjJp2", false, "", ".jp2", false, 99},
                      PeerCase{"opjRlcp", false, "-p RLCP -n 3", ".j2c", false, 99},
                      PeerCase{"opjRatio10", false, "-r 10", ".j2k", false, 28},
                      PeerCase{"opjIrreversible", false, "-I -r 5", ".jp2", false, 30},
                      PeerCase{"opjTiles", false, "-t 16,16 -n 3", ".j2k", false, 99},
                      PeerCase{"opjGrey", false, "", ".j2k", true, 99},
                      PeerCase{"imJp2", true, "", ".jp2", false, 99},
                      PeerCase{"imJ2k", true, "", ".j2k", false, 99},
                      PeerCase{"imGreyJp2", true, "", ".jp2", true, 99}),
    [](const auto& info) { return std::string(info.param.name); });

// opj_compress writes 4:2:0 chroma from a raw YUV file; we upsample it and
// convert with our coefficients, which ImageMagick's own decoding matches
// within rounding.
TEST(InteropJ2KPeers, SubsampledYuvFromOpjCompress) {
  REQUIRE_TOOL(kOpjCompress);
  REQUIRE_TOOL(kOpjDecompress);
  pvtest::TempDir dir;
  const int w = 32, h = 24;
  std::vector<uint8_t> yuv;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) yuv.push_back(static_cast<uint8_t>(40 + x * 5 + y));
  // Two 16x12 chroma planes follow Y: the first falls with y as 160-3y, the second rises with x as
  // 100+4x.
  for (int k = 0; k < 2; ++k)
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x)
        yuv.push_back(static_cast<uint8_t>(k ? 100 + x * 4 : 160 - y * 3));
  const std::string raw = dir.File("src.raw"), file = dir.File("yuv.j2k");
  TMemoryStream(yuv).SaveToFile(raw);
  ASSERT_EQ(Peer(std::string(kOpjCompress) + " -i " + Q(raw) + " -o " + Q(file) +
                 " -F 32,24,3,8,u@1x1:2x2:2x2 -n 3"),
            0);
  TImageIO io;
  io.LoadImageFile(file);
  ASSERT_FALSE(io.Aborting()) << io.Params().LastDecoderMessage;
  ASSERT_EQ(io.IEBitmap()->Width(), w);
  // opj_decompress's own sYCC conversion of the same stream.
  const std::string ppm = dir.File("back.ppm");
  ASSERT_EQ(Peer(std::string(kOpjDecompress) + " -i " + Q(file) + " -o " + Q(ppm)), 0);
  const Pnm ref = ReadPnm(ppm);
  ASSERT_EQ(ref.w, w);
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB c = io.IEBitmap()->PixelRGB24(x, y);
      worst = std::max({worst, std::abs(c.r - ref.At(x, y, 0)), std::abs(c.g - ref.At(x, y, 1)),
                        std::abs(c.b - ref.At(x, y, 2))});
    }
  // The largest difference in any channel of any pixel may be 3.
  EXPECT_LE(worst, 3) << "opj_decompress interpolates chroma; we repeat it";
}

}  // namespace
}  // namespace pv
