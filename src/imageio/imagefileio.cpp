/*
 * Implements the TImageIO front end and the process-wide format registry it consults. A load finds
 * the extension's registry entry, then runs the matching codec row through LoadBuiltIn or a
 * registered read function through LoadRegistered; both end in AfterLoad, which updates an
 * attached view or picture and fires the finish events. A save finds the codec row, converts the
 * image as its traits demand and calls its writer. Every progress record is bound to aborting_,
 * which carries each failure back to the caller.
 */
#include "imageio/imagefileio.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "imageproc/iebitmap.h"
#include "imageproc/imageview.h"
#include "platform/dib.h"
#include "platform/exceptions.h"
#include "platform/numeric.h"
#include "platform/streams.h"
#include "platform/textutil.h"

namespace pv {

// ---------------------------------------------------------------------------
// Registry

namespace {

// Function-local static, filled from BuiltInFormats on the first call of any registry function and
// shared by the whole process.
std::vector<TIEFileFormatInfo>& Registry() {
  static std::vector<TIEFileFormatInfo> registry = BuiltInFormats();
  return registry;
}

}  // namespace

// Returns a copy, so later Add or Remove calls do not change a vector already handed out.
std::vector<TIEFileFormatInfo> FormatRegistry() {
  return Registry();
}

// Compares whole ';'-separated items of each entry's lowered list: ".Tif" becomes "tif" and
// matches the TIFF row, but "ti" never matches "tif" because the lengths must agree. An empty or
// bare "." extension finds nothing.
std::optional<TIEFileFormatInfo> FindFileFormatByExtension(const std::string& ext) {
  std::string e = LowerAscii(ext);
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  if (e.empty()) return std::nullopt;
  for (const auto& f : Registry()) {
    size_t start = 0;
    const std::string list = LowerAscii(f.Extensions);
    // The <= lets the item after the last ';' be compared too; an empty list yields one empty
    // item, which never equals the non-empty e.
    while (start <= list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      if (list.compare(start, end - start, e) == 0 && end - start == e.size()) return f;
      start = end + 1;
    }
  }
  return std::nullopt;
}

std::optional<TIEFileFormatInfo> FindFileFormatByType(int32_t fileType) {
  for (const auto& f : Registry())
    if (f.FileType == fileType) return f;
  return std::nullopt;
}

void AddFileFormat(const TIEFileFormatInfo& info) {
  TIEFileFormatInfo f = info;
  if (f.Description.size() > 80) f.Description.resize(80);
  if (f.Extensions.size() > 80) f.Extensions.resize(80);
  Registry().push_back(std::move(f));
}

// Removes only the first entry of that type, built-in rows included; an unknown type is ignored.
void RemoveFileFormat(int32_t fileType) {
  auto& r = Registry();
  const auto it =
      std::find_if(r.begin(), r.end(), [&](const auto& f) { return f.FileType == fileType; });
  if (it != r.end()) r.erase(it);
}

// ---------------------------------------------------------------------------
// Front end

// Adapts a view model, following it when it shows another image and
// detaching the front end when it goes.
class TImageIO::ImageViewLink final : public TIEView {
 public:
  // Only Destroying is handled: view_ is cleared first so the destructor, which runs inside
  // SetAttachedView, does not unregister from the departing view.
  ImageViewLink(TImageIO& io, TImageView& view) : io_(io), view_(&view) {
    handle_ = view.AddChangeHandler([this](TImageView&, TViewChange change) {
      if (change == TViewChange::Destroying) {
        view_ = nullptr;
        io_.SetAttachedView(nullptr);  // frees this link; nothing may follow
      }
    });
  }
  ~ImageViewLink() override {
    if (view_) view_->RemoveChangeHandler(handle_);
  }
  // Prefers the view's own buffer; for a view showing only a platform bitmap, one wrapper is
  // reused until the shown bitmap changes, then a new one wraps it.
  TIEBitmap* ViewBitmap() override {
    if (view_->IEBitmap()) return view_->IEBitmap();
    if (!view_->Bitmap()) return nullptr;
    if (!wrapper_ || wrapper_->VclBitmap() != view_->Bitmap()) {
      wrapper_ = std::make_unique<TIEBitmap>();
      wrapper_->EncapsulateTBitmap(view_->Bitmap(), true);
    }
    return wrapper_.get();
  }
  int32_t ViewBackground() const override { return view_->Background(); }
  void ViewSetDpi(int dpiX, int dpiY) override { view_->SetDpi(dpiX, dpiY); }
  void ViewUpdate() override { view_->Update(); }
  void SetBackground(int32_t color) { view_->SetBackground(color); }

