// The palette writers' lossless path: when an image holds no more colours
// than the output depth stores, its own colours make the palette, so a
// conversion keeps every pixel (the quantiser's grey ramp would move grey
// levels that are not on the ramp).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "imageproc/iebitmap.h"
#include "imageproc/stdquant.h"

namespace pv {

class TIEOwnColours {
 public:
  TIEOwnColours() { greyPos_.fill(-1); }
  // Collects the image's distinct colours in order of first appearance from
  // the top-left pixel; false (and nothing kept) when there are more than
  // `limit` (at most 256).
  bool Collect(const TIEBitmap& image, int limit);
  const std::vector<TRGB>& Colours() const { return colours_; }
  // Position of a colour in Colours(), -1 for a colour not collected.
  int IndexOf(const TRGB& colour) const;
  // IndexOf for each pixel; a colour not collected gives 0.
  void MapRow(const TRGB* pixels, uint8_t* indices, int count) const;

 private:
  bool Add(const TRGB& colour, uint32_t key, int limit);
  int HashedIndexOf(uint32_t key) const;

  std::vector<TRGB> colours_;
  // Grey colours (most images that fit a small palette) by level, the rest
  // hashed; -1 where a level was not seen.
  std::array<int16_t, 256> greyPos_;
  // Open-addressed colour keys (key + 1, 0 empty) and their positions.
  std::vector<uint32_t> keys_;
  std::vector<uint8_t> pos_;
};

// Whether the quantiser's colour map gives back every colour of `own`
// unchanged; false means writing through it would lose levels.
bool IEQuantizerKeeps(TIEQuantizer& quant, const TRGB* colorMap, const TIEOwnColours& own);

// Whether a palette writer must look at the image's own colours: the
// quantiser keeps every colour when it made the exact list, or the full
// 256-level grey ramp; any other strategy may move colours that would fit.
bool IEQuantizerMayLose(const TIEQuantizer& quant);

}  // namespace pv
