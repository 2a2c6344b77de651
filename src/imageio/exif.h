// The metadata blocks that travel with a JPEG: EXIF (APP1, a small TIFF
// structure read and written with the directory routines of tiffdir) and
// IPTC records (APP13, or a TIFF tag).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageio/ioparams.h"

namespace pv {

class TIEBitmap;
class TTiffDirReader;
class TTiffDirWriter;
struct TTiffIFD;

// An APP1 marker's data. False, with nothing changed, unless it starts with
// "Exif" and a zero byte and holds a readable TIFF structure after its first
// 6 bytes. Fills the EXIF fields and sets ExifHasData. The 1st directory's
// image is not decoded: a JPEG one is kept as its bytes in
// ExifThumbnailJpeg when its frame is plausible (at most 4M pixels and 512
// pixels a byte), an uncompressed one goes into ExifThumbnail, turned by
// TiffOrientation.
bool IEParseExif(const uint8_t* data, size_t size, TIOParamsVals& params);

// The EXIF thumbnail as an image: ExifThumbnail when set, else
// ExifThumbnailJpeg decoded and turned by TiffOrientation. False, with
// `out` untouched, when there is none or it does not decode.
bool IEDecodeExifThumbnail(const TIOParamsVals& params, TIEBitmap& out);

// "Exif" 0 0 followed by a little-endian TIFF structure: the 0th directory
// with the EXIF tag set, the EXIF directory, and a 1st directory holding the
// thumbnail (old-style JPEG) when there is one: ExifThumbnail coded afresh,
// or else ExifThumbnailJpeg as it was read. A thumbnail that would take the
// block past one APP1 marker (65533 bytes) is left out.
std::vector<uint8_t> IEBuildExif(const TIOParamsVals& params);

// The EXIF tag set of the 0th directory (and the EXIF directory it points
// to), as the TIFF writer adds it in place of its own description and
// resolution tags.
void IEWriteExifTags(TTiffDirWriter& dir, TStream& stream, int64_t base,
                     const TIOParamsVals& params);
// Reads the EXIF fields from a 0th directory and the EXIF directory it
// points to; sets ExifHasData.
void IEReadExifTags(TTiffDirReader& reader, const TTiffIFD& ifd0, TIOParamsVals& params);

// IPTC records. Parsing skips to the first record (for a Photoshop resource
// block, to the records of resource 0x0404), reads records while they fit,
// stores them in order and clears the changed flag.
void IEParseIptc(const uint8_t* data, size_t size, TIEIPTCInfoList& list);
// The records, padded to an even length, behind the 26-byte Photoshop
// resource header (APP13) or the 7-byte version record (TIFF). Empty
// records and the version record are not written. An empty list gives an
// empty buffer.
std::vector<uint8_t> IEBuildIptc(const TIEIPTCInfoList& list, bool photoshopHeader);

}  // namespace pv
