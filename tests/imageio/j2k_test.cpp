// JPEG 2000 codec: the option string and its mapping (checked in the
// written code stream's markers), round trips, depths, colour models,
// sub-sampling, form detection and clean failures. Reference streams with
// arbitrary samples are made here directly with OpenJPEG.
#include <gtest/gtest.h>
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <random>

#include "imageio/imagefileio.h"
#include "imageio/j2kfilt.h"
#include "imageproc/iebitmap.h"
#include "platform/streams.h"
#include "test_support.h"

namespace pv {
namespace {

// ---------------------------------------------------------------------------
// Helpers

TIEBitmap* NoisyRGB(TIEBitmap& im, int w, int h, unsigned seed) {
  // Fills each row's 3 × w bytes with successive Mersenne Twister outputs, so one seed always
  // gives the same picture, and the picture is noise that does not compress. The bitmap is
  // returned so a call can be used in place.
  im.Allocate(w, h, ieRGB24);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* d = im.Scanline(y);
    for (int x = 0; x < 3 * w; ++x) d[x] = static_cast<uint8_t>(rng());
  }
  return &im;
}

// A smooth picture with some edges and a little grain, like a photo.
void SmoothRGB(TIEBitmap& im, int w, int h) {
  im.Allocate(w, h, ieRGB24);
  // The fixed seed makes every call with the same size produce the same picture.
  std::mt19937 rng(42);
  for (int y = 0; y < h; ++y) {
    uint8_t* d = im.Scanline(y);
    for (int x = 0; x < w; ++x) {
      // The grain runs from -16 to 16, because rng() % 33 gives 0 to 32.
      const int grain = static_cast<int>(rng() % 33) - 16;
      // 128 ± 90 plus grain stays within 22..234, so the cast to uint8_t never wraps.
      d[3 * x] = static_cast<uint8_t>(128 + grain + 90 * std::sin(x * 0.05) * std::cos(y * 0.07));
      // A horizontal ramp. It is clamped because the grain could push its ends below 0 or above
      // 255.
      d[3 * x + 1] = static_cast<uint8_t>(std::clamp((x * 255) / w + grain, 0, 255));
      // A 16 × 16 checkerboard of 40 and 200 gives sharp edges. With grain added it stays within
      // 24..216.
      d[3 * x + 2] = static_cast<uint8_t>((((x / 16 + y / 16) & 1) ? 200 : 40) + grain);
    }
  }
}

// Encodes into memory with the given form and thread count. When `aborted` is given, the abort is
// reported through it instead of failing the test, and the bytes are returned either way.
std::vector<uint8_t> Write(TIEBitmap& im, TIOParamsVals& p, TJ2KForm form = TJ2KForm::CodeStream,
                           int threads = 0, bool* aborted = nullptr) {
  TMemoryStream m;
  TProgressRec progress;
  J2KWriteStream(m, im, p, progress, form, threads);
  if (aborted)
    *aborted = progress.Aborted();
  else
    EXPECT_FALSE(progress.Aborted()) << p.LastDecoderMessage;
  return m.Data();
}

// Bundles the decoder's outputs so a test can preset the image or the params before reading and
// then check what the reader left in them.
struct ReadResult {
  TIEBitmap image;
  TIOParamsVals params;
  bool aborted = false;
};
void Read(const std::vector<uint8_t>& data, ReadResult& r, bool headerOnly = false) {
  TMemoryStream m(data);
  TProgressRec progress;
  J2KReadStream(m, r.image, r.params, headerOnly, progress);
  r.aborted = progress.Aborted();
}

// The body of the first marker segment `code` in the main header.
std::vector<uint8_t> Segment(const std::vector<uint8_t>& cs, uint8_t code) {
  // Returns an empty vector when there is no SOC or no such marker before SOT. Without an SOC, i
  // ends one short of the size and the +2 puts it past the end, so the loop never runs.
  size_t i = 0;
  // Skip a JP2 wrapper: the code stream starts at its SOC.
  while (i + 1 < cs.size() && !(cs[i] == 0xFF && cs[i + 1] == 0x4F)) ++i;
  i += 2;
  // Each segment is FF, a code byte, and a two-byte length that counts itself but not the marker.
  // A length of 10 therefore gives an 8-byte body at i+4 .. i+12.
  while (i + 4 <= cs.size() && cs[i] == 0xFF) {
    const size_t len = size_t(cs[i + 2]) << 8 | cs[i + 3];
    if (cs[i + 1] == code && i + 2 + len <= cs.size())
      return std::vector<uint8_t>(cs.begin() + i + 4, cs.begin() + i + 2 + len);
    if (cs[i + 1] == 0x90) break;  // SOT: end of the main header
    i += 2 + len;
  }
  return {};
}

// Assumes both bitmaps are RGB24 of the same size and compares every byte of each row.
double Psnr(const TIEBitmap& a, const TIEBitmap& b) {
  double se = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < 3 * a.Width(); ++x) {
      const double d = double(a.Scanline(y)[x]) - b.Scanline(y)[x];
      se += d * d;
    }
  const double mse = se / (3.0 * a.Width() * a.Height());
  // Identical pictures give the value 99, which the lossy test treats as "not lossy". For an MSE
  // of 1 the result is 10·log10(65025) ≈ 48.1 dB.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A lossless stream of arbitrary component planes, made with the library
// itself: the reference for what the reader must deliver.
struct Comp {
  // dx and dy are the sub-sampling steps, prec is the bit depth, and sgnd marks signed samples.
  uint32_t dx = 1, dy = 1, prec = 8;
  bool sgnd = false;
  std::vector<int32_t> samples;  // ceil(w/dx) x ceil(h/dy)
};
// Appends all n bytes and reports them all written, so this write never fails.
OPJ_SIZE_T MemWrite(void* buf, OPJ_SIZE_T n, void* user) {
  auto* v = static_cast<std::vector<uint8_t>*>(user);
  v->insert(v->end(), static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + n);
  return n;
}
// Seeking and skipping are refused, so the output only ever grows by appends.
OPJ_BOOL MemSeek(OPJ_OFF_T, void*) {
  return OPJ_FALSE;
}
OPJ_OFF_T MemSkip(OPJ_OFF_T, void*) {
  return -1;
}
// Encodes the planes losslessly with OpenJPEG into a bare code stream. A failure is recorded as a
// test failure, and whatever bytes were produced are still returned.
std::vector<uint8_t> Reference(uint32_t w, uint32_t h, const std::vector<Comp>& comps,
                               OPJ_COLOR_SPACE space) {
  std::vector<opj_image_cmptparm_t> cp(comps.size());
  for (size_t i = 0; i < comps.size(); ++i) {
    // Zeroing first leaves the offsets and the other unset fields at 0.
    std::memset(&cp[i], 0, sizeof cp[i]);
    cp[i].dx = comps[i].dx;
    cp[i].dy = comps[i].dy;
    // A ceiling division: a width of 7 with dx 2 gives 4 columns.
    cp[i].w = (w + comps[i].dx - 1) / comps[i].dx;
    cp[i].h = (h + comps[i].dy - 1) / comps[i].dy;
    cp[i].prec = comps[i].prec;
    cp[i].sgnd = comps[i].sgnd;
  }
  opj_image_t* im = opj_image_create(static_cast<OPJ_UINT32>(comps.size()), cp.data(), space);
  // The image area is set by hand. The component sizes above must agree with it.
  im->x1 = w;
  im->y1 = h;
  for (size_t i = 0; i < comps.size(); ++i)
    std::copy(comps[i].samples.begin(), comps[i].samples.end(), im->comps[i].data);
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  // A single layer at rate 0, which OpenJPEG takes as lossless, with the default reversible
  // wavelet.
  p.tcp_numlayers = 1;
  p.tcp_rates[0] = 0;
  p.cp_disto_alloc = 1;
  // Two resolution levels, or one when a side is a single pixel, as in the 16 × 1 depth tests.
  p.numresolution = std::min(w, h) >= 2 ? 2 : 1;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  std::vector<uint8_t> out;
  // A 64 KiB buffer. OPJ_FALSE makes it an output stream.
  opj_stream_t* s = opj_stream_create(1 << 16, OPJ_FALSE);
  opj_stream_set_user_data(s, &out, nullptr);
  opj_stream_set_write_function(s, MemWrite);
  opj_stream_set_seek_function(s, MemSeek);
  opj_stream_set_skip_function(s, MemSkip);
  // The && chain stops at the first failing step. The cleanup below runs in every case.
  const bool ok = opj_setup_encoder(codec, &p, im) && opj_start_compress(codec, im, s) &&
                  opj_encode(codec, s) && opj_end_compress(codec, s);
  opj_stream_destroy(s);
  opj_destroy_codec(codec);
  opj_image_destroy(im);
  EXPECT_TRUE(ok);
  return out;
}

// A JP2 file around a code stream, with a colour box of the given
// enumerated colour space (16 sRGB, 17 grey, 18 sYCC).
void Box(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
  // A box is a four-byte big-endian length that includes the 8-byte header, then the
  // four-character type, then the body. A 4-byte body gives the length 00 00 00 0C.
  const uint32_t len = static_cast<uint32_t>(8 + body.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(len >> s));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
}
std::vector<uint8_t> WrapJP2(const std::vector<uint8_t>& cs, uint32_t w, uint32_t h, int ncomp,
                             int prec, uint8_t enumcs) {
  std::vector<uint8_t> f;
  // The order is the signature box, a file-type box with brand and compatibility 'jp2 ' and minor
  // version 0, the jp2h header superbox, and then the code stream in jp2c.
  Box(f, "jP  ", {0x0D, 0x0A, 0x87, 0x0A});
  Box(f, "ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
  std::vector<uint8_t> ihdr, colr, jp2h;
  // ihdr stores the height first, then the width, each as four big-endian bytes.
  for (uint32_t v : {h, w})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<uint8_t>(v >> s));
  // Only the low byte of the component count is set. Bits per component is stored as prec − 1, 7
  // is the compression type JP2 fixes, and the two zeros are the colour-space-unknown and
  // intellectual-property flags.
  ihdr.insert(ihdr.end(),
              {0, static_cast<uint8_t>(ncomp), static_cast<uint8_t>(prec - 1), 7, 0, 0});
  // Method 1 (enumerated), precedence 0 and approximation 0, then the four-byte enumerated colour
  // space with only its low byte set.
  colr = {1, 0, 0, 0, 0, 0, enumcs};
  Box(jp2h, "ihdr", ihdr);
  Box(jp2h, "colr", colr);
  Box(f, "jp2h", jp2h);
  Box(f, "jp2c", cs);
  return f;
}

// ---------------------------------------------------------------------------
// The option string

struct OptionCase {
  double rate;
  uint8_t scalableBy;
  const char* expected;
};
class J2KOptionString : public ::testing::TestWithParam<OptionCase> {};

// Formatting that went through the C++ global locale would show the comma.
struct CommaPoint : std::numpunct<char> {
  // Only the decimal point differs from the classic locale.
  char do_decimal_point() const override { return ','; }
};

TEST_P(J2KOptionString, IsBuiltWithADecimalPoint) {
  const OptionCase& c = GetParam();
  TIOParamsVals p;
  p.J2000Rate = c.rate;
  p.J2000ScalableBy = c.scalableBy;
  // The comma locale is global only around the one call and is restored right after it.
  const std::locale old = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  const std::string s = pv::J2KOptionString(p);
  std::locale::global(old);
  EXPECT_EQ(s, c.expected);
}

// The rate is written in its shortest form without trailing zeros, and 1/3 is written to 15
// significant digits. scalableBy 0 adds prg=lrcp, 1 adds prg=rlcp, and 2 adds no order at all.
INSTANTIATE_TEST_SUITE_P(
    Rates, J2KOptionString,
    ::testing::Values(OptionCase{0.8, 0, "rate=0.8 prg=lrcp"},
                      OptionCase{1.0, 0, "rate=1 prg=lrcp"},
                      OptionCase{0.37, 0, "rate=0.37 prg=lrcp"},
                      OptionCase{0.37, 1, "rate=0.37 prg=rlcp"}, OptionCase{0.5, 2, "rate=0.5"},
                      OptionCase{1.0 / 3, 0, "rate=0.333333333333333 prg=lrcp"},
                      OptionCase{0.01, 0, "rate=0.01 prg=lrcp"}));

struct MappingCase {
  double rate;
  uint8_t scalableBy;
  uint8_t progression;  // as the COD marker stores it
};
class J2KOptionMapping : public ::testing::TestWithParam<MappingCase> {};

// What the encoder wrote: one layer, the progression order, the reversible
// 5/3 wavelet, and at rates below 1 a stream of about rate x raw size.
TEST_P(J2KOptionMapping, ShowsInTheCodeStream) {
  const MappingCase& c = GetParam();
  TIEBitmap im;
  NoisyRGB(im, 64, 48, 7);
  TIOParamsVals p;
  p.J2000Rate = c.rate;
  p.J2000ScalableBy = c.scalableBy;
  const std::vector<uint8_t> cs = Write(im, p);
  // COD body layout: [0] is Scod, [1] the progression order, [2..3] the layer count, [4] the
  // multiple-component transform, and [9] the wavelet, where 1 means reversible 5/3.
  const std::vector<uint8_t> cod = Segment(cs, 0x52);
  ASSERT_GE(cod.size(), 10u);
  EXPECT_EQ(cod[1], c.progression);
  EXPECT_EQ(cod[2] << 8 | cod[3], 1) << "quality layers";
  EXPECT_EQ(cod[4], 1) << "colour transform";
  EXPECT_EQ(cod[9], 1) << "reversible 5/3 wavelet";
  const double raw = 64.0 * 48 * 3;
  // With 64 × 48 × 3 = 9216 raw bytes, rate 0.37 must land between 2728 and 3610 bytes. The 200
  // bytes give room for the headers.
  if (c.rate < 1) {
    EXPECT_LE(cs.size(), raw * c.rate + 200);
    EXPECT_GE(cs.size(), raw * c.rate * 0.8);
  } else {
    EXPECT_GT(cs.size(), raw * 0.95) << "noise does not compress losslessly";
  }
}

INSTANTIATE_TEST_SUITE_P(Options, J2KOptionMapping,
                         ::testing::Values(MappingCase{0.8, 0, 0}, MappingCase{1.0, 0, 0},
                                           MappingCase{0.37, 0, 0}, MappingCase{0.37, 1, 1},
                                           MappingCase{0.5, 7, 0}));

TEST(J2KOptions, ParseMapsRateAndOrder) {
  TJ2KOptions o = J2KParseOptions("rate=0.8 prg=lrcp");
  EXPECT_DOUBLE_EQ(o.Rate, 0.8);
  EXPECT_FALSE(o.Lossless());
  EXPECT_EQ(o.Progression, TJ2KProgression::LRCP);
  o = J2KParseOptions("rate=1 prg=rlcp");
  EXPECT_TRUE(o.Lossless());
  EXPECT_EQ(o.Progression, TJ2KProgression::RLCP);
  // A comma is not taken as a decimal point and an unknown order is ignored, so both fall back to
  // the defaults: lossless and LRCP.
  o = J2KParseOptions("rate=0,5 prg=zzzz");
  EXPECT_TRUE(o.Lossless()) << "a malformed rate keeps the default";
  EXPECT_EQ(o.Progression, TJ2KProgression::LRCP);
}

TEST(J2KWrite, CommentNamesTheLibraryAndVersion) {
  TIEBitmap im;
  NoisyRGB(im, 8, 8, 1);
  TIOParamsVals p;
  // 0x64 is the COM marker.
  const std::vector<uint8_t> com = Segment(Write(im, p), 0x64);
  ASSERT_GT(com.size(), 2u);
  // The first two body bytes are the registration value and are skipped. Only the text is
  // compared.
  EXPECT_EQ(std::string(com.begin() + 2, com.end()),
            std::string("Creator: OpenJPEG Version ") + opj_version());
}

// ---------------------------------------------------------------------------
// Round trips and depths

TEST(J2KRoundTrip, LosslessAtRateOneIsExact) {
  for (TJ2KForm form : {TJ2KForm::CodeStream, TJ2KForm::JP2}) {
    TIEBitmap im;
    NoisyRGB(im, 37, 23, 3);
    TIOParamsVals p;
    p.J2000Rate = 1.0;
    ReadResult r;
    Read(Write(im, p, form), r);
    ASSERT_FALSE(r.aborted) << r.params.LastDecoderMessage;
    ASSERT_EQ(r.image.PixelFormat(), ieRGB24);
    ASSERT_EQ(r.image.Width(), 37);
    ASSERT_EQ(r.image.Height(), 23);
    for (int y = 0; y < 23; ++y)
      ASSERT_EQ(std::memcmp(r.image.Scanline(y), im.Scanline(y), 37 * 3), 0) << "row " << y;
    EXPECT_EQ(r.params.BitsPerSample, 8);
    EXPECT_EQ(r.params.SamplesPerPixel, 3);
    // The reader reports 300 dpi for these streams.
    EXPECT_EQ(r.params.DpiX(), 300);
  }
}

// Stated bounds on the grainy test picture: rate 0.37 (ratio 2.7) keeps at
// least 50 dB, rate 0.1 (ratio 10) at least 30 dB; both stay within their
// byte budget and are really lossy.
struct LossyCase {
  double rate, minPsnr;
};
class J2KLossy : public ::testing::TestWithParam<LossyCase> {};

TEST_P(J2KLossy, RoundTripKeepsPsnr) {
  const LossyCase& c = GetParam();
  TIEBitmap im;
  SmoothRGB(im, 128, 96);
  TIOParamsVals p;
  p.J2000Rate = c.rate;
  const std::vector<uint8_t> cs = Write(im, p);
  // The budget is raw size × rate plus one byte. At rate 0.1 that is 36864 × 0.1 ≈ 3686 bytes.
  EXPECT_LE(cs.size(), 128 * 96 * 3 * c.rate + 1);
  ReadResult r;
  Read(cs, r);
  ASSERT_FALSE(r.aborted);
  ASSERT_EQ(r.image.Width(), 128);
  const double psnr = Psnr(im, r.image);
  std::printf("PSNR at rate %g: %.2f dB\n", c.rate, psnr);
  EXPECT_GE(psnr, c.minPsnr);
  // 99 is the value Psnr gives for identical pictures.
  EXPECT_LT(psnr, 99.0) << "must be lossy";
}

INSTANTIATE_TEST_SUITE_P(Rates, J2KLossy,
                         ::testing::Values(LossyCase{0.37, 50.0}, LossyCase{0.1, 30.0}));

TEST(J2KRoundTrip, GreyUsesTheGreyFormulaAndScale) {
  TIEBitmap im;
  NoisyRGB(im, 19, 7, 11);
  TIOParamsVals p;
  // Colour space 0 asks for a single grey component, here at 12 bits.
  p.J2000ColorSpace = 0;
  p.BitsPerSample = 12;
  const std::vector<uint8_t> cs = Write(im, p);
  const std::vector<uint8_t> siz = Segment(cs, 0x51);
  // SIZ body: Rsiz (2 bytes) and eight 4-byte sizes and offsets fill bytes 0..33. Csiz is at
  // 34..35, then Ssiz, XRsiz and YRsiz for each component from byte 36. Ssiz holds the depth minus
  // one.
  ASSERT_GE(siz.size(), 36u + 3);
  EXPECT_EQ(siz[34] << 8 | siz[35], 1) << "one component";
  EXPECT_EQ(siz[36], 11) << "12-bit samples";
  ReadResult r;
  Read(cs, r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.params.BitsPerSample, 12);
  EXPECT_EQ(r.params.SamplesPerPixel, 1);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 19; ++x) {
      const TRGB c = im.PixelRGB24(x, y);
      // The grey level uses integer weights of 21, 71 and 8 percent, truncated. r=200, g=100, b=50
      // gives (4200 + 7100 + 400) / 100 = 117.
      const int g = (21 * c.r + 71 * c.g + 8 * c.b) / 100;
      const int s = g * 4095 / 255;  // Trunc(g / 255 x max)
      // 117 scales to 117 · 4095 / 255 = 1878, and the reader keeps 1878 >> 4 = 117.
      const uint8_t v = static_cast<uint8_t>(s >> 4);
      ASSERT_EQ(r.image.PixelRGB24(x, y), (TRGB{v, v, v})) << x << "," << y;
    }
}

