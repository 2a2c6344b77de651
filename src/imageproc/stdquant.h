// TIEQuantizer: reduces an image to a colour map of at most 256 entries for
// the palette writers and the buffer's palette conversion, then answers
// which entry stands for a colour. The strategy is chosen from the image:
// a grey ramp, the exact list of its colours, box splitting (fewer than 128
// colours) or the neural network (128 and more).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imageproc/iebitmap.h"

namespace pv {

class NeuQuantState;
class BoxQuantState;

class TIEQuantizer {
 public:
  enum class Strategy { Palette, GreyRamp, ExactList, BoxSplit, Neural, None };

  // Builds the colour map (colorMap must hold 256 entries) for N colours.
  // Entries a strategy does not fill are left as they are. N is brought
  // into 1..256; quality is -1 (automatic) or 0..100 and steers only the
  // sampling of the neural network; `unused` and `method` are not read.
  TIEQuantizer(TIEBitmap& source, TRGB* colorMap, int unused, int colorCount, int quality = -1,
               int method = 0);
  ~TIEQuantizer();
  TIEQuantizer(const TIEQuantizer&) = delete;
  TIEQuantizer& operator=(const TIEQuantizer&) = delete;

  int ColorToIndex(const TRGB& color);  // 0..255
  // ColorToIndex for each of count pixels, the same answers, faster.
  void MapRow(const TRGB* pixels, uint8_t* indexes, int count);

  bool Grey() const { return grey_; }             // the image was found to be grey
  int ColorCount() const { return colorCount_; }  // N
  // 0 neural network, 1 box splitting; meaningful when a learning strategy
  // was needed.
  int Method() const { return method_; }
  Strategy Kind() const { return kind_; }
  // Number of colour-map entries the strategy wrote.
  int EntriesMade() const { return entriesMade_; }
  // The learnt network (neural strategy only).
  const NeuQuantState* Network() const { return neural_.get(); }

 private:
  void BuildExactIndex();
  int ExactIndexOf(uint32_t key) const;
  int PaletteIndexOf(const TRGB& color) const;
  int NeuralIndexOf(const TRGB& color);

  Strategy kind_ = Strategy::None;
  int method_ = 0;
  bool grey_ = false;
  int colorCount_ = 0;
  int entriesMade_ = 0;
  TIEBitmap& source_;
  std::vector<TRGB> exactList_;
  // Open-addressed colour -> position of the exact list (keys + 1, 0 empty).
  std::vector<uint32_t> exactKeys_;
  std::vector<uint8_t> exactPos_;
  // Palette source: colour -> first palette position, and the count.
  std::vector<uint32_t> paletteKeys_;
  std::vector<int16_t> palettePos_;
  int paletteCount_ = 0;
  std::unique_ptr<NeuQuantState> neural_;
  std::unique_ptr<BoxQuantState> box_;
  // Memo of the network search per 24-bit colour: answers and a known bit.
  std::unique_ptr<uint8_t[], void (*)(void*)> memo_{nullptr, nullptr};
  std::unique_ptr<uint64_t[], void (*)(void*)> memoKnown_{nullptr, nullptr};
};

}  // namespace pv
