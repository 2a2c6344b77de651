// GIF LZW: variable-width codes, least significant bit first, a clear and
// an end code after the roots, at most 4096 codes. The GIF codec reaches
// these through the parameter set's GifLzwEncoder / GifLzwDecoder hooks,
// which a fresh set leaves empty; empty hooks mean these defaults.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pv {

class TStream;

// Writes the image-data part of a frame: the minimum-code-size byte
// (bitsPerPixel, raised to 2), the codes in 254-byte sub-blocks and the
// zero-length block. The indices come in the order they are to be coded
// (the caller interlaces rows beforehand). Returns false when a write
// came back short.
bool GifLzwEncode(const uint8_t* indices, size_t count, TStream& out, int bitsPerPixel);

// Decodes the concatenated sub-block data of one frame into outSize
// indices, in coded order. codeSize is the minimum code size (2..9; others
// decode nothing). Pixels past outSize are dropped; pixels never reached
// keep what out held. True only when every pixel was produced and no code
// pointed past the table.
bool GifLzwDecode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, int codeSize);

// The most pixels inSize bytes of codes can produce at codeSize: each code
// after a clear adds at most one pixel more than the one before it.
int64_t GifLzwMaxPixels(size_t inSize, int codeSize);

}  // namespace pv