TEST(J2KWrite, OneBitSourceIsOneBitGrey) {
  TIEBitmap im(13, 5, ie1bit);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 13; ++x)
      if ((x * 7 + y * 3) % 5 < 2) im.Scanline(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  TIOParamsVals p;
  // Both requests are overridden for a 1-bit source, and the writer stores what it actually used
  // back into p, as checked below.
  p.BitsPerSample = 8;
  p.J2000ColorSpace = 1;
  const std::vector<uint8_t> cs = Write(im, p);
  EXPECT_EQ(p.BitsPerSample, 1);
  EXPECT_EQ(p.J2000ColorSpace, 0);
  const std::vector<uint8_t> siz = Segment(cs, 0x51);
  ASSERT_GE(siz.size(), 39u);
  EXPECT_EQ(siz[34] << 8 | siz[35], 1);
  // An Ssiz of 0 means one bit per sample.
  EXPECT_EQ(siz[36], 0) << "1-bit samples";
  ReadResult r;
  Read(cs, r);
  ASSERT_FALSE(r.aborted);
  ASSERT_EQ(r.image.PixelFormat(), ie1bit);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 13; ++x)
      ASSERT_EQ(r.image.PixelAsRGB(x, y), im.PixelAsRGB(x, y)) << x << "," << y;
}

