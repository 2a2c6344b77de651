// TIFF against libtiff's tools and ImageMagick, both ways.
#include <gtest/gtest.h>

#include <cstdio>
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

using pvtest::kConvert;
using pvtest::kIdentify;
using pvtest::Q;

using Result = pvtest::ShellResult;
// Runs a shell command through pvtest::Capture. Every result below reads its status and its
// captured out text.
Result Shell(const std::string& command) {
  return pvtest::Capture(command);
}

// Skips the test unless tiffinfo, tiffcp, tiff2rgba and the ImageMagick convert command are all
// present. It expands to a bare if statement, so it is used as a whole statement at the top of a
// test body.
#define REQUIRE_TOOLS()                                               \
  if (!pvtest::HaveTool("tiffinfo") || !pvtest::HaveTool("tiffcp") || \
      !pvtest::HaveTool("tiff2rgba") || !pvtest::HaveTool(kConvert))  \
  GTEST_SKIP() << "libtiff-tools or ImageMagick is not installed"

// ImageMagick's decode of page `page` as 8-bit red, green, blue bytes.
std::vector<uint8_t> PeerRgb(const std::string& path, int page = 0) {
  // The path gets the [page] suffix that selects one frame, and stderr is discarded. A failed
  // decode therefore yields an empty vector, which MeanDiff scores as 1e9.
  const Result r = Shell(std::string(kConvert) + " " + Q(path + "[" + std::to_string(page) + "]") +
                         " -depth 8 rgb:- 2>/dev/null");
  return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

// Flattens the bitmap in row-major order to red, green and blue bytes per pixel. This is the same
// layout as ImageMagick's rgb:- output, so the two vectors compare byte for byte.
std::vector<uint8_t> OurRgb(TIEBitmap& im) {
  std::vector<uint8_t> v;
  for (int y = 0; y < im.Height(); ++y)
    for (int x = 0; x < im.Width(); ++x) {
      const TRGB c = im.PixelAsRGB(x, y);
      v.insert(v.end(), {c.r, c.g, c.b});
    }
  return v;
}

// Returns the mean absolute difference per byte. Vectors of different sizes, or empty ones, score
// 1e9 so that any tolerance fails. For example, {0, 10} against {2, 6} gives (2 + 4) / 2 = 3.
double MeanDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += std::abs(int(a[i]) - int(b[i]));
  return s / double(a.size());
}

enum class Kind { Colour, Alpha, Bilevel, Grey, Palette };

// Fills the bitmap owned by io with a 61 x 29 pattern for the kind, and sets the write parameters
// that a one-sample page needs. Colour and alpha pages keep the default parameters.
void MakeImage(Kind k, TImageIO& io) {
  TIEBitmap& im = *io.IEBitmap();
  const int w = 61, h = 29;
  // Bilevel bits are set MSB first within each byte, so pixel x lands in byte x / 8 under mask
  // 0x80 >> (x % 8). For example, (0, 0) gives 0 % 7 = 0 < 3 and is set.
  if (k == Kind::Bilevel) {
    im.Allocate(w, h, ie1bit);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if ((x * x + y * 3) % 7 < 3) im.Scanline(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
    io.Params().BitsPerSample = 1;
    io.Params().SamplesPerPixel = 1;
    return;
  }
  // Grey values wrap modulo 256, so pixel (60, 28) gives 268 and stores 12.
  if (k == Kind::Grey) {
    im.Allocate(w, h, ie8gray);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) im.Scanline(y)[x] = uint8_t(x * 4 + y);
    io.Params().SamplesPerPixel = 1;
    return;
  }
  im.Allocate(w, h, ieRGB24);
  // The palette pattern changes only every 8 pixels, which gives at most 8 x 4 = 32 colours for
  // the one-sample, 8-bit palette set below. The other kinds get smooth ramps.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      im.SetPixelRGB24(x, y,
                       k == Kind::Palette ? TRGB{uint8_t(x / 8 * 30), 90, uint8_t(y / 8 * 60)}
                                          : TRGB{uint8_t(x * 4), uint8_t(y * 8), uint8_t(x + y)});
  // Alpha falls by 3 per column from 255, so column 10 holds 225. That is the value checked after
  // the LZW and PackBits alpha writes.
  if (k == Kind::Alpha)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) im.AlphaChannel().SetPixel8(x, y, uint8_t(255 - x * 3));
  if (k == Kind::Palette) {
    io.Params().SamplesPerPixel = 1;
    io.Params().BitsPerSample = 8;
  }
}

// One row of the write table: a test name, the image kind and the TiffCompression code given to
// the writer.
struct Written {
  const char* name;
  Kind kind;
  int compression;
};

class TiffWritten : public ::testing::TestWithParam<Written> {};

