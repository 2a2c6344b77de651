/*
 * Collects an image's distinct colours, up to a limit of at most 256, and maps pixels back to
 * their positions. Greys go into a 256-entry table indexed by level; other colours go into an
 * open-addressed table of kSlots entries holding the packed 24-bit key plus one, with 0 as an
 * empty slot. Collect resets every table before it scans, and on overflow it empties them all, so
 * IndexOf and MapRow then find nothing. The two free functions compare a quantiser against the
 * collected colours.
 */
#include "imageio/owncolours.h"

#include <algorithm>

namespace pv {

namespace {

// A power of two, so "& (kSlots - 1)" wraps a probe index back to slot 0.
constexpr uint32_t kSlots = 1024;  // more than four times the 256 colours kept

uint32_t Key(const TRGB& c) {
  // Packs red into bits 16-23, green into 8-15 and blue into 0-7; for example r=1, g=2, b=3 gives
  // 0x010203. A key never exceeds 0xFFFFFF, so key + 1 never wraps to 0 and 0xFFFFFFFF is never a
  // key.
  return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16;
}
uint32_t Slot(uint32_t key) {
  // Multiplies first, then shifts, then masks, so the slot is bits 8 to 17 of the 32-bit product.
  return (key * 2654435761u) >> 8 & (kSlots - 1);
}

}  // namespace

bool TIEOwnColours::Add(const TRGB& c, uint32_t key, int limit) {
  if (static_cast<int>(colours_.size()) == limit) return false;
  // Collect clamps limit to 256, so a position always fits the uint8_t stored in pos_.
  const auto at = static_cast<int16_t>(colours_.size());
  colours_.push_back(c);
  if (c.r == c.g && c.g == c.b) {
    greyPos_[c.r] = at;
    return true;
  }
  uint32_t s = Slot(key);
  while (keys_[s] != 0) s = (s + 1) & (kSlots - 1);
  keys_[s] = key + 1;
  pos_[s] = static_cast<uint8_t>(at);
  return true;
}

int TIEOwnColours::HashedIndexOf(uint32_t key) const {
  if (keys_.empty()) return -1;
  for (uint32_t s = Slot(key);; s = (s + 1) & (kSlots - 1)) {
    if (keys_[s] == 0) return -1;
    if (keys_[s] == key + 1) return pos_[s];
  }
}

bool TIEOwnColours::Collect(const TIEBitmap& image, int limit) {
  limit = std::clamp(limit, 0, 256);
  colours_.clear();
  greyPos_.fill(-1);
  keys_.assign(kSlots, 0);
  pos_.assign(kSlots, 0);
  const int w = std::max(image.Width(), 0);
  // 24-bit rows are read in place; other formats through their conversion.
  const bool direct = image.PixelFormat() == ieRGB24;
  std::vector<TRGB> row(direct ? 0 : static_cast<size_t>(w));
  // No 24-bit key equals this value, so the first non-grey pixel is always looked up.
  uint32_t last = 0xFFFFFFFF;
  for (int y = 0; y < image.Height(); ++y) {
    const TRGB* p = row.data();
    if (direct)
      p = reinterpret_cast<const TRGB*>(image.Scanline(y));
    else
      image.RowAsRGB(y, row.data());
    for (int x = 0; x < w; ++x) {
      const TRGB c = p[x];
      if (c.r == c.g && c.g == c.b) {
        if (greyPos_[c.r] >= 0 || Add(c, 0, limit)) continue;
      } else {
        const uint32_t key = Key(c);
        // last caches the previous non-grey key, so a run of one colour skips the hash probe.
        if (key == last || HashedIndexOf(key) >= 0) {
          last = key;
          continue;
        }
        last = key;
        if (Add(c, key, limit)) continue;
      }
      // More colours than limit: the state is wiped, so Colours() is empty and every lookup gives
      // -1.
      colours_.clear();
      greyPos_.fill(-1);
      keys_.clear();
      pos_.clear();
      return false;
    }
  }
  return true;
}

int TIEOwnColours::IndexOf(const TRGB& c) const {
  if (c.r == c.g && c.g == c.b) return greyPos_[c.r];
  return HashedIndexOf(Key(c));
}

void TIEOwnColours::MapRow(const TRGB* pixels, uint8_t* indices, int count) const {
  uint32_t last = 0xFFFFFFFF;
  uint8_t at = 0;
  for (int x = 0; x < count; ++x) {
    const TRGB c = pixels[x];
    if (c.r == c.g && c.g == c.b) {
      // A grey level that was not collected gives index 0.
      indices[x] = static_cast<uint8_t>(std::max<int>(greyPos_[c.r], 0));
      continue;
    }
    const uint32_t key = Key(c);
    if (key != last) {
      last = key;
      at = static_cast<uint8_t>(std::max(HashedIndexOf(key), 0));
    }
    indices[x] = at;
  }
}

bool IEQuantizerKeeps(TIEQuantizer& quant, const TRGB* colorMap, const TIEOwnColours& own) {
  // The quantiser's index is clamped to 0..255 so the read stays inside a 256-entry colour map.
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