TEST(J2KWrite, SixteenBitSourceWritesSixteenBitSamples) {
  TIEBitmap im;
  NoisyRGB(im, 9, 4, 5);
  TIOParamsVals p;
  p.BitsPerSample = 16;
  const std::vector<uint8_t> cs = Write(im, p);
  const std::vector<uint8_t> siz = Segment(cs, 0x51);
  ASSERT_GE(siz.size(), 45u);
  EXPECT_EQ(siz[34] << 8 | siz[35], 3);
  // All three components get Ssiz 15, that is 16 bits.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(siz[36 + 3 * i], 15);
  // The reader keeps the top 8 bits of c x 65535 / 255, which is c again.
  ReadResult r;
  Read(cs, r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.params.BitsPerSample, 16);
  // Since 65535 = 255 × 257, c = 200 is stored as 51400, and the top byte of 51400 is 200.
  for (int y = 0; y < 4; ++y) ASSERT_EQ(std::memcmp(r.image.Scanline(y), im.Scanline(y), 27), 0);
}

TEST(J2KWrite, OutputDoesNotDependOnThreads) {
  TIEBitmap im;
  SmoothRGB(im, 300, 200);
  // The bytes must be identical with one and two threads, both lossless and lossy.
  for (double rate : {1.0, 0.37}) {
    TIOParamsVals p;
    p.J2000Rate = rate;
    EXPECT_EQ(Write(im, p, TJ2KForm::CodeStream, 1), Write(im, p, TJ2KForm::CodeStream, 2));
  }
}

