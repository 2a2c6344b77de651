/*
 * Tests the EXIF and IPTC block builders and parsers by building blocks from a parameter set with
 * IEBuildExif or IEBuildIptc, reading them back, and checking the raw bytes in between. U16, U32,
 * FindEntry and Ifd0 walk little-endian TIFF directories that start 6 bytes into the block, after
 * "Exif\0\0". BlockWithThumbnail, JpegHead and hand-written big-endian bytes give the parser
 * layouts the builder never writes. Thumbnail tests follow one stream through build, parse and
 * IEDecodeExifThumbnail. The IPTC tests cover the record encoding with and without the resource
 * header, and parsing of cut or misleading input.
 */
#include "imageio/exif.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "imageio/jpegfilt.h"
#include "imageio/tiffdir.h"
#include "imageproc/iebitmap.h"
#include "platform/streams.h"

namespace pv {
namespace {

// Copies size() characters, so strings built as std::string(ptr, n) keep their embedded zero
// bytes.
std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Little-endian, with no bounds check: the caller keeps at + 1 inside b. Bytes 0x2A 0x00 give 42.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}
// Each byte is widened before it is shifted, so the top byte's shift by 24 stays unsigned. Bytes
// 08 00 00 00 give 8.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// An entry of a little-endian directory at `ifd` (offsets from the TIFF
// header, which sits 6 bytes into the block).
struct Entry {
  // TIFF field type code: 2 is ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED, 10 SRATIONAL.
  uint16_t type = 0;
  // value is the 4-byte value slot read as one number: the data itself when it fits, otherwise its
  // offset from the TIFF header.
  uint32_t count = 0, value = 0;
  // Tells a missing tag apart from an entry whose fields are all zero.
  bool found = false;
};
// Reads the 2-byte entry count, then scans 12-byte entries (tag, type, count, slot) in order. A
// missing tag returns a default Entry with found false.
Entry FindEntry(const std::vector<uint8_t>& block, uint32_t ifd, uint16_t tag) {
  const size_t at = 6 + ifd;
  const uint16_t n = U16(block, at);
  for (uint16_t i = 0; i < n; ++i) {
    // Entries follow the count. With ifd 8, the count sits at 14, entry 0 at 16 and entry 1 at 28.
    const size_t e = at + 2 + 12 * size_t(i);
    if (U16(block, e) == tag)
      return {U16(block, e + 2), U32(block, e + 4), U32(block, e + 8), true};
  }
  return {};
}
// The 0th directory's offset follows "II*\0", at byte 4 of the TIFF header, which is byte 10 of
// the block.
uint32_t Ifd0(const std::vector<uint8_t>& b) {
  return U32(b, 6 + 4);
}

TEST(TiffRational, DenominatorShrinksUntilTheNumeratorFits) {
  // Worked by hand from the rule: start at 1000000, divide by 10 while
  // value x denominator > 2147483640; numerator rounded, halves to even.
  struct {
    double value;
    int32_t num, den;
  } cases[] = {
      {2.8, 2800000, 1000000},          {0.008, 8000, 1000000},
      {2147.4836, 2147483600, 1000000}, {2147.48365, 214748365, 100000},
      {5000, 500000000, 100000},        {3000000, 300000000, 100},
      {-0.7, -700000, 1000000},         {0.0000005, 0, 1000000},
      {2147483639.5, 2147483640, 1},    {0, 0, 1000000},
  };
  // Two traces of the rule. 2147.48365 x 1000000 = 2147483650, which is over the limit, so the
  // denominator drops to 100000 and the numerator becomes 214748365. 3000000 needs four divisions,
  // reaching 100, before 300000000 fits. 0.0000005 gives 0.5, which rounds to the even 0.
  for (const auto& c : cases) {
    int32_t n, d;
    TiffDoubleToRational(c.value, n, d);
    EXPECT_EQ(n, c.num) << c.value;
    EXPECT_EQ(d, c.den) << c.value;
  }
  int32_t n, d;
  TiffDoubleToRational(1e30, n, d);  // saturates instead of a zero denominator
  EXPECT_EQ(d, 1);
  EXPECT_EQ(n, 2147483647);
  // NaN has no size to scale, and it is expected as 0 / 1.
  TiffDoubleToRational(std::nan(""), n, d);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(d, 1);
}

// Sets every field the builder writes, with values picked to reach distinct paths: a 4-character
// text that fits the value slot, longer texts stored out of line, non-ASCII UTF-16 XP fields,
// negative signed rationals and fractional resolutions. It returns p so a call can be chained.
TIOParamsVals& Filled(TIOParamsVals& p) {
  p.ExifHasData = true;
  p.ExifImageDescription = "A description";
  p.ExifMake = "Make";  // 4 characters: inline
  p.ExifModel = "Model X";
  // Set through the TIFF setter, yet read back as both ExifOrientation and TiffOrientation.
  p.SetTiffOrientation(8);
  p.SetExifXResolution(72);
  // Comes back as 96, because resolutions are written truncated.
  p.SetExifYResolution(96.7);
  p.ExifSoftware = "pixverb";
  p.ExifDateTime = "2024:05:06 07:08:09";
  p.ExifArtist = "Artist";
  p.ExifWhitePoint = {0.3127, 0.329};
  p.ExifPrimaryChromaticities = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
  p.ExifYCbCrCoefficients = {0.299, 0.587, 0.114};
  p.ExifYCbCrPositioning = 2;
  p.ExifReferenceBlackWhite = {0, 255, 128, 255, 128, 255};
  p.ExifRightsNotice = "(c) someone";
  // Nine UTF-16 units: BlockLayout expects a byte count of 2 x 9 + 2.
  p.ExifXpTitle = u"Заголовок";
  p.ExifXpComment = u"c";
  p.ExifXpAuthor = u"Автор";
  p.ExifXpKeywords = u"k1;k2";
  p.ExifXpSubject = u"s";
  p.ExifExposureTime = 0.008;
  p.ExifFNumber = 2.8;
  p.ExifExposureProgram = 2;
  // Two SHORTs fill the 4-byte slot inline, 200 in the low half and 0 in the high half.
  p.ExifIsoSpeedRatings = {200, 0};
  p.ExifVersion = "0230";
  p.ExifDateTimeOriginal = "2024:01:02 03:04:05";
  p.ExifDateTimeDigitized = "2024:01:02 03:04:06";
  p.ExifCompressedBitsPerPixel = 4;
  p.ExifShutterSpeedValue = 6.97;
  p.ExifApertureValue = 2.97;
  p.ExifBrightnessValue = -1.25;
  p.ExifExposureBiasValue = -0.7;
  p.ExifMaxApertureValue = 1.7;
  p.ExifSubjectDistance = 3.5;
  p.ExifMeteringMode = 5;
  p.ExifLightSource = 1;
  p.ExifFlash = 16;
  p.ExifFocalLength = 4.25;
  // The 8-byte character code is written ahead of the text, so the entry's count is 8 + 5.
  p.ExifUserCommentCode = std::string("ASCII\0\0\0", 8);
  p.ExifUserComment = "hello";
  p.ExifSubsecTime = "12";
  p.ExifSubsecTimeOriginal = "34";
  p.ExifSubsecTimeDigitized = "56";
  p.ExifFlashPixVersion = "0100";
  p.ExifColorSpace = 1;
  p.ExifPixelXDimension = 4000;
  p.ExifPixelYDimension = 3000;
  p.ExifRelatedSoundFile = "SND00001.WAV";
  p.ExifFocalPlaneXResolution = 4000.5;
  p.ExifFocalPlaneYResolution = 3000.25;
  p.ExifFocalPlaneResolutionUnit = 3;
  p.ExifExposureIndex = 100;
  p.ExifSensingMethod = 2;
  p.ExifFileSource = 3;
  p.ExifSceneType = 1;
  return p;
}

TEST(Exif, EveryFieldRoundTrips) {
  TIOParamsVals src;
  Filled(src);
  const std::vector<uint8_t> block = IEBuildExif(src);
  TIOParamsVals p;
  ASSERT_TRUE(IEParseExif(block.data(), block.size(), p));
  EXPECT_TRUE(p.ExifHasData);
  EXPECT_EQ(p.ExifImageDescription, src.ExifImageDescription);
  EXPECT_EQ(p.ExifMake, "Make");
  EXPECT_EQ(p.ExifModel, "Model X");
  EXPECT_EQ(p.ExifOrientation, 8);
  EXPECT_EQ(p.TiffOrientation(), 8);
  // Resolutions are written truncated, as n / 1.
  EXPECT_EQ(p.ExifXResolution(), 72);
  EXPECT_EQ(p.ExifYResolution(), 96);
  // The unit comes back as 2 though Filled never sets one.
  EXPECT_EQ(p.ExifResolutionUnit, 2);
  EXPECT_EQ(p.ExifSoftware, "pixverb");
  EXPECT_EQ(p.ExifDateTime, src.ExifDateTime);
  EXPECT_EQ(p.ExifArtist, "Artist");
  for (int i = 0; i < 2; ++i) EXPECT_DOUBLE_EQ(p.ExifWhitePoint[i], src.ExifWhitePoint[i]);
  for (int i = 0; i < 6; ++i)
    EXPECT_DOUBLE_EQ(p.ExifPrimaryChromaticities[i], src.ExifPrimaryChromaticities[i]);
  for (int i = 0; i < 3; ++i)
    EXPECT_DOUBLE_EQ(p.ExifYCbCrCoefficients[i], src.ExifYCbCrCoefficients[i]);
  EXPECT_EQ(p.ExifYCbCrPositioning, 2);
  for (int i = 0; i < 6; ++i)
    EXPECT_DOUBLE_EQ(p.ExifReferenceBlackWhite[i], src.ExifReferenceBlackWhite[i]);
  EXPECT_EQ(p.ExifRightsNotice, src.ExifRightsNotice);
  EXPECT_EQ(p.ExifXpTitle, src.ExifXpTitle);
  EXPECT_EQ(p.ExifXpComment, u"c");
  EXPECT_EQ(p.ExifXpAuthor, src.ExifXpAuthor);
  EXPECT_EQ(p.ExifXpKeywords, src.ExifXpKeywords);
  EXPECT_EQ(p.ExifXpSubject, u"s");
  EXPECT_DOUBLE_EQ(p.ExifExposureTime, 0.008);
  EXPECT_DOUBLE_EQ(p.ExifFNumber, 2.8);
  EXPECT_EQ(p.ExifExposureProgram, 2);
  EXPECT_EQ(p.ExifIsoSpeedRatings[0], 200);
  EXPECT_EQ(p.ExifVersion, "0230");
  EXPECT_EQ(p.ExifDateTimeOriginal, src.ExifDateTimeOriginal);
  EXPECT_EQ(p.ExifDateTimeDigitized, src.ExifDateTimeDigitized);
  EXPECT_DOUBLE_EQ(p.ExifCompressedBitsPerPixel, 4);
  EXPECT_DOUBLE_EQ(p.ExifShutterSpeedValue, 6.97);
  EXPECT_DOUBLE_EQ(p.ExifApertureValue, 2.97);
  EXPECT_DOUBLE_EQ(p.ExifBrightnessValue, -1.25);
  EXPECT_DOUBLE_EQ(p.ExifExposureBiasValue, -0.7);
  EXPECT_DOUBLE_EQ(p.ExifMaxApertureValue, 1.7);
  EXPECT_DOUBLE_EQ(p.ExifSubjectDistance, 3.5);
  EXPECT_EQ(p.ExifMeteringMode, 5);
  EXPECT_EQ(p.ExifLightSource, 1);
  EXPECT_EQ(p.ExifFlash, 16);
  EXPECT_DOUBLE_EQ(p.ExifFocalLength, 4.25);
  EXPECT_EQ(p.ExifUserCommentCode, src.ExifUserCommentCode);
  EXPECT_EQ(p.ExifUserComment, "hello");
  EXPECT_EQ(p.ExifSubsecTime, "12");
  EXPECT_EQ(p.ExifSubsecTimeOriginal, "34");
  EXPECT_EQ(p.ExifSubsecTimeDigitized, "56");
  EXPECT_EQ(p.ExifFlashPixVersion, "0100");
  EXPECT_EQ(p.ExifColorSpace, 1);
  EXPECT_EQ(p.ExifPixelXDimension, 4000);
  EXPECT_EQ(p.ExifPixelYDimension, 3000);
  EXPECT_EQ(p.ExifRelatedSoundFile, "SND00001.WAV");
  EXPECT_DOUBLE_EQ(p.ExifFocalPlaneXResolution, 4000.5);
  EXPECT_DOUBLE_EQ(p.ExifFocalPlaneYResolution, 3000.25);
  EXPECT_EQ(p.ExifFocalPlaneResolutionUnit, 3);
  EXPECT_DOUBLE_EQ(p.ExifExposureIndex, 100);
  EXPECT_EQ(p.ExifSensingMethod, 2);
  EXPECT_EQ(p.ExifFileSource, 3);
  EXPECT_EQ(p.ExifSceneType, 1);
  // No bitmap or stream was given, so none is built or read.
  EXPECT_FALSE(p.ExifThumbnail);
}

TEST(Exif, BlockLayout) {
  TIOParamsVals src;
  Filled(src);
  src.ExifSoftware.clear();  // empty texts are left out
  const std::vector<uint8_t> b = IEBuildExif(src);
  // The EXIF identifier and its two zero bytes, then "II*\0", the little-endian TIFF mark.
  ASSERT_EQ(std::memcmp(b.data(), "Exif\0\0II*\0", 10), 0);
  const uint32_t ifd0 = Ifd0(b);
  // The test requires the directory to start on an even offset.
  EXPECT_EQ(ifd0 % 2, 0u);
  // Entries ascend by tag.
  const uint16_t n = U16(b, 6 + ifd0);
  // Each tag is compared with the one before it: n entries give n - 1 comparisons.
  for (uint16_t i = 1; i < n; ++i)
    EXPECT_LT(U16(b, 6 + ifd0 + 2 + 12 * (i - 1)), U16(b, 6 + ifd0 + 2 + 12 * i));

  const Entry make = FindEntry(b, ifd0, 271);  // "Make": inline, count = length
  EXPECT_EQ(make.type, 2);
  EXPECT_EQ(make.count, 4u);
  // Four characters fill the slot exactly, so no terminating zero is stored, and the slot reads as
  // the text little-endian.
  EXPECT_EQ(make.value, uint32_t('M' | 'a' << 8 | 'k' << 16 | 'e' << 24));
  const Entry model = FindEntry(b, ifd0, 272);  // longer: zero-terminated
  // "Model X" is 7 characters plus a zero, 8 bytes, too long for the slot, so value is an offset.
  EXPECT_EQ(model.count, 8u);
  EXPECT_EQ(std::memcmp(b.data() + 6 + model.value, "Model X\0", 8), 0);
  // Software, tag 305, was cleared before building and so is absent.
  EXPECT_FALSE(FindEntry(b, ifd0, 305).found);
  const Entry unit = FindEntry(b, ifd0, 296);
  EXPECT_EQ(unit.value, 2u);
  const Entry xres = FindEntry(b, ifd0, 282);
  EXPECT_EQ(xres.type, 5);
  // A RATIONAL is stored out of line as a numerator, here 72, followed by a denominator of 1.
  EXPECT_EQ(U32(b, 6 + xres.value), 72u);
  EXPECT_EQ(U32(b, 6 + xres.value + 4), 1u);
  const Entry title = FindEntry(b, ifd0, 40091);  // UTF-16 with a zero character
  EXPECT_EQ(title.type, 1);
  // BYTE type, count 20: 9 characters of 2 bytes each, plus a 2-byte zero.
  EXPECT_EQ(title.count, 2u * 9 + 2);

  // The EXIF pointer's value is the sub-directory's offset, which is passed to FindEntry as its
  // directory.
  const Entry exif = FindEntry(b, ifd0, 34665);
  ASSERT_TRUE(exif.found);
  EXPECT_EQ(exif.type, 4);
  const Entry fnum = FindEntry(b, exif.value, 33437);
  // 2.8 is stored as 2800000 / 1000000, as in the TiffRational table.
  EXPECT_EQ(U32(b, 6 + fnum.value), 2800000u);
  EXPECT_EQ(U32(b, 6 + fnum.value + 4), 1000000u);
  const Entry bias = FindEntry(b, exif.value, 37380);
  EXPECT_EQ(bias.type, 10);
  // The numerator is read back as signed: the 32-bit pattern stands for -700000.
  EXPECT_EQ(int32_t(U32(b, 6 + bias.value)), -700000);
  const Entry iso = FindEntry(b, exif.value, 34855);
  EXPECT_EQ(iso.type, 3);
  EXPECT_EQ(iso.count, 2u);
  EXPECT_EQ(iso.value, 200u);
  const Entry version = FindEntry(b, exif.value, 36864);
  EXPECT_EQ(version.count, 4u);
  // Four characters, inline and unterminated, like Make.
  EXPECT_EQ(version.value, uint32_t('0' | '2' << 8 | '3' << 16 | '0' << 24));
  const Entry comment = FindEntry(b, exif.value, 37510);
  EXPECT_EQ(comment.type, 7);
  EXPECT_EQ(comment.count, 8u + 5);
  EXPECT_EQ(std::memcmp(b.data() + 6 + comment.value, "ASCII\0\0\0hello", 13), 0);
  // The link after the last entry sits at 6 + ifd0 + 2 + 12n. It is zero because no thumbnail was
  // set.
  EXPECT_EQ(U32(b, 6 + ifd0 + 2 + 12 * n), 0u);  // no 1st directory
}

// The 1st directory's JPEG stream inside a block.
std::vector<uint8_t> ThumbnailBytes(const std::vector<uint8_t>& b) {
  // Follows the 0th directory's link to the 1st directory. It reads tag 513 as the stream's offset
  // and 514 as its length, and returns an empty vector when the link is zero.
  const uint32_t ifd0 = Ifd0(b);
  const uint32_t ifd1 = U32(b, 6 + ifd0 + 2 + 12 * U16(b, 6 + ifd0));
  if (ifd1 == 0) return {};
  const Entry at = FindEntry(b, ifd1, 513), len = FindEntry(b, ifd1, 514);
  return std::vector<uint8_t>(b.begin() + 6 + at.value, b.begin() + 6 + at.value + len.value);
}

TEST(Exif, ThumbnailTravelsInTheFirstDirectory) {
  TIOParamsVals src;
  src.ExifHasData = true;
  src.ExifThumbnail = std::make_unique<TIEBitmap>(24, 16, ieRGB24);
  // The test expects red near 0x80 and blue near 0x20 from this value. The tolerance of 3 covers
  // JPEG loss.
  src.ExifThumbnail->Fill(0x00204080);
  const std::vector<uint8_t> b = IEBuildExif(src);
  const uint32_t ifd0 = Ifd0(b);
  const uint32_t ifd1 = U32(b, 6 + ifd0 + 2 + 12 * U16(b, 6 + ifd0));
  ASSERT_NE(ifd1, 0u);
  // Compression 6 marks a JPEG thumbnail, and tags 256 and 257 give its 24 x 16 size.
  EXPECT_EQ(FindEntry(b, ifd1, 259).value, 6u);
  EXPECT_EQ(FindEntry(b, ifd1, 256).value, 24u);
  EXPECT_EQ(FindEntry(b, ifd1, 257).value, 16u);
  const Entry at = FindEntry(b, ifd1, 513), len = FindEntry(b, ifd1, 514);
  ASSERT_TRUE(at.found && len.found);
  // The stream starts with FF D8, the JPEG start-of-image marker.
  EXPECT_EQ(b[6 + at.value], 0xFF);
  EXPECT_EQ(b[6 + at.value + 1], 0xD8);
  // The strip tags point at the first scan inside the same stream.
  const Entry strip = FindEntry(b, ifd1, 273), stripLen = FindEntry(b, ifd1, 279);
  // Tag 273 points at FF DA, the start of scan, and tag 279 runs from there to the stream's last
  // byte.
  EXPECT_EQ(b[6 + strip.value], 0xFF);
  EXPECT_EQ(b[6 + strip.value + 1], 0xDA);
  EXPECT_EQ(strip.value + stripLen.value, at.value + len.value);

  // Reading keeps the stream as it is and decodes it only when asked.
  TIOParamsVals p;
  ASSERT_TRUE(IEParseExif(b.data(), b.size(), p));
  // Parsing keeps only the bytes in ExifThumbnailJpeg. The bitmap stays null until
  // IEDecodeExifThumbnail is called.
  EXPECT_FALSE(p.ExifThumbnail);
  EXPECT_EQ(p.ExifThumbnailJpeg, ThumbnailBytes(b));
  TIEBitmap thumb;
  ASSERT_TRUE(IEDecodeExifThumbnail(p, thumb));
  EXPECT_EQ(thumb.Width(), 24);
  EXPECT_EQ(thumb.Height(), 16);
  const TRGB c = thumb.PixelRGB24(10, 8);
  EXPECT_NEAR(c.r, 0x80, 3);
  EXPECT_NEAR(c.b, 0x20, 3);

  // The thumbnail is turned by the orientation, whatever JpegAutoOrient says.
  src.SetTiffOrientation(6);
  const std::vector<uint8_t> turned = IEBuildExif(src);
  TIOParamsVals q;
  ASSERT_TRUE(IEParseExif(turned.data(), turned.size(), q));
  TIEBitmap t;
  ASSERT_TRUE(IEDecodeExifThumbnail(q, t));
  // Orientation 6 swaps the sides, so the 24 x 16 bitmap decodes as 16 x 24.
  EXPECT_EQ(t.Width(), 16);
  EXPECT_EQ(t.Height(), 24);
}

TEST(Exif, AThumbnailReadGoesBackAsTheFileStoredIt) {
  TIOParamsVals src;
  src.ExifHasData = true;
  src.ExifMake = "Acme";
  src.ExifThumbnail = std::make_unique<TIEBitmap>(40, 30, ieRGB24);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40 * 3; ++x) src.ExifThumbnail->Scanline(y)[x] = uint8_t(x * 7 + y * 3);
  src.SetTiffOrientation(6);
  const std::vector<uint8_t> first = IEBuildExif(src);

