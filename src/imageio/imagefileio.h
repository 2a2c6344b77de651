// TImageIO: the load/save front end. It holds a target image and a
// parameter set, chooses the reader for a file by its extension through the
// process-wide format registry, and offers one save operation per output
// format. Codecs report failure by setting Aborting, never by raising; the
// file layer's open/create errors reach the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imageio/ioparams.h"

namespace pv {

class TBitmap;
class TIEBitmap;
class TImageView;
class TStream;
class TImageIO;

// Named apart from the processor's event of the same shape: one translation
// unit may see both.
using TIOProgressEvent = std::function<void(TImageIO* sender, int percent)>;
using TIEFinishWorkEvent = std::function<void(TImageIO* sender)>;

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

// The platform image view a front end may be attached to (dialogs).
class TIEView {
 public:
  virtual ~TIEView() = default;
  // The view's image; asked afresh by every operation.
  virtual TIEBitmap* ViewBitmap() = 0;
  virtual int32_t ViewBackground() const = 0;
  virtual void ViewSetDpi(int dpiX, int dpiY) = 0;
  // Repaint after the image changed.
  virtual void ViewUpdate() = 0;
};

// Readers refuse images beyond kIEMaxImagePixels, and images beyond
// kIEFreeImagePixels unless their data can fill them: maxPixels is how
// many pixels the data at hand could produce at the coding's best.
constexpr int64_t kIEFreeImagePixels = int64_t(1) << 24;
constexpr int64_t kIEMaxImagePixels = int64_t(1) << 30;
bool IEImageSizeAllowed(int64_t width, int64_t height, int64_t maxPixels);

// ---------------------------------------------------------------------------
// Format registry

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

// Signatures of the functions a registered (not built-in) format supplies.
using TIEReadFunction = void (*)(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                                 bool preview, TProgressRec& progress);
using TIEWriteFunction = void (*)(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                                  TProgressRec& progress);
using TIEProbeFunction = bool (*)(TStream& stream);

struct TIEFileFormatInfo {
  int32_t FileType = 0;
  std::string Description;  // at most 80 bytes
  std::string Extensions;   // e.g. "JPG;JPEG", no dots, any case
  bool BuiltIn = false;
  uint16_t OptionsPages = 0;
  // For built-in formats these only mark what is supported; the front end
  // handles those formats itself.
  TIEReadFunction ReadFunction = nullptr;
  TIEWriteFunction WriteFunction = nullptr;
  TIEProbeFunction ProbeFunction = nullptr;
};

// The registry in order, filled with the built-in and platform entries on
// first use.
std::vector<TIEFileFormatInfo> FormatRegistry();
// First entry one of whose extensions equals ext (leading "." ignored, any case).
std::optional<TIEFileFormatInfo> FindFileFormatByExtension(const std::string& ext);
std::optional<TIEFileFormatInfo> FindFileFormatByType(int32_t fileType);
// Appends an entry; texts longer than 80 bytes are cut there.
void AddFileFormat(const TIEFileFormatInfo& info);
void RemoveFileFormat(int32_t fileType);

// ---------------------------------------------------------------------------
// Codec table: the front end's built-in loaders and writers reach the codecs
// linked into this build through it (iecodecs.cpp). A format whose codec is
// missing fails honestly: loads set Aborting, saves raise.

using TIEStreamReader = void (*)(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                                 TProgressRec& progress);
using TIEStreamWriter = void (*)(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                                 TProgressRec& progress);
// A writer that creates its file itself (GIF).
using TIEPathWriter = void (*)(const std::string& path, TIEBitmap& image, TIOParamsVals& params,
                               TProgressRec& progress);
// Work before the file is created (JPEG metadata).
using TIESavePrepare = void (*)(TIEBitmap& image, TIOParamsVals& params);

struct TIECodec {
  int32_t FileType = 0;
  TIEStreamReader Read = nullptr;
  TIEStreamWriter Write = nullptr;
  TIEPathWriter WritePath = nullptr;
  TIESavePrepare Prepare = nullptr;
};

const TIECodec* FindCodec(int32_t fileType);

// ---------------------------------------------------------------------------
// Front end

class TImageIO {
 public:
  TImageIO();
  ~TImageIO();
  TImageIO(const TImageIO&) = delete;
  TImageIO& operator=(const TImageIO&) = delete;

  // The target: the attached view's image, else the attached or owned one.
  TIEBitmap* IEBitmap() const;
  // Makes image the target without owning it; detaches a view or picture.
  // Null while a view or picture is attached does nothing.
  void AttachBitmap(TIEBitmap* image);
  TIEView* AttachedView() const { return view_; }
  // The view's image becomes the target; null detaches (a new owned image).
  void SetAttachedView(TIEView* view);
  // Attaches a view model: its image (or a buffer wrapping the platform
  // bitmap it shows) is the target, followed as the view changes; the front
  // end detaches itself when the view goes. Null detaches.
  void AttachView(TImageView* view);
  TBitmap* AttachedTImage() const { return picture_; }
  // A picture control's bitmap: copied in before a save, updated after a load.
  void SetAttachedTImage(TBitmap* picture);

  TIOParamsVals& Params() { return *params_; }
  const TIOParamsVals& Params() const { return *params_; }

  bool Aborting() const { return aborting_; }
  void SetAborting(bool value) { aborting_ = value; }

  TIOProgressEvent OnProgress;
  TIEFinishWorkEvent OnFinishWork;

  // 0x00BBGGRR; the view's background when a view is attached.
  int32_t Background() const;
  void SetBackground(int32_t color);
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  bool NativePixelFormat() const { return params_->NativePixelFormat; }
  void SetNativePixelFormat(bool value) { params_->NativePixelFormat = value; }

  void LoadImageFile(const std::string& path);

  void SaveBmpFile(const std::string& path);
  void SaveJpegFile(const std::string& path);
  void SavePngFile(const std::string& path);
  void SaveJ2kFile(const std::string& path);
  void SaveGifFile(const std::string& path);
  void SaveTiffFile(const std::string& path);
  void SavePcxFile(const std::string& path);
  // Stream forms (the GIF writer needs a path).
  void SaveBmpStream(TStream& stream);
  void SaveJpegStream(TStream& stream);
  void SavePngStream(TStream& stream);
  void SaveJ2kStream(TStream& stream);
  void SaveTiffStream(TStream& stream);
  void SavePcxStream(TStream& stream);

  // Called by the parameter set's resolution setters.
  void NotifyViewDpi(int dpiX, int dpiY);

 private:
  void Finish();
  void DoProgress(int percent);
  TProgressRec MakeProgress();
  void LoadBuiltIn(const std::string& path, int32_t fileType);
  void LoadRegistered(const std::string& path, const TIEFileFormatInfo& info);
  void AfterLoad();
  void AdjustDpi();
  void UpdatePicture();
  bool PrepareSave(int32_t fileType);
  void Save(const std::string* path, TStream* stream, int32_t fileType);
  void DetachView();
  class ImageViewLink;

  TIEBitmap* image_ = nullptr;
  std::unique_ptr<TIEBitmap> ownedImage_;
  TIEView* view_ = nullptr;
  std::unique_ptr<ImageViewLink> link_;
  TBitmap* picture_ = nullptr;
  std::unique_ptr<TIOParamsVals> params_;
  bool aborting_ = false;
  int32_t background_ = 0;
};

}  // namespace pv