TEST(J2KWrite, TinyPicturesAreWritten) {
  // Single-row pictures 1, 2, 3 and 31 pixels wide must come back exactly.
  for (int side : {1, 2, 3, 31}) {
    TIEBitmap im;
    NoisyRGB(im, side, 1, 2);
    TIOParamsVals p;
    ReadResult r;
    Read(Write(im, p), r);
    ASSERT_FALSE(r.aborted) << side;
    ASSERT_EQ(r.image.Width(), side);
    EXPECT_EQ(std::memcmp(r.image.Scanline(0), im.Scanline(0), 3 * side), 0);
  }
}

// A stream that takes only so many bytes.
class ShortStream final : public TStream {
 public:
  explicit ShortStream(size_t room) : room_(room) {}
  size_t Read(void*, size_t) override { return 0; }
  // Accepts only what fits before `room_`, counted from the current position. With room 100,
  // position 90 and n 20, it takes 10 bytes; at or past the room it takes nothing.
  size_t Write(const void*, size_t n) override {
    const size_t k = std::min(n, room_ - std::min(room_, pos_));
    pos_ += k;
    return k;
  }
  int64_t Seek(int64_t off, SeekOrigin o) override {
    // Begin is absolute. Any other origin is taken relative to the current position.
    pos_ = static_cast<size_t>(o == SeekOrigin::Begin ? off : int64_t(pos_) + off);
    return static_cast<int64_t>(pos_);
  }

