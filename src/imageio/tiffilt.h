// TIFF codec: writes one image as a little-endian TIFF (or inserts it as a
// further page of one) and reads one page of a TIFF in either byte order.
// The coders live apart: tiflzw, tifccitt, packbits, and the JPEG codec
// for JPEG strips; the directories are read and written by tiffdir.
#pragma once

#include "imageio/iecodec.h"

namespace pv {

struct TTiffReadOptions {
  bool Preview = false;          // refuse pages larger than 400 x 400
  bool IgnoreAlpha = false;      // never make an alpha channel
  bool RelativeOffsets = false;  // offsets count from the stream position at the call
  bool ParamsOnly = false;       // fill the parameter set, read no pixels
};

// Reads page TiffImageIndex into image and params. Failure sets the abort
// flag and keeps what was read; pageCount (when given) gets the number of
// pages found.
void TIFFReadStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TProgressRec& progress, const TTiffReadOptions& options = {},
                    int* pageCount = nullptr);
void TIFFReadFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                   TProgressRec& progress);

// Writes the image. Creating, the file starts at the stream position;
// inserting, the stream must hold a little-endian TIFF and the page goes in
// before page TiffImageIndex (after the last when there are fewer). Answers
// the number of pages in the file, 0 on failure (abort flag set). May
// rewrite TiffCompression, TiffPhotometric, BitsPerSample and
// SamplesPerPixel to the combination written.
int TIFFWriteStream(TStream& stream, bool insert, TIEBitmap& image, TProgressRec& progress,
                    TIOParamsVals& params);
void TIFFWriteFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TProgressRec& progress);

bool IsTIFFStream(TStream& stream);

}  // namespace pv
