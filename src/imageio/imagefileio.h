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

#include "imageio/iecodec.h"
#include "imageio/ioparams.h"

namespace pv {

class TBitmap;
class TIEBitmap;
class TImageView;
class TStream;
class TImageIO;

using TIEFinishWorkEvent = std::function<void(TImageIO* sender)>;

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

// ---------------------------------------------------------------------------
// Format registry

// Signatures of the functions a registered (not built-in) format supplies.
using TIEReadFunction = void (*)(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                                 bool preview, TProgressRec& progress);
using TIEWriteFunction = void (*)(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                                  TProgressRec& progress);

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

// The entries a new registry starts with: the built-in formats and the
// platform's extra readers (iecodecs.cpp).
std::vector<TIEFileFormatInfo> BuiltInFormats();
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
  // The save operation of a file type; raises EInvalidGraphic when this
  // build has no writer for it.
  void SaveToFileType(const std::string& path, int32_t fileType);
  // Stream forms (the GIF writer needs a path).
  void SaveBmpStream(TStream& stream);
  void SaveJpegStream(TStream& stream);
  void SavePngStream(TStream& stream);
  void SaveJ2kStream(TStream& stream);
  void SaveTiffStream(TStream& stream);
  void SavePcxStream(TStream& stream);

  // Tells an attached view the parameter set's resolution.
  void NotifyViewDpi();

 private:
  void Finish();
  void DoProgress(int percent);
  TProgressRec MakeProgress();
  void LoadBuiltIn(const std::string& path, int32_t fileType);
  void LoadRegistered(const std::string& path, const TIEFileFormatInfo& info);
  void AfterLoad();
  void AdjustDpi();
  void UpdatePicture();
  bool PrepareSave(const TIECodec& codec);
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