 private:
  size_t room_, pos_ = 0;
};

TEST(J2KWrite, ShortWriteAndEmptyImageAbort) {
  TIEBitmap im;
  NoisyRGB(im, 64, 64, 9);
  TIOParamsVals p;
  ShortStream s(100);
  TProgressRec progress;
  // A 64 × 64 noise picture needs far more than 100 bytes, so the writer must notice the short
  // write and abort.
  J2KWriteStream(s, im, p, progress, TJ2KForm::CodeStream);
  EXPECT_TRUE(progress.Aborted());
  TIEBitmap empty;
  bool aborted = false;
  // An unallocated bitmap must abort instead of being written.
  Write(empty, p, TJ2KForm::CodeStream, 0, &aborted);
  EXPECT_TRUE(aborted);
}

// ---------------------------------------------------------------------------
// Reading reference streams

TEST(J2KRead, TwelveBitGreyKeepsTheTopEightBits) {
  Comp g;
  g.prec = 12;
  // Values spread over the whole 12-bit range 0..4095.
  for (int i = 0; i < 6 * 3; ++i) g.samples.push_back((i * 977 + 5) % 4096);
  ReadResult r;
  Read(Reference(6, 3, {g}, OPJ_CLRSPC_UNSPECIFIED), r);
  ASSERT_FALSE(r.aborted) << r.params.LastDecoderMessage;
  EXPECT_EQ(r.params.BitsPerSample, 12);
  EXPECT_EQ(r.params.SamplesPerPixel, 1);
  // A grey stream deeper than one bit comes back as RGB24 with equal channels.
  ASSERT_EQ(r.image.PixelFormat(), ieRGB24);
  for (int i = 0; i < 18; ++i) {
    const uint8_t v = static_cast<uint8_t>(g.samples[i] >> 4);
    EXPECT_EQ(r.image.PixelRGB24(i % 6, i / 6), (TRGB{v, v, v})) << i;
  }
}

