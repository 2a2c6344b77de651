// All that a codec sees: the stream, the image, the parameter set, the
// progress record and the shared size limits, and the record through which
// the front end reaches a codec. A codec never includes the front end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "imageio/ioparams.h"

namespace pv {

class TIEBitmap;
class TStream;
class TImageIO;

// File type codes of the built-in formats.
enum : int32_t {
  ioUnknown = 0,
  ioTIFF = 1,
  ioGIF = 2,
  ioJPEG = 3,
  ioPCX = 4,
  ioBMP = 5,
  ioICO = 6,
  ioCUR = 7,
  ioPNG = 8,
  ioWMF = 9,
  ioEMF = 10,
  ioTGA = 11,
  ioPXM = 12,
  ioJP2 = 13,
  ioJ2K = 14,
  ioAVI = 15,
  ioWBMP = 16,
  ioPS = 17,
  ioPDF = 18,
  ioDCX = 19,
  ioRAW = 20,
  ioPSD = 10051,
  ioPCD = 10053,
  ioCUT = 10054,
};

// Named apart from the processor's event of the same shape: one translation
// unit may see both.
using TIOProgressEvent = std::function<void(TImageIO* sender, int percent)>;

// The progress record every codec gets: the front end's progress function
// (empty when no OnProgress handler is assigned), the percent factor, a
// running counter and the abort flag. A record made without a front end
// keeps its own abort flag.
struct TProgressRec {
  TIOProgressEvent fOnProgress;
  TImageIO* Sender = nullptr;
  double per1 = 0;  // 100 / units of work
  int val = 0;
  bool* Aborting = nullptr;

  bool HasHandler() const { return static_cast<bool>(fOnProgress); }
  void Report(int percent) const {
    if (fOnProgress) fOnProgress(Sender, percent);
  }
  // Trunc(done x per1), the per-row report of the codecs.
  void ReportUnits(int done) const {
    if (fOnProgress) fOnProgress(Sender, static_cast<int>(done * per1));
  }
  bool Aborted() const { return Aborting ? *Aborting : ownAborting; }
  void Abort() { *(Aborting ? Aborting : &ownAborting) = true; }

  bool ownAborting = false;
};

// Readers refuse images beyond kIEMaxImagePixels, and images beyond
// kIEFreeImagePixels unless their data can fill them: maxPixels is how
// many pixels the data at hand could produce at the coding's best.
constexpr int64_t kIEFreeImagePixels = int64_t(1) << 24;
constexpr int64_t kIEMaxImagePixels = int64_t(1) << 30;
bool IEImageSizeAllowed(int64_t width, int64_t height, int64_t maxPixels);

// A reader decodes one image from the stream position into image and
// params; failure sets the abort flag, never raises past the front end.
using TIEStreamReader = void (*)(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                                 TProgressRec& progress);
using TIEStreamWriter = void (*)(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                                 TProgressRec& progress);
// A writer that creates its file itself.
using TIEPathWriter = void (*)(const std::string& path, TIEBitmap& image, TIOParamsVals& params,
                               TProgressRec& progress);
// Work on the image and parameters before the target file is created.
using TIESavePrepare = void (*)(TIEBitmap& image, TIOParamsVals& params);
// Whether the stream holds this format; the position is kept.
using TIEProbeFunction = bool (*)(TStream& stream);

// What the front end does for a codec around its reader and writer.
enum TIECodecTrait : uint32_t {
  // Saving converts the image to 24-bit colour unless it is 24-bit or 1-bit.
  ieSaveNeedsRGB24Or1Bit = 1u << 0,
  // The target file is created before the image is checked, so a save
  // without an image leaves an empty file.
  ieSaveCreatesFileFirst = 1u << 1,
};

struct TIECodec {
  int32_t FileType = 0;
  const char* Name = "";  // for messages: "BMP", "JPEG", ...
  TIEProbeFunction Probe = nullptr;
  TIEStreamReader Read = nullptr;
  TIEStreamWriter Write = nullptr;
  // Used instead of Write for the path form of a save.
  TIEPathWriter WritePath = nullptr;
  TIESavePrepare Prepare = nullptr;
  uint32_t Traits = 0;
  // The parameter field through which the reader takes the front end's
  // background colour and gives back the one it found.
  TRGB TIOParamsVals::*Background = nullptr;

  bool Has(TIECodecTrait t) const { return (Traits & t) != 0; }
};

// The codecs linked into this build, one row each (iecodecs.cpp).
const TIECodec* FindCodec(int32_t fileType);
const TIECodec* CodecsBegin();
const TIECodec* CodecsEnd();

}  // namespace pv
