/*
 * Reduces an image to at most N colour-map entries and then answers which entry stands for a
 * colour. The constructor looks at the pixel format and the pixels and picks one strategy. It
 * copies a palette and looks it up through a hash, builds a grey ramp, or keeps the exact list of
 * distinct colours when there are at most N. Otherwise it uses box splitting over a
 * 32-level-per-channel histogram when N is below 128, and the neural network when N is 128 or
 * more. ColorToIndex and MapRow switch on that strategy and read tables built in the constructor.
 * The only exception is the neural memo, which fills as colours are asked for.
 */
#include "imageproc/stdquant.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imageproc/neurquant.h"

namespace pv {

// Box-splitting quantiser over a 5-bit-per-channel histogram.
class BoxQuantState {
 public:
  // histogram_ and inverse_ hold 32768 cells, one for each 5-bit red, green and blue triple;
  // boxes_ has room for 256 boxes, and Build uses only the first n.
  BoxQuantState(int colorCount)
      : colorCount_(colorCount), histogram_(32768, 0), inverse_(32768, 0), boxes_(256) {}

  // Builds the boxes over a 24-bit image and writes one colour-map entry
  // per box made; returns the number of boxes.
  int Build(TIEBitmap& image, TRGB* colorMap);
  // Drops the three low bits of each channel, so r=200, g=100, b=7 reads cell (25, 12, 0); a cell
  // that no box covered answers 0.
  uint8_t IndexOf(const TRGB& c) const { return inverse_[Cell(c.r >> 3, c.g >> 3, c.b >> 3)]; }

 private:
  // Channel order inside a box: red, green, blue.
  struct Box {
    // Sum of squared deviations from the mean over the three channels, divided by the pixel count
    // of the whole image; 0 marks a box that Build will not pick again.
    double error = 0;
    double mean[3] = {0, 0, 0};
    uint32_t count = 0;
    // Per-channel counts of the box's pixels over the 32 levels, kept in step with count.
    uint32_t hist[3][32] = {};
    // lo and hi bound a half-open range of levels per channel; after a cut they are shrunk to the
    // occupied levels.
    int32_t lo[3] = {0, 0, 0};
    int32_t hi[3] = {32, 32, 32};
  };
  // Packs three 5-bit levels into one index, red highest; for example (1, 2, 3) gives 1024 + 64 +
  // 3 = 1091.
  static int Cell(int r, int g, int b) { return r * 1024 + g * 32 + b; }
  void Stats(Box& box) const;
  bool Cut(const Box& box, int c, Box& left, Box& right) const;
  bool Split(int i, int n);

