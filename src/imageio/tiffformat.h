// On-disk constants of TIFF pages: tag numbers, compression and photometric
// codes (private to the TIFF codec).
#pragma once

#include <cstdint>

namespace pv::tiff {

// Tag numbers as they appear in directory entries. The reader looks them up with TTiffIFD::Find,
// and the writer passes them to the TTiffDirWriter Add calls, which sort the entries by tag when
// the directory is written.
enum Tag : uint16_t {
  kNewSubfileType = 254,
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kPhotometric = 262,
  kFillOrder = 266,
  kDocumentName = 269,
  kImageDescription = 270,
  kStripOffsets = 273,
  kOrientation = 274,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
  kXResolution = 282,
  kYResolution = 283,
  kPlanarConfig = 284,
  kPageName = 285,
  kXPosition = 286,
  kYPosition = 287,
  kT4Options = 292,
  kT6Options = 293,
  kResolutionUnit = 296,
  kPageNumber = 297,
  kSoftware = 305,
  kPredictor = 317,
  kColorMap = 320,
  kTileWidth = 322,
  kTileLength = 323,
  kTileOffsets = 324,
  kTileByteCounts = 325,
  kCleanFaxData = 327,
  kExtraSamples = 338,
  kSampleFormat = 339,
  kJpegTables = 347,
  kJpegProc = 512,
  kJpegInterchange = 513,
  kJpegInterchangeLength = 514,
  kYCbCrSubSampling = 530,
  kIptc = 33723,
  kExifIFD = 34665,
  kIccProfile = 34675,
};

// Values of the Compression tag. The codec's parameter codes differ (0 none up to 8 PackBits) and
// tiffilt.cpp translates them both ways; for example, file value 32773 is parameter 8.
enum Compression : uint16_t {
  kNone = 1,
  kHuffman = 2,
  kGroup3 = 3,
  kGroup4 = 4,
  kLzw = 5,
  kOldJpeg = 6,
  kJpeg = 7,
  kPackBits = 32773,
};

// Values of the Photometric tag. Codes 4 and 7 have no name here, and the reader refuses pages
// that use them unless the page is JPEG-coded.
enum Photometric : uint16_t {
  kWhiteIsZero = 0,
  kBlackIsZero = 1,
  kRgb = 2,
  kPalette = 3,
  kCmyk = 5,
  kYCbCr = 6,
  kCieLab = 8,
};

// Uncompressed bytes a strip of the writer aims at.
constexpr int64_t kStripBytes = 524288;

}  // namespace pv::tiff
