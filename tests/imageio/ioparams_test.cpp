/*
 * Checks how TIOParamsVals writes and reads its binary parameter layout, how it saves and loads
 * parameter files, and how its defaults, linked setters, resets and Assign behave. FileOfVersion
 * builds the reference bytes for any layout version through pvtest::ParamBytes. The writer's
 * output is compared with the version-26 bytes. Older versions are loaded over sentinel values to
 * show which fields each version carries. The file tests use a temporary directory and expect
 * every failed load to raise an error naming the file or field while leaving the set as it was.
 */
#include "imageio/ioparams.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>

#include "imageio/imagefileio.h"
#include "imageproc/iebitmap.h"
#include "param_bytes.h"
#include "platform/cp1251.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "test_support.h"

namespace pv {
namespace {

using Layout = pvtest::ParamBytes;

// Values: FileType 7, JpegQuality 55, PngCompression 9, suffix as given;
// ImageIndex 5 (>= 25), TiffFillOrder 2 (>= 26), IcoImageIndex 3 and
// CurHotSpotX 9 (>= 1; version 0 holds 77, 88 / 99, 98 there instead),
// GifDisposal 1 (>= 12), PixelImportRowAlign 32 (>= 23), TiffOrientation 4 (>= 6).
std::vector<uint8_t> FileOfVersion(int v, const std::string& suffix) {
  // Each call appends one item after the previous one, so the order of calls is the byte order the
  // reader must walk item for item; e.b holds the result.
  Layout e;
  // The version comes first because every later "if (v >= n)" item exists only when the reader
  // sees a version of at least n.
  e.I32(v);
  e.Str("");
  // FileType takes one byte in versions 0 and 1 and four bytes from version 2 on, so the offsets
  // of everything after it shift with the version.
  if (v <= 1)
    e.U8(7);
  else
    e.I32(7);
  // The writer test sets Width 10, Height 20, DpiX 72 and DpiY 96 to produce these items, and the
  // version test reads 72 and 96 back as DpiX and DpiY.
  for (int x : {8, 3, 10, 20, 72, 96}) e.I32(x);
  // This integer sits at offset 36: 4 for the version, 4 for the empty string's length, 4 for
  // FileType and 6 times 4. The damage test patches it as the colour count.
  e.I32(0);
  // These values match the writer test's SetImageIndex(5), SetImageCount(6) and
  // SetLoadThumbnail(true), so versions below 25 leave ImageIndex at its sentinel of 42.
  if (v >= 25) {
    e.I32(5);
    e.I32(6);
    e.U8(1);
  }
  e.U8(5), e.I32(0), e.U8(2), e.I32(1), e.I32(0), e.I32(0);
  // The suffix is the second string, at offset 71: 36 plus the 4-byte count, 9 bytes of item 6 and
  // 18 bytes here give 67, then the first string's 4-byte length.
  e.Str(""), e.Str(suffix), e.Str("");
  e.I32(-1), e.I32(-1);
  if (v >= 4) e.I32(0);
  if (v >= 6) e.I32(4);
  if (v >= 10) e.I32(80);
  if (v >= 16) e.U8(2);
  // TiffFillOrder exists only from version 26, so the version-24 case keeps its sentinel of 9.
  if (v >= 26) e.I32(2);
  // "GIF89a" matches the default GifVersion from the defaults test.
  e.Str("GIF89a");
  for (int i = 0; i < 4; ++i) e.I32(0);
  e.U8(0), e.Col(), e.U8(0), e.I32(0), e.I32(0), e.Col(), e.I32(0);
  if (v >= 4) e.I32(0);
  if (v >= 9) e.I32(0);
  // GifDisposal is stored only from version 12, so the version-5 and version-1 cases keep its
  // sentinel of 7.
  if (v >= 12) e.U8(1);
  e.U8(2), e.I32(55), e.U8(0), e.U8(0), e.I32(0), e.U8(0);
  if (v >= 1) e.U8(1);
  if (v >= 4) e.U8(0), e.I32(0);
  if (v >= 7) e.I32(0), e.I32(0);
  if (v >= 20) e.U8(0), e.U8(0);
  if (v >= 8) e.U8(1), e.F64(1.0), e.U8(0);
  e.I32(5), e.U8(1), e.U8(1), e.U8(0);
  // Version 0 writes two other integers here and at the hot spot. Its test case expects 0 for
  // IcoImageIndex and CurHotSpotX, not 77, 99 or the sentinels 11 and 12.
  if (v >= 1)
    e.I32(3);
  else
    e.I32(77), e.I32(88);
  if (v >= 3) e.Col();
  if (v >= 11)
    for (int i = 0; i < 48; ++i) e.I32(0);
  if (v >= 1)
    e.I32(0), e.I32(9), e.I32(0);
  else
    e.I32(99), e.I32(98);
  if (v >= 3) e.Col();
  e.U8(0), e.Col(), e.U8(0), e.I32(9);
  if (v >= 23) e.I32(0), e.I32(0);
  if (v >= 3) {
    e.I32(0), e.I32(0), e.U8(1), e.Str(""), e.Str(""), e.F64(0), e.Str(""), e.Col();
    e.F64(1.0), e.F64(2.2), e.U8(0);
  }
  if (v >= 4) e.I32(0), e.I32(0);
  if (v >= 5) e.I32(0);
  if (v >= 6) e.I32(0), e.I32(0);
  if (v >= 14) {
    // "No Title" is the default PsTitle shown in the defaults test.
    e.I32(595), e.I32(842), e.U8(1), e.Str("No Title");
    e.I32(595), e.I32(842), e.U8(2);
  }
  if (v >= 15)
    for (int i = 0; i < 6; ++i) e.Str("");
  if (v >= 18) e.I32(0);
  if (v >= 17) e.I32(0), e.I32(0);
  if (v >= 18) {
    e.U8(0), e.F64(0.6), e.F64(1), e.F64(1), e.F64(1), e.U8(1), e.U8(0), e.U8(0), e.U8(0);
    e.Str(""), e.U8(0);
  }
  if (v >= 22) e.U8(0);
  if (v >= 21) e.I32(0), e.I32(0);
  // The 32 here is PixelImportRowAlign, so versions 22 and below keep the sentinel of 16 while 24
  // and 26 read 32.
  if (v >= 23) e.U8(0), e.U8(0), e.I32(32), e.I32(0);
  return e.b;
}

// Serialising into a memory stream lets the tests compare exact sizes and bytes without touching
// the disk.
std::vector<uint8_t> Save(const TIOParamsVals& p) {
  TMemoryStream s;
  p.SaveToStream(s);
  return s.Data();
}

// An empty set is 631 bytes, and ten letters add exactly ten, which shows one byte per character
// in the stored text.
TEST(ParamFile, DefaultsWithEmptySuffixAre631Bytes) {
  TIOParamsVals p;
  EXPECT_EQ(Save(p).size(), 631u);
  // Ten Cyrillic letters are ten bytes of code page 1251, after the
  // 4-byte length at offset 71 (items 1 to 7 are 67 bytes, then an empty string).
  p.TiffImageDescription = "обработано";
  const auto bytes = Save(p);
  ASSERT_EQ(bytes.size(), 641u);
  // The length is little-endian, so its low byte 10 sits at offset 71 and the text starts at 75.
  EXPECT_EQ(bytes[71], 10);
  const uint8_t cp1251[] = {0xEE, 0xE1, 0xF0, 0xE0, 0xE1, 0xEE, 0xF2, 0xE0, 0xED, 0xEE};
  EXPECT_EQ(0, std::memcmp(bytes.data() + 75, cp1251, 10));
}

// Every field the reference carries with a non-default value is set to match FileOfVersion(26,
// "x").
TEST(ParamFile, WriterMatchesTheLayoutOfVersion26) {
  TIOParamsVals p;
  p.FileType = 7;
  p.Width = 10;
  p.Height = 20;
  p.SetDpiX(72);
  p.SetDpiY(96);
  p.SetImageIndex(0);
  p.TiffCompression = 5;
  p.SetTiffOrientation(4);
  p.TiffFillOrder = 2;
  p.GifDisposal = 1;
  p.JpegQuality = 55;
  p.IcoImageIndex = 3;
  p.IcoSizes[0] = {};
  p.IcoBitCounts[0] = 0;
  p.CurHotSpotX = 9;
  p.PngCompression = 9;
  p.TgaDate = 0;
  p.PixelImportRowAlign = 32;
  p.TiffImageDescription = "x";
  std::vector<uint8_t> expected = FileOfVersion(26, "x");
  // Item 6 of the reference holds 5, 6, 1; the set was written with 0, 0, 0.
  TIOParamsVals q;
  q.Assign(p);
  q.SetImageIndex(5);
  q.TiffImageIndex = 0;
  q.GifImageIndex = 0;
  q.IcoImageIndex = 3;
  q.CurImageIndex = 0;
  q.DcxImageIndex = 0;
  q.SetImageCount(6);
  q.TiffImageCount = q.GifImageCount = q.VideoFrameCount = q.MediaFrameCount = 0;
  q.SetLoadThumbnail(true);
  q.JpegUseExifThumbnail = false;
  q.IcoBackground = q.CurBackground = TRGB{};  // the reference writes every colour black
  EXPECT_EQ(Save(q), expected);
}

// Holds the values each field must have after loading a file of that version, either the file's
// value or the sentinel set before loading.
struct VersionCase {
  int version;
  int imageIndex, fillOrder, icoIndex, hotSpotX, gifDisposal, rowAlign, orientation;
};

class ParamFileVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ParamFileVersion, ReadsOnlyTheItemsOfItsVersion) {
  const VersionCase c = GetParam();
  TIOParamsVals p;
  // Sentinels for every field an old version does not carry.
  p.SetImageIndex(42);
  p.TiffFillOrder = 9;
  p.GifDisposal = 7;
  p.PixelImportRowAlign = 16;
  p.SetTiffOrientation(5);
  // No version writes NativePixelFormat or ExifMake, so every case expects them untouched.
  p.NativePixelFormat = true;
  p.ExifMake = "kept";
  p.IcoImageIndex = 11;
  p.CurHotSpotX = 12;
  // The suffix is stored in code page 1251, and loading must convert it back to the UTF-8 text
  // compared below.
  TMemoryStream s(FileOfVersion(c.version, Utf8ToCp1251("суффикс")));
  p.LoadFromStream(s);
  // Reading must stop exactly at the end of each version's layout. Reading too few or too many
  // items would shift every later field.
  EXPECT_EQ(s.Position(), s.Size()) << "every byte of the file is consumed";
  EXPECT_EQ(p.FileType, 7);
  EXPECT_EQ(p.JpegQuality, 55);
  EXPECT_EQ(p.PngCompression, 9);
  EXPECT_EQ(p.TiffImageDescription, "суффикс");
  EXPECT_EQ(p.ImageIndex(), c.imageIndex);
  EXPECT_EQ(p.TiffFillOrder, c.fillOrder);
  EXPECT_EQ(p.IcoImageIndex, c.icoIndex);
  EXPECT_EQ(p.CurHotSpotX, c.hotSpotX);
  EXPECT_EQ(p.GifDisposal, c.gifDisposal);
  EXPECT_EQ(p.PixelImportRowAlign, c.rowAlign);
  EXPECT_EQ(p.TiffOrientation(), c.orientation);
  EXPECT_EQ(p.DpiX(), 72);
  EXPECT_EQ(p.DpiY(), 96);
  EXPECT_TRUE(p.NativePixelFormat);
  EXPECT_EQ(p.ExifMake, "kept");
}

INSTANTIATE_TEST_SUITE_P(Versions, ParamFileVersion,
                         ::testing::Values(VersionCase{26, 5, 2, 3, 9, 1, 32, 4},
                                           VersionCase{24, 42, 9, 3, 9, 1, 32, 4},
                                           VersionCase{22, 42, 9, 3, 9, 1, 16, 4},
                                           VersionCase{5, 42, 9, 3, 9, 7, 16, 5},
                                           VersionCase{1, 42, 9, 3, 9, 7, 16, 5},
                                           VersionCase{0, 42, 9, 0, 0, 7, 16, 5}));

TEST(ParamFile, NewerVersionIsReadAsTheCurrentOne) {
  std::vector<uint8_t> bytes = FileOfVersion(26, "");
  // Changing the version's low byte gives version 30, which is read with the version-26 layout,
  // and the three extra bytes raise no error.
  bytes[0] = 30;
  bytes.insert(bytes.end(), {1, 2, 3});  // items of a later version are ignored
  TIOParamsVals p;
  TMemoryStream s(bytes);
  p.LoadFromStream(s);
  EXPECT_EQ(p.TiffFillOrder, 2);
  EXPECT_EQ(p.PixelImportRowAlign, 32);
}

// Covers every kind of stored item: non-ASCII strings, colour and string lists, a 300-byte marker,
// IPTC records, fixed arrays, doubles and profile bytes. The final byte comparison shows nothing
// is lost or reordered.
TEST(ParamFile, RoundTripThroughAFileKeepsEveryKindOfItem) {
  pvtest::TempDir dir;
  const std::string path = dir.File("Formats.lvs");
  TIOParamsVals p;
  p.FileName = "/фото/a.jpg";
  p.ColorMap = {TRGB{1, 2, 3}, TRGB{4, 5, 6}};
  p.GifComments = {"one", "два"};
  p.JpegMarkers.Add(0xFE, {'h', 'i'});
  p.JpegMarkers.Add(0xE2, std::vector<uint8_t>(300, 7));
  p.IptcInfo.Add(2, 120, {'c', 'a', 'p'});
  p.IcoSizes[3] = {32, 16};
  p.IcoBitCounts[15] = 24;
  p.J2000Rate = 0.25;
  p.TgaDate = 45000.5;
  p.InputProfile().Assign({1, 2, 3, 4});
  p.PngTextKeys = {"k"};
  p.PngTextValues = {"v"};
  p.RawCamera = "cam";
  p.PdfProducer = "prod";
  p.SaveParamFile(path);

  TIOParamsVals q;
  q.LoadParamFile(path);
  EXPECT_EQ(q.FileName, p.FileName);
  EXPECT_EQ(q.ColorMap, p.ColorMap);
  EXPECT_EQ(q.GifComments, p.GifComments);
  EXPECT_EQ(q.JpegMarkers, p.JpegMarkers);
  ASSERT_EQ(q.IptcInfo.Count(), 1);
  EXPECT_EQ(q.IptcInfo[0], p.IptcInfo[0]);
  // A loaded IPTC list comes back marked as changed.
  EXPECT_TRUE(q.IptcInfo.Changed);
  EXPECT_EQ(q.IcoSizes, p.IcoSizes);
  EXPECT_EQ(q.IcoBitCounts, p.IcoBitCounts);
  EXPECT_EQ(q.J2000Rate, 0.25);
  EXPECT_EQ(q.TgaDate, 45000.5);
  EXPECT_EQ(q.InputProfile().Raw(), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(q.PngTextValues, p.PngTextValues);
  EXPECT_EQ(q.RawCamera, "cam");
  EXPECT_EQ(q.PdfProducer, "prod");
  EXPECT_EQ(Save(q), Save(p));
}

TEST(ParamFile, DamagedFilesRaiseNamingTheFileAndLeaveTheSetAlone) {
  pvtest::TempDir dir;
  const std::string path = dir.File("bad.lvs");
  const std::vector<uint8_t> good = FileOfVersion(26, "abc");
  std::vector<std::vector<uint8_t>> bad;
  // The cuts fall inside the version, inside item 6 and near the end, plus an empty file and one
  // missing its last byte.
  for (size_t cut : {size_t(0), size_t(3), size_t(70), size_t(300), good.size() - 1})
    bad.emplace_back(good.begin(), good.begin() + cut);
  auto patched = [&](size_t at, int32_t v) {
    std::vector<uint8_t> b = good;
    // Writes v as four little-endian bytes, the same order the reader takes integers in.
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(uint32_t(v) >> (8 * i));
    return b;
  };
  bad.push_back(patched(0, -1));           // negative version
  bad.push_back(patched(4, -5));           // negative FileName length
  bad.push_back(patched(4, 0x7FFFFFF0));   // FileName longer than the file
  bad.push_back(patched(36, 0x10000000));  // colour count beyond the file
  bad.push_back(patched(71, 1 << 30));     // suffix longer than the file
  // Each case must raise EReadError with the path in its message and keep the two sentinels, so no
  // field may be assigned before the whole file has parsed.
  for (size_t i = 0; i < bad.size(); ++i) {
    TMemoryStream(bad[i]).SaveToFile(path);
    TIOParamsVals p;
    p.JpegQuality = 33;
    p.TiffImageDescription = "before";
    try {
      p.LoadParamFile(path);
      ADD_FAILURE() << "case " << i << " loaded";
    } catch (const EReadError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_EQ(p.JpegQuality, 33) << "case " << i;
    EXPECT_EQ(p.TiffImageDescription, "before") << "case " << i;
  }
}

TEST(ParamFile, MissingFileAndUnencodableTextRaise) {
  pvtest::TempDir dir;
  TIOParamsVals p;
  const std::string missing = dir.File("none.lvs");
  try {
    p.LoadParamFile(missing);
    FAIL();
  } catch (const EFOpenError& e) {
    // A missing file raises EFOpenError with exactly this message rather than EReadError.
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + missing);
  }
  const std::string path = dir.File("Formats.lvs");
  p.SaveParamFile(path);
  // These characters have no code page 1251 form, so the save fails with EEncodingError before the
  // 631-byte file written above is truncated.
  p.TiffImageDescription = "日本";
  EXPECT_THROW(p.SaveParamFile(path), EEncodingError);
  TMemoryStream kept;
  kept.LoadFromFile(path);
  EXPECT_EQ(kept.Data().size(), 631u) << "the existing file is not truncated";
}

// A disk that fills up during the save leaves the old file as it was (a
// file-size limit stands in for the full disk).
TEST(ParamFile, AFailedSaveKeepsTheOldFile) {
  pvtest::TempDir dir;
  const std::string path = dir.File("Formats.lvs");
  TIOParamsVals p;
  p.TiffImageDescription = "old";
  p.SaveParamFile(path);
  // The limit is set in a child process so it cannot affect the rest of the test run.
  const pid_t child = fork();
  if (child == 0) {
    // Ignoring SIGXFSZ turns a write past the limit into a failed write instead of a killed
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    // 64 bytes is far below the 631-byte file, so the save must fail part way.
    rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    p.TiffImageDescription = "new";
    try {
      p.SaveParamFile(path);
    } catch (const EFCreateError&) {
      // Exit code 0 means the save raised EFCreateError, and 1 means it returned normally.
      _exit(0);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save should have raised";
  TIOParamsVals q;
  // The old file must still load completely with its old text.
  q.LoadParamFile(path);
  EXPECT_EQ(q.TiffImageDescription, "old");
}

// Values every later save would fail on are refused when the file is read,
// naming the field; the set stays as it was.
TEST(ParamFile, ValuesNoWriterAcceptsAreRefusedNamingTheField) {
  // field is the name the error must contain, make puts one value into the set that is written,
  // and refused tells whether loading it must fail.
  struct Case {
    const char* field;
    std::function<void(TIOParamsVals&)> make;
    bool refused;
  } cases[] = {
      {"PngCompression", [](TIOParamsVals& p) { p.PngCompression = 10; }, true},
      {"PngCompression", [](TIOParamsVals& p) { p.PngCompression = -1; }, true},
      {"PngCompression", [](TIOParamsVals& p) { p.PngCompression = 9; }, false},
      {"PngTextKeys",
       [](TIOParamsVals& p) {
         p.PngTextKeys = {"Title", ""};
       },
       true},
      {"PngTextKeys", [](TIOParamsVals& p) { p.PngTextKeys = {std::string(80, 'k')}; }, true},
      {"PngTextKeys", [](TIOParamsVals& p) { p.PngTextKeys = {std::string(79, 'k')}; }, false},
      {"JpegMarkers",
       [](TIOParamsVals& p) { p.JpegMarkers.Add(0xE5, std::vector<uint8_t>(65534, 1)); }, true},
      {"JpegMarkers",
       [](TIOParamsVals& p) { p.JpegMarkers.Add(0xE5, std::vector<uint8_t>(65533, 1)); }, false},
  };
  for (const Case& c : cases) {
    TIOParamsVals written;
    c.make(written);
    TMemoryStream file;
    written.SaveToStream(file);
    // The stream is left at its end after the save, so it is rewound before reading.
    file.SetPosition(0);
    TIOParamsVals p;
    p.JpegQuality = 33;
    if (!c.refused) {
      EXPECT_NO_THROW(p.LoadFromStream(file)) << c.field;
      continue;
    }
    try {
      p.LoadFromStream(file);
      ADD_FAILURE() << c.field << " accepted";
    } catch (const EReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
    }
    // A refused load must not have changed the set it was loading into.
    EXPECT_EQ(p.JpegQuality, 33) << "the set is left alone";
  }
}

// A free-standing set has DPI 0, while the set held by TImageIO starts at 300 with a matching EXIF
// resolution.
TEST(ParamSet, FreeStandingAndFrontEndDefaults) {
  TIOParamsVals p;
  EXPECT_EQ(p.DpiX(), 0);
  EXPECT_EQ(p.DpiY(), 0);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.TiffPageNumber, -1);
  EXPECT_EQ(p.GifVersion, "GIF89a");
  EXPECT_EQ(p.PsTitle, "No Title");
  EXPECT_EQ(p.IcoSizes[0], (TIESize{64, 64}));
  EXPECT_EQ(p.IcoSizes[1], (TIESize{0, 0}));
  EXPECT_EQ(p.IcoBitCounts[0], 8);
  EXPECT_EQ(p.IcoBackground, (TRGB{255, 255, 255}));
  EXPECT_TRUE(p.RawQuickInterpolate);
  TImageIO io;
  EXPECT_EQ(io.Params().DpiX(), 300);
  EXPECT_EQ(io.Params().DpiY(), 300);
  EXPECT_EQ(io.Params().ExifXResolution(), 300.0);
}

TEST(ParamSet, LinkedSetters) {
  TIOParamsVals p;
  // SetImageIndex and SetImageCount copy one value into every per-format index or count, which is
  // why the writer test has to undo them.
  p.SetImageIndex(4);
  for (int v : {p.ImageIndex(), p.TiffImageIndex, p.GifImageIndex, p.IcoImageIndex, p.CurImageIndex,
                p.DcxImageIndex})
    EXPECT_EQ(v, 4);
  p.SetImageCount(9);
  for (int v :
       {p.ImageCount(), p.TiffImageCount, p.GifImageCount, p.VideoFrameCount, p.MediaFrameCount})
    EXPECT_EQ(v, 9);
  p.SetLoadThumbnail(true);
  EXPECT_TRUE(p.JpegUseExifThumbnail);
  p.SetTiffOrientation(6);
  EXPECT_EQ(p.ExifOrientation, 6);
  p.SetDpiX(150);
  EXPECT_EQ(p.ExifXResolution(), 150.0);
  p.SetExifYResolution(299.9);  // truncated into DpiY
  EXPECT_EQ(p.DpiY(), 299);
}

// ResetInfo clears metadata such as markers, comments, EXIF, the thumbnail and the input profile,
// but keeps options and the output profile. ResetEXIF removes only the 0xE1 marker. SetDefaults
// restores the options and drops the output profile.
TEST(ParamSet, ResetsClearWhatTheyShould) {
  TIOParamsVals p;
  p.JpegMarkers.Add(0xE1, {1});
  p.JpegMarkers.Add(0xFE, {2});
  p.IptcInfo.Add(2, 5, {3});
  p.GifComments = {"c"};
  p.PxmComments = {"c"};
  p.TiffImageDescription = "suffix";
  p.TgaAuthor = "a";
  p.InputProfile().Assign({1});
  p.OutputProfile().Assign({2});
  p.ExifHasData = true;
  p.ExifThumbnail = std::make_unique<TIEBitmap>(2, 2, ieRGB24);
  p.JpegQuality = 12;
  p.CurHotSpotX = 5;

  p.ResetInfo();
  EXPECT_EQ(p.JpegMarkers.Count(), 0);
  EXPECT_EQ(p.IptcInfo.Count(), 0);
  EXPECT_TRUE(p.GifComments.empty());
  EXPECT_TRUE(p.PxmComments.empty());
  EXPECT_TRUE(p.TiffImageDescription.empty());
  EXPECT_TRUE(p.TgaAuthor.empty());
  EXPECT_FALSE(p.HasInputProfile());
  EXPECT_EQ(p.OutputProfile().Raw(), std::vector<uint8_t>{2});
  EXPECT_FALSE(p.ExifHasData);
  EXPECT_EQ(p.ExifThumbnail, nullptr);
  EXPECT_EQ(p.JpegQuality, 12) << "options stay";

  p.JpegMarkers.Add(0xFE, {2});
  p.JpegMarkers.Add(0xE1, {1});
  p.ResetEXIF();
  ASSERT_EQ(p.JpegMarkers.Count(), 1);
  EXPECT_EQ(p.JpegMarkers[0].Marker, 0xFE);

  p.SetDefaults();
  EXPECT_EQ(p.CurHotSpotX, 0);
  EXPECT_EQ(p.JpegQuality, 80);
  EXPECT_FALSE(p.HasOutputProfile());
}

// Changing p after Assign must leave q unchanged, which shows that markers, profile bytes and the
// thumbnail pixels are copied rather than shared.
TEST(ParamSet, AssignCopiesDeeply) {
  TIOParamsVals p;
  p.JpegMarkers.Add(0xFE, {1, 2});
  p.InputProfile().Assign({9});
  p.ExifThumbnail = std::make_unique<TIEBitmap>(3, 2, ieRGB24);
  p.ExifThumbnail->Fill(0x0000FF);
  p.ExifMake = "make";
  p.SetDpiX(123);
  TIOParamsVals q;
  q.Assign(p);
  p.JpegMarkers[0].Data[0] = 7;
  p.InputProfile().Assign({8});
  p.ExifThumbnail->Fill(0);
  EXPECT_EQ(q.JpegMarkers[0].Data[0], 1);
  EXPECT_EQ(q.InputProfile().Raw(), std::vector<uint8_t>{9});
  ASSERT_NE(q.ExifThumbnail, nullptr);
  EXPECT_EQ(q.ExifThumbnail->PixelRGB24(0, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(q.ExifMake, "make");
  EXPECT_EQ(q.DpiX(), 123);
}

}  // namespace
}  // namespace pv