  TIOParamsVals p;
  ASSERT_TRUE(IEParseExif(first.data(), first.size(), p));
  // A longer Make shifts the offsets of whatever follows it, so the stream has to move as a copy.
  p.ExifMake = "A longer make than before";  // the block changes around the thumbnail
  const std::vector<uint8_t> second = IEBuildExif(p);
  // Not coded afresh, and not turned a second time by the orientation 6.
  EXPECT_EQ(ThumbnailBytes(second), ThumbnailBytes(first));
  const uint32_t ifd1 = U32(second, 6 + Ifd0(second) + 2 + 12 * U16(second, 6 + Ifd0(second)));
  ASSERT_NE(ifd1, 0u);
  EXPECT_EQ(FindEntry(second, ifd1, 256).value, 40u);
  EXPECT_EQ(FindEntry(second, ifd1, 257).value, 30u);
  // SamplesPerPixel 3. Photometric 6 is checked on the next line.
  EXPECT_EQ(FindEntry(second, ifd1, 277).value, 3u);
  EXPECT_EQ(FindEntry(second, ifd1, 262).value, 6u);  // YCbCr, as the stream holds it

  // A copied parameter set carries it too.
  TIOParamsVals copy;
  // Assign is expected to copy the stored stream along with the other fields.
  copy.Assign(p);
  EXPECT_EQ(copy.ExifThumbnailJpeg, p.ExifThumbnailJpeg);
  // A thumbnail the caller sets replaces the stored one.
  p.ExifThumbnail = std::make_unique<TIEBitmap>(8, 8, ieRGB24);
  const std::vector<uint8_t> third = IEBuildExif(p);
  const uint32_t ifd1b = U32(third, 6 + Ifd0(third) + 2 + 12 * U16(third, 6 + Ifd0(third)));
  ASSERT_NE(ifd1b, 0u);
  EXPECT_EQ(FindEntry(third, ifd1b, 256).value, 8u);
}

