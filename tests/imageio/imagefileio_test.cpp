/*
 * Tests the image file front end TImageIO together with the format registry and codec table. They
 * check the registry's order and traits, extension lookup, how LoadImageFile picks a reader by
 * extension and reports failure through Aborting and OnFinishWork, progress reporting, which
 * parameters a read resets, readers added with AddFileFormat, and saving with or without a writer.
 * Further tests attach external bitmaps, views and pictures and check DPI equalising. A
 * parameterised suite then runs each codec table row through save, read-back and
 * save-without-image, checking the traits the row declares; files go to a TempDir.
 */
#include "imageio/imagefileio.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "imageproc/iebitmap.h"
#include "imageproc/imageview.h"
#include "platform/dib.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "test_support.h"

namespace pv {
namespace {

// TRGB is built blue first, so callers write red, green, blue.
TRGB Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return TRGB{b, g, r};
}

void Touch(const std::string& path) {
  // Three bytes are no valid image in any format, so loading such a file shows only which reader
  // was chosen.
  TMemoryStream(std::vector<uint8_t>{1, 2, 3}).SaveToFile(path);
}

TEST(Registry, BuiltInAndPlatformEntriesInOrder) {
  const auto r = FormatRegistry();
  // The registry is not sorted by type: 16 comes before 13, and the platform entries 10051 to
  // 10054 follow the built-in ones.
  const std::vector<int32_t> order = {1,  2,  3,  4,  5,  6,  7,  8,  9,     10,    11,
                                      12, 16, 13, 14, 17, 18, 19, 20, 10051, 10053, 10054};
  ASSERT_GE(r.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(r[i].FileType, order[i]) << i;
  EXPECT_EQ(r[0].Extensions, "TIF;TIFF;FAX;G3N;G3F;XIF");
  EXPECT_EQ(r[2].Description, "JPEG Bitmap");
  EXPECT_EQ(r[4].OptionsPages, 32);
  EXPECT_EQ(r[13].OptionsPages, 512);
  EXPECT_EQ(r[14].OptionsPages, 512);
  EXPECT_TRUE(r[6].ReadFunction);
  // Entry 6 can be read but not written, and entry 15 can be written but not read.
  EXPECT_FALSE(r[6].WriteFunction) << "cursors are read only";
  EXPECT_FALSE(r[15].ReadFunction) << "PostScript is write only";
  EXPECT_TRUE(r[4].BuiltIn);
  EXPECT_FALSE(r[19].BuiltIn);
  EXPECT_EQ(r[19].Description, "Photoshop");
  EXPECT_EQ(r[19].Extensions, "psd;pdd");
  EXPECT_EQ(r[20].Extensions, "pcd");
  EXPECT_EQ(r[21].Description, "Dr. Halo");
  // Entries 19 to 21 each supply a reader, a writer and a probe.
  for (size_t i = 19; i < 22; ++i) {
    EXPECT_TRUE(r[i].ReadFunction && r[i].WriteFunction && r[i].ProbeFunction);
  }
  TMemoryStream notPsd(std::vector<uint8_t>{'8', 'B', 'P', 'S'});
  // Entry 20 is the pcd entry; its probe answers false even for these bytes.
  EXPECT_FALSE(r[20].ProbeFunction(notPsd)) << "the Photo-CD probe always answers no";
}

struct ExtCase {
  const char* ext;
  int32_t type;  // 0: none
};

class Extension : public ::testing::TestWithParam<ExtCase> {};

// The lookup accepts names with or without a leading dot and ignores case; an empty name, a lone
// dot or one with a trailing separator finds nothing.
TEST_P(Extension, FirstEqualExtensionWins) {
  const auto e = FindFileFormatByExtension(GetParam().ext);
  EXPECT_EQ(e ? e->FileType : 0, GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(Table, Extension,
                         ::testing::Values(ExtCase{".JPG", 3}, ExtCase{"jpe", 3},
                                           ExtCase{".jp2", 13}, ExtCase{".jpc", 14},
                                           ExtCase{".Tiff", 1}, ExtCase{".rle", 5},
                                           ExtCase{".PSD", 10051}, ExtCase{".pdd", 10051},
                                           ExtCase{".cut", 10054}, ExtCase{".xyz", 0},
                                           ExtCase{"", 0}, ExtCase{".", 0}, ExtCase{".tif;", 0}));

TEST(LoadImageFile, ChoosesTheReaderByExtension) {
  pvtest::TempDir dir;
  const struct {
    const char* name;
    int32_t type;
  } cases[] = {{"photo.JPG", 3}, {"photo.jpe", 3}, {"photo.jp2", 13}, {"photo.jpc", 14}};
  for (const auto& c : cases) {
    const std::string path = dir.File(c.name);
    Touch(path);
    TImageIO io;
    io.LoadImageFile(path);
    // The file type and name are recorded even though the read then fails.
    EXPECT_EQ(io.Params().FileType, c.type) << c.name;
    EXPECT_EQ(io.Params().FileName, path);
    // Three bytes are no picture in any format, and a reader that is not
    // there fails as well.
    EXPECT_TRUE(io.Aborting()) << c.name;
  }
  // The reader really ran: a JPEG under either JPEG name loads its pixels,
  // and the same bytes under ".png" fail in the PNG reader.
  TImageIO w;
  w.IEBitmap()->Allocate(5, 3, ieRGB24);
  w.IEBitmap()->Fill(0x00FFFFFF);
  const std::string jpeg = dir.File("made.jpg");
  w.SaveJpegFile(jpeg);
  // The same JPEG bytes load under both JPEG names, but under ".png" the PNG reader gets them and
  // aborts with no image.
  for (const char* name : {"real.JPG", "real.jpe", "real.png"}) {
    const std::string path = dir.File(name);
    std::filesystem::copy_file(jpeg, path);
    TImageIO io;
    io.LoadImageFile(path);
    const bool png = std::string(name).ends_with(".png");
    EXPECT_EQ(io.Aborting(), png) << name;
    EXPECT_EQ(io.IEBitmap()->Width(), png ? 0 : 5) << name;
  }
}

TEST(LoadImageFile, UnknownExtensionDoesNothing) {
  pvtest::TempDir dir;
  const std::string path = dir.File("image.xyz");
  Touch(path);
  // Run with the abort flag both cleared and set, to show an unknown extension leaves it as found.
  for (bool before : {false, true}) {
    TImageIO io;
    io.IEBitmap()->Allocate(2, 2, ieRGB24);
    io.SetAborting(before);
    int finished = 0;
    io.OnFinishWork = [&](TImageIO*) { ++finished; };
    io.LoadImageFile(path);
    EXPECT_EQ(io.Aborting(), before);
    // No reader is chosen, so the finish callback never fires, the image is untouched and no file
    // name is recorded.
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(io.IEBitmap()->Width(), 2);
    EXPECT_TRUE(io.Params().FileName.empty());
  }
}

TEST(LoadImageFile, EmptyPathVideoAndMissingFile) {
  pvtest::TempDir dir;
  TImageIO io;
  int finished = 0;
  io.OnFinishWork = [&](TImageIO*) { ++finished; };
  // An empty path fails and still fires the finish callback once.
  io.LoadImageFile("");
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(finished, 1);
  io.LoadImageFile(dir.File("clip.AVI"));
  // The video extension is recognised as AVI, yet loading it still aborts.
  EXPECT_EQ(io.Params().FileType, ioAVI);
  EXPECT_TRUE(io.Aborting());
  const std::string missing = dir.File("none.bmp");
  // A missing file raises EFOpenError instead of setting the abort flag.
  try {
    io.LoadImageFile(missing);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + missing);
  }
}

TEST(LoadImageFile, ProgressEndsWith100ThenFinish) {
  pvtest::TempDir dir;
  const std::string path = dir.File("p.bmp");
  {
    TImageIO w;
    // Fifty rows give progress steps of 2 percent: row 1 of 50 is 1 * 100 / 50 = 2.
    w.IEBitmap()->Allocate(4, 50, ieRGB24);
    w.SaveBmpFile(path);
  }
  TImageIO io;
  std::vector<int> seen;
  bool finishedAfter100 = false;
  io.OnProgress = [&](TImageIO* sender, int percent) {
    EXPECT_EQ(sender, &io);
    seen.push_back(percent);
  };
  io.OnFinishWork = [&](TImageIO*) { finishedAfter100 = !seen.empty() && seen.back() == 100; };
  io.LoadImageFile(path);
  ASSERT_GE(seen.size(), 51u);
  EXPECT_EQ(seen[1], 2) << "Trunc(1 x 100 / 50)";
  // Percentages never go down, and the finish callback sees 100 as the last value.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
  EXPECT_TRUE(finishedAfter100);
}

TEST(LoadImageFile, ReaderWipesInformationAndTheOldAlpha) {
  pvtest::TempDir dir;
  const std::string path = dir.File("a.bmp");
  {
    TImageIO w;
    w.IEBitmap()->Allocate(3, 3, ieRGB24);
    w.SaveBmpFile(path);
  }
  TImageIO io;
  // Before reading, the description is reset while the JPEG quality is kept, and the image's old
  // alpha channel is dropped.
  io.Params().TiffImageDescription = "suffix";
  io.Params().JpegQuality = 42;
  io.IEBitmap()->Allocate(2, 2, ieRGB24);
  io.IEBitmap()->AlphaChannel().SetPixel8(0, 0, 5);
  io.LoadImageFile(path);
  EXPECT_TRUE(io.Params().TiffImageDescription.empty());
  EXPECT_EQ(io.Params().JpegQuality, 42);
  EXPECT_FALSE(io.IEBitmap()->HasAlphaChannel());
}

// A registered reader: fills a 2 x 1 image, or throws for "boom".
void TestRead(TStream& s, TIEBitmap& image, TIOParamsVals& params, bool, TProgressRec&) {
  // The test files hold one byte, so only b[0] decides between the two outcomes.
  uint8_t b[4] = {};
  s.Read(b, 4);
  if (b[0] == 'b') throw Exception("boom");
  image.Allocate(2, 1, ieRGB24);
  // Resolution 0 tells whether the front end adjusts it after a registered reader.
  params.SetDpiX(0);
}

TEST(LoadImageFile, RegisteredReaders) {
  pvtest::TempDir dir;
  TIEFileFormatInfo f;
  f.FileType = 20001;
  // A 100-character description is cut to 80 when the format is added.
  f.Description = std::string(100, 'd');
  f.Extensions = "tst";
  f.ReadFunction = &TestRead;
  AddFileFormat(f);
  ASSERT_EQ(FindFileFormatByType(20001)->Description.size(), 80u);
  // The upper-case extension still finds the registered lowercase one.
  const std::string good = dir.File("a.TST"), bad = dir.File("b.tst");
  TMemoryStream(std::vector<uint8_t>{'g'}).SaveToFile(good);
  TMemoryStream(std::vector<uint8_t>{'b'}).SaveToFile(bad);
  TImageIO io;
  io.LoadImageFile(good);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType, 20001);
  EXPECT_EQ(io.IEBitmap()->Width(), 2);
  EXPECT_EQ(io.Params().DpiX(), 0) << "no resolution fix-up for registered readers";
  io.LoadImageFile(bad);
  // The reader's exception does not escape LoadImageFile; it sets the abort flag.
  EXPECT_TRUE(io.Aborting()) << "an exception sets the flag";
  RemoveFileFormat(20001);
  EXPECT_FALSE(FindFileFormatByType(20001));

  // Dr. Halo has no decoder here: it fails honestly.
  const std::string cut = dir.File("x.cut");
  // The cut extension maps to a registry entry whose read fails, so loading aborts.
  Touch(cut);
  io.LoadImageFile(cut);
  EXPECT_TRUE(io.Aborting());
}

// A header that claims no pixels decodes to nothing: that file failed,
// through the codec table and through a registered reader alike.
TEST(LoadImageFile, NothingDecodedIsAFailure) {
  pvtest::TempDir dir;
  // 24-bit BMP, width 0, height 1.
  std::vector<uint8_t> bmp(54, 0);
  // Bytes 0 and 1 hold the signature, 2 the file size, 10 the pixel offset and 14 the 40-byte
  // info-header size; the width at 18 stays zero and 22 holds height 1.
  bmp[0] = 'B', bmp[1] = 'M', bmp[2] = 54, bmp[10] = 54, bmp[14] = 40, bmp[22] = 1;
  // Byte 26 is the plane count and byte 28 the bit depth.
  bmp[26] = 1, bmp[28] = 24;
  const std::string empty = dir.File("empty.bmp");
  TMemoryStream(bmp).SaveToFile(empty);
  TImageIO io;
  io.LoadImageFile(empty);
  EXPECT_TRUE(io.Aborting());
  EXPECT_TRUE(io.IEBitmap()->IsEmpty());

  TIEFileFormatInfo f;
  f.FileType = 20002;
  f.Extensions = "nil";
  f.ReadFunction = [](TStream&, TIEBitmap& image, TIOParamsVals&, bool, TProgressRec&) {
    // A reader that allocates a 0 x 0 image counts as a failure, just as the empty bitmap did.
    image.Allocate(0, 0, ieRGB24);
  };
  AddFileFormat(f);
  const std::string nil = dir.File("a.nil");
  Touch(nil);
  io.LoadImageFile(nil);
  EXPECT_TRUE(io.Aborting());
  RemoveFileFormat(20002);
}

TEST(Save, WithoutAWriterRaisesAndWritesNothing) {
  pvtest::TempDir dir;
  TImageIO io;
  io.IEBitmap()->Allocate(2, 2, ieRGB24);
  const struct {
    int32_t type;
    void (TImageIO::*save)(const std::string&);
    const char* name;
  } ops[] = {{ioJPEG, &TImageIO::SaveJpegFile, "a.jpg"}, {ioPNG, &TImageIO::SavePngFile, "a.png"},
             {ioJ2K, &TImageIO::SaveJ2kFile, "a.j2k"},   {ioGIF, &TImageIO::SaveGifFile, "a.gif"},
             {ioTIFF, &TImageIO::SaveTiffFile, "a.tif"}, {ioPCX, &TImageIO::SavePcxFile, "a.pcx"}};
  // Each save either writes its file, when the codec has a stream or path writer, or throws
  // EInvalidGraphic, sets the abort flag and leaves no file.
  for (const auto& op : ops) {
    const TIECodec* codec = FindCodec(op.type);
    const std::string path = dir.File(op.name);
    if (codec && (codec->Write || codec->WritePath)) {
      // A codec that has landed writes its file.
      (io.*op.save)(path);
      EXPECT_FALSE(io.Aborting()) << op.name;
      EXPECT_TRUE(FileExists(path)) << op.name;
      continue;
    }
    EXPECT_THROW((io.*op.save)(path), EInvalidGraphic) << op.name;
    EXPECT_TRUE(io.Aborting());
    EXPECT_FALSE(FileExists(path)) << op.name;
  }
}

TEST(Save, BmpWithoutAnImageLeavesAnEmptyFile) {
  pvtest::TempDir dir;
  TImageIO io;
  // With no bitmap attached there is nothing to save.
  io.AttachBitmap(nullptr);
  int finished = 0;
  io.OnFinishWork = [&](TImageIO*) { ++finished; };
  const std::string path = dir.File("empty.bmp");
  // The BMP save creates its file before finding there is no image, so an empty file is left, the
  // flag is set and finish fires once.
  io.SaveBmpFile(path);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(finished, 1);
  ASSERT_TRUE(FileExists(path));
  TMemoryStream m;
  m.LoadFromFile(path);
  EXPECT_TRUE(m.Data().empty());
  // The finish count stays 1, so this load returns before any callback.
  io.LoadImageFile(path);  // no image: returns at once
  EXPECT_EQ(finished, 1);
}

TEST(Save, JpegConvertsTheImageTo24Bit) {
  const TIECodec* codec = FindCodec(ioJPEG);
  // Skipped until a JPEG writer exists, since only then can the conversion be seen.
  if (!codec || !codec->Write) GTEST_SKIP() << "no JPEG writer in this build yet";
  pvtest::TempDir dir;
  TImageIO io;
  io.IEBitmap()->Allocate(4, 4, ie8gray);
  io.SaveJpegFile(dir.File("g.jpg"));
  // The 8-bit grey image is left converted to 24 bits after saving.
  EXPECT_EQ(io.IEBitmap()->PixelFormat(), ieRGB24);
}

TEST(Attach, ExternalImagesViewsAndPictures) {
  pvtest::TempDir dir;
  const std::string path = dir.File("v.bmp");
  {
    TImageIO w;
    w.IEBitmap()->Allocate(6, 4, ieRGB24);
    w.IEBitmap()->Fill(0x000000FF);
    w.Params().SetDpiX(72);
    w.SaveBmpFile(path);
  }
  TIEBitmap mine;
  {
    TImageIO io;
    io.AttachBitmap(&mine);
    // The front end loads into the attached bitmap, which it does not own, so destroying it keeps
    // the pixels.
    io.LoadImageFile(path);
  }
  EXPECT_EQ(mine.Width(), 6) << "an attached image outlives the front end";

  auto view = std::make_unique<TImageView>();
  TImageIO io;
  io.AttachView(view.get());
  view->SetBackground(0x123456);
  // The background is read from the attached view.
  EXPECT_EQ(io.Background(), 0x123456);
  io.LoadImageFile(path);
  EXPECT_EQ(view->IEBitmap()->Width(), 6);
  EXPECT_EQ(view->DpiX(), 72);
  // Loading into a view passes the DPI to it and updates it once.
  EXPECT_EQ(view->UpdateCount(), 1);
  TIEBitmap replacement;
  view->SetIEBitmap(&replacement);
  io.LoadImageFile(path);
  EXPECT_EQ(replacement.Width(), 6) << "the front end follows the view's image";
  io.AttachBitmap(nullptr);  // ignored while a view is attached
  // While a view is attached its bitmap wins over AttachBitmap.
  EXPECT_EQ(io.IEBitmap(), &replacement);
  view.reset();
  // Destroying the view detaches it, and the front end still has a bitmap of its own.
  EXPECT_EQ(io.AttachedView(), nullptr);
  ASSERT_NE(io.IEBitmap(), nullptr);

  TBitmap picture;
  io.SetAttachedTImage(&picture);
  io.LoadImageFile(path);
  ASSERT_EQ(picture.Width(), 6);
  // The fill 0x000000FF is red, which lands in byte 2 of a pixel stored blue, green, red.
  EXPECT_EQ(picture.Scanline(0)[2], 255) << "red, stored blue first";
  picture = TBitmap(3, 3, pf24bit);
  const std::string out = dir.File("from-picture.bmp");
  // Saving with a picture attached takes the picture's 3 x 3 pixels.
  io.SaveBmpFile(out);
  TImageIO back;
  back.LoadImageFile(out);
  EXPECT_EQ(back.IEBitmap()->Width(), 3);
}

TEST(LoadImageFile, AutoAdjustDpiEqualisesTheResolutions) {
  pvtest::TempDir dir;
  const std::string path = dir.File("r.bmp");
  {
    TImageIO w;
    w.IEBitmap()->Allocate(4, 3, ieRGB24);
    w.IEBitmap()->SetPixelRGB24(1, 0, Rgb(9, 9, 9));
    w.Params().SetDpiX(150);
    w.Params().SetDpiY(300);
    w.SaveBmpFile(path);
  }
  TImageIO io;
  io.AutoAdjustDPI = true;
  io.LoadImageFile(path);
  // 150 x 300 dpi: the width doubles so that both are 300.
  EXPECT_EQ(io.IEBitmap()->Width(), 8);
  EXPECT_EQ(io.IEBitmap()->Height(), 3);
  EXPECT_EQ(io.Params().DpiX(), 300);
  EXPECT_EQ(io.IEBitmap()->PixelRGB24(2, 0), Rgb(9, 9, 9));
  EXPECT_EQ(io.IEBitmap()->PixelRGB24(3, 0), Rgb(9, 9, 9));
  EXPECT_EQ(io.IEBitmap()->PixelRGB24(4, 0), Rgb(0, 0, 0));
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

// Every row of the codec table, with what the front end must do for its traits.
std::vector<const TIECodec*> CodecRows() {
  // Collects a pointer to each row of the codec table, in table order, as the suite's parameters.
  std::vector<const TIECodec*> rows;
  for (const TIECodec* c = CodecsBegin(); c != CodecsEnd(); ++c) rows.push_back(c);
  return rows;
}

std::string FirstExtension(int32_t fileType) {
  const auto entry = FindFileFormatByType(fileType);
  if (!entry) return ".unknown";
  // Takes the text before the first ';', or the whole list when there is none, and adds a dot;
  // types without a registry entry get ".unknown".
  return "." + entry->Extensions.substr(0, entry->Extensions.find(';'));
}

class CodecRow : public ::testing::TestWithParam<const TIECodec*> {};

// A view that has no image: the front end then has nothing to save.
class EmptyView final : public TIEView {
 public:
  TIEBitmap* ViewBitmap() override { return nullptr; }
  int32_t ViewBackground() const override { return 0; }
  void ViewSetDpi(int, int) override {}
  void ViewUpdate() override {}
};

TEST_P(CodecRow, FrontEndHonoursTheTraits) {
  const TIECodec& codec = *GetParam();
  // The codec found for this row's type must be the row itself, so no two rows share a type.
  EXPECT_EQ(FindCodec(codec.FileType), &codec) << "one row per file type";
  pvtest::TempDir dir;
  const std::string path = dir.File(std::string("out") + FirstExtension(codec.FileType));
  TImageIO io;
  TIEBitmap& im = *io.IEBitmap();
  im.Allocate(6, 4, ie8gray);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) im.Scanline(y)[x] = static_cast<uint8_t>(40 * y + 7 * x);
  // Rows that name a background field get a colour before saving, through that member pointer.
  if (codec.Background) io.Params().*(codec.Background) = TRGB{10, 20, 30};
  // Rows with neither writer must throw and leave no file behind.
  if (!codec.Write && !codec.WritePath) {
    EXPECT_THROW(io.SaveToFileType(path, codec.FileType), EInvalidGraphic);
    EXPECT_FALSE(std::filesystem::exists(path)) << "no writer, no file";
    return;
  }
  io.SaveToFileType(path, codec.FileType);
  EXPECT_FALSE(io.Aborting());
  EXPECT_GT(std::filesystem::file_size(path), 0u);
  // Rows that need 24-bit or 1-bit input leave the grey image converted to 24 bits; others keep it
  // grey.
  EXPECT_EQ(im.PixelFormat(), codec.Has(ieSaveNeedsRGB24Or1Bit) ? ieRGB24 : ie8gray)
      << "the conversion before saving stays in the image";

  if (codec.Read) {
    TImageIO back;
    // White is the background the reader is given; a reader that reports none leaves it in the
    // field, which is what is checked.
    back.SetBackground(0x00FFFFFF);
    back.LoadImageFile(path);
    EXPECT_FALSE(back.Aborting());
    EXPECT_EQ(back.IEBitmap()->Width(), 6);
    EXPECT_EQ(back.IEBitmap()->Height(), 4);
    EXPECT_EQ(back.Params().FileType, codec.FileType);
    // The background goes to the reader through its field and comes back
    // from it; a reader that finds none leaves it.
    if (codec.Background) {
      EXPECT_EQ(back.Background(), 0x00FFFFFF);
      EXPECT_EQ(back.Params().*(codec.Background), (TRGB{255, 255, 255}));
    }
  }

  // With no image to save, only a codec that creates its file first leaves one.
  const std::string none = dir.File(std::string("none") + FirstExtension(codec.FileType));
  EmptyView view;
  TImageIO empty;
  empty.SetAttachedView(&view);
  empty.SaveToFileType(none, codec.FileType);
  // A file appears only for codecs flagged as creating it first, and then it is empty.
  EXPECT_EQ(std::filesystem::exists(none), codec.Has(ieSaveCreatesFileFirst));
  if (codec.Has(ieSaveCreatesFileFirst)) {
    EXPECT_EQ(std::filesystem::file_size(none), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecRow, ::testing::ValuesIn(CodecRows()), [](const auto& info) {
  // Non-alphanumeric characters become '_' and the file type is appended, giving unique test names
  // that gtest accepts.
  std::string n = info.param->Name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n + "_" + std::to_string(info.param->FileType);
});

}  // namespace
}  // namespace pv