struct DepthCase {
  uint32_t prec;
  bool sgnd;
};
class J2KReadDepth : public ::testing::TestWithParam<DepthCase> {};

// v = s << (32 - p) >> 24, signed samples first moved up by half the range.
TEST_P(J2KReadDepth, TopEightBits) {
  const DepthCase& c = GetParam();
  Comp g;
  g.prec = c.prec;
  g.sgnd = c.sgnd;
  // Signed planes start at −2^(p−1). Subtracting lo below gives the unsigned offset the expected
  // value is built from.
  const int64_t lo = c.sgnd ? -(int64_t(1) << (c.prec - 1)) : 0;
  const int64_t span = int64_t(1) << c.prec;
  // Sixteen evenly spaced samples, with the last forced to the maximum. At 4 bits unsigned that is
  // 0..14, with the last set to 15.
  for (int i = 0; i < 16; ++i) g.samples.push_back(static_cast<int32_t>(lo + (i * span) / 16));
  g.samples.back() = static_cast<int32_t>(lo + span - 1);
  ReadResult r;
  Read(Reference(16, 1, {g}, OPJ_CLRSPC_GRAY), r);
  ASSERT_FALSE(r.aborted) << r.params.LastDecoderMessage;
  for (int x = 0; x < 16; ++x) {
    const uint32_t s = static_cast<uint32_t>(g.samples[x] - lo);
    // The top eight bits are kept after a shift into a 32-bit word. At 4 bits, s = 9 gives
    // 0x90000000, which yields 144.
    const uint8_t v = static_cast<uint8_t>((uint64_t(s) << (32 - c.prec) & 0xFFFFFFFFu) >> 24);
    // A 1-bit plane comes back as a 1-bit bitmap, with set samples white.
    if (c.prec == 1) {
      EXPECT_EQ(r.image.PixelFormat(), ie1bit);
      EXPECT_EQ(r.image.PixelAsRGB(x, 0).r, v ? 255 : 0) << x;
    } else {
      // Only green is checked, since grey fills all three channels.
      EXPECT_EQ(r.image.PixelRGB24(x, 0).g, v) << x;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, J2KReadDepth,
                         ::testing::Values(DepthCase{1, false}, DepthCase{4, false},
                                           DepthCase{8, false}, DepthCase{10, false},
                                           DepthCase{16, false}, DepthCase{8, true},
                                           DepthCase{12, true}));

// Y, Cb, Cr by the stated coefficients, each product rounded per entry.
TRGB YccReference(int y, int cb, int cr) {
  // The chroma values are centred on 128 before the coefficients are applied.
  const double c = cb - 128, d = cr - 128;
  auto clamp = [](double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); };
  const double r = y + std::nearbyint(1.402 * d);
  const double g =
      y - std::nearbyint(0.114 * 1.772 / 0.587 * c) - std::nearbyint(0.299 * 1.402 / 0.587 * d);
  const double b = y + std::nearbyint(1.772 * c);
  // The aggregate is filled in the order b, g, r, as in the component test below.
  return TRGB{clamp(b), clamp(g), clamp(r)};
}

TEST(J2KRead, SubsampledYCbCrIsUpsampledAndConverted) {
  const uint32_t w = 7, h = 5;  // odd sizes: the last chroma sample covers one column
  Comp y, cb, cr;
  for (uint32_t i = 0; i < w * h; ++i) y.samples.push_back(static_cast<int32_t>((i * 37) % 256));
  // 2 × 2 sub-sampling gives 4 × 3 chroma planes for a 7 × 5 picture.
  cb.dx = cb.dy = cr.dx = cr.dy = 2;
  for (uint32_t i = 0; i < 4 * 3; ++i) {
    cb.samples.push_back(static_cast<int32_t>((i * 53 + 10) % 256));
    cr.samples.push_back(static_cast<int32_t>((i * 91 + 200) % 256));
  }
  const std::vector<uint8_t> cs = Reference(w, h, {y, cb, cr}, OPJ_CLRSPC_SYCC);
  // As a bare code stream (sub-sampled chroma says YCbCr) and in a JP2 box saying sYCC.
  for (const auto& data : {cs, WrapJP2(cs, w, h, 3, 8, 18)}) {
    ReadResult r;
    Read(data, r);
    ASSERT_FALSE(r.aborted) << r.params.LastDecoderMessage;
    ASSERT_EQ(r.image.Width(), int(w));
    ASSERT_EQ(r.image.Height(), int(h));
    for (uint32_t py = 0; py < h; ++py)
      for (uint32_t px = 0; px < w; ++px) {
        // Each chroma sample covers a 2 × 2 block. Pixel (6, 4) uses index 2 · 4 + 3 = 11, the
        // last sample, which alone covers column 6 and row 4.
        const size_t ci = (py / 2) * 4 + px / 2;
        EXPECT_EQ(r.image.PixelRGB24(int(px), int(py)),
                  YccReference(y.samples[py * w + px], cb.samples[ci], cr.samples[ci]))
            << px << "," << py;
      }
  }
}

TEST(J2KRead, ExtraComponentsAreIgnored) {
  std::vector<Comp> comps(4);
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 12; ++i) comps[c].samples.push_back((i * 20 + c * 60) % 256);
  ReadResult r;
  Read(Reference(4, 3, comps, OPJ_CLRSPC_UNSPECIFIED), r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.params.SamplesPerPixel, 3);
  // The first three components become the three colour channels, and the fourth is dropped.
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(r.image.PixelRGB24(i % 4, i / 4),
              (TRGB{uint8_t(comps[2].samples[i]), uint8_t(comps[1].samples[i]),
                    uint8_t(comps[0].samples[i])}));
}

