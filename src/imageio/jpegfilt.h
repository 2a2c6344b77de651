// JPEG codec over the IJG library (interface 62, libjpeg-turbo): our own
// stream source and destination managers and error manager, blue-first
// rows, the APPn/COM markers kept in order, the ICC profile chunks, and the
// EXIF and IPTC blocks (exif.h). Automatic orientation happens here.
#pragma once

#include "imageio/iecodec.h"

namespace pv {

struct TJpegReadFlags {
  // Colour management is never switched on here, so there is nothing to
  // remove; the flag is accepted for the callers that pass it.
  bool RemoveProfileMarkers = false;
  bool InvertCMYK = false;   // invert the stored CMYK samples
  bool ReadMetadata = true;  // IPTC and EXIF
  bool RawYCbCr = false;     // YCbCr files come out undecoded (24-bit rows Y, Cb, Cr)
  bool HeaderOnly = false;   // size, colour space, markers; no pixels
  bool StoredRGB = false;    // three components hold red, green, blue whatever the markers say
};

// Reads one JPEG from the stream position (the start of image may lie up to
// 99 bytes further). Failures set the abort flag and keep whatever rows were
// decoded; markers, IPTC and EXIF are still collected from what was read.
void JpegReadStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TProgressRec& progress, const TJpegReadFlags& flags);
// The front end's reader: metadata on, header only off.
void JpegReadFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                   TProgressRec& progress);

// Writes the image as one JPEG. A library error sets the abort flag and
// raises EIEJpegException with the library's message; a short write sets
// the abort flag.
void JpegWriteStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                     TProgressRec& progress);

// What SaveJpegFile does to the markers before writing: the IPTC records
// into the first APP13 entry, a rebuilt EXIF block into the EXIF APP1 entry.
void JpegPrepareSave(TIEBitmap& image, TIOParamsVals& params);

}  // namespace pv
