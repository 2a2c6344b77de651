// PCX codec: writes 1, 4, 8 (palette tail) and 24-bit (three planes) files
// with or without run-length coding, reads 1, 2, 4 and 8-bit single-plane,
// 1-bit planar (2 to 4 planes) and 8-bit three- or four-plane files, and
// keeps pages in the DCX multi-page container.
#pragma once

#include <cstdint>

#include "imageio/iecodec.h"

namespace pv {

// Writes one PCX file at the stream position. The depth is 1 when
// BitsPerSample is 1, else BitsPerSample x SamplesPerPixel; depths PCX has
// no layout for are written at 4 (2, 3), 8 (5 to 7) or 24 bits. A short
// write sets the abort flag.
void PCXWriteStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TProgressRec& progress);

// Reads the PCX file of size bytes at the stream position. With paramsOnly
// only the parameter set is filled. Bad or short data sets the abort flag;
// nothing is allocated that the data cannot fill.
void PCXReadStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress, int64_t size);
// The front end's reader: the rest of the stream is the file.
void PCXReadFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params, TProgressRec& progress);
// Whether the stream starts with the PCX manufacturer byte 10 and a known
// encoding; the position is kept.
bool IsPCXStream(TStream& stream);

// Whether the stream holds a DCX container with at least one page and
// every page offset inside it; the position is kept.
bool IsDCXStream(TStream& stream);
// Reads page DcxImageIndex (clamped to the pages present) of the container
// at the stream position; ImageCount becomes the number of pages.
void DCXReadFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params, TProgressRec& progress);
// Inserts the image as page DcxImageIndex (clamped to 0..pages) into the
// container the whole stream holds (an empty stream is an empty
// container) and rewrites the stream from its start.
void DCXInsertPage(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                   TProgressRec& progress);

}  // namespace pv