// Every file we write passes libtiff without a word and decodes, through
// libtiff's own tiff2rgba, to our pixels.
TEST_P(TiffWritten, LibtiffReadsItCleanly) {
  REQUIRE_TOOLS();
  const Written& c = GetParam();
  pvtest::TempDir dir;
  // ours.tif is our output; rgba.tif receives libtiff's decoded copy.
  const std::string f = dir.File("ours.tif"), rgba = dir.File("rgba.tif");
  TImageIO io;
  MakeImage(c.kind, io);
  // The expected pixels are taken before saving, from the same bitmap that is written.
  const std::vector<uint8_t> want = OurRgb(*io.IEBitmap());
  io.Params().TiffCompression = uint8_t(c.compression);
  io.SaveTiffFile(f);
  ASSERT_FALSE(io.Aborting());
  // The redirections send stderr into the captured text and drop stdout. So out is empty only when
  // tiffinfo prints no warning or error at all.
  const Result info = Shell("tiffinfo -D " + Q(f) + " 2>&1 >/dev/null");
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.out, "") << "tiffinfo -D complained";
  // tiff2rgba rewrites the file through libtiff's RGBA decoder as an uncompressed TIFF, which
  // ImageMagick then turns back into bytes.
  const Result conv = Shell("tiff2rgba -c none " + Q(f) + " " + Q(rgba) + " 2>&1");
  ASSERT_EQ(conv.status, 0) << conv.out;
  // tiff2rgba multiplies by alpha, so alpha pages are compared undecorated.
  const double d = MeanDiff(PeerRgb(c.kind == Kind::Alpha ? f : rgba), want);
  // JPEG (code 7) may differ by a mean of 4 per byte; every other compression must match exactly.
  EXPECT_LE(d, c.compression == 7 ? 4.0 : 0.0);
  if (c.kind == Kind::Alpha && c.compression != 7) {
    // libtiff sees the alpha channel: ImageMagick reads it back as extra sample.
    const Result a =
        Shell(std::string(kConvert) + " " + Q(f) + " -alpha extract -depth 8 gray:- 2>/dev/null");
    // The extraction gives one alpha byte per pixel, a third of the RGB byte count.
    ASSERT_EQ(a.out.size(), want.size() / 3);
    // Byte 10 is pixel (10, 0), whose alpha MakeImage set to 255 - 10 * 3.
    EXPECT_EQ(uint8_t(a.out[10]), 255 - 30);
  }
}