 private:
  TImageIO& io_;
  TImageView* view_;
  int handle_ = 0;
  std::unique_ptr<TIEBitmap> wrapper_;
};

TImageIO::TImageIO() : ownedImage_(std::make_unique<TIEBitmap>()) {
  image_ = ownedImage_.get();
  params_ = std::make_unique<TIOParamsVals>(this);
}

TImageIO::~TImageIO() {
  DetachView();
}

TIEBitmap* TImageIO::IEBitmap() const {
  return view_ ? view_->ViewBitmap() : image_;
}

void TImageIO::DetachView() {
  view_ = nullptr;
  // Freed last: this may run inside the link's own change handler.
  auto old = std::move(link_);
}

// With nothing attached, null is accepted: the owned image is freed and IEBitmap() becomes null,
// so LoadImageFile then returns at once.
void TImageIO::AttachBitmap(TIEBitmap* image) {
  if (!image && (view_ || picture_)) return;
  DetachView();
  picture_ = nullptr;
  ownedImage_.reset();
  image_ = image;
}

// Reattaching the current view does nothing; otherwise the old view and picture are dropped and an
// owned image restored, created afresh if AttachBitmap freed it.
void TImageIO::SetAttachedView(TIEView* view) {
  if (view && view == view_) return;
  DetachView();
  picture_ = nullptr;
  if (!ownedImage_) ownedImage_ = std::make_unique<TIEBitmap>();
  image_ = ownedImage_.get();
  view_ = view;
}

void TImageIO::AttachView(TImageView* view) {
  if (!view) {
    SetAttachedView(nullptr);
    return;
  }
  // The link is stored only after SetAttachedView, because DetachView inside it destroys whatever
  // link_ holds; storing first would free the new link.
  auto link = std::make_unique<ImageViewLink>(*this, *view);
  SetAttachedView(link.get());
  link_ = std::move(link);
}

void TImageIO::SetAttachedTImage(TBitmap* picture) {
  if (picture == picture_) return;
  DetachView();
  picture_ = picture;
  if (!ownedImage_) ownedImage_ = std::make_unique<TIEBitmap>();
  image_ = ownedImage_.get();
}

int32_t TImageIO::Background() const {
  return view_ ? view_->ViewBackground() : background_;
}

void TImageIO::SetBackground(int32_t color) {
  background_ = color;
  if (link_) link_->SetBackground(color);
}

void TImageIO::NotifyViewDpi() {
  if (view_) view_->ViewSetDpi(params_->DpiX(), params_->DpiY());
}

void TImageIO::DoProgress(int percent) {
  if (OnProgress) OnProgress(this, percent);
}

void TImageIO::Finish() {
  DoProgress(100);
  if (OnFinishWork) OnFinishWork(this);
}

// A codec's Abort sets aborting_ and so shows in Aborting(). The handler is left empty when
// OnProgress is unset, and the captured this means the record must not outlive the front end.
TProgressRec TImageIO::MakeProgress() {
  TProgressRec p;
  if (OnProgress) p.fOnProgress = [this](TImageIO*, int percent) { DoProgress(percent); };
  p.Sender = this;
  p.Aborting = &aborting_;
  return p;
}

// ---------------------------------------------------------------------------
// Loading

void TImageIO::LoadImageFile(const std::string& path) {
  // No target image: nothing is done and no events fire.
  if (!IEBitmap()) return;
  if (path.empty()) {
    aborting_ = true;
    Finish();
    return;
  }
  if (path.size() >= 7 && LowerAscii(path.substr(0, 7)) == "http://") {
    // No internet download in this build.
    aborting_ = true;
    Finish();
    return;
  }
  const std::string ext = LowerExtension(path);
  if (ext == ".avi") {
    // No video layer in this build: the frame cannot be had.
    params_->FileName = path;
    params_->FileType = ioAVI;
    aborting_ = true;
    Finish();
    return;
  }
  const auto entry = FindFileFormatByExtension(ext);
  // An unknown extension returns without touching parameters or Aborting and without the finish
  // events.
  if (!entry) return;
  // Built-in entries that read are loaded through their codec row.
  if (entry->BuiltIn && entry->ReadFunction)
    LoadBuiltIn(path, entry->FileType);
  else
    LoadRegistered(path, *entry);
}

void TImageIO::LoadBuiltIn(const std::string& path, int32_t fileType) {
  // The file is opened before anything is reset, so an open error raises to the caller with the
  // previous state intact.
  TFileStream file(path, fmOpenRead);
  aborting_ = false;
  params_->ResetInfo();
  IEBitmap()->RemoveAlphaChannel();
  const TIECodec* codec = FindCodec(fileType);
  // For a row with a Background field (PNG here), the reader starts from the front end's colour,
  // and after reading, the colour left there becomes the front end's background.
  if (codec && codec->Background)
    (*params_).*(codec->Background) = ColorToRGB(static_cast<uint32_t>(Background()));
  TProgressRec progress = MakeProgress();
  if (codec && codec->Read) {
    // A reader never raises past the front end; one that does (out of
    // memory) has failed this file.
    try {
      codec->Read(file, *IEBitmap(), *params_, progress);
    } catch (const std::exception&) {
      aborting_ = true;
    }
  } else {
    aborting_ = true;
  }
  // Nothing decoded is a failure of the file, not an empty picture.
  if (IEBitmap()->IsEmpty()) aborting_ = true;
  if (codec && codec->Background)
    SetBackground(static_cast<int32_t>(RGBToColor((*params_).*(codec->Background))));
  // Resolutions below 2 count as missing and become kDefaultDpi before AdjustDpi compares them.
  if (params_->DpiX() < 2) params_->SetDpiX(kDefaultDpi);
  if (params_->DpiY() < 2) params_->SetDpiY(kDefaultDpi);
  AdjustDpi();
  params_->FileName = path;
  params_->FileType = fileType;
  AfterLoad();
}

void TImageIO::LoadRegistered(const std::string& path, const TIEFileFormatInfo& info) {
  // Cleared first, so a format without a reader leaves name and type empty; they are set again
  // once the file is open.
  params_->FileName.clear();
  params_->FileType = 0;
  params_->ResetInfo();
  if (!info.ReadFunction) {
    aborting_ = true;
    Finish();
    return;
  }
  TFileStream file(path, fmOpenRead);
  aborting_ = false;
  params_->FileName = path;
  params_->FileType = info.FileType;
  TProgressRec progress = MakeProgress();
  try {
    info.ReadFunction(file, *IEBitmap(), *params_, false, progress);
  } catch (const std::exception&) {
    aborting_ = true;
  }
  if (IEBitmap()->IsEmpty()) aborting_ = true;
  // Unlike LoadBuiltIn, no default resolution is filled in, and the axes are equalized only after
  // a successful read.
  if (!aborting_) AdjustDpi();
  AfterLoad();
}

// The view gets the resolution before it repaints and the picture is refreshed before progress 100
// and OnFinishWork fire, so handlers see the final state.
void TImageIO::AfterLoad() {
  NotifyViewDpi();
  if (view_) view_->ViewUpdate();
  if (picture_) UpdatePicture();
  Finish();
}

namespace {

// Nearest-neighbour stretch of any pixel format; used only to make
// horizontal and vertical resolution agree.
void StretchNearest(TIEBitmap& image, int newWidth, int newHeight) {
  // Each target pixel takes source pixel (x * w / newWidth, y * h / newHeight): doubling a 100-row
  // image to 200 rows uses every source row twice. Zero bytes per pixel means 1-bit data, copied
  // bit by bit.
  const int w = image.Width(), h = image.Height();
  TIEBitmap out;
  out.SetLocation(image.Location() == ieTBitmap ? ieInMemory : image.Location());
  out.Allocate(newWidth, newHeight, image.PixelFormat());
  if (image.PixelFormat() == ie8pal) out.CopyPaletteFrom(image.Palette(), image.PaletteCount());
  const int bpp = IEBytesPerPixel(image.PixelFormat());
  std::vector<uint8_t> src(static_cast<size_t>(image.RowLength()));
  std::vector<int> xs(static_cast<size_t>(newWidth));
  for (int x = 0; x < newWidth; ++x) xs[x] = static_cast<int>(int64_t(x) * w / newWidth);
  for (int y = 0; y < newHeight; ++y) {
    std::memcpy(src.data(), image.Scanline(static_cast<int>(int64_t(y) * h / newHeight)),
                src.size());
    uint8_t* d = out.Scanline(y);
    if (bpp == 0) {
      for (int x = 0; x < newWidth; ++x) PutBit(d, x, GetBit(src.data(), xs[x]));
    } else {
      for (int x = 0; x < newWidth; ++x)
        std::memcpy(d + int64_t(x) * bpp, src.data() + int64_t(xs[x]) * bpp, bpp);
    }
  }
  // The alpha channel is stretched to the same size before the colour data is replaced.
  if (TIEBitmap* alpha = image.AlphaChannelIfAny()) StretchNearest(*alpha, newWidth, newHeight);
  image.CopyFrom(out);
}

}  // namespace

void TImageIO::AdjustDpi() {
  const int dx = params_->DpiX(), dy = params_->DpiY();
  if (!AutoAdjustDPI || dx <= 0 || dy <= 0 || dx == dy || IEBitmap()->IsEmpty()) return;
  // The lower resolution's axis grows; FilteredAdjustDPI has no filtered
  // resampler to use here and gives the same nearest-neighbour result.
  int64_t w = IEBitmap()->Width(), h = IEBitmap()->Height();
  if (dx > dy)
    h = static_cast<int64_t>(std::nearbyint(double(h) * dx / dy));
  else
    w = static_cast<int64_t>(std::nearbyint(double(w) * dy / dx));
  // Worked example: 300 x 150 dpi on a 200 x 100 image gives h = 100 x 300 / 150 = 200, a 200 x
  // 200 image at 300 x 300 dpi. With maxPixels 0 any result above 2^24 pixels is refused, leaving
  // image and resolution unchanged.
  if (!IEImageSizeAllowed(w, h, 0)) return;
  StretchNearest(*IEBitmap(), static_cast<int>(w), static_cast<int>(h));
  const int d = std::max(dx, dy);
  params_->SetDpiX(d);
  params_->SetDpiY(d);
}

// 1-bit gets a black/white table, ie8pal its palette and ie8gray a grey ramp, stored
// blue-green-red; every other format becomes 24-bit.
void TImageIO::UpdatePicture() {
  TIEBitmap& im = *IEBitmap();
  if (im.IsEmpty()) {
    *picture_ = TBitmap();
    return;
  }
  const int w = im.Width(), h = im.Height();
  const TIEBitmapFormat f = im.PixelFormat();
  if (f == ie1bit) {
    *picture_ = TBitmap(w, h, pf1bit);
    picture_->ColorTable() = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
  } else if (f == ie8pal || f == ie8gray) {
    *picture_ = TBitmap(w, h, pf8bit);
    auto& table = picture_->ColorTable();
    table.resize(256);
    for (int i = 0; i < 256; ++i) {
      const TRGB c = f == ie8pal ? im.PaletteEntry(i) : TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
      table[i] = TRGBQuad{c.b, c.g, c.r, 0};
    }
  } else {
    *picture_ = TBitmap(w, h, pf24bit);
  }
  // These formats share the picture's row layout and are copied raw up to the shorter row; the
  // rest are converted row by row through RowAsRGB.
  const bool direct = f == ie1bit || f == ie8pal || f == ie8gray || f == ieRGB24;
  const size_t len = static_cast<size_t>(std::min(picture_->RowLength(), im.RowLength()));
  for (int y = 0; y < h; ++y) {
    uint8_t* d = picture_->Scanline(y);
    if (direct) {
      std::memcpy(d, im.Scanline(y), len);
    } else {
      im.RowAsRGB(y, reinterpret_cast<TRGB*>(d));
    }
  }
}

// ---------------------------------------------------------------------------
// Saving

bool TImageIO::PrepareSave(const TIECodec& codec) {
  // Set first, so a false return (no target image) leaves the save marked failed.
  aborting_ = true;
  if (picture_ && IEBitmap()) IEBitmap()->Assign(*picture_);
  if (!IEBitmap()) return false;
  if (codec.Has(ieSaveNeedsRGB24Or1Bit)) {
    const TIEBitmapFormat f = IEBitmap()->PixelFormat();
    // An empty image is left alone; an ie8pal image saved as JPEG or PCX becomes ieRGB24 first.
    if (!IEBitmap()->IsEmpty() && f != ieRGB24 && f != ie1bit) IEBitmap()->SetPixelFormat(ieRGB24);
  }
  return true;
}

void TImageIO::Save(const std::string* path, TStream* stream, int32_t fileType) {
  const TIECodec* codec = FindCodec(fileType);
  // The path writer is used only for a path save whose row has one (GIF); a stream save always
  // goes through Write.
  const bool byPath = codec && path && codec->WritePath;
  if (!codec || (!byPath && !codec->Write)) {
    // Never leave a file that looks written when there is no writer.
    aborting_ = true;
    const auto entry = FindFileFormatByType(fileType);
    throw EInvalidGraphic("Writing " + (entry ? entry->Description : std::string("these")) +
                          " files is not available in this build");
  }
  std::unique_ptr<TFileStream> file;
  // With ieSaveCreatesFileFirst (BMP) the file exists before PrepareSave; otherwise it is created
  // only once the image is ready and the codec's Prepare has run.
  if (codec->Has(ieSaveCreatesFileFirst) && path)
    file = std::make_unique<TFileStream>(*path, fmCreate);
  if (!PrepareSave(*codec)) {
    Finish();
    return;
  }
  if (codec->Prepare) codec->Prepare(*IEBitmap(), *params_);
  TProgressRec progress = MakeProgress();
  if (byPath) {
    aborting_ = false;
    codec->WritePath(*path, *IEBitmap(), *params_, progress);
  } else {
    if (path && !file) file = std::make_unique<TFileStream>(*path, fmCreate);
    aborting_ = false;
    codec->Write(file ? *file : *stream, *IEBitmap(), *params_, progress);
  }
  // Only a path save records the file name; the file is closed before Finish, so finish handlers
  // see it complete.
  if (path) params_->FileName = *path;
  file.reset();
  Finish();
}

// Raises EInvalidGraphic for a type with no row or no writer, e.g. ioICO, whose row has no Write.
void TImageIO::SaveToFileType(const std::string& path, int32_t fileType) {
  Save(&path, nullptr, fileType);
}
void TImageIO::SaveBmpFile(const std::string& path) {
  Save(&path, nullptr, ioBMP);
}
void TImageIO::SaveJpegFile(const std::string& path) {
  Save(&path, nullptr, ioJPEG);
}
void TImageIO::SavePngFile(const std::string& path) {
  Save(&path, nullptr, ioPNG);
}
void TImageIO::SaveJ2kFile(const std::string& path) {
  Save(&path, nullptr, ioJ2K);
}
void TImageIO::SaveGifFile(const std::string& path) {
  Save(&path, nullptr, ioGIF);
}
void TImageIO::SaveTiffFile(const std::string& path) {
  Save(&path, nullptr, ioTIFF);
}
void TImageIO::SavePcxFile(const std::string& path) {
  Save(&path, nullptr, ioPCX);
}
void TImageIO::SaveBmpStream(TStream& stream) {
  Save(nullptr, &stream, ioBMP);
}
void TImageIO::SaveJpegStream(TStream& stream) {
  Save(nullptr, &stream, ioJPEG);
}
void TImageIO::SavePngStream(TStream& stream) {
  Save(nullptr, &stream, ioPNG);
}
void TImageIO::SaveJ2kStream(TStream& stream) {
  Save(nullptr, &stream, ioJ2K);
}
void TImageIO::SaveTiffStream(TStream& stream) {
  Save(nullptr, &stream, ioTIFF);
}
void TImageIO::SavePcxStream(TStream& stream) {
  Save(nullptr, &stream, ioPCX);
}

}  // namespace pv
