#include "imageio/owncolours.h"

#include <algorithm>

namespace pv {

namespace {

constexpr uint32_t kSlots = 1024;  // more than four times the 256 colours kept

uint32_t Key(const TRGB& c) {
  return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16;
}
uint32_t Slot(uint32_t key) {
  return (key * 2654435761u) >> 8 & (kSlots - 1);
}

}  // namespace

bool TIEOwnColours::Collect(const TIEBitmap& image, int limit) {
  limit = std::clamp(limit, 0, 256);
  colours_.clear();
  keys_.assign(kSlots, 0);
  pos_.assign(kSlots, 0);
  std::vector<TRGB> row(static_cast<size_t>(std::max(image.Width(), 0)));
  uint32_t last = 0xFFFFFFFF;
  for (int y = 0; y < image.Height(); ++y) {
    image.RowAsRGB(y, row.data());
    for (const TRGB& c : row) {
      const uint32_t key = Key(c);
      if (key == last) continue;
      last = key;
      uint32_t s = Slot(key);
      while (keys_[s] != 0 && keys_[s] != key + 1) s = (s + 1) & (kSlots - 1);
      if (keys_[s] != 0) continue;
      if (static_cast<int>(colours_.size()) == limit) {
        colours_.clear();
        keys_.clear();
        pos_.clear();
        return false;
      }
      keys_[s] = key + 1;
      pos_[s] = static_cast<uint8_t>(colours_.size());
      colours_.push_back(c);
    }
  }
  return true;
}

int TIEOwnColours::IndexOf(const TRGB& colour) const {
  if (keys_.empty()) return -1;
  const uint32_t key = Key(colour);
  for (uint32_t s = Slot(key);; s = (s + 1) & (kSlots - 1)) {
    if (keys_[s] == 0) return -1;
    if (keys_[s] == key + 1) return pos_[s];
  }
}

void TIEOwnColours::MapRow(const TRGB* pixels, uint8_t* indices, int count) const {
  uint32_t last = 0xFFFFFFFF;
  uint8_t at = 0;
  for (int x = 0; x < count; ++x) {
    const uint32_t key = Key(pixels[x]);
    if (key != last) {
      last = key;
      at = static_cast<uint8_t>(std::max(IndexOf(pixels[x]), 0));
    }
    indices[x] = at;
  }
}

bool IEQuantizerKeeps(TIEQuantizer& quant, const TRGB* colorMap, const TIEOwnColours& own) {
  for (const TRGB& c : own.Colours())
    if (!(colorMap[std::clamp(quant.ColorToIndex(c), 0, 255)] == c)) return false;
  return true;
}

bool IEQuantizerMayLose(const TIEQuantizer& quant) {
  using S = TIEQuantizer::Strategy;
  return !(quant.Kind() == S::ExactList ||
           (quant.Kind() == S::GreyRamp && quant.ColorCount() == 256));
}

}  // namespace pv