// Each entry's name becomes its test's name. Huffman on a colour image is expected to give a file
// that libtiff reads and pixels that match exactly.
INSTANTIATE_TEST_SUITE_P(
    Table, TiffWritten,
    ::testing::Values(
        Written{"ColourNone", Kind::Colour, 0}, Written{"ColourLzw", Kind::Colour, 5},
        Written{"ColourPackBits", Kind::Colour, 8}, Written{"ColourJpeg", Kind::Colour, 7},
        Written{"ColourHuffmanAsNone", Kind::Colour, 1}, Written{"AlphaNone", Kind::Alpha, 0},
        Written{"AlphaLzw", Kind::Alpha, 5}, Written{"AlphaPackBits", Kind::Alpha, 8},
        Written{"BilevelNone", Kind::Bilevel, 0}, Written{"BilevelHuffman", Kind::Bilevel, 1},
        Written{"BilevelG3OneD", Kind::Bilevel, 2}, Written{"BilevelG3TwoD", Kind::Bilevel, 3},
        Written{"BilevelG4", Kind::Bilevel, 4}, Written{"BilevelLzw", Kind::Bilevel, 5},
        Written{"BilevelPackBits", Kind::Bilevel, 8}, Written{"GreyNone", Kind::Grey, 0},
        Written{"GreyLzw", Kind::Grey, 5}, Written{"GreyPackBits", Kind::Grey, 8},
        Written{"PaletteNone", Kind::Palette, 0}, Written{"PaletteLzw", Kind::Palette, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// One peer-made file: a command that produces $O, the page to load and the mean difference
// allowed. $C in the command also expands, to the ImageMagick convert command.
struct Peer {
  const char* name;
  const char* make;  // shell command; $B base colour, $W bilevel, $O output
  int page;
  double tolerance;
};

class TiffPeerFiles : public ::testing::TestWithParam<Peer> {};

// Files made by libtiff and ImageMagick load with ImageMagick's pixels.
TEST_P(TiffPeerFiles, LoadWithThePeersPixels) {
  REQUIRE_TOOLS();
  const Peer& c = GetParam();
  pvtest::TempDir dir;
  const std::string base = dir.File("base.tif"), bw = dir.File("bw.tif"),
                    out = dir.File("peer.tif");
  const std::string im = kConvert;
  // Two sources are shared by all commands. The first is an 83 x 47 swirled colour gradient stored
  // as uncompressed 8-bit RGB.
  ASSERT_EQ(Shell(im + " -size 83x47 gradient:red-blue -swirl 120 -depth 8 -compress none " +
                  Q(base) + " 2>&1")
                .status,
            0);
  // The second is a 203 x 61 swirled gradient thresholded to a 1-bit bilevel page, the input for
  // the fax codecs.
  ASSERT_EQ(Shell(im +
                  " -size 203x61 gradient:white-black -swirl 300 -threshold 50% -type bilevel "
                  "-depth 1 -compress none " +
                  Q(bw) + " 2>&1")
                .status,
            0);
  std::string cmd = c.make;
  // Each placeholder is replaced at every occurrence. Paths are quoted with Q, while the convert
  // command is inserted as it stands.
  for (auto [key, value] : {std::pair<std::string, std::string>{"$B", Q(base)},
                            {"$W", Q(bw)},
                            {"$O", Q(out)},
                            {"$C", im}}) {
    for (size_t at; (at = cmd.find(key)) != std::string::npos;) cmd.replace(at, key.size(), value);
  }
  const Result made = Shell(cmd + " 2>&1");
  ASSERT_EQ(made.status, 0) << cmd << "\n" << made.out;
  TImageIO io;
  // The same page index goes to our reader and to PeerRgb, so both sides decode the same frame.
  io.Params().TiffImageIndex = c.page;
  io.LoadImageFile(out);
  ASSERT_FALSE(io.Aborting()) << cmd;
  // ImageMagick's decode of the very file we load is the reference, so lossy peer writes are
  // judged against what the file holds, not against base.tif.
  EXPECT_LE(MeanDiff(OurRgb(*io.IEBitmap()), PeerRgb(out, c.page)), c.tolerance) << cmd;
}

// JPEG and CMYK files allow a mean difference of 1; the rest must match exactly.
// MagickMultiPageSecond reads page 1, the bilevel frame written after the colour one, and -r sets
// tiffcp's rows per strip.
INSTANTIATE_TEST_SUITE_P(
    Table, TiffPeerFiles,
    ::testing::Values(Peer{"TiffcpNone", "tiffcp -c none $B $O", 0, 0},
                      Peer{"TiffcpLzw", "tiffcp -c lzw $B $O", 0, 0},
                      Peer{"TiffcpLzwPredictor", "tiffcp -c lzw:2 $B $O", 0, 0},
                      Peer{"TiffcpPackBits", "tiffcp -c packbits $B $O", 0, 0},
                      Peer{"TiffcpJpeg", "tiffcp -c jpeg -r 16 $B $O", 0, 1.0},
                      Peer{"TiffcpJpegRgb", "tiffcp -c jpeg:r -r 16 $B $O", 0, 1.0},
                      Peer{"TiffcpG3", "tiffcp -c g3 $W $O", 0, 0},
                      Peer{"TiffcpG3TwoD", "tiffcp -c g3:2d $W $O", 0, 0},
                      Peer{"TiffcpG3Fill", "tiffcp -c g3:2d:fill $W $O", 0, 0},
                      Peer{"TiffcpG4", "tiffcp -c g4 $W $O", 0, 0},
                      Peer{"TiffcpG4LsbFirst", "tiffcp -f lsb2msb -c g4 $W $O", 0, 0},
                      Peer{"TiffcpStrips", "tiffcp -c lzw -r 5 $B $O", 0, 0},
                      Peer{"TiffcpTiles", "tiffcp -c packbits -t -w 16 -l 32 $B $O", 0, 0},
                      Peer{"MagickBigEndian", "$C $B -endian MSB -compress lzw $O", 0, 0},
                      Peer{"MagickLittleEndian", "$C $B -endian LSB -compress zip -compress lzw $O",
                           0, 0},
                      Peer{"MagickMultiPageSecond", "$C $B $W -compress lzw $O", 1, 0},
                      Peer{"MagickTiled", "$C $B -define tiff:tile-geometry=32x16 $O", 0, 0},
                      Peer{"MagickDeep", "$C $B -depth 16 $O", 0, 0},
                      Peer{"MagickDeepBigEndian", "$C $B -depth 16 -endian MSB $O", 0, 0},
                      Peer{"MagickGrey", "$C $B -colorspace gray -depth 8 $O", 0, 0},
                      Peer{"MagickGrey4", "$C $B -colorspace gray -depth 4 $O", 0, 0},
                      Peer{"MagickPalette", "$C $B -colors 16 -type palette $O", 0, 0},
                      Peer{"MagickCmyk", "$C $B -colorspace cmyk $O", 0, 1.0},
                      Peer{"MagickAlpha", "$C $B -alpha set -channel A -evaluate set 50% $O", 0, 0},
                      Peer{"MagickJpeg", "$C $B -compress jpeg $O", 0, 1.0},
                      Peer{"MagickG4", "$C $W -compress group4 $O", 0, 0},
                      Peer{"MagickFax", "$C $W -compress fax $O", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pv
