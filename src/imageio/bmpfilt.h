// BMP codec: Windows bitmap files with core, OS/2 (16 to 64 bytes),
// 40-byte and longer information headers, 1, 2, 4, 8, 16, 24 and 32 bits
// per pixel, RLE4/RLE8, OS/2 RLE24, bit fields, and JPEG or PNG data inside
// a bitmap (decoded by those codecs). The output depth follows
// BitsPerSample and SamplesPerPixel, so a conversion keeps the source's
// depth where BMP can store it, and a palette output holds the image's own
// colours when they fit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imageio/iecodec.h"

namespace pv {

// Writes one bitmap at the stream position and replaces ColorMap with the
// palette written (1, 4 and 8-bit output). A short write sets the abort
// flag and leaves the headers as placeholders.
void BMPWriteStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TProgressRec& progress);

// Reads one bitmap from the stream position. Without a file header the
// bitmap is blockSize bytes long (-1: the rest of the stream). A 32-bit
// file's fourth bytes come back in *alphaMask (ie8gray, image size) unless
// ignoreAlpha is set or they are all 0 or all 255. Bad or short data sets
// the abort flag; nothing is read or written outside the image.
void BMPReadStream(TStream& stream, TIEBitmap& image, int64_t blockSize, TIOParamsVals& params,
                   TProgressRec& progress, std::unique_ptr<TIEBitmap>* alphaMask, bool noFileHeader,
                   bool ignoreAlpha);

// The front end's reader: file header present, alpha wanted; a returned
// mask becomes the image's alpha channel.
void BMPReadFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params, TProgressRec& progress);

// One row of palette indices as RLE8 / RLE4 codes, without the end-of-line
// escape. RLE4 indices are taken modulo 16.
void BMPEncodeRLE8Row(const uint8_t* indices, int count, std::vector<uint8_t>& out);
void BMPEncodeRLE4Row(const uint8_t* indices, int count, std::vector<uint8_t>& out);

}  // namespace pv