TEST(J2KRead, HeaderOnlyFillsFieldsWithoutPixels) {
  TIEBitmap im;
  NoisyRGB(im, 21, 17, 4);
  TIOParamsVals p;
  p.BitsPerSample = 10;
  const std::vector<uint8_t> cs = Write(im, p);
  ReadResult r;
  // A stale colour map is planted to check that a header-only read clears it.
  r.params.ColorMap.push_back(TRGB{1, 2, 3});
  Read(cs, r, true);
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(r.params.Width, 21);
  EXPECT_EQ(r.params.Height, 17);
  EXPECT_EQ(r.params.BitsPerSample, 10);
  EXPECT_EQ(r.params.SamplesPerPixel, 3);
  EXPECT_TRUE(r.params.ColorMap.empty());
  EXPECT_TRUE(r.image.IsEmpty());
}

TEST(J2KRead, BadAndTruncatedDataAbortAndKeepTheImage) {
  TIEBitmap im;
  NoisyRGB(im, 40, 30, 8);
  TIOParamsVals p;
  const std::vector<uint8_t> cs = Write(im, p);
  // The inputs are no data, only four bytes, half the stream, and all but the last three bytes.
  for (size_t keep : {size_t(0), size_t(4), cs.size() / 2, cs.size() - 3}) {
    ReadResult r;
    // The 2 × 2 bitmap must survive every failed read.
    r.image.Allocate(2, 2, ieRGB24);
    Read(std::vector<uint8_t>(cs.begin(), cs.begin() + keep), r);
    EXPECT_TRUE(r.aborted) << keep;
    EXPECT_EQ(r.image.Width(), 2) << keep;
  }
  ReadResult png;
  // A PNG signature with the start of its first chunk is not a JPEG 2000 stream.
  Read({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13}, png);
  EXPECT_TRUE(png.aborted);
}

// Pictures, and component planes, that the header asks for are refused by
// our own check before the library decodes anything, while the header's
// fields are still reported.
struct BeyondCase {
  const char* file;
  int width, height;
};
class J2KBeyondData : public ::testing::TestWithParam<BeyondCase> {};