TEST(Exif, AThumbnailTooLargeForOneMarkerIsLeftOut) {
  TIOParamsVals src;
  src.ExifHasData = true;
  src.ExifMake = "Acme";
  src.ExifThumbnail = std::make_unique<TIEBitmap>(400, 400, ieRGB24);
  uint32_t seed = 12345;  // noise: it does not compress below 64 KB
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 400 * 3; ++x) {
      // A 32-bit linear congruential step. seed >> 16 is cut to bits 16 to 23, which serve as the
      // byte.
      seed = seed * 1103515245u + 12345u;
      src.ExifThumbnail->Scanline(y)[x] = uint8_t(seed >> 16);
    }
  src.TiffJpegQuality = 100;
  const std::vector<uint8_t> b = IEBuildExif(src);
  // 65533 is the largest APP1 payload: the marker's 16-bit length of at most 65535 also counts its
  // own 2 bytes.
  EXPECT_LE(b.size(), 65533u);
  TIOParamsVals p;
  ASSERT_TRUE(IEParseExif(b.data(), b.size(), p));
  EXPECT_EQ(p.ExifMake, "Acme");
  // Passes if there is no bitmap or only an empty one.
  EXPECT_FALSE(p.ExifThumbnail && !p.ExifThumbnail->IsEmpty());
  EXPECT_TRUE(p.ExifThumbnailJpeg.empty());

  // The same for a stored stream that would not fit beside the tags.
  TIOParamsVals stored;
  stored.ExifHasData = true;
  stored.ExifMake = "Acme";
  TMemoryStream jpeg;
  TProgressRec progress;
  TIOParamsVals q;
  q.JpegQuality = 100;
  // The same noise is encoded directly, and the next line confirms that it alone exceeds one
  // marker.
  JpegWriteStream(jpeg, *src.ExifThumbnail, q, progress);
  ASSERT_GT(jpeg.Data().size(), 65533u);
  stored.ExifThumbnailJpeg = jpeg.Data();
  const std::vector<uint8_t> c = IEBuildExif(stored);
  EXPECT_LE(c.size(), 65533u);
  // The builder still writes the tags, but it writes no 1st directory stream.
  EXPECT_TRUE(ThumbnailBytes(c).empty());
}

