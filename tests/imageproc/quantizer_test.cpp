// TIEQuantizer: choice of strategy, the grey ramp, the exact list, box
// splitting and the neural network, each against values worked out from
// the algorithm by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "imageproc/neurquant.h"
#include "imageproc/stdquant.h"
#include "imageproc/iebitmap.h"

namespace pv {
namespace {

constexpr TRGB kUntouched{1, 2, 3};

void MakeRGB(TIEBitmap& b, int w, int h, const std::vector<TRGB>& pixels) {
  b.Allocate(w, h, ieRGB24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixelRGB24(x, y, pixels[size_t(y * w + x)]);
}

std::vector<TRGB> FreshMap() {
  return std::vector<TRGB>(256, kUntouched);
}

TEST(Quantizer, ExactListKeepsOrderOfFirstAppearance) {
  // Top row first, left to right: red, green, red, blue / white, green, red, red.
  const TRGB red{0, 0, 255}, green{0, 255, 0}, blue{255, 0, 0}, white{255, 255, 255};
  TIEBitmap b;
  MakeRGB(b, 4, 2, {red, green, red, blue, white, green, red, red});
  auto map = FreshMap();
  TIEQuantizer q(b, map.data(), 0, 8);
  EXPECT_EQ(q.Kind(), TIEQuantizer::Strategy::ExactList);
  EXPECT_FALSE(q.Grey());
  EXPECT_EQ(q.EntriesMade(), 4);
  EXPECT_EQ(map[0], red);
  EXPECT_EQ(map[1], green);
  EXPECT_EQ(map[2], blue);
  EXPECT_EQ(map[3], white);
  EXPECT_EQ(map[4], kUntouched);
  EXPECT_EQ(map[255], kUntouched);
  EXPECT_EQ(q.ColorToIndex(red), 0);
  EXPECT_EQ(q.ColorToIndex(green), 1);
  EXPECT_EQ(q.ColorToIndex(blue), 2);
  EXPECT_EQ(q.ColorToIndex(white), 3);
  // Every pixel maps to its own colour.
  for (int y = 0; y < 2; ++y) {
    uint8_t idx[4];
    q.MapRow(reinterpret_cast<const TRGB*>(b.Scanline(y)), idx, 4);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(map[idx[x]], b.PixelRGB24(x, y));
  }
}

TEST(Quantizer, ExactListOfExactlyNColoursSurvivesAndNPlusOneDropsIt) {
  // Five distinct colours: fits N = 5, not N = 4 (then box splitting, N < 128).
  std::vector<TRGB> px;
  for (int i = 0; i < 5; ++i) px.push_back(TRGB{uint8_t(10 * i), 0, uint8_t(200 - i)});
  TIEBitmap b;
  MakeRGB(b, 5, 1, px);
  auto map = FreshMap();
  TIEQuantizer fits(b, map.data(), 0, 5);
  EXPECT_EQ(fits.Kind(), TIEQuantizer::Strategy::ExactList);
  EXPECT_EQ(fits.ColorToIndex(px[4]), 4);
  TIEQuantizer dropped(b, map.data(), 0, 4);
  EXPECT_EQ(dropped.Kind(), TIEQuantizer::Strategy::BoxSplit);
  EXPECT_EQ(dropped.Method(), 1);
}

struct RampCase {
  int n;
  int entry;
  int entryValue;  // Trunc(entry x 256 / N)
  int pixel;
  int pixelIndex;  // Trunc(pixel x N / 256)
};

class GreyRamp : public ::testing::TestWithParam<RampCase> {};

TEST_P(GreyRamp, EntriesAndIndexes) {
  const RampCase c = GetParam();
  // Only three grey levels, still the ramp: a grey image never takes the list.
  TIEBitmap b;
  MakeRGB(b, 3, 1, {{0, 0, 0}, {77, 77, 77}, {255, 255, 255}});
  auto map = FreshMap();
  TIEQuantizer q(b, map.data(), 0, c.n);
  EXPECT_TRUE(q.Grey());
  EXPECT_EQ(q.Kind(), TIEQuantizer::Strategy::GreyRamp);
  const uint8_t v = uint8_t(c.entryValue);
  EXPECT_EQ(map[size_t(c.entry)], (TRGB{v, v, v}));
  const uint8_t p = uint8_t(c.pixel);
  EXPECT_EQ(q.ColorToIndex(TRGB{p, p, p}), c.pixelIndex);
  if (c.n < 256) {
    EXPECT_EQ(map[size_t(c.n)], kUntouched);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GreyRamp,
                         ::testing::Values(RampCase{256, 0, 0, 0, 0}, RampCase{256, 77, 77, 77, 77},
                                           RampCase{256, 255, 255, 255, 255},
                                           RampCase{16, 1, 16, 15, 0}, RampCase{16, 15, 240, 16, 1},
                                           RampCase{16, 7, 112, 255, 15}, RampCase{3, 1, 85, 86, 1},
                                           RampCase{3, 2, 170, 171, 2}));

TEST(Quantizer, EveryPixelGreyInAnyLayoutAndOtherFormatsAreGrey) {
  TIEBitmap colour;
  MakeRGB(colour, 2, 1, {{9, 9, 9}, {9, 9, 10}});
  auto map = FreshMap();
  TIEQuantizer q1(colour, map.data(), 0, 256);
  EXPECT_FALSE(q1.Grey());
  TIEBitmap g16(4, 4, ie16gray);
  g16.Fill(1000);
  TIEQuantizer q2(g16, map.data(), 0, 256);
  EXPECT_TRUE(q2.Grey());
  EXPECT_EQ(q2.Kind(), TIEQuantizer::Strategy::GreyRamp);
}

TEST(Quantizer, PaletteSourceCopiesItsPaletteAndSearchesIt) {
  TIEBitmap b(2, 2, ie8pal);
  for (int i = 0; i < 256; ++i) b.SetPaletteEntry(i, TRGB{uint8_t(i), 0, uint8_t(255 - i)});
  b.SetPaletteEntry(7, TRGB{5, 0, 250});  // repeats entry 5
  auto map = FreshMap();
  TIEQuantizer q(b, map.data(), 0, 16);
  EXPECT_EQ(q.Kind(), TIEQuantizer::Strategy::Palette);
  EXPECT_FALSE(q.Grey());
  EXPECT_EQ(map[15], (TRGB{15, 0, 240}));
  EXPECT_EQ(map[16], kUntouched);
  EXPECT_EQ(q.ColorToIndex(TRGB{5, 0, 250}), 5);     // first of two equal entries
  EXPECT_EQ(q.ColorToIndex(TRGB{200, 0, 55}), 200);  // beyond N: still its position
  // No equal entry: the palette count (256), which the byte range takes as 0.
  EXPECT_EQ(q.ColorToIndex(TRGB{1, 1, 1}), 0);
}

TEST(Quantizer, GreyPaletteIndexesMatchTheCopiedMap) {
  // A black/white palette (other entries black) is grey, yet its map is the
  // palette: white must map to entry 1, where white is.
  TIEBitmap b(2, 1, ie8pal);
  for (int i = 0; i < 256; ++i) b.SetPaletteEntry(i, TRGB{});
  b.SetPaletteEntry(1, TRGB{255, 255, 255});
  auto map = FreshMap();
  TIEQuantizer q(b, map.data(), 0, 256);
  EXPECT_TRUE(q.Grey());
  EXPECT_EQ(map[1], (TRGB{255, 255, 255}));
  EXPECT_EQ(q.ColorToIndex(TRGB{255, 255, 255}), 1);
  EXPECT_EQ(q.ColorToIndex(TRGB{0, 0, 0}), 0);
}

// --- Box splitting ---------------------------------------------------------

TEST(BoxSplit, TwoCellsGiveTwoBoxesAndStop) {
  // 24 colours in red cell 0 and 24 in red cell 31 (green, blue cell 0).
  // Box 0: mean red 15.5, error (31^2 x 24 - 15.5^2 x 48) / 48 = 240.25.
  // Red cut: first Round(7.75) = 8, last Round(23.75) = 24; k stays 24 over
  // 8..24 and the first value 24 / 24 x 15.5^2 wins at v = 8: cut at 9.
  // Green and blue fail (k reaches the count at bin 0), so red is taken.
  // Both halves are single cells with error 0: splitting stops at 2 of 16.
  std::vector<TRGB> px;
  for (int i = 0; i < 24; ++i) px.push_back(TRGB{uint8_t(i % 8), uint8_t(i / 8), uint8_t(i % 8)});
  for (int i = 0; i < 24; ++i)
    px.push_back(TRGB{uint8_t(i % 8), uint8_t(i / 8), uint8_t(248 + i % 8)});
  TIEBitmap b;
  MakeRGB(b, 8, 6, px);
  auto map = FreshMap();
  TIEQuantizer q(b, map.data(), 0, 16);
  ASSERT_EQ(q.Kind(), TIEQuantizer::Strategy::BoxSplit);
  EXPECT_EQ(q.EntriesMade(), 2);
  EXPECT_EQ(map[0], (TRGB{0, 0, 0}));
  EXPECT_EQ(map[1], (TRGB{0, 0, 248}));
  EXPECT_EQ(map[2], kUntouched);
  EXPECT_EQ(q.ColorToIndex(TRGB{3, 2, 5}), 0);
  EXPECT_EQ(q.ColorToIndex(TRGB{7, 7, 255}), 1);
  // Cells outside every box read 0.
  EXPECT_EQ(q.ColorToIndex(TRGB{0, 200, 128}), 0);
}

TEST(BoxSplit, OneCellMakesOneEntry) {
  // All colours share one 5-bit cell: error 0, nothing is split.
  std::vector<TRGB> px;
  for (int i = 0; i < 20; ++i) px.push_back(TRGB{uint8_t(16 + i % 4), 40, uint8_t(96 + i / 4)});
  TIEBitmap b;
  MakeRGB(b, 5, 4, px);
  auto map = FreshMap();
  TIEQuantizer q(b, map.data(), 0, 8);
  ASSERT_EQ(q.Kind(), TIEQuantizer::Strategy::BoxSplit);
  EXPECT_EQ(q.EntriesMade(), 1);
  // Means 2, 5, 12 in 5-bit units.
  EXPECT_EQ(map[0], (TRGB{16, 40, 96}));
  EXPECT_EQ(map[1], kUntouched);
}

TEST(BoxSplit, SixteenColoursAreMultiplesOfEightUpTo248) {
  // A smooth 64 x 64 field over all three channels, far more than 16 colours.
  std::vector<TRGB> px;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      px.push_back(TRGB{uint8_t(x * 4), uint8_t(y * 4), uint8_t(255 - (x + y) * 2)});
  TIEBitmap b;
  MakeRGB(b, 64, 64, px);
  auto map = FreshMap();
  TIEQuantizer q(b, map.data(), 0, 16);
  ASSERT_EQ(q.Kind(), TIEQuantizer::Strategy::BoxSplit);
  EXPECT_EQ(q.EntriesMade(), 16);
  for (int i = 0; i < 16; ++i)
    for (uint8_t v : {map[size_t(i)].r, map[size_t(i)].g, map[size_t(i)].b}) {
      EXPECT_EQ(v % 8, 0) << i;
      EXPECT_LE(v, 248) << i;
    }
  EXPECT_EQ(map[16], kUntouched);
  // Every pixel lands in one of the boxes, near its own colour.
  for (size_t i = 0; i < px.size(); ++i) {
    const int idx = q.ColorToIndex(px[i]);
    ASSERT_LT(idx, 16);
    const TRGB m = map[size_t(idx)];
    EXPECT_LT(std::abs(m.r - px[i].r) + std::abs(m.g - px[i].g) + std::abs(m.b - px[i].b), 200);
  }
}

// --- Neural network -----------------------------------------------------------

TEST(NeuralNetwork, SamplingFactor) {
  struct {
    int64_t pixels;
    int quality;
    int factor;
  } cases[] = {
      {1, -1, 1},          {1999, -1, 1}, {2000, -1, 2},  // Round(2)
      {640 * 480, -1, 29},                                // Round(28.807)
      {1000000, -1, 30},                                  // Round(89.66) clamped
      {150000, -1, 15},                                   // Round(15.0)
      {100, 100, 1},       {100, 0, 30},  {100, 50, 15},  // Trunc(14.5) + 1
      {100, 90, 3},                                       // Trunc(2.9) + 1
  };
  for (const auto& c : cases)
    EXPECT_EQ(NeuQuantState::SampleFactor(c.pixels, c.quality), c.factor)
        << c.pixels << " q " << c.quality;
}

TEST(NeuralNetwork, TwoNeuronsTwoPixelsByHand) {
  // N = 2: neurons start at 0 and 2048 (x16 scale), frequency 32768, bias 0;
  // radius (2 div 8) x 64 = 0, so no neighbours. P = 2: s = 1, 2 samples,
  // delta 1, step 499.
  // Sample 1, pixel 0 (b 200, g 100, r 50) = (3200, 1600, 800): distances
  // 5600 and 2848, neuron 1 wins and moves onto it (alpha 1024). Then
  // alpha = 1024 - 1024 div 30 = 990, p = 499 - 2 = 497.
  // Sample 2: row 497 div 2 = 248 taken modulo 1, column 1: pixel 1
  // (b 1, g 20, r 30) = (16, 320, 480). Neuron 0: d 816, bias 32768 >> 12 =
  // 8 -> 808; neuron 1: d 4784, bias -32768 >> 12 = -8 -> 4792. Neuron 0
  // wins: b 0 - (0 - 16) x 990 / 1024 = 15 (15.47 truncated), g 309, r 464.
  // Unbiased (>> 4): neuron 0 (0, 19, 29), neuron 1 (200, 100, 50).
  TIEBitmap b;
  MakeRGB(b, 2, 1, {{200, 100, 50}, {1, 20, 30}});
  NeuQuantState net(2, 1);
  std::vector<TRGB> map(256);
  net.Learn(b, map.data());
  EXPECT_EQ(map[0], (TRGB{0, 19, 29}));
  EXPECT_EQ(map[1], (TRGB{200, 100, 50}));
  // Green order keeps them; index: G[0..19] = 0 ((0 + 0) >> 1 and then
  // (0 + 1) >> 1), G[20..99] = 1, G[100] = (1 + 1) >> 1 = 1, G[101..] = 1.
  EXPECT_EQ(net.GreenIndex(0), 0);
  EXPECT_EQ(net.GreenIndex(19), 0);
  EXPECT_EQ(net.GreenIndex(20), 1);
  EXPECT_EQ(net.GreenIndex(255), 1);
  // (0, 60, 0): up from neuron 1 costs 40 + 200 + 50 = 290, down to neuron 0
  // 41 + 0 + 29 = 70: entry 0.
  EXPECT_EQ(net.Search(0, 60, 0), 0);
  EXPECT_EQ(net.Search(190, 90, 60), 1);
}

TEST(NeuralNetwork, NeighboursMoveByRadiusWeights) {
  // N = 16: neuron i starts at 256 i; rad = (16 div 8) x 64 div 64 = 2;
  // weights w[0] = 1024 x 256, w[1] = 1024 x ((4 - 1) x 256 div 4) = 196608.
  // One pixel (101, 101, 101) = 1616: nearest neuron 6 (1536), moved onto
  // 1616. Neighbours 7 and 5 move by 196608 / 262144 = 3/4 of the way:
  // 1792 - 176 x 3/4 = 1660 and 1280 + 336 x 3/4 = 1532. Unbiased:
  // 1616 >> 4 = 101, 1660 >> 4 = 103, 1532 >> 4 = 95; others 16 i.
  TIEBitmap b;
  MakeRGB(b, 1, 1, {{101, 101, 101}});
  NeuQuantState net(16, 1);
  std::vector<TRGB> map(256);
  net.Learn(b, map.data());
  for (int i = 0; i < 16; ++i) {
    const int want = i == 5 ? 95 : i == 6 ? 101 : i == 7 ? 103 : 16 * i;
    EXPECT_EQ(map[size_t(i)], (TRGB{uint8_t(want), uint8_t(want), uint8_t(want)})) << i;
  }
}

TEST(NeuralNetwork, QuantizerAnswersTheNearestEntry) {
  // 256 x 256 pixels, well over 256 colours: the network (N >= 128), with
  // the per-colour memo in use. The walk from the green index finds the
  // entry at the least city-block distance, which is checked directly.
  std::vector<TRGB> px;
  uint32_t seed = 7;
  for (int i = 0; i < 256 * 256; ++i) {
    seed = seed * 1103515245u + 12345u;
    px.push_back(TRGB{uint8_t(i & 255), uint8_t(i >> 8), uint8_t(seed >> 24)});
  }
  TIEBitmap b;
  MakeRGB(b, 256, 256, px);
  for (int n : {128, 256}) {
    auto map = FreshMap();
    TIEQuantizer q(b, map.data(), 0, n);
    ASSERT_EQ(q.Kind(), TIEQuantizer::Strategy::Neural);
    EXPECT_EQ(q.Method(), 0);
    EXPECT_EQ(q.EntriesMade(), n);
    if (n < 256) {
      EXPECT_EQ(map[size_t(n)], kUntouched);
    }
    std::vector<uint8_t> row(256);
    for (int y = 0; y < 256; y += 5) {
      q.MapRow(reinterpret_cast<const TRGB*>(b.Scanline(y)), row.data(), 256);
      for (int x = 0; x < 256; x += 3) {
        const TRGB c = px[size_t(y * 256 + x)];
        int best = 1 << 30;
        for (int i = 0; i < n; ++i) {
          const TRGB m = map[size_t(i)];
          best = std::min(best, std::abs(m.r - c.r) + std::abs(m.g - c.g) + std::abs(m.b - c.b));
        }
        const TRGB got = map[row[size_t(x)]];
        ASSERT_LT(row[size_t(x)], n);
        EXPECT_EQ(std::abs(got.r - c.r) + std::abs(got.g - c.g) + std::abs(got.b - c.b), best);
        EXPECT_EQ(q.ColorToIndex(c), row[size_t(x)]);
        EXPECT_EQ(q.Network()->Search(c.b, c.g, c.r), row[size_t(x)]);
      }
    }
  }
  auto map = FreshMap();
  TIEQuantizer box(b, map.data(), 0, 127);
  EXPECT_EQ(box.Kind(), TIEQuantizer::Strategy::BoxSplit);
}

}  // namespace
}  // namespace pv