TEST_P(J2KBeyondData, IsRefusedBeforeDecoding) {
  const BeyondCase& c = GetParam();
  TMemoryStream m;
  m.LoadFromFile(std::string(PIXVERB_FIXTURES) + "/" + c.file);
  ReadResult r;
  Read(m.Data(), r);
  EXPECT_TRUE(r.aborted);
  // The refusal is recognised by this exact message.
  EXPECT_EQ(r.params.LastDecoderMessage, "Image size beyond what the data can hold");
  EXPECT_TRUE(r.image.IsEmpty());
  ReadResult head;
  // A header-only read of the same data succeeds and reports the stated size.
  Read(m.Data(), head, true);
  EXPECT_FALSE(head.aborted);
  EXPECT_EQ(head.params.Width, c.width);
  EXPECT_EQ(head.params.Height, c.height);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, J2KBeyondData,
                         ::testing::Values(BeyondCase{"j2k-dimensions-beyond-data.j2k", 5000, 5000},
                                           BeyondCase{"j2k-components-beyond-data.j2k", 2000,
                                                      2000}));

TEST(J2KRead, ProbesKeepThePosition) {
  // A minimal JP2 whose code stream is just SOC and the SIZ marker code. Each probe must leave the
  // position at 0.
  TMemoryStream m(WrapJP2({0xFF, 0x4F, 0xFF, 0x51}, 1, 1, 1, 8, 17));
  EXPECT_TRUE(IsJP2Stream(m));
  EXPECT_FALSE(IsJ2KStream(m));
  EXPECT_EQ(m.Position(), 0);
  TMemoryStream c(std::vector<uint8_t>{0xFF, 0x4F, 0xFF, 0x51, 0});
  EXPECT_TRUE(IsJ2KStream(c));
  EXPECT_FALSE(IsJP2Stream(c));
  EXPECT_EQ(c.Position(), 0);
}

// ---------------------------------------------------------------------------
// Through the front end

struct FormCase {
  TJ2KForm form;
  const char* name;
  int32_t fileType;
};
class J2KFrontEnd : public ::testing::TestWithParam<FormCase> {};

// The form is found in the data; the extension only names the file type.
TEST_P(J2KFrontEnd, LoadsWhateverTheExtension) {
  const FormCase& c = GetParam();
  pvtest::TempDir dir;
  TIEBitmap im;
  NoisyRGB(im, 12, 9, 6);
  TIOParamsVals p;
  TMemoryStream(Write(im, p, c.form)).SaveToFile(dir.File(c.name));
  TImageIO io;
  io.LoadImageFile(dir.File(c.name));
  ASSERT_FALSE(io.Aborting()) << io.Params().LastDecoderMessage;
  // The file type follows only the extension: .jp2 gives ioJP2 and any other name gives ioJ2K,
  // whatever form the data has.
  EXPECT_EQ(io.Params().FileType, c.fileType);
  ASSERT_EQ(io.IEBitmap()->Width(), 12);
  for (int y = 0; y < 9; ++y)
    EXPECT_EQ(std::memcmp(io.IEBitmap()->Scanline(y), im.Scanline(y), 36), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, J2KFrontEnd,
                         ::testing::Values(FormCase{TJ2KForm::JP2, "jp2-named.j2k", ioJ2K},
                                           FormCase{TJ2KForm::JP2, "a.jp2", ioJP2},
                                           FormCase{TJ2KForm::CodeStream, "b.jpc", ioJ2K},
                                           FormCase{TJ2KForm::CodeStream, "c.J2C", ioJ2K},
                                           FormCase{TJ2KForm::CodeStream, "code.jp2", ioJP2}));

TEST(J2KFrontEnd, SaveJ2kFileWritesACodeStreamFromAnyFormat) {
  pvtest::TempDir dir;
  TImageIO io;
  // An 8-bit grey source, which SaveJ2kFile converts to RGB24 in place before writing.
  io.IEBitmap()->Allocate(5, 4, ie8gray);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) io.IEBitmap()->Scanline(y)[x] = static_cast<uint8_t>(x * 50 + y);
  io.SaveJ2kFile(dir.File("g.j2k"));
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(io.IEBitmap()->PixelFormat(), ieRGB24) << "converted before writing";
  TMemoryStream m;
  m.LoadFromFile(dir.File("g.j2k"));
  // The saved file must be a bare code stream, not JP2.
  EXPECT_TRUE(IsJ2KStream(m));
  TImageIO back;
  back.LoadImageFile(dir.File("g.j2k"));
  ASSERT_FALSE(back.Aborting());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      const uint8_t v = static_cast<uint8_t>(x * 50 + y);
      // Values x · 50 + y reach at most 203, and each must return as an equal grey in all three
      // channels.
      EXPECT_EQ(back.IEBitmap()->PixelRGB24(x, y), (TRGB{v, v, v}));
    }
}

}  // namespace
}  // namespace pv
