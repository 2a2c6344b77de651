// The processor frame: binding, format preference, undo snapshots and
// captions, notification order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imageproc/imageprocessor.h"
#include "imageproc/imageview.h"
#include "platform/dib.h"
#include "test_support.h"

using namespace pv;

namespace {

void FillRGB(TIEBitmap& b, int w, int h, TRGB c) {
  b.Allocate(w, h, ieRGB24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixelRGB24(x, y, c);
}

// Records OnProgress / OnFinishWork in order: per values, -1 for finish.
struct Recorder {
  std::vector<int> events;
  void Attach(TImageProc& p) {
    p.OnProgress = [this](TImageProc*, int per) { events.push_back(per); };
    p.OnFinishWork = [this](TImageProc*) { events.push_back(-1); };
  }
};

struct PreferenceCase {
  TIEBitmapFormat current;
  TIEPixelFormatSet accepted;
  TIEBitmapFormat expected;
};

class PreferenceTest : public ::testing::TestWithParam<PreferenceCase> {};

TEST_P(PreferenceTest, PicksFirstAcceptedOfRowThenDescending) {
  const auto& c = GetParam();
  EXPECT_EQ(IEPreferredFormat(c.current, c.accepted), c.expected);
}

// Expected values read off the preference rows by hand.
INSTANTIATE_TEST_SUITE_P(Rows, PreferenceTest,
                         ::testing::Values(PreferenceCase{ie1bit, {ieRGB24}, ieRGB24},
                                           PreferenceCase{ie1bit, {ie8gray, ieRGB24}, ie8gray},
                                           PreferenceCase{ie8gray, {ie8gray, ieRGB24}, ie8gray},
                                           PreferenceCase{ie8pal, {ie8gray, ieRGB24}, ieRGB24},
                                           PreferenceCase{ieRGB24, {ie8gray, ie16gray}, ie16gray},
                                           PreferenceCase{ie32f, {ieRGB24}, ieRGB24},
                                           // Row of ieCMYK lacks ie16gray: fallback 9, 8, ..., 4.
                                           PreferenceCase{ieCMYK, {ie16gray, ie1bit}, ie16gray},
                                           PreferenceCase{ieNone, {ieRGB24, ie8gray}, ieRGB24},
                                           PreferenceCase{ieRGB48, {}, ieRGB48}));

// Every row of the preference table, read off by hand. Accepting the k-th
// format of a row and everything after it must give the k-th; accepting
// only formats outside the row gives the highest-numbered of them.
struct RowCase {
  TIEBitmapFormat current;
  std::vector<TIEBitmapFormat> row;
};
class PreferenceRowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(PreferenceRowTest, OrderOfTheRowThenDescending) {
  const auto& c = GetParam();
  for (size_t k = 0; k < c.row.size(); ++k) {
    TIEPixelFormatSet accepted;
    for (size_t i = k; i < c.row.size(); ++i) accepted = accepted.With(c.row[i]);
    EXPECT_EQ(IEPreferredFormat(c.current, accepted), c.row[k]) << "position " << k;
  }
  // Outside the row: the two lowest formats not in it (nor the current one);
  // the higher of the two wins.
  std::vector<TIEBitmapFormat> outside;
  for (int f = 0; f < 10; ++f) {
    const auto ff = TIEBitmapFormat(f);
    if (ff != c.current && std::find(c.row.begin(), c.row.end(), ff) == c.row.end())
      outside.push_back(ff);
  }
  ASSERT_GE(outside.size(), 2u);
  const TIEPixelFormatSet two = TIEPixelFormatSet{}.With(outside[0]).With(outside[1]);
  EXPECT_EQ(IEPreferredFormat(c.current, two), outside[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PreferenceRowTest,
    ::testing::Values(RowCase{ie1bit, {ie8gray, ie16gray, ie32f, ieRGB24}},
                      RowCase{ie8pal, {ieRGB24, ieCMYK, ieRGB48, ieCIELab}},
                      RowCase{ie8gray, {ie16gray, ie32f, ieRGB24, ieCMYK, ieRGB48}},
                      RowCase{ie16gray, {ie32f, ie8gray, ieRGB48, ieRGB24, ieCMYK}},
                      RowCase{ieRGB24, {ieCMYK, ieCIELab, ieRGB48, ie8pal, ie16gray, ie8gray}},
                      RowCase{ie32f, {ie16gray, ie8gray, ieRGB24, ieRGB48, ieCIELab}},
                      RowCase{ieCMYK, {ieRGB24, ieRGB48, ieCIELab, ie8gray}},
                      RowCase{ieRGB48, {ieRGB24, ieCMYK, ieCIELab, ie16gray}},
                      RowCase{ieCIELab, {ieRGB24, ieCMYK, ieRGB48, ie8gray}}));

// The adjustment dialog's preview: each update undoes the previous one on
// the view's image and must see the view repainted.
TEST(Undo, RefreshesTheBoundView) {
  TImageView view;
  TImageProc p;
  p.SetAttachedView(&view);
  FillRGB(*view.IEBitmap(), 3, 2, TRGB{10, 20, 30});
  p.Negative();
  const int64_t before = view.UpdateCount();
  p.Undo();
  EXPECT_EQ(view.UpdateCount(), before + 1);
  EXPECT_EQ(view.IEBitmap()->PixelRGB24(2, 1), (TRGB{10, 20, 30}));
}

// A view that shows only a platform bitmap: the bitmap is re-wrapped before
// the undo, so a bitmap resized behind the processor's back gets the
// snapshot's size and pixels back.
TEST(Undo, RewrapsThePlatformBitmap) {
  TBitmap bmp(3, 2, pf24bit);
  TImageView view;
  view.SetBitmap(&bmp);
  TImageProc p;
  p.SetAttachedView(&view);
  bmp.Scanline(0)[0] = 40;
  p.Negative();
  ASSERT_EQ(bmp.Scanline(0)[0], 215);
  bmp.SetSize(7, 5);
  const int64_t before = view.UpdateCount();
  p.Undo();
  EXPECT_EQ(view.UpdateCount(), before + 1);
  EXPECT_EQ(bmp.Width(), 3);
  EXPECT_EQ(bmp.Height(), 2);
  EXPECT_EQ(bmp.Scanline(0)[0], 40);
  EXPECT_EQ(p.IEBitmap().Width(), 3);
  EXPECT_EQ(p.IEBitmap().Location(), ieTBitmap);
}

TEST(FloatText, GeneralFormat) {
  EXPECT_EQ("Blur " + IEFloatToStr(4.0), "Blur 4");
  EXPECT_EQ(IEFloatToStr(2.5), "2.5");
  EXPECT_EQ(IEFloatToStr(0.1), "0.1");
  EXPECT_EQ(IEFloatToStr(1.0 / 3), "0.333333333333333");
  EXPECT_EQ(IEFloatToStr(1e20), "1E20");
  EXPECT_EQ(IEFloatToStr(1e-5), "1E-5");
  EXPECT_EQ(IEFloatToStr(-12.0), "-12");
}

TEST(Undo, CaptionsCarryArgumentsAsPassed) {
  TImageProc p;
  p.SetUndoLimit(10);
  FillRGB(p.IEBitmap(), 30, 20, TRGB{1, 2, 3});
  p.Resample(321, -1, rfFastLinear);
  p.IntensityRGBall(-10, 0, 300);
  p.ImageResize(10, 12);
  p.Crop(0, 0, 4, 4);
  p.Negative();
  p.Clear();
  const std::vector<std::string> expected = {"Resample 321,-1",   "IntensityRGBall -10,0,300",
                                             "ImageResize 10,12", "Crop",
                                             "Negative",          "Clear"};
  ASSERT_EQ(p.UndoCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p.UndoCaption(i), expected[i]);
  // The first snapshot holds the image as it was before the resample.
  EXPECT_EQ(p.UndoSnapshot(0).Width(), 30);
  EXPECT_EQ(p.UndoSnapshot(1).Width(), 321);
}

TEST(Undo, LimitOneKeepsOnlyTheLatestInATemporaryFile) {
  pvtest::TempImageDirScope temp;
  {
    TImageProc p;
    FillRGB(p.IEBitmap(), 4, 3, TRGB{10, 20, 30});
    p.Negative();
    p.ConvertToGray();
    ASSERT_EQ(p.UndoCount(), 1);
    EXPECT_EQ(p.UndoCaption(0), "ConvertToGray");
    EXPECT_EQ(p.UndoSnapshot(0).Location(), ieTempFile);
    EXPECT_EQ(temp.Count(), 1);
    // The snapshot is the negated image, taken before the gray conversion.
    EXPECT_EQ(p.UndoSnapshot(0).PixelRGB24(0, 0), (TRGB{245, 235, 225}));
  }
  EXPECT_EQ(temp.Count(), 0);
}

TEST(Undo, LimitBelowOneCountsAsOne) {
  TImageProc p;
  p.SetUndoLimit(0);
  EXPECT_EQ(p.UndoLimit(), 1);
  FillRGB(p.IEBitmap(), 2, 2, TRGB{});
  p.Negative();
  p.Negative();
  EXPECT_EQ(p.UndoCount(), 1);
}

TEST(Undo, TinyImagesGetNoSnapshot) {
  TImageProc p;
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 5}, std::pair{5, 1}}) {
    FillRGB(p.IEBitmap(), w, h, TRGB{});
    p.Negative();
    EXPECT_EQ(p.UndoCount(), 0) << w << "x" << h;
  }
  FillRGB(p.IEBitmap(), 2, 2, TRGB{});
  p.Negative();
  EXPECT_EQ(p.UndoCount(), 1);
}

TEST(Undo, RestoresLatestAndKeepsIt) {
  TImageProc p;
  Recorder rec;
  FillRGB(p.IEBitmap(), 3, 2, TRGB{10, 20, 30});
  p.IEBitmap().AlphaChannel().SetPixel8(1, 1, 7);
  p.Resample(6, 4, rfNone);
  rec.Attach(p);
  p.Undo();
  EXPECT_EQ(p.IEBitmap().Width(), 3);
  EXPECT_EQ(p.IEBitmap().PixelRGB24(2, 1), (TRGB{10, 20, 30}));
  ASSERT_TRUE(p.IEBitmap().HasAlphaChannel());
  EXPECT_EQ(p.IEBitmap().AlphaChannel().Pixel8(1, 1), 7);
  p.IEBitmap().SetPixelRGB24(0, 0, TRGB{});
  p.Undo();  // the snapshot is still there
  EXPECT_EQ(p.IEBitmap().PixelRGB24(0, 0), (TRGB{10, 20, 30}));
  EXPECT_EQ(p.UndoCount(), 1);
  EXPECT_TRUE(rec.events.empty());  // no progress, no finish
}

TEST(Undo, EmptyListDoesNothing) {
  TImageProc p;
  FillRGB(p.IEBitmap(), 2, 2, TRGB{1, 1, 1});
  p.Undo();
  EXPECT_EQ(p.IEBitmap().PixelRGB24(1, 1), (TRGB{1, 1, 1}));
}

TEST(Undo, AutoUndoOffTakesNoSnapshot) {
  TImageProc p;
  p.AutoUndo = false;
  FillRGB(p.IEBitmap(), 4, 4, TRGB{});
  p.Negative();
  EXPECT_EQ(p.UndoCount(), 0);
}

TEST(Notifications, FinishFollowsFinalProgress) {
  TImageProc p;
  Recorder rec;
  rec.Attach(p);
  FillRGB(p.IEBitmap(), 2, 4, TRGB{});
  p.IntensityRGBall(1, 1, 1);
  // Trunc((y + 1) x 100 / 3.5) for y = 0 ... 3, then 100 and the finish.
  EXPECT_EQ(rec.events, (std::vector<int>{28, 57, 85, 114, 100, -1}));
}

TEST(Notifications, RefusedFormatDoesNothingAtAll) {
  TImageProc p;
  Recorder rec;
  rec.Attach(p);
  p.AutoConvertFormat = false;
  p.IEBitmap().Allocate(8, 2, ie1bit);
  p.IEBitmap().Fill(1);
  p.IntensityRGBall(-10, 0, 0);
  EXPECT_EQ(p.IEBitmap().PixelFormat(), ie1bit);
  EXPECT_EQ(p.IEBitmap().Scanline(0)[0], 0xFF);
  EXPECT_EQ(p.UndoCount(), 0);
  EXPECT_TRUE(rec.events.empty());
}

TEST(Notifications, OneBitIsConvertedToRGBFirst) {
  TImageProc p;
  p.IEBitmap().Allocate(8, 2, ie1bit);
  p.IEBitmap().Fill(0);
  p.IEBitmap().Scanline(1)[0] = 0x80;  // pixel (0, 1) white
  p.IntensityRGBall(-10, 0, 300);
  ASSERT_EQ(p.IEBitmap().PixelFormat(), ieRGB24);
  // White (255, 255, 255) -> (245, 255, 255); black (0, 0, 0) -> (0, 0, 255).
  EXPECT_EQ(p.IEBitmap().PixelRGB24(0, 1), (TRGB{255, 255, 245}));
  EXPECT_EQ(p.IEBitmap().PixelRGB24(1, 1), (TRGB{255, 0, 0}));
}

TEST(Binding, ViewBufferBackgroundAndRefresh) {
  TImageView view;
  TImageProc p;
  p.SetAttachedView(&view);
  EXPECT_EQ(&p.IEBitmap(), view.IEBitmap());
  p.SetBackground(0x00FF0000);
  EXPECT_EQ(view.Background(), 0x00FF0000);
  FillRGB(*view.IEBitmap(), 1, 1, TRGB{0, 0, 255});
  p.ImageResize(2, 1);  // a 1 x 1 image is cleared to the background first
  EXPECT_EQ(view.IEBitmap()->PixelRGB24(0, 0), (TRGB{255, 0, 0}));
  EXPECT_EQ(view.IEBitmap()->PixelRGB24(1, 0), (TRGB{255, 0, 0}));
  EXPECT_EQ(view.UpdateCount(), 2);  // Clear and ImageResize each refresh

  TIEBitmap other;
  FillRGB(other, 2, 2, TRGB{9, 9, 9});
  view.SetIEBitmap(&other);
  EXPECT_EQ(&p.IEBitmap(), &other);
  p.SetAttachedView(nullptr);
  EXPECT_NE(&p.IEBitmap(), &other);
  EXPECT_EQ(p.Background(), 0);
}

TEST(Binding, ViewGoingAwayClearsTheBinding) {
  TImageProc p;
  {
    TImageView view;
    p.SetAttachedView(&view);
  }
  EXPECT_EQ(p.AttachedView(), nullptr);
  FillRGB(p.IEBitmap(), 2, 2, TRGB{});
  p.Negative();
  EXPECT_EQ(p.IEBitmap().PixelRGB24(0, 0), (TRGB{255, 255, 255}));
}

TEST(Binding, WrappedPlatformBitmapIsProcessedInPlaceAndLosesAlpha) {
  TBitmap bmp(3, 2, pf24bit);
  TImageView view;
  view.SetBitmap(&bmp);
  TImageProc p;
  p.SetAttachedView(&view);
  EXPECT_EQ(p.IEBitmap().Location(), ieTBitmap);
  p.IEBitmap().AlphaChannel();
  p.Negative();
  EXPECT_EQ(bmp.Scanline(1)[8], 255);  // last byte of the bottom row's pixels
  EXPECT_FALSE(p.IEBitmap().HasAlphaChannel());
  // A bitmap resized behind the processor's back is re-wrapped.
  bmp.SetSize(5, 5);
  p.Negative();
  EXPECT_EQ(p.IEBitmap().Width(), 5);
}

TEST(Binding, AttachedTImageWrapsTheBitmap) {
  TBitmap bmp(2, 2, pf24bit);
  TImageProc p;
  p.SetAttachedTImage(&bmp);
  p.IntensityRGBall(0, 0, 7);
  EXPECT_EQ(bmp.Scanline(0)[0], 7);  // blue byte of pixel (0, 0)
  p.SetAttachedTImage(nullptr);
  EXPECT_NE(p.IEBitmap().Location(), ieTBitmap);
}

}  // namespace
