/*
 * Tests the PNG filter by reading hand-built files, writing bitmaps and inspecting the chunks,
 * converting read files back out with the parameters the reader filled in, and saving through the
 * front end. MakePng assembles a valid file from IHDR, optional extra chunks, one zlib-compressed
 * IDAT and IEND, with real CRCs. Chunks splits output into typed chunks without checking CRCs, and
 * Inflate decompresses the joined IDAT data so filter bytes and packed samples can be compared
 * exactly. Read only records aborts, while Write expects success.
 */
#include "imageio/pngfilt.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "imageio/imagefileio.h"
#include "imageio/jpegfilt.h"
#include "imageproc/iebitmap.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "test_support.h"

namespace pv {
namespace {

using Row = std::vector<uint8_t>;
struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};

// Appends a big-endian 32-bit value, PNG's byte order.
void Be32(std::vector<uint8_t>& b, uint32_t v) {
  b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
uint32_t Be32At(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The chunk is its length, then type and data, then the zlib CRC-32 over type and data only.
void PutChunk(std::vector<uint8_t>& out, const std::string& type, const std::vector<uint8_t>& d) {
  Be32(out, uint32_t(d.size()));
  std::vector<uint8_t> body(type.begin(), type.end());
  body.insert(body.end(), d.begin(), d.end());
  out.insert(out.end(), body.begin(), body.end());
  Be32(out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// A PNG made by hand: rows are unfiltered sample bytes (filter byte 0 is
// added), extra chunks go before IDAT.
std::vector<uint8_t> MakePng(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType,
                             const std::vector<Row>& rows, const std::vector<Chunk>& extra = {}) {
  // The eight-byte PNG signature.
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  Be32(ihdr, w);
  Be32(ihdr, h);
  // Compression, filter and interlace methods are all 0.
  ihdr.insert(ihdr.end(), {depth, colorType, 0, 0, 0});
  PutChunk(out, "IHDR", ihdr);
  for (const Chunk& c : extra) PutChunk(out, c.type, c.data);
  std::vector<uint8_t> raw;
  for (const Row& r : rows) {
    raw.push_back(0);
    raw.insert(raw.end(), r.begin(), r.end());
  }
  // compressBound gives a worst-case buffer; compress then sets size to the real length, which the
  // resize keeps.
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> z(size);
  compress(z.data(), &size, raw.data(), uLong(raw.size()));
  z.resize(size);
  PutChunk(out, "IDAT", z);
  PutChunk(out, "IEND", {});
  return out;
}

// Starts after the signature. Each chunk takes 12 bytes of length, type and CRC plus its data, and
// parsing stops when fewer than 12 bytes remain.
std::vector<Chunk> Chunks(const std::vector<uint8_t>& b) {
  std::vector<Chunk> out;
  size_t p = 8;
  while (p + 12 <= b.size()) {
    const uint32_t len = Be32At(b, p);
    out.push_back({std::string(b.begin() + p + 4, b.begin() + p + 8),
                   std::vector<uint8_t>(b.begin() + p + 8, b.begin() + p + 8 + len)});
    p += 12 + len;
  }
  return out;
}

const Chunk* Find(const std::vector<Chunk>& cs, const std::string& type) {
  for (const Chunk& c : cs)
    if (c.type == type) return &c;
  return nullptr;
}
int Count(const std::vector<Chunk>& cs, const std::string& type) {
  int n = 0;
  for (const Chunk& c : cs) n += c.type == type;
  return n;
}

// The inflated image data of a non-interlaced file.
std::vector<uint8_t> Inflate(const std::vector<Chunk>& cs, size_t expected) {
  // All IDAT chunks are joined first, since a writer may split the stream.
  std::vector<uint8_t> z;
  for (const Chunk& c : cs)
    if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
  std::vector<uint8_t> raw(expected);
  uLongf size = uLongf(expected);
  EXPECT_EQ(uncompress(raw.data(), &size, z.data(), uLong(z.size())), Z_OK);
  // Shrinks to the inflated length, so short data gives a shorter vector that callers' comparisons
  // catch.
  raw.resize(size);
  return raw;
}

struct Loaded {
  TIEBitmap image;
  TIOParamsVals params{nullptr};
  bool aborted = false;
};
void Read(const std::vector<uint8_t>& bytes, Loaded& out) {
  TMemoryStream m(bytes);
  TProgressRec progress;
  PNGReadFront(m, out.image, out.params, progress);
  out.aborted = progress.Aborted();
}

std::vector<uint8_t> Write(TIEBitmap& im, TIOParamsVals& p, const TIEBitmap* mask = nullptr) {
  TMemoryStream m;
  TProgressRec progress;
  PNGWriteStream(m, im, p, mask, progress);
  EXPECT_FALSE(progress.Aborted());
  return m.Data();
}

// Reads, then writes with the parameter set the reader filled in, as a
// PNG -> PNG conversion does.
std::vector<uint8_t> Convert(const std::vector<uint8_t>& png, Loaded& l) {
  Read(png, l);
  EXPECT_FALSE(l.aborted);
  // Passes the alpha channel as the mask, so alpha read from the source is written out.
  return Write(l.image, l.params, l.image.AlphaChannelIfAny());
}

TEST(PngFrontEnd, DefaultSettingsFromAJpegSource) {
  pvtest::TempDir dir;
  {
    TIEBitmap im(21, 7, ieRGB24);
    // A single colour keeps JPEG loss from mattering; only headers and chunks are checked.
    im.Fill(0x00406080);
    TIOParamsVals p;
    TFileStream f(dir.File("src.jpg"), fmCreate);
    TProgressRec progress;
    JpegWriteStream(f, im, p, progress);
  }
  TImageIO io;
  io.LoadImageFile(dir.File("src.jpg"));
  ASSERT_FALSE(io.Aborting());
  io.SavePngFile(dir.File("out.png"));
  TMemoryStream m;
  m.LoadFromFile(dir.File("out.png"));
  const std::vector<Chunk> cs = Chunks(m.Data());
  const Chunk* ihdr = Find(cs, "IHDR");
  ASSERT_NE(ihdr, nullptr);
  EXPECT_EQ(Be32At(ihdr->data, 0), 21u);
  EXPECT_EQ(Be32At(ihdr->data, 4), 7u);
  EXPECT_EQ(ihdr->data[8], 8);   // depth
  EXPECT_EQ(ihdr->data[9], 2);   // RGB
  EXPECT_EQ(ihdr->data[12], 0);  // not interlaced
  // 300 dpi x 100 / 2.54 = 11811.02 -> 11811 per metre.
  const Chunk* phys = Find(cs, "pHYs");
  ASSERT_NE(phys, nullptr);
  EXPECT_EQ(Be32At(phys->data, 0), 11811u);
  EXPECT_EQ(Be32At(phys->data, 4), 11811u);
  EXPECT_EQ(phys->data[8], 1);
  const Chunk* bkgd = Find(cs, "bKGD");
  ASSERT_NE(bkgd, nullptr);
  // Six zero bytes are three 16-bit RGB samples: a black background.
  EXPECT_EQ(bkgd->data, std::vector<uint8_t>(6, 0));
  EXPECT_EQ(Count(cs, "tEXt"), 0);
  EXPECT_EQ(Count(cs, "PLTE"), 0);
  // Each row is 1 filter byte + 21 × 3 samples = 64 bytes, and every filter byte is expected to be
  // 0.
  const std::vector<uint8_t> raw = Inflate(cs, 7 * (1 + 21 * 3));
  ASSERT_EQ(raw.size(), 7u * (1 + 21 * 3));
  for (int y = 0; y < 7; ++y) EXPECT_EQ(raw[size_t(y) * (1 + 63)], 0) << "filter of row " << y;
}

TEST(PngRead, RgbaSourceGetsAlphaAndWritesRgba) {
  const std::vector<Row> rows = {{10, 20, 30, 255, 40, 50, 60, 0}, {70, 80, 90, 128, 1, 2, 3, 4}};
  Loaded l;
  // Colour type 6 is 8-bit RGBA.
  const std::vector<uint8_t> out = Convert(MakePng(2, 2, 8, 6, rows), l);
  EXPECT_EQ(l.params.SamplesPerPixel, 4);
  ASSERT_TRUE(l.image.HasAlphaChannel());
  EXPECT_FALSE(l.image.AlphaFull());
  // Samples 1, 2, 3 come back blue first.
  EXPECT_EQ(l.image.PixelRGB24(1, 1), (TRGB{3, 2, 1}));
  EXPECT_EQ(l.image.AlphaChannel().Scanline(0)[1], 0);
  const std::vector<Chunk> cs = Chunks(out);
  EXPECT_EQ(Find(cs, "IHDR")->data[9], 6);
  EXPECT_EQ(Find(cs, "IHDR")->data[8], 8);
  // 2 rows × (1 filter byte + 2 × 4 samples) = 18.
  const std::vector<uint8_t> raw = Inflate(cs, 2 * 9);
  const std::vector<uint8_t> expect = {0, 10, 20, 30, 255, 40, 50, 60, 0,
                                       0, 70, 80, 90, 128, 1,  2,  3,  4};
  EXPECT_EQ(raw, expect);
}

TEST(PngRead, SixteenBitRgbBecomesEightBit) {
  const std::vector<Row> rows = {{0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00}};
  Loaded l;
  const std::vector<uint8_t> out = Convert(MakePng(1, 1, 16, 2, rows), l);
  EXPECT_EQ(l.params.BitsPerSample, 16);
  // The parameters still record 16 bits, yet the write goes out at 8.
  EXPECT_EQ(l.image.PixelRGB24(0, 0), (TRGB{0xFF, 0xAB, 0x12}));  // high bytes, blue first
  const std::vector<Chunk> cs = Chunks(out);
  EXPECT_EQ(Find(cs, "IHDR")->data[8], 8);
  EXPECT_EQ(Find(cs, "IHDR")->data[9], 2);
}

TEST(PngWrite, GreySourceIsDetectedAsGrey) {
  const std::vector<Row> rows = {{0, 17, 200}, {255, 3, 90}};
  Loaded l;
  const std::vector<uint8_t> out = Convert(MakePng(3, 2, 8, 0, rows), l);
  // The bitmap is RGB24, but one sample per pixel is recorded, so the writer goes back to grey
  // colour type 0 without a palette.
  EXPECT_EQ(l.params.SamplesPerPixel, 1);
  EXPECT_EQ(l.image.PixelFormat(), ieRGB24);
  const std::vector<Chunk> cs = Chunks(out);
  EXPECT_EQ(Find(cs, "IHDR")->data[9], 0);
  EXPECT_EQ(Find(cs, "IHDR")->data[8], 8);
  EXPECT_EQ(Count(cs, "PLTE"), 0);
  EXPECT_EQ(Inflate(cs, 8), (std::vector<uint8_t>{0, 0, 17, 200, 0, 255, 3, 90}));
}

TEST(PngWrite, FortyColourPaletteSourceGetsA256EntryPalette) {
  std::vector<uint8_t> plte;
  for (int i = 0; i < 40; ++i) plte.insert(plte.end(), {uint8_t(6 * i), uint8_t(250 - 5 * i), 77});
  Row row;
  // 7 and 40 share no factor, so every index 0..39 appears exactly once.
  for (int i = 0; i < 40; ++i) row.push_back(uint8_t((i * 7) % 40));
  Loaded l;
  const std::vector<uint8_t> out = Convert(MakePng(40, 1, 8, 3, {row}, {{"PLTE", plte}}), l);
  EXPECT_EQ(l.params.ColorMapCount(), 40);
  const std::vector<Chunk> cs = Chunks(out);
  EXPECT_EQ(Find(cs, "IHDR")->data[9], 3);
  // The written palette has 256 entries (768 bytes), though the source had 40.
  EXPECT_EQ(Find(cs, "PLTE")->data.size(), 768u);
  Loaded back;
  Read(out, back);
  for (int x = 0; x < 40; ++x) {
    const int i = row[x];
    EXPECT_EQ(back.image.PixelRGB24(x, 0), (TRGB{77, uint8_t(250 - 5 * i), uint8_t(6 * i)})) << x;
  }
}

TEST(PngRead, OneBitPaletteKeepsTheStoredBits) {
  // Palette white, black: index 0 would show white, yet the bits load as
  // stored and 0 shows black.
  const std::vector<uint8_t> plte = {255, 255, 255, 0, 0, 0};
  Loaded l;
  // Ten pixels at 1 bit take two bytes; only the top two bits of the second count.
  Read(MakePng(10, 1, 1, 3, {{0xA5, 0xC0}}, {{"PLTE", plte}}), l);
  ASSERT_FALSE(l.aborted);
  ASSERT_EQ(l.image.PixelFormat(), ie1bit);
  EXPECT_EQ(l.image.Scanline(0)[0], 0xA5);
  EXPECT_EQ(l.image.Scanline(0)[1] & 0xC0, 0xC0);
  EXPECT_EQ(l.image.PixelAsRGB(1, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(l.params.BitsPerSample, 1);
  EXPECT_EQ(l.params.ColorMapCount(), 2);
}

TEST(PngRead, NativePaletteAndGrey) {
  const std::vector<uint8_t> plte = {1, 2, 3, 4, 5, 6};
  Loaded pal;
  // NativePixelFormat keeps palette and grey bitmaps instead of converting them to RGB.
  pal.params.NativePixelFormat = true;
  Read(MakePng(2, 1, 8, 3, {{1, 0}}, {{"PLTE", plte}}), pal);
  ASSERT_EQ(pal.image.PixelFormat(), ie8pal);
  EXPECT_EQ(pal.image.Scanline(0)[0], 1);
  // PLTE 4, 5, 6 appears blue first.
  EXPECT_EQ(pal.image.PaletteEntry(1), (TRGB{6, 5, 4}));
  Loaded grey;
  grey.params.NativePixelFormat = true;
  Read(MakePng(2, 1, 8, 0, {{9, 250}}), grey);
  ASSERT_EQ(grey.image.PixelFormat(), ie8gray);
  EXPECT_EQ(grey.image.Scanline(0)[1], 250);
}

TEST(PngText, KeysAndValuesPairUp) {
  TIEBitmap im(2, 2, ieRGB24);
  TIOParamsVals p;
  p.PngTextKeys = {"Title", "Author", "Extra"};
  p.PngTextValues = {"A title", "Somebody"};
  // Three keys and two values give two pairs; the unpaired key is not written.
  const std::vector<Chunk> cs = Chunks(Write(im, p));
  EXPECT_EQ(Count(cs, "tEXt"), 2);
  Loaded l;
  Read(Write(im, p), l);
  EXPECT_EQ(l.params.PngTextKeys, (std::vector<std::string>{"Title", "Author"}));
  EXPECT_EQ(l.params.PngTextValues, (std::vector<std::string>{"A title", "Somebody"}));
}

TEST(PngRead, Resolution) {
  // 2835 / 100 x 2.54 = 72.009 -> 72; 3780 -> 96.01 -> 96; 0 -> 300.
  for (const auto& [ppm, dpi] :
       std::vector<std::pair<uint32_t, int>>{{2835, 72}, {3780, 96}, {0, 300}}) {
    std::vector<uint8_t> phys;
    Be32(phys, ppm);
    Be32(phys, ppm);
    // Unit 1 is per metre.
    phys.push_back(1);
    Loaded l;
    Read(MakePng(1, 1, 8, 2, {{1, 2, 3}}, {{"pHYs", phys}}), l);
    EXPECT_EQ(l.params.DpiX(), dpi) << ppm;
    EXPECT_EQ(l.params.DpiY(), dpi) << ppm;
  }
}

TEST(PngRead, PhysWithoutAUnitIsReadAsItStands) {
  std::vector<uint8_t> phys;
  Be32(phys, 2835);
  Be32(phys, 3780);
  phys.push_back(0);
  Loaded l;
  Read(MakePng(1, 1, 8, 2, {{1, 2, 3}}, {{"pHYs", phys}}), l);
  // X and Y are converted separately, as if the unit were metres.
  EXPECT_EQ(l.params.DpiX(), 72);
  EXPECT_EQ(l.params.DpiY(), 96);
}

TEST(PngRead, InternationalTextKeepsItsValue) {
  // iTXt: keyword, 0, compression flag 0, method 0, language "", 0, translated "", 0, text.
  const std::string body =
      std::string("Title") + '\0' + '\0' + '\0' + '\0' + '\0' + "Gr\xC3\xBC\xC3\x9F";
  Loaded l;
  Read(MakePng(1, 1, 8, 2, {{1, 2, 3}}, {{"iTXt", std::vector<uint8_t>(body.begin(), body.end())}}),
       l);
  ASSERT_EQ(l.params.PngTextKeys, (std::vector<std::string>{"Title"}));
  // The value is kept as its UTF-8 bytes.
  EXPECT_EQ(l.params.PngTextValues, (std::vector<std::string>{"Gr\xC3\xBC\xC3\x9F"}));
}

TEST(PngRead, TransparencyChunkBecomesAnAlphaChannel) {
  // RGB: colour (1, 2, 3) transparent; grey: level 7 transparent.
  Loaded rgb;
  // The RGB tRNS holds three 16-bit samples, 1, 2, 3. The first pixel matches and gets alpha 0;
  // the second gets 255.
  Read(MakePng(2, 1, 8, 2, {{1, 2, 3, 4, 5, 6}}, {{"tRNS", {0, 1, 0, 2, 0, 3}}}), rgb);
  ASSERT_TRUE(rgb.image.HasAlphaChannel());
  EXPECT_EQ(rgb.image.AlphaChannel().Scanline(0)[0], 0);
  EXPECT_EQ(rgb.image.AlphaChannel().Scanline(0)[1], 255);
  EXPECT_EQ(rgb.image.PixelRGB24(1, 0), (TRGB{6, 5, 4}));
  Loaded grey;
  // The grey tRNS holds one 16-bit level, 7.
  Read(MakePng(2, 1, 8, 0, {{7, 9}}, {{"tRNS", {0, 7}}}), grey);
  ASSERT_TRUE(grey.image.HasAlphaChannel());
  EXPECT_EQ(grey.image.AlphaChannel().Scanline(0)[0], 0);
  EXPECT_EQ(grey.image.AlphaChannel().Scanline(0)[1], 255);
  EXPECT_EQ(grey.image.PixelRGB24(1, 0), (TRGB{9, 9, 9}));
}

TEST(PngRead, TwoColourPaletteKeepsItsColours) {
  // Blue and yellow at 1 bit; pixels 0 1 0 packed high bit first.
  const std::vector<uint8_t> plte = {0, 0, 255, 255, 255, 0};
  Loaded l;
  // 0x40 is bits 0 1 0, the first pixel in the high bit.
  Read(MakePng(3, 1, 1, 3, {{0x40}}, {{"PLTE", plte}}), l);
  ASSERT_FALSE(l.aborted);
  // A palette other than black then white is not loaded as 1-bit.
  EXPECT_NE(l.image.PixelFormat(), ie1bit);
  // Palette entry 0 (0, 0, 255) reads back blue first.
  EXPECT_EQ(l.image.PixelAsRGB(0, 0), (TRGB{255, 0, 0}));
  EXPECT_EQ(l.image.PixelAsRGB(1, 0), (TRGB{0, 255, 255}));
  Loaded bw;
  Read(MakePng(3, 1, 1, 3, {{0x40}}, {{"PLTE", {0, 0, 0, 255, 255, 255}}}), bw);
  EXPECT_EQ(bw.image.PixelFormat(), ie1bit);
}

TEST(PngWrite, DepthFourPaletteIsPacked) {
  // Five colours in order of first appearance get indices 0..4; the row
  // 0 1 2 3 4 0 packs two per byte, first pixel high: 01 23 40.
  const TRGB c[5] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {9, 9, 9}, {1, 2, 3}};
  TIEBitmap im(6, 1, ieRGB24);
  for (int x = 0; x < 6; ++x) im.SetPixelRGB24(x, 0, c[x % 5]);
  TIOParamsVals p;
  p.SamplesPerPixel = 1;
  p.BitsPerSample = 4;
  const std::vector<uint8_t> out = Write(im, p);
  const std::vector<Chunk> cs = Chunks(out);
  EXPECT_EQ(Find(cs, "IHDR")->data[8], 4);
  EXPECT_EQ(Find(cs, "IHDR")->data[9], 3);
  // A depth-4 palette is written with 16 entries, 48 bytes, though only five are used.
  EXPECT_EQ(Find(cs, "PLTE")->data.size(), 48u);
  // The filter byte, then three bytes for six pixels.
  EXPECT_EQ(Inflate(cs, 4), (std::vector<uint8_t>{0, 0x01, 0x23, 0x40}));
  Loaded back;
  Read(out, back);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(back.image.PixelRGB24(x, 0), c[x % 5]) << x;
}

TEST(PngWrite, DepthTwoGreyIsPacked) {
  // Grey levels 0 85 170 255 >> 6 give 0 1 2 3: one byte 00 01 10 11.
  TIEBitmap im(4, 1, ieRGB24);
  for (int x = 0; x < 4; ++x)
    im.SetPixelRGB24(x, 0, TRGB{uint8_t(85 * x), uint8_t(85 * x), uint8_t(85 * x)});
  TIOParamsVals p;
  p.SamplesPerPixel = 1;
  p.BitsPerSample = 2;
  const std::vector<Chunk> cs = Chunks(Write(im, p));
  EXPECT_EQ(Find(cs, "IHDR")->data[8], 2);
  EXPECT_EQ(Find(cs, "IHDR")->data[9], 0);
  // The filter byte, then one byte for four pixels.
  EXPECT_EQ(Inflate(cs, 2), (std::vector<uint8_t>{0, 0x1B}));
}

TEST(PngWrite, PaletteWithAlphaShowsTheBackgroundAtIndexZero) {
  const TRGB a{10, 20, 30}, b{40, 50, 60}, c{70, 80, 90};
  TIEBitmap im(4, 1, ieRGB24);
  im.SetPixelRGB24(0, 0, a);
  im.SetPixelRGB24(1, 0, b);
  im.SetPixelRGB24(2, 0, a);
  im.SetPixelRGB24(3, 0, c);
  TIEBitmap mask(4, 1, ie8gray);
  // Pixel 2 has alpha 0, so it is expected to take the transparent index 0.
  const uint8_t m[4] = {255, 255, 0, 255};
  std::memcpy(mask.Scanline(0), m, 4);
  TIOParamsVals p;
  p.SamplesPerPixel = 1;
  p.BitsPerSample = 8;
  p.PngBackground = TRGB{3, 2, 1};
  const std::vector<Chunk> cs = Chunks(Write(im, p, &mask));
  EXPECT_EQ(Find(cs, "IHDR")->data[9], 3);
  const std::vector<uint8_t>& plte = Find(cs, "PLTE")->data;
  ASSERT_EQ(plte.size(), 3u * 256);  // background + 255 quantiser entries
  // Entry 0 is the background, (3, 2, 1) written red first as 1 2 3. Then come a, b, c in order of
  // first appearance, each red first: a {10,20,30} becomes 30 20 10.
  const std::vector<uint8_t> first = {1, 2, 3, 30, 20, 10, 60, 50, 40, 90, 80, 70};
  EXPECT_TRUE(std::equal(first.begin(), first.end(), plte.begin()));
  // Only index 0 is transparent, and it is also the background index.
  EXPECT_EQ(Find(cs, "tRNS")->data, std::vector<uint8_t>{0});
  EXPECT_EQ(Find(cs, "bKGD")->data, std::vector<uint8_t>{0});
  // Pixels a, b, masked, c give indices 1, 2, 0, 3 after the filter byte.
  EXPECT_EQ(Inflate(cs, 5), (std::vector<uint8_t>{0, 1, 2, 0, 3}));
}

TEST(PngWrite, TwoColoursBecomeOneBitWithTheDarkerAsZero) {
  // Grey of red (255, 0, 0) = 54, of blue = 8: blue is darker and becomes 0;
  // the two colours stay in a 1-bit palette.
  TIEBitmap im(3, 1, ieRGB24);
  // TRGB is blue first, so {0, 0, 255} here is red and {255, 0, 0} is blue.
  im.SetPixelRGB24(0, 0, TRGB{0, 0, 255});
  im.SetPixelRGB24(1, 0, TRGB{255, 0, 0});
  im.SetPixelRGB24(2, 0, TRGB{0, 0, 255});
  TIOParamsVals p;
  p.SamplesPerPixel = 1;
  p.BitsPerSample = 1;
  const std::vector<Chunk> cs = Chunks(Write(im, p));
  EXPECT_EQ(Find(cs, "IHDR")->data[8], 1);
  EXPECT_EQ(Find(cs, "IHDR")->data[9], 3);
  EXPECT_EQ(Find(cs, "PLTE")->data, (std::vector<uint8_t>{0, 0, 255, 255, 0, 0}));
  // Red, blue, red gives bits 1 0 1, which is 0xA0; the palette holds blue then red.
  EXPECT_EQ(Inflate(cs, 2), (std::vector<uint8_t>{0, 0xA0}));
  // Black and white stay a grey 1-bit file.
  im.SetPixelRGB24(1, 0, TRGB{255, 255, 255});
  im.SetPixelRGB24(0, 0, TRGB{0, 0, 0});
  im.SetPixelRGB24(2, 0, TRGB{0, 0, 0});
  const std::vector<Chunk> bw = Chunks(Write(im, p));
  EXPECT_EQ(Find(bw, "IHDR")->data[9], 0);
  EXPECT_EQ(Find(bw, "PLTE"), nullptr);
  // Black, white, black gives bits 0 1 0, which is 0x40.
  EXPECT_EQ(Inflate(bw, 2), (std::vector<uint8_t>{0, 0x40}));
}

TEST(PngWrite, InterlacedRoundTrip) {
  TIEBitmap im(13, 9, ieRGB24);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 13; ++x)
      im.SetPixelRGB24(x, y, TRGB{uint8_t(x * 19), uint8_t(y * 27), uint8_t(x * y)});
  TIOParamsVals p;
  p.PngInterlaced = true;
  p.PngFilter = 2;
  p.PngCompression = 9;
  int last = -1, calls = 0;
  TMemoryStream m;
  TProgressRec progress;
  progress.fOnProgress = [&](TImageIO*, int percent) {
    EXPECT_GE(percent, last);
    last = percent;
    ++calls;
  };
  PNGWriteStream(m, im, p, nullptr, progress);
  // Expects one progress report per row in each of the seven passes, with percents that never
  // fall.
  EXPECT_EQ(calls, 9 * 7);  // one report per row and pass
  EXPECT_GE(last, 99);
  EXPECT_EQ(Find(Chunks(m.Data()), "IHDR")->data[12], 1);
  Loaded back;
  Read(m.Data(), back);
  // The reader reports the interlace flag it found in IHDR.
  EXPECT_TRUE(back.params.PngInterlaced);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 13; ++x) EXPECT_EQ(back.image.PixelRGB24(x, y), im.PixelRGB24(x, y));
}

TEST(PngWrite, LibraryErrorsRaise) {
  TIEBitmap im(2, 2, ieRGB24);
  TIOParamsVals p;
  p.PngCompression = 10;  // zlib refuses the level
  TMemoryStream m;
  TProgressRec progress;
  // The write is expected both to raise and to flag the abort.
  EXPECT_THROW(PNGWriteStream(m, im, p, nullptr, progress), EInvalidGraphic);
  EXPECT_TRUE(progress.Aborted());
}

TEST(PngWrite, AKeywordTheLibraryRefusesDropsOnlyItsChunk) {
  TIEBitmap im(2, 2, ieRGB24);
  TIOParamsVals p;
  const std::string tooLong(80, 'k');
  // PNG keywords must be 1–79 characters, with no leading or double spaces and no control codes,
  // so only "Title" and "Author" qualify.
  p.PngTextKeys = {"", "Title", tooLong, " lead", "two  spaces", "ctl\x01", "Author"};
  p.PngTextValues = {"a", "b", "c", "d", "e", "f", "g"};
  TMemoryStream m;
  TProgressRec progress;
  PNGWriteStream(m, im, p, nullptr, progress);
  ASSERT_FALSE(progress.Aborted());
  Loaded back;
  Read(m.Data(), back);
  EXPECT_EQ(back.params.PngTextKeys, (std::vector<std::string>{"Title", "Author"}));
  // Surviving keys keep their own values; the dropped ones do not shift the pairing.
  EXPECT_EQ(back.params.PngTextValues, (std::vector<std::string>{"b", "g"}));
}

TEST(PngRead, DamagedFiles) {
  const std::vector<Row> rows(8, Row(8 * 3, 0x42));
  const std::vector<uint8_t> good = MakePng(8, 8, 8, 2, rows);
  std::vector<uint8_t> badCrc = good;
  // Signature 8 + length and type 8 + IHDR data 13 = the first byte of IHDR's CRC.
  badCrc[8 + 8 + 13] ^= 0xFF;  // IHDR's CRC
  std::vector<uint8_t> truncated(good.begin(), good.end() - 20);
  std::vector<uint8_t> huge = MakePng(1, 1, 8, 2, {{1, 2, 3}});
  huge[16] = 0x00, huge[17] = 0x01, huge[18] = 0x86, huge[19] = 0xA0;  // width 100000
  huge[20] = 0x00, huge[21] = 0x01, huge[22] = 0x86, huge[23] = 0xA0;  // height 100000
  // The CRC is recomputed over type and data (17 bytes from offset 12), so only the dimensions are
  // wrong.
  const uint32_t crc = uint32_t(crc32(0, huge.data() + 12, 17));
  huge[29] = uint8_t(crc >> 24), huge[30] = uint8_t(crc >> 16), huge[31] = uint8_t(crc >> 8),
  huge[32] = uint8_t(crc);
  const struct {
    const char* name;
    const std::vector<uint8_t>& bytes;
    bool aborts;
  } cases[] = {
      {"png-bad-ihdr-crc", badCrc, true},
      {"png-truncated-idat", truncated, false},
      {"png-huge-dimensions", huge, true},
  };
  for (const auto& c : cases) {
    Loaded l;
    Read(c.bytes, l);
    EXPECT_EQ(l.aborted, c.aborts) << c.name;
    // No case may leave a bitmap wider than the good file's 8 pixels, so the huge size is never
    // allocated.
    EXPECT_LE(l.image.Width(), 8) << c.name;
  }
}

TEST(PngProbe, SignatureAndPosition) {
  TMemoryStream yes(MakePng(1, 1, 8, 0, {{0}}));
  EXPECT_TRUE(IsPNG(yes));
  // The probe must leave the stream at 0, so a reader can start from the signature.
  EXPECT_EQ(yes.Position(), 0);
  TMemoryStream no(std::vector<uint8_t>{'G', 'I', 'F', '8'});
  EXPECT_FALSE(IsPNG(no));
}

}  // namespace
}  // namespace pv