// A block whose 1st directory holds `jpeg` at offset 8 of the TIFF data.
std::vector<uint8_t> BlockWithThumbnail(const std::vector<uint8_t>& jpeg, uint32_t claimedAt,
                                        uint32_t claimedLength) {
  // Layout: TIFF header 8 bytes, 0th directory 18 bytes (count, one entry, link), 1st directory 30
  // bytes (count, two entries, link), then the stream at 56. claimedAt and claimedLength are
  // written as given, so they may point anywhere.
  std::vector<uint8_t> b = Bytes(std::string("Exif\0\0II*\0", 10));
  // Both lambdas append little-endian, u32 as its low half first.
  const auto u16 = [&](uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  const auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  u32(8);  // 0th directory: one entry, then the 1st directory
  u16(1);
  // Make, ASCII, count 4, inline. The hostile-shape tests expect this text to survive.
  u16(271), u16(2), u32(4), b.insert(b.end(), {'M', 'a', 'k', 'e'});
  // The link to the 1st directory at 26, right after the 0th.
  u32(8 + 18);
  u16(2);  // 1st directory
  u16(513), u16(4), u32(1), u32(claimedAt);
  u16(514), u16(4), u32(1), u32(claimedLength);
  u32(0);
  b.insert(b.end(), jpeg.begin(), jpeg.end());
  return b;
}

// A JPEG header of w x h pixels, 3 components, cut after its first scan
// header; `tail` bytes of garbage follow.
std::vector<uint8_t> JpegHead(int w, int h, size_t tail) {
  // SOI, then SOF0 with length 17, precision 8, height, width and three components, then SOS with
  // length 12, spectral range 0 to 63. That is 21 bytes up to the end of the frame and 35 with the
  // scan header. No quantisation or Huffman tables are present.
  std::vector<uint8_t> j = {0xFF,       0xD8,
                            0xFF,       0xC0,
                            0,          17,
                            8,          uint8_t(h >> 8),
                            uint8_t(h), uint8_t(w >> 8),
                            uint8_t(w), 3,
                            1,          0x22,
                            0,          2,
                            0x11,       0,
                            3,          0x11,
                            0,          0xFF,
                            0xDA,       0,
                            12,         3,
                            1,          0,
                            2,          0,
                            3,          0,
                            0,          63,
                            0};
  // Filler bytes 7, 138, 13, ... (i x 131 + 7, modulo 256).
  for (size_t i = 0; i < tail; ++i) j.push_back(uint8_t(i * 131 + 7));
  return j;
}

struct HostileThumbnail {
  const char* name;
  std::vector<uint8_t> block;
};

class ExifHostileThumbnail : public ::testing::TestWithParam<HostileThumbnail> {};

// Such a thumbnail is dropped when the block is read: nothing is decoded,
// nothing kept, and the rest of the block still reads.
TEST_P(ExifHostileThumbnail, IsDroppedWithoutDecoding) {
  const std::vector<uint8_t>& b = GetParam().block;
  TIOParamsVals p;
  ASSERT_TRUE(IEParseExif(b.data(), b.size(), p));
  // Make still reads, which shows that the 0th directory outlives the dropped thumbnail.
  EXPECT_EQ(p.ExifMake, "Make");
  EXPECT_FALSE(p.ExifThumbnail);
  EXPECT_TRUE(p.ExifThumbnailJpeg.empty());
  TIEBitmap out;
  // A failed decode has to leave out empty.
  EXPECT_FALSE(IEDecodeExifThumbnail(p, out));
  EXPECT_TRUE(out.IsEmpty());
}

// 8 + 18 + 30 = 56, the offset where BlockWithThumbnail appends the stream.
const uint32_t kJpegAt = 8 + 18 + 30;
// The 335-byte lengths are the 35-byte head plus its 300-byte tail. The offset 0xFFFFFF00 plus 50
// would wrap a 32-bit sum, and NoStartOfScan ends at byte 21, just after the frame header.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ExifHostileThumbnail,
    ::testing::Values(
        HostileThumbnail{"LengthPastTheBlock",
                         BlockWithThumbnail(JpegHead(16, 16, 100), kJpegAt, 0x7FFFFFF0)},
        HostileThumbnail{"OffsetPastTheBlock",
                         BlockWithThumbnail(JpegHead(16, 16, 100), 0xFFFFFF00, 50)},
        HostileThumbnail{"Garbage",
                         BlockWithThumbnail(std::vector<uint8_t>(300, 0x5A), kJpegAt, 300)},
        // 65000 x 65000 pixels claimed by a few hundred bytes.
        HostileThumbnail{"HugeFrame",
                         BlockWithThumbnail(JpegHead(65000, 65000, 300), kJpegAt, 335)},
        // 2048 x 2048 is a size we would decode, but not from 335 bytes.
        HostileThumbnail{"FrameBeyondItsData",
                         BlockWithThumbnail(JpegHead(2048, 2048, 300), kJpegAt, 335)},
        HostileThumbnail{"NoStartOfScan", BlockWithThumbnail(JpegHead(16, 16, 0), kJpegAt, 21)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Exif, BytesBeforeTheThumbnailsStartOfImageAreSkipped) {
  TIEBitmap small(12, 8, ieRGB24);
  small.Fill(0x00102030);
  TIOParamsVals q;
  TMemoryStream jpeg;
  TProgressRec progress;
  // Default parameters. The output is a complete JPEG that begins with FF D8.
  JpegWriteStream(jpeg, small, q, progress);
  std::vector<uint8_t> j = {1, 2, 3, 4, 5};
  j.insert(j.end(), jpeg.Data().begin(), jpeg.Data().end());
  const std::vector<uint8_t> b = BlockWithThumbnail(j, kJpegAt, uint32_t(j.size()));
  TIOParamsVals p;
  ASSERT_TRUE(IEParseExif(b.data(), b.size(), p));
  // The five leading bytes are dropped, and the kept stream starts at FF D8.
  EXPECT_EQ(p.ExifThumbnailJpeg, jpeg.Data());
  TIEBitmap out;
  ASSERT_TRUE(IEDecodeExifThumbnail(p, out));
  EXPECT_EQ(out.Width(), 12);
}

TEST(Exif, AThumbnailWithGarbageScanDataFailsToDecodeWithinBounds) {
  // A plausible frame whose scan is noise: kept (it costs nothing until
  // asked for) and decoded, if at all, only to its own size.
  const std::vector<uint8_t> b = BlockWithThumbnail(JpegHead(64, 48, 300), kJpegAt, 335);
  TIOParamsVals p;
  ASSERT_TRUE(IEParseExif(b.data(), b.size(), p));
  // The whole 335-byte stream is kept, because the frame size is plausible.
  EXPECT_EQ(p.ExifThumbnailJpeg.size(), 335u);
  TIEBitmap out;
  if (IEDecodeExifThumbnail(p, out)) {
    EXPECT_EQ(out.Width(), 64);
    EXPECT_EQ(out.Height(), 48);
  } else {
    EXPECT_TRUE(out.IsEmpty());
  }
}

TEST(Exif, MakerNoteOffsetsFollowTheNote) {
  // A one-entry directory whose 8 bytes of data lie inside the note, at
  // offset 18 from its start (stored relative in the parameter set).
  std::vector<uint8_t> note(26, 0);
  // The note holds a count of 1, one 12-byte entry (tag 1, BYTE, count 8, offset 18) and a zero
  // link: 2 + 12 + 4 = 18, so the 8 data bytes fill 18 to 25.
  note[0] = 1;
  note[2] = 0x01;  // tag 1
  note[4] = 1;     // BYTE
  note[6] = 8;     // count 8
  note[10] = 18;   // relative offset
  for (int i = 0; i < 8; ++i) note[18 + i] = uint8_t('a' + i);
  TIOParamsVals src;
  src.ExifHasData = true;
  src.ExifMakerNote = note;
  const std::vector<uint8_t> b = IEBuildExif(src);
  const Entry exif = FindEntry(b, Ifd0(b), 34665);
  const Entry mn = FindEntry(b, exif.value, 37500);
  ASSERT_EQ(mn.count, 26u);
  // Written absolute: the note's own position plus 18.
  EXPECT_EQ(U32(b, 6 + mn.value + 10), mn.value + 18);
  EXPECT_EQ(b[6 + U32(b, 6 + mn.value + 10)], 'a');
  TIOParamsVals p;
  ASSERT_TRUE(IEParseExif(b.data(), b.size(), p));
  // Reading converts the offset back to 18, so the note comes back byte for byte.
  EXPECT_EQ(p.ExifMakerNote, note);
}

// A big-endian block made by hand: 0th directory with Make and Orientation,
// an EXIF directory with ISO 400.
TEST(Exif, BigEndianBlocksAreRead) {
  // "MM" for big-endian, 42, then the 0th directory at 8.
  std::vector<uint8_t> b = Bytes(std::string("Exif\0\0MM\0\x2A\0\0\0\x08", 14));
  const auto be16 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); };
  const auto be32 = [&](uint32_t v) {
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  };
  be16(3);
  // "Canon" plus a zero is 6 bytes, stored out of line at 50: 8 + 2-byte count + three 12-byte
  // entries + 4-byte link.
  be16(271), be16(2), be32(6), be32(8 + 2 + 36 + 4);  // "Canon" + zero at 50
  // A big-endian SHORT occupies the first half of its slot, so 6 is followed by two zero bytes.
  be16(274), be16(3), be32(1), be16(6), be16(0);
  // The EXIF directory starts at 56, right after the 6 bytes of "Canon\0".
  be16(34665), be16(4), be32(1), be32(56);
  be32(0);
  b.insert(b.end(), {'C', 'a', 'n', 'o', 'n', 0});
  be16(1);
  be16(34855), be16(3), be32(1), be16(400), be16(0);
  be32(0);
  TIOParamsVals p;
  ASSERT_TRUE(IEParseExif(b.data(), b.size(), p));
  EXPECT_EQ(p.ExifMake, "Canon");
  EXPECT_EQ(p.TiffOrientation(), 6);
  EXPECT_EQ(p.ExifIsoSpeedRatings[0], 400);
}