  int colorCount_;
  int64_t pixels_ = 0;
  std::vector<uint32_t> histogram_;
  std::vector<uint8_t> inverse_;
  std::vector<Box> boxes_;
};

// For each channel, s2 minus mean squared times count is the squared deviation. Pixels at levels 0
// and 2 give s1=2, s2=4 and mean 1, so they add 4 - 2 = 2.
void BoxQuantState::Stats(Box& box) const {
  box.error = 0;
  if (box.count == 0) return;
  for (int c = 0; c < 3; ++c) {
    double s1 = 0, s2 = 0;
    for (int v = box.lo[c]; v < box.hi[c]; ++v) {
      s1 += double(v) * box.hist[c][v];
      s2 += double(v) * v * box.hist[c][v];
    }
    box.mean[c] = s1 / box.count;
    box.error += s2 - box.mean[c] * box.mean[c] * box.count;
  }
  box.error = box.error / double(pixels_);
}

bool BoxQuantState::Cut(const Box& box, int c, Box& left, Box& right) const {
  const int lo = box.lo[c], hi = box.hi[c];
  // A range of one level cannot be divided.
  if (lo + 1 == hi) return false;
  const double m = box.mean[c];
  // Only cut points between the midpoint of lo and the mean and the midpoint of hi and the mean
  // are tried; lo=0, hi=32, mean 10 gives levels 5 to 21.
  const int first = static_cast<int>(std::nearbyint((lo + m) * 0.5));
  // The running count reaches the box count at its last occupied bin, so
  // the walk never needs a bin past 31.
  const int last = std::min(static_cast<int>(std::nearbyint((hi + m) * 0.5)), 31);
  uint64_t k = 0;
  for (int v = lo; v < first; ++v) k += box.hist[c][v];
  int best = first;
  uint32_t bestCount = box.count;
  double acc = 0, bestValue = -1;
  for (int v = first; v <= last; ++v) {
    k += box.hist[c][v];
    // Stops once every pixel would fall on the left, since the right side would be empty.
    if (k == box.count) break;
    acc += double(v) * box.hist[c][v] / box.count;
    // Scores a cut at v by the left count over the right count times the squared distance of acc
    // from the mean; strict > keeps the lowest level among equal scores.
    const double value = double(k) / double(box.count - k) * (m - acc) * (m - acc);
    if (value > bestValue) {
      bestValue = value;
      best = v;
      bestCount = static_cast<uint32_t>(k);
    }
  }
  // Levels up to best go left and the rest go right. If the window held no usable level, bestCount
  // stays at the full count, so the right side is empty and the cut is refused.
  const int t = best + 1;
  left = box;
  left.count = bestCount;
  left.hi[c] = t;
  right = box;
  right.count = box.count - bestCount;
  right.lo[c] = t;
  if (left.count == 0 || right.count == 0) return false;

  // The left box's channel counts are recounted from the 3D histogram inside its bounds, and the
  // same amounts are taken from the right box's copy of the parent counts.
  std::memset(left.hist, 0, sizeof left.hist);
  for (int r = left.lo[0]; r < left.hi[0]; ++r)
    for (int g = left.lo[1]; g < left.hi[1]; ++g)
      for (int b = left.lo[2]; b < left.hi[2]; ++b) {
        const uint32_t n = histogram_[size_t(Cell(r, g, b))];
        if (n == 0) continue;
        left.hist[0][r] += n;
        left.hist[1][g] += n;
        left.hist[2][b] += n;
        right.hist[0][r] -= n;
        right.hist[1][g] -= n;
        right.hist[2][b] -= n;
      }
  // Shrinks each side's ranges to its occupied levels, so later cuts and the inverse fill skip
  // empty levels, then recomputes the mean and error.
  for (Box* bx : {&left, &right}) {
    for (int ch = 0; ch < 3; ++ch) {
      int low = 32, high = 1;
      for (int v = 0; v < 32; ++v) {
        if (bx->hist[ch][v] == 0) continue;
        if (low == 32) low = v;
        high = v + 1;
      }
      bx->lo[ch] = low;
      bx->hi[ch] = high;
    }
    Stats(*bx);
  }
  return true;
}

bool BoxQuantState::Split(int i, int n) {
  Box& box = boxes_[size_t(i)];
  // A box with no spread is marked with error 0, so the largest-error search in Build passes over
  // it.
  if (box.error == 0 || box.count == 0) {
    box.error = 0;
    return false;
  }
  // A refused cut scores this value, and only scores below it are taken.
  constexpr double kFailed = 17523.6;
  Box left[3], right[3];
  double value[3];
  for (int c = 0; c < 3; ++c)
    value[c] = Cut(box, c, left[c], right[c]) ? left[c].error + right[c].error : kFailed;
  int c;
  // Takes the channel whose two halves have the smallest summed error; ties go to red, then green,
  // then blue.
  if (value[0] < kFailed && value[0] <= value[1] && value[0] <= value[2])
    c = 0;
  else if (value[1] < kFailed && value[1] <= value[0] && value[1] <= value[2])
    c = 1;
  else if (value[2] < kFailed)
    c = 2;
  else {
    box.error = 0;
    return false;
  }
  // The left half replaces the parent and the right half takes the next free slot n.
  boxes_[size_t(i)] = left[c];
  boxes_[size_t(n)] = right[c];
  return true;
}

int BoxQuantState::Build(TIEBitmap& image, TRGB* colorMap) {
  const int w = image.Width(), h = image.Height();
  pixels_ = int64_t(w) * h;
  Box& first = boxes_[0];
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = image.Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      // Each pixel is three bytes read as blue, green, red.
      const int b = p[0] >> 3, g = p[1] >> 3, r = p[2] >> 3;
      ++histogram_[size_t(Cell(r, g, b))];
      ++first.hist[0][r];
      ++first.hist[1][g];
      ++first.hist[2][b];
    }
  }
  first.count = static_cast<uint32_t>(pixels_);
  Stats(first);

  int n = 1;
  // Each pass either adds a box or sets one box's error to 0, so the loop stops once N boxes exist
  // or no box has error left.
  while (n < colorCount_) {
    int pick = -1;
    double largest = 0;
    for (int i = 0; i < n; ++i) {
      if (boxes_[size_t(i)].error > largest) {
        largest = boxes_[size_t(i)].error;
        pick = i;
      }
    }
    if (pick < 0) break;
    if (Split(pick, n)) ++n;
  }

  for (int i = 0; i < n; ++i) {
    const Box& bx = boxes_[size_t(i)];
    // The rounded mean level is scaled back by 8; a mean of 10.4 gives 80.
    auto level = [](double mean) { return static_cast<uint8_t>(int(std::nearbyint(mean)) << 3); };
    colorMap[i] = TRGB{level(bx.mean[2]), level(bx.mean[1]), level(bx.mean[0])};
    // Every cell inside a box's bounds maps to that box; cells outside every box keep index 0.
    for (int r = bx.lo[0]; r < bx.hi[0]; ++r)
      for (int g = bx.lo[1]; g < bx.hi[1]; ++g)
        for (int b = bx.lo[2]; b < bx.hi[2]; ++b) inverse_[size_t(Cell(r, g, b))] = uint8_t(i);
  }
  return n;
}

