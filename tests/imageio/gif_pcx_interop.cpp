// GIF, PCX and DCX against peer programs: files ImageMagick writes load with
// the pixels ImageMagick itself decodes, and what we write is read back by
// ImageMagick and by Python's PIL with exactly the palette colours we chose
// (PCX 24-bit: exactly the source). A missing peer skips its test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "imageio/imagefileio.h"
#include "imageproc/iebitmap.h"
#include "imageproc/stdquant.h"
#include "peer_tools.h"
#include "platform/streams.h"
#include "test_support.h"

namespace pv {
namespace {

using pvtest::kConvert;
using pvtest::kIdentify;
using pvtest::Pnm;
using pvtest::Q;
using pvtest::ReadPnm;

int Sh(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// A Python interpreter that has PIL, or empty.
std::string PilPython() {
  for (const char* py : {"/usr/bin/python3", "python3"})
    if (Sh(std::string(py) + " -c 'import PIL'") == 0) return py;
  return "";
}

// The source: 37 x 23 pixels of 200 colours, or of many colours.
void WriteSource(const std::string& path, bool many) {
  const int w = 37, h = 23;
  std::string s = "P6\n37 23\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int k = many ? x * 41 + y * 97 : (x * 7 + y * 3) % 200;
      s += char(k % 256);
      s += char((k * 5 + (many ? y : 0)) % 256);
      s += char(255 - k % 256);
    }
  TMemoryStream(std::vector<uint8_t>(s.begin(), s.end())).SaveToFile(path);
}

TRGB At(const Pnm& p, int x, int y) {
  const uint8_t* s = p.data.data() + (size_t(y) * p.w + x) * 3;
  return TRGB{s[2], s[1], s[0]};
}

// Pixels of the image against a PPM, skipping pixels our alpha clears.
int Mismatches(const TIEBitmap& im, const Pnm& ref) {
  if (im.Width() != ref.w || im.Height() != ref.h) return -1;
  int wrong = 0;
  const TIEBitmap* a = im.AlphaChannelIfAny();
  for (int y = 0; y < ref.h; ++y)
    for (int x = 0; x < ref.w; ++x) {
      if (a && a->Scanline(y)[x] == 0) continue;
      wrong += im.PixelAsRGB(x, y) != At(ref, x, y);
    }
  return wrong;
}

// ---------------------------------------------------------------------------
// Files ImageMagick writes

// What a peer decodes, as a PPM: ImageMagick or PIL.
Pnm PeerDecode(const std::string& peer, const std::string& file, const std::string& ppm) {
  if (peer == "im")
    EXPECT_EQ(Sh(std::string(kConvert) + " " + Q(file) + " -depth 8 " + Q(ppm)), 0);
  else
    EXPECT_EQ(Sh(peer +
                 " -c 'import sys; from PIL import Image; "
                 "Image.open(sys.argv[1]).convert(\"RGB\").save(sys.argv[2], \"PPM\")' " +
                 Q(file) + " " + Q(ppm)),
              0);
  return ReadPnm(ppm);
}

struct ImCase {
  const char* name;
  const char* make;  // arguments after the source, {out} is the file
  const char* file;
  int frame;
  int depth;  // PCX bits x planes the file must have, 0 for GIF
  // ImageMagick 6 reads and writes 1-bit PCX with 1 as black, against the
  // header palette; PIL and we take the bits as palette indices.
  bool pilReference = false;
};

class FromImageMagick : public ::testing::TestWithParam<ImCase> {};

TEST_P(FromImageMagick, LoadsWithThePeersPixels) {
  REQUIRE_TOOL(kConvert);
  const ImCase& c = GetParam();
  pvtest::TempDir dir;
  const std::string src = dir.File("src.ppm"), out = dir.File(c.file);
  WriteSource(src, false);
  std::string make = c.make;
  make.replace(make.find("{out}"), 5, Q(out));
  ASSERT_EQ(Sh(std::string(kConvert) + " " + Q(src) + " " + make), 0) << make;
  const std::string frame = out + "[" + std::to_string(c.frame) + "]";
  Pnm ref;
  if (c.pilReference) {
    const std::string py = PilPython();
    if (py.empty()) GTEST_SKIP() << "PIL is not installed";
    ref = PeerDecode(py, out, dir.File("ref.ppm"));
  } else {
    ASSERT_EQ(Sh(std::string(kConvert) + " " + Q(frame) + " -depth 8 " + Q(dir.File("ref.ppm"))),
              0);
    ref = ReadPnm(dir.File("ref.ppm"));
  }

  TImageIO io;
  io.Params().SetImageIndex(c.frame);
  io.LoadImageFile(out);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(Mismatches(*io.IEBitmap(), ref), 0);
  if (c.depth) {
    TMemoryStream m;
    m.LoadFromFile(out);
    EXPECT_EQ(m.Data()[3] * m.Data()[65], c.depth);
    if (c.depth == 24) {
      EXPECT_EQ(Mismatches(*io.IEBitmap(), ReadPnm(src)), 0);
    }
  }
  if (std::string(c.name) == "transparent") {
    ASSERT_TRUE(io.IEBitmap()->HasAlphaChannel());
    // The pixels of the transparent colour (blue) and no others are clear.
    const Pnm s = ReadPnm(src);
    int wrong = 0, clear = 0;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        const bool blue = At(s, x, y) == TRGB{255, 0, 0};
        const bool a0 = io.IEBitmap()->AlphaChannel().Scanline(y)[x] == 0;
        wrong += blue != a0;
        clear += a0;
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(clear, 0);
  }
  if (std::string(c.name).starts_with("anim")) {
    EXPECT_EQ(io.Params().ImageCount(), 3);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FromImageMagick,
    ::testing::Values(
        ImCase{"gif89a", "{out}", "a.gif", 0, 0}, ImCase{"gif87a", "GIF87:{out}", "a.gif", 0, 0},
        ImCase{"interlaced", "-interlace GIF {out}", "a.gif", 0, 0},
        ImCase{"transparent", "-transparent 'rgb(0,0,255)' {out}", "a.gif", 0, 0},
        // Three frames of different colours: the later ones carry local tables.
        ImCase{"anim_frame0", "\\( +clone -negate \\) \\( -clone 0 -colors 8 \\) {out}", "a.gif", 0,
               0},
        ImCase{"anim_frame2", "\\( +clone -negate \\) \\( -clone 0 -colors 8 \\) {out}", "a.gif", 2,
               0},
        ImCase{"pcx8", "-type palette {out}", "a.pcx", 0, 8},
        ImCase{"pcx24", "-type truecolor {out}", "a.pcx", 0, 24},
        ImCase{"pcx1", "-threshold 50% GIF:- | convert-im6.q16 GIF:- {out}", "a.pcx", 0, 1, true},
        ImCase{"dcx_page1", "\\( +clone -negate \\) {out}", "a.dcx", 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Files we write, read by the peers

struct OurCase {
  const char* name;
  bool gif;
  int bitsPerSample, samples;
  bool option;  // GIF: interlaced; PCX: run-length
  // PIL takes every PCX file as run-length coded and has no 4-bit
  // single-plane mode; ImageMagick alone checks those.
  bool pil = true;
};

class ReadByPeers : public ::testing::TestWithParam<OurCase> {};

TEST_P(ReadByPeers, SamePixels) {
  REQUIRE_TOOL(kConvert);
  const OurCase& c = GetParam();
  pvtest::TempDir dir;
  WriteSource(dir.File("src.ppm"), true);
  const Pnm src = ReadPnm(dir.File("src.ppm"));
  TIEBitmap im(src.w, src.h, ieRGB24);
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x) im.SetPixelRGB24(x, y, At(src, x, y));

  // The colours we choose: the quantiser's map and answers, worked out here.
  const int bits = c.gif || c.bitsPerSample == 1 ? c.bitsPerSample : c.bitsPerSample * c.samples;
  TIEBitmap expected;
  expected.Assign(im);
  if (bits != 24) {
    TRGB map[256] = {};
    TIEQuantizer q(im, map, 0, 1 << bits);
    for (int y = 0; y < src.h; ++y)
      for (int x = 0; x < src.w; ++x)
        expected.SetPixelRGB24(x, y, map[q.ColorToIndex(im.PixelRGB24(x, y))]);
  }

  const std::string file = dir.File(c.gif ? "ours.gif" : "ours.pcx");
  TImageIO io;
  io.IEBitmap()->Assign(im);
  io.Params().BitsPerSample = c.bitsPerSample;
  io.Params().SamplesPerPixel = c.samples;
  if (c.gif)
    io.Params().GifInterlaced = c.option;
  else
    io.Params().PcxCompression = c.option;
  c.gif ? io.SaveGifFile(file) : io.SavePcxFile(file);
  ASSERT_FALSE(io.Aborting());

  std::vector<std::string> peers = {"im"};
  const std::string py = PilPython();
  if (!py.empty() && c.pil) peers.push_back(py);
  for (const std::string& peer : peers) {
    const Pnm got = PeerDecode(peer, file, dir.File("peer.ppm"));
    ASSERT_EQ(got.w, src.w) << peer;
    int wrong = 0;
    for (int y = 0; y < src.h; ++y)
      for (int x = 0; x < src.w; ++x) wrong += At(got, x, y) != expected.PixelRGB24(x, y);
    EXPECT_EQ(wrong, 0) << peer;
  }
  if (py.empty() && c.pil) GTEST_SKIP() << "PIL is not installed; ImageMagick alone checked";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadByPeers,
                         ::testing::Values(OurCase{"gif8", true, 8, 3, false},
                                           OurCase{"gif8_interlaced", true, 8, 3, true},
                                           OurCase{"gif4_interlaced", true, 4, 1, true},
                                           OurCase{"pcx24_rle", false, 8, 3, true},
                                           OurCase{"pcx24_raw", false, 8, 3, false, false},
                                           OurCase{"pcx8_rle", false, 8, 1, true},
                                           OurCase{"pcx4_rle", false, 4, 1, true, false},
                                           OurCase{"pcx4_raw", false, 4, 1, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadByPeers, OneBitFilesAreTheTwoColourForm) {
  REQUIRE_TOOL(kConvert);
  pvtest::TempDir dir;
  TIEBitmap im(21, 3, ieRGB24);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 21; ++x)
      im.SetPixelRGB24(x, y, (x * y + x) % 3 ? TRGB{0, 0, 250} : TRGB{40, 0, 0});
  for (const char* name : {"one.gif", "one.pcx"}) {
    const std::string file = dir.File(name);
    TImageIO io;
    io.IEBitmap()->Assign(im);
    io.Params().BitsPerSample = 1;
    std::string(name).ends_with(".gif") ? io.SaveGifFile(file) : io.SavePcxFile(file);
    const bool gif = std::string(name).ends_with(".gif");
    const std::string py = PilPython();
    if (!gif && py.empty()) continue;
    const Pnm got = PeerDecode(gif ? "im" : py, file, dir.File("peer.ppm"));
    int wrong = 0;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 21; ++x) {
        // The darker colour (blue 0,0,40: grey 0) is index 0, which both
        // peers show black.
        const bool dark = im.PixelRGB24(x, y) == TRGB{40, 0, 0};
        wrong += At(got, x, y) != (dark ? TRGB{0, 0, 0} : TRGB{255, 255, 255});
      }
    EXPECT_EQ(wrong, 0) << name;
  }
}

TEST(ReadByPeers, TransparentGifKeepsItsClearPixels) {
  REQUIRE_TOOL(kConvert);
  pvtest::TempDir dir;
  TIEBitmap im(9, 4, ieRGB24);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) {
      im.SetPixelRGB24(x, y, TRGB{uint8_t(x * 20), uint8_t(y * 50), 7});
      im.AlphaChannel().Scanline(y)[x] = (x + y) % 4 ? 255 : 0;
    }
  const std::string file = dir.File("t.gif");
  TImageIO io;
  io.IEBitmap()->Assign(im);
  io.SaveGifFile(file);
  ASSERT_EQ(Sh(std::string(kConvert) + " " + Q(file) + " -alpha extract -depth 8 " +
               Q(dir.File("a.pgm"))),
            0);
  const Pnm a = ReadPnm(dir.File("a.pgm"));
  int wrong = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) wrong += a.data[size_t(y) * 9 + x] != ((x + y) % 4 ? 255 : 0);
  EXPECT_EQ(wrong, 0);
}

TEST(ReadByPeers, DcxPagesAreCountedAndRead) {
  REQUIRE_TOOL(kConvert);
  pvtest::TempDir dir;
  const std::string file = dir.File("m.dcx");
  for (int k = 0; k < 2; ++k) {
    TImageIO io;
    io.IEBitmap()->Allocate(3 + k, 2, ieRGB24);
    io.IEBitmap()->Fill(0);
    io.IEBitmap()->SetPixelRGB24(0, 0, TRGB{uint8_t(k * 9), 1, 2});
    io.Params().DcxImageIndex = k;
    TFileStream s(file, k == 0 ? fmCreate : fmOpenReadWrite);
    TProgressRec progress;
    FindCodec(ioDCX)->Write(s, *io.IEBitmap(), io.Params(), progress);
    ASSERT_FALSE(progress.Aborted());
  }
  const Pnm p1 = PeerDecode("im", file + "[1]", dir.File("p1.ppm"));
  EXPECT_EQ(p1.w, 4);
  EXPECT_EQ(At(p1, 0, 0), (TRGB{9, 1, 2}));
}

}  // namespace
}  // namespace pv
