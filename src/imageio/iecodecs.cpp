// The codecs linked into this build, one row each. The front end reaches a
// format only through its row; a format without one fails honestly (loads
// set Aborting, saves raise).
#include "imageio/bmpfilt.h"
#include "imageio/giffilter.h"
#include "imageio/icofilt.h"
#include "imageio/iecodec.h"
#include "imageio/imagefileio.h"
#include "imageio/j2kfilt.h"
#include "imageio/jpegfilt.h"
#include "imageio/pcxfilter.h"
#include "imageio/pngfilt.h"
#include "imageio/psdfilt.h"
#include "imageio/tiffilt.h"

namespace pv {

namespace {

// Built-in entries only mark what they support; the front end never calls these.
void BuiltInRead(TStream&, TIEBitmap&, TIOParamsVals&, bool, TProgressRec& progress) {
  // Runs only if a marker row's reader is ever called: the load then fails through the abort flag
  // instead of yielding a half-read image.
  progress.Abort();
}
// The writing counterpart: it marks the save failed and writes nothing.
void BuiltInWrite(TStream&, TIEBitmap&, TIOParamsVals&, TProgressRec& progress) {
  progress.Abort();
}

// Platform readers for which this build has no decoder.
void NoDecoderRead(TStream&, TIEBitmap&, TIOParamsVals&, bool, TProgressRec& progress) {
  // Read function of the PCD and CUT rows; LoadRegistered calls it directly, so loading those
  // files always ends with Aborting set.
  progress.Abort();
}
// Probe of those rows: it claims no stream.
bool NeverProbe(TStream&) {
  return false;
}
// The platform readers write nothing.
void PlatformWrite(TStream&, TIEBitmap&, TIOParamsVals&, TProgressRec& progress) {
  // Every Platform row gets this writer, so a non-null WriteFunction there does not mean the
  // format can be saved.
  progress.Abort();
}

// Builds a marker row: read and write only decide whether the marker functions are set, and
// LoadImageFile checks ReadFunction to route a file to its codec row; ProbeFunction stays null and
// pages is stored as OptionsPages.
TIEFileFormatInfo BuiltIn(int32_t type, const char* desc, const char* exts, bool read, bool write,
                          uint16_t pages) {
  TIEFileFormatInfo f;
  f.FileType = type;
  f.Description = desc;
  f.Extensions = exts;
  f.BuiltIn = true;
  f.OptionsPages = pages;
  f.ReadFunction = read ? &BuiltInRead : nullptr;
  f.WriteFunction = write ? &BuiltInWrite : nullptr;
  return f;
}

// Builds a registered row: BuiltIn stays false, so LoadImageFile hands these files to
// LoadRegistered, which calls read itself; OptionsPages stays 0.
TIEFileFormatInfo Platform(int32_t type, const char* desc, const char* exts, TIEReadFunction read,
                           TIEProbeFunction probe) {
  TIEFileFormatInfo f;
  f.FileType = type;
  f.Description = desc;
  f.Extensions = exts;
  f.ReadFunction = read;
  f.WriteFunction = &PlatformWrite;
  f.ProbeFunction = probe;
  return f;
}

// Rows looked up by FileType, first match winning; fields not named stay null or 0. A registry
// type with no row here, such as ioTGA or ioCUR, fails to load and raises on save.
const TIECodec kCodecs[] = {
    {.FileType = ioBMP,
     .Name = "BMP",
     .Read = &BMPReadFront,
     .Write = &BMPWriteStream,
     .Traits = ieSaveCreatesFileFirst},
    {.FileType = ioTIFF,
     .Name = "TIFF",
     .Probe = &IsTIFFStream,
     .Read = &TIFFReadFront,
     .Write = &TIFFWriteFront},
    {.FileType = ioICO, .Name = "ICO", .Probe = &IsICOStream, .Read = &ICOReadFront},
    {.FileType = ioJPEG,
     .Name = "JPEG",
     .Read = &JpegReadFront,
     .Write = &JpegWriteStream,
     .Prepare = &JpegPrepareSave,
     .Traits = ieSaveNeedsRGB24Or1Bit},
    {.FileType = ioPNG,
     .Name = "PNG",
     .Probe = &IsPNG,
     .Read = &PNGReadFront,
     .Write = &PNGWriteFront,
     .Background = &TIOParamsVals::PngBackground},
    {.FileType = ioGIF,
     .Name = "GIF",
     .Probe = &IsGIFStream,
     .Read = &GIFReadFront,
     .Write = &GIFWriteStream,
     .WritePath = &GIFWritePath},
    {.FileType = ioPCX,
     .Name = "PCX",
     .Probe = &IsPCXStream,
     .Read = &PCXReadFront,
     .Write = &PCXWriteStream,
     .Traits = ieSaveNeedsRGB24Or1Bit},
    {.FileType = ioDCX,
     .Name = "DCX",
     .Probe = &IsDCXStream,
     .Read = &DCXReadFront,
     .Write = &DCXInsertPage,
     .Traits = ieSaveNeedsRGB24Or1Bit},
    // Both JPEG 2000 types read either form; they differ in what they write.
    {.FileType = ioJP2,
     .Name = "JPEG 2000",
     .Probe = &IsJPEG2000Stream,
     .Read = &J2KReadFront,
     .Write = &JP2WriteFront,
     .Traits = ieSaveNeedsRGB24Or1Bit},
    {.FileType = ioJ2K,
     .Name = "JPEG 2000 code stream",
     .Probe = &IsJPEG2000Stream,
     .Read = &J2KReadFront,
     .Write = &J2KWriteFront,
     .Traits = ieSaveNeedsRGB24Or1Bit},
};

}  // namespace

bool IEImageSizeAllowed(int64_t width, int64_t height, int64_t maxPixels) {
  // Rejects zero or negative sizes and any side above 2^31 - 1 before multiplying.
  if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
  // Both factors are below 2^31, so the product cannot overflow.
  const int64_t pixels = width * height;
  if (pixels > kIEMaxImagePixels) return false;
  // Worked example: 5000 x 4000 is 20,000,000 pixels, under the 2^30 (1,073,741,824) cap but over
  // the free 2^24 (16,777,216), so it passes only when maxPixels is at least 20,000,000; 4000 x
  // 4000 (16,000,000) passes for any maxPixels.
  return pixels <= kIEFreeImagePixels || pixels <= maxPixels;
}

// Order matters: the lookups return the first match, so these rows shadow any entry added later
// with the same type or extension.
std::vector<TIEFileFormatInfo> BuiltInFormats() {
  std::vector<TIEFileFormatInfo> r;
  r.push_back(BuiltIn(ioTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", true, true, 8));
  r.push_back(BuiltIn(ioGIF, "CompuServe Bitmap", "GIF", true, true, 16));
  r.push_back(BuiltIn(ioJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", true, true, 4));
  r.push_back(BuiltIn(ioPCX, "PaintBrush", "PCX", true, true, 64));
  r.push_back(BuiltIn(ioBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true, 32));
  r.push_back(BuiltIn(ioICO, "Windows Icon", "ICO", true, true, 0));
  r.push_back(BuiltIn(ioCUR, "Windows Cursor", "CUR", true, false, 0));
  r.push_back(BuiltIn(ioPNG, "Portable Network Graphics", "PNG", true, true, 128));
  r.push_back(BuiltIn(ioWMF, "Windows Metafile", "WMF", true, false, 0));
  r.push_back(BuiltIn(ioEMF, "Enhanced Windows Metafile", "EMF", true, false, 0));
  r.push_back(BuiltIn(ioTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, true, 256));
  r.push_back(BuiltIn(ioPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", true, true, 0));
  r.push_back(BuiltIn(ioWBMP, "Wireless Bitmap", "WBMP", true, true, 0));
  r.push_back(BuiltIn(ioJP2, "JPEG2000", "JP2", true, true, 512));
  r.push_back(BuiltIn(ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, 512));
  r.push_back(BuiltIn(ioPS, "PostScript Level 2", "PS;EPS", false, true, 0));
  r.push_back(BuiltIn(ioPDF, "Adobe PDF", "PDF", false, true, 0));
  r.push_back(BuiltIn(ioDCX, "Multipage PCX", "DCX", true, true, 0));
  r.push_back(BuiltIn(ioRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR", true,
                      false, 0));
  r.push_back(Platform(ioPSD, "Photoshop", "psd;pdd", &PSDReadFunction, &IsPSD));
  r.push_back(Platform(ioPCD, "Kodak Photo-CD", "pcd", &NoDecoderRead, &NeverProbe));
  r.push_back(Platform(ioCUT, "Dr. Halo", "cut", &NoDecoderRead, &NeverProbe));
  return r;
}

// Bounds of the codec table, for walking every row.
const TIECodec* CodecsBegin() {
  return std::begin(kCodecs);
}
const TIECodec* CodecsEnd() {
  return std::end(kCodecs);
}

// Linear scan; returns null for a type with no row, e.g. ioTGA.
const TIECodec* FindCodec(int32_t fileType) {
  for (const TIECodec& c : kCodecs)
    if (c.FileType == fileType) return &c;
  return nullptr;
}

}  // namespace pv