// ---------------------------------------------------------------------------

namespace {

// Packs the colour into 24 bits with blue lowest; the tables store key + 1, so 0 can mark an empty
// slot.
constexpr uint32_t Key(const TRGB& c) {
  return uint32_t(c.b) | (uint32_t(c.g) << 8) | (uint32_t(c.r) << 16);
}
// Multiplicative hash: the product is shifted right by 8 and then masked, so 1023 gives a slot
// from 0 to 1023.
inline uint32_t Slot(uint32_t key, uint32_t mask) {
  return (key * 2654435761u) >> 8 & mask;
}

// Images at least this large get the per-colour memo of the network search.
constexpr int64_t kMemoPixels = 65536;

}  // namespace

TIEQuantizer::TIEQuantizer(TIEBitmap& source, TRGB* colorMap, int /*unused*/, int colorCount,
                           int quality, int /*method*/)
    : colorCount_(std::clamp(colorCount, 1, 256)), source_(source) {
  const TIEBitmapFormat fmt = source.PixelFormat();
  const int w = source.Width(), h = source.Height();
  // A 24-bit image counts as grey only if every pixel has equal channels; the scan stops at the
  // first pixel that does not.
  if (fmt == ieRGB24) {
    grey_ = true;
    for (int y = 0; y < h && grey_; ++y) {
      const uint8_t* p = source.Scanline(y);
      for (int x = 0; x < w; ++x, p += 3) {
        if (p[0] != p[1] || p[1] != p[2]) {
          grey_ = false;
          break;
        }
      }
    }
  } else if (fmt == ie8pal) {
    grey_ = true;
    for (int i = 0; i < source.PaletteCount() && grey_; ++i) {
      const TRGB c = source.PaletteEntry(i);
      grey_ = c.r == c.g && c.g == c.b;
    }
  } else {
    // Any other format is treated as grey and gets the grey ramp.
    grey_ = true;
  }

  if (grey_ || fmt != ieRGB24) {
    if (fmt == ie8pal) {
      kind_ = Strategy::Palette;
      paletteCount_ = source.PaletteCount();
      entriesMade_ = std::min(colorCount_, paletteCount_);
      for (int i = 0; i < entriesMade_; ++i) colorMap[i] = source.PaletteEntry(i);
      paletteKeys_.assign(1024, 0);
      palettePos_.assign(1024, 0);
      for (int i = 0; i < paletteCount_; ++i) {
        const uint32_t key = Key(source.PaletteEntry(i));
        uint32_t s = Slot(key, 1023);
        while (paletteKeys_[s] != 0 && paletteKeys_[s] != key + 1) s = (s + 1) & 1023;
        if (paletteKeys_[s] == 0) {
          paletteKeys_[s] = key + 1;
          palettePos_[s] = int16_t(i);
        }
      }
    } else {
      kind_ = Strategy::GreyRamp;
      entriesMade_ = colorCount_;
      for (int i = 0; i < colorCount_; ++i) {
        // Entry i is trunc(i·256/N); N=4 gives 0, 64, 128 and 192.
        const auto v = static_cast<uint8_t>(std::trunc(i * 256.0 / colorCount_));
        colorMap[i] = TRGB{v, v, v};
      }
    }
    return;
  }

  // The exact list, in order of first appearance; dropped at colour N + 1.
  exactKeys_.assign(1024, 0);
  exactPos_.assign(1024, 0);
  bool fits = true;
  // No 24-bit key equals this, so the first pixel is always looked up; runs of one colour skip the
  // hash.
  uint32_t lastKey = 0xFFFFFFFF;
  for (int y = 0; y < h && fits; ++y) {
    const TRGB* p = reinterpret_cast<const TRGB*>(source.Scanline(y));
    for (int x = 0; x < w; ++x) {
      const uint32_t key = Key(p[x]);
      if (key == lastKey) continue;
      lastKey = key;
      uint32_t s = Slot(key, 1023);
      while (exactKeys_[s] != 0 && exactKeys_[s] != key + 1) s = (s + 1) & 1023;
      if (exactKeys_[s] != 0) continue;
      // The first colour past N ends the scan, and the image goes to a learning strategy.
      if (static_cast<int>(exactList_.size()) == colorCount_) {
        fits = false;
        break;
      }
      exactKeys_[s] = key + 1;
      exactPos_[s] = static_cast<uint8_t>(exactList_.size());
      exactList_.push_back(p[x]);
    }
  }
  if (fits) {
    kind_ = Strategy::ExactList;
    entriesMade_ = static_cast<int>(exactList_.size());
    std::copy(exactList_.begin(), exactList_.end(), colorMap);
    return;
  }
  exactList_.clear();
  exactKeys_.clear();
  exactPos_.clear();

  const int64_t pixels = int64_t(w) * h;
  // Reached only for a 24-bit image that is not grey and has more than N colours.
  if (colorCount_ < 128) {
    method_ = 1;
    kind_ = Strategy::BoxSplit;
    box_ = std::make_unique<BoxQuantState>(colorCount_);
    entriesMade_ = box_->Build(source, colorMap);
  } else {
    method_ = 0;
    kind_ = Strategy::Neural;
    neural_ =
        std::make_unique<NeuQuantState>(colorCount_, NeuQuantState::SampleFactor(pixels, quality));
    neural_->Learn(source, colorMap);
    entriesMade_ = colorCount_;
    if (pixels >= kMemoPixels) {
      // 2^24 answer bytes and 2^18 64-bit words, giving one known bit per 24-bit colour.
      memo_ = {static_cast<uint8_t*>(std::calloc(size_t(1) << 24, 1)), std::free};
      memoKnown_ = {static_cast<uint64_t*>(std::calloc(size_t(1) << 18, 8)), std::free};
      // If either block is missing, both are dropped and every lookup searches the network.
      if (!memo_ || !memoKnown_) {
        memo_.reset();
        memoKnown_.reset();
      }
    }
  }
}