TEST(Exif, OtherBlocksAndDamageLeaveTheSetAlone) {
  TIOParamsVals src;
  Filled(src);
  const std::vector<uint8_t> good = IEBuildExif(src);
  // These are an XMP block, a bare identifier, an unknown byte order "XX", and a cut 2 bytes into
  // the 0th directory's offset.
  const std::vector<std::vector<uint8_t>> notExif = {
      Bytes(std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x/>"),
      Bytes("Exif"),
      Bytes(std::string("Exif\0\0XX*\0\0\0\0\0", 14)),
      {good.begin(), good.begin() + 12},
  };
  for (const auto& d : notExif) {
    TIOParamsVals p;
    EXPECT_FALSE(IEParseExif(d.data(), d.size(), p));
    EXPECT_FALSE(p.ExifHasData);
    EXPECT_TRUE(p.ExifMake.empty());
  }
  // Cut anywhere or with offsets pointing outside, a block never reads out
  // of bounds (the sanitizer build watches this loop).
  // What it reports from a cut block is the source's text or nothing.
  int parsed = 0, refused = 0;
  // Cuts start at 14, where the header and the directory offset are complete, and advance 7 bytes
  // at a time.
  for (size_t cut = 14; cut < good.size(); cut += 7) {
    TIOParamsVals p;
    if (IEParseExif(good.data(), cut, p)) {
      ++parsed;
      EXPECT_TRUE(p.ExifMake.empty() || p.ExifMake == src.ExifMake) << cut;
      EXPECT_TRUE(p.ExifModel.empty() || p.ExifModel == src.ExifModel) << cut;
    } else {
      ++refused;
      EXPECT_FALSE(p.ExifHasData) << cut;
    }
  }
  // The 0th directory is written last, so every cut loses it.
  EXPECT_EQ(parsed, 0);
  EXPECT_GT(refused, 0);
  TIOParamsVals whole;
  ASSERT_TRUE(IEParseExif(good.data(), good.size(), whole));
  EXPECT_EQ(whole.ExifMake, src.ExifMake);
  // A 0th directory with no entries is a valid, empty block.
  const std::vector<uint8_t> empty = Bytes(std::string("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20));
  TIOParamsVals e;
  EXPECT_TRUE(IEParseExif(empty.data(), empty.size(), e));
  EXPECT_TRUE(e.ExifMake.empty());
  std::vector<uint8_t> bad = good;
  // Sets one byte in every 12 from 14 on. Only the parse's return matters here, and its result is
  // not checked.
  for (size_t i = 14; i + 4 < bad.size(); i += 12) bad[i] = 0xFF;
  TIOParamsVals p;
  IEParseExif(bad.data(), bad.size(), p);
}

TEST(Iptc, RecordEncoding) {
  TIEIPTCInfoList list;
  list.Add(2, 0, {0, 2});  // version record: not written
  list.Add(2, 5, Bytes("title"));
  list.Add(2, 25, {});  // empty: not written
  list.Add(2, 120, std::vector<uint8_t>(40000, 'x'));
  // Records 2:0 and 2:25 are dropped, leaving a 10-byte title record and a long record with a
  // 9-byte header.
  const std::vector<uint8_t> jpeg = IEBuildIptc(list, true);
  // 26-byte header, then 1C 02 05 00 05 "title", then the long record.
  ASSERT_EQ(std::memcmp(jpeg.data(), "Photoshop 3.0\0008BIM\x04\x04\0\0", 22), 0);
  const uint32_t size = 10 + 9 + 40000;
  // The big-endian resource size at 22: 40019.
  EXPECT_EQ(jpeg[22] << 24 | jpeg[23] << 16 | jpeg[24] << 8 | jpeg[25], int(size));
  const std::vector<uint8_t> first = {0x1C, 2, 5, 0, 5, 't', 'i', 't', 'l', 'e'};
  EXPECT_TRUE(std::equal(first.begin(), first.end(), jpeg.begin() + 26));
  // 0x80 0x04 marks an extended length of 4 bytes that follow: 0x00009C40 = 40000.
  const std::vector<uint8_t> longHead = {0x1C, 2, 120, 0x80, 0x04, 0x00, 0x00, 0x9C, 0x40};
  EXPECT_TRUE(std::equal(longHead.begin(), longHead.end(), jpeg.begin() + 36));
  // 26 + 40019 is odd, so one pad byte makes it even.
  EXPECT_EQ(jpeg.size(), 26 + size + 1);  // padded to even

  const std::vector<uint8_t> tiff = IEBuildIptc(list, false);
  // The form without the header keeps the version record 2:0, with data 00 02.
  const std::vector<uint8_t> version = {0x1C, 2, 0, 0, 2, 0, 2};
  EXPECT_TRUE(std::equal(version.begin(), version.end(), tiff.begin()));
  EXPECT_EQ(tiff.size() % 2, 0u);

  TIEIPTCInfoList empty;
  EXPECT_TRUE(IEBuildIptc(empty, true).empty());
}

TEST(Iptc, ParsingKeepsOrderAndTheVersionRecord) {
  TIEIPTCInfoList list;
  list.Add(2, 25, Bytes("one"));
  list.Add(2, 120, std::vector<uint8_t>(40000, 'y'));
  list.Add(2, 25, Bytes("two"));
  for (bool header : {true, false}) {
    const std::vector<uint8_t> b = IEBuildIptc(list, header);
    TIEIPTCInfoList back;
    IEParseIptc(b.data(), b.size(), back);
    // A freshly parsed list is expected to be unchanged.
    EXPECT_FALSE(back.Changed);
    const int first = header ? 0 : 1;  // the TIFF form starts with the version record
    ASSERT_EQ(back.Count(), 3 + first);
    if (!header) {
      EXPECT_EQ(back[0].DataSet, 0);
    }
    EXPECT_EQ(back[first].Data, Bytes("one"));
    EXPECT_EQ(back[first + 1].Data.size(), 40000u);
    EXPECT_EQ(back[first + 2].Data, Bytes("two"));
    EXPECT_EQ(back[first + 2].RecordNumber, 2);
    EXPECT_EQ(back[first + 2].DataSet, 25);
  }
}

TEST(Iptc, ResourceSizeByteEqualTo1CIsNotARecord) {
  // 28 bytes of records: the resource size ends in 0x1C, which a plain
  // search for the first 0x1C would take for a record.
  TIEIPTCInfoList list;
  list.Add(2, 120, std::vector<uint8_t>(23, 'z'));
  const std::vector<uint8_t> b = IEBuildIptc(list, true);
  // 5 header bytes + 23 data = 28 = 0x1C, which is the last byte of the big-endian size.
  ASSERT_EQ(b[25], 0x1C);
  TIEIPTCInfoList back;
  IEParseIptc(b.data(), b.size(), back);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back[0].DataSet, 120);
  EXPECT_EQ(back[0].Data.size(), 23u);
}

TEST(Iptc, RecordsThatDoNotFitAreDropped) {
  // The two zero bytes before the first 0x1C are skipped. The second record claims 50 bytes but
  // has 1, so it is dropped.
  const std::vector<uint8_t> b = {0, 0, 0x1C, 2, 5, 0, 2, 'o', 'k', 0x1C, 2, 6, 0, 50, 'x'};
  TIEIPTCInfoList back;
  IEParseIptc(b.data(), b.size(), back);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back[0].Data, Bytes("ok"));
  const std::vector<uint8_t> longCut = {0x1C, 2, 5, 0x80, 0x04, 0, 0};
  // The extended length promises 4 bytes and only 2 follow. back still held "ok", so a count of 0
  // means a parse replaces the list.
  IEParseIptc(longCut.data(), longCut.size(), back);
  EXPECT_EQ(back.Count(), 0);
}

}  // namespace
}  // namespace pv