TIEQuantizer::~TIEQuantizer() = default;

// Probing stops at the first empty slot; with at most 256 keys in 1024 slots, one is always found.
int TIEQuantizer::ExactIndexOf(uint32_t key) const {
  uint32_t s = Slot(key, 1023);
  while (exactKeys_[s] != 0) {
    if (exactKeys_[s] == key + 1) return exactPos_[s];
    s = (s + 1) & 1023;
  }
  // Not a colour of the image (a writer's configured colour).
  return 0;
}

// An unknown colour answers the palette count masked to a byte; for example a count of 256 answers
// 0 and a count of 16 answers 16.
int TIEQuantizer::PaletteIndexOf(const TRGB& color) const {
  const uint32_t key = Key(color);
  uint32_t s = Slot(key, 1023);
  while (paletteKeys_[s] != 0) {
    if (paletteKeys_[s] == key + 1) return palettePos_[s];
    s = (s + 1) & 1023;
  }
  // No entry: the palette count, brought into the byte range.
  return paletteCount_ & 0xFF;
}

int TIEQuantizer::NeuralIndexOf(const TRGB& color) {
  if (!memo_) return neural_->Search(color.b, color.g, color.r);
  const uint32_t key = Key(color);
  // Key 65 uses word 1, bit 1; the first request searches the network and stores the answer, and
  // later requests read it back.
  uint64_t& word = memoKnown_[key >> 6];
  const uint64_t bit = uint64_t(1) << (key & 63);
  if (!(word & bit)) {
    memo_[key] = static_cast<uint8_t>(neural_->Search(color.b, color.g, color.r));
    word |= bit;
  }
  return memo_[key];
}

int TIEQuantizer::ColorToIndex(const TRGB& color) {
  switch (kind_) {
    case Strategy::ExactList:
      return ExactIndexOf(Key(color));
    case Strategy::Palette:
      return PaletteIndexOf(color);
    case Strategy::GreyRamp:
      // For example r=200 with N=4 gives 800/256 = 3, the entry holding 192.
      return color.r * colorCount_ / 256;
    case Strategy::Neural:
      return NeuralIndexOf(color);
    case Strategy::BoxSplit:
      return box_->IndexOf(color);
    // Strategy::None, which the constructor replaces on every path, answers 0.
    default:
      return 0;
  }
}

void TIEQuantizer::MapRow(const TRGB* pixels, uint8_t* indexes, int count) {
  switch (kind_) {
    case Strategy::BoxSplit:
      for (int x = 0; x < count; ++x) indexes[x] = box_->IndexOf(pixels[x]);
      break;
    case Strategy::Neural:
      for (int x = 0; x < count; ++x) indexes[x] = static_cast<uint8_t>(NeuralIndexOf(pixels[x]));
      break;
    case Strategy::GreyRamp:
      for (int x = 0; x < count; ++x)
        indexes[x] = static_cast<uint8_t>(pixels[x].r * colorCount_ / 256);
      break;
    // Palette and ExactList go through ColorToIndex for each pixel.
    default:
      for (int x = 0; x < count; ++x) indexes[x] = static_cast<uint8_t>(ColorToIndex(pixels[x]));
      break;
  }
}

}  // namespace pv
