#include "imageio/ioparams.h"

#include <chrono>
#include <cstring>
#include <ctime>

#include "imageio/imagefileio.h"
#include "imageproc/iebitmap.h"
#include "platform/cp1251.h"
#include "platform/dib.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace pv {

// ---------------------------------------------------------------------------
// Lists

void TIEMarkerList::Add(uint8_t marker, std::vector<uint8_t> data) {
  items_.push_back(Item{marker, std::move(data)});
}

void TIEMarkerList::Insert(int index, uint8_t marker, std::vector<uint8_t> data) {
  if (index < 0) index = 0;
  if (index > Count()) index = Count();
  items_.insert(items_.begin() + index, Item{marker, std::move(data)});
}

void TIEMarkerList::Delete(int index) {
  if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}

int TIEMarkerList::IndexOf(uint8_t marker) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[static_cast<size_t>(i)].Marker == marker) return i;
  return -1;
}

void TIEIPTCInfoList::Add(int32_t record, int32_t dataSet, std::vector<uint8_t> data) {
  items_.push_back(Item{record, dataSet, std::move(data)});
  Changed = true;
}

void TIEIPTCInfoList::Clear() {
  items_.clear();
  Changed = true;
}

double IENowAsDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Days from 1899-12-30 to 1970-01-01 in the platform's date count.
  constexpr double kUnixEpoch = 25569.0;
  const std::time_t asUtc = timegm(&local);
  return kUnixEpoch + static_cast<double>(asUtc) / 86400.0;
}

// ---------------------------------------------------------------------------
// Set up and resets

TIOParamsVals::TIOParamsVals(TImageIO* owner) : owner_(owner) {
  SetDefaults();
}

TIOParamsVals::~TIOParamsVals() = default;

void TIOParamsVals::SetDefaults() {
  FileName.clear();
  FileType = 0;
  BitsPerSample = 8;
  SamplesPerPixel = 3;
  Width = Height = 0;
  dpiX_ = dpiY_ = 0;
  ColorMap.clear();
  imageIndex_ = imageCount_ = 0;
  loadThumbnail_ = false;

  TiffCompression = 0;
  TiffImageIndex = 0;
  TiffPhotometric = 2;
  TiffPlanarConfig = 1;
  TiffXPosition = TiffYPosition = 0;
  TiffDocumentName.clear();
  TiffImageDescription.clear();
  TiffPageName.clear();
  TiffPageNumber = TiffPageCount = -1;
  TiffImageCount = 0;
  tiffOrientation_ = 1;
  TiffJpegQuality = 80;
  TiffJpegColorSpace = 2;
  TiffFillOrder = 1;

  GifVersion = "GIF89a";
  GifImageIndex = GifXPosition = GifYPosition = GifDelayTime = 0;
  GifHasTransparentColor = false;
  GifTransparentColor = TRGB{};
  GifInterlaced = false;
  GifScreenWidth = GifScreenHeight = 0;
  GifBackground = TRGB{};
  GifAspectRatio = 0;
  GifImageCount = 0;
  GifComments.clear();
  GifDisposal = 2;

  JpegColorSpace = 2;
  JpegQuality = 80;
  JpegDctMethod = 0;
  JpegOptimalHuffman = false;
  JpegSmoothing = 0;
  JpegProgressive = false;
  JpegScale = 1;
  JpegMarkers.Clear();
  JpegFullWidth = JpegFullHeight = 0;
  JpegAutoOrient = false;
  JpegUseExifThumbnail = false;

  J2000ColorSpace = 1;
  J2000Rate = 1.0;
  J2000ScalableBy = 0;
  PcxVersion = 5;
  PcxCompression = 1;
  BmpVersion = 1;
  BmpCompression = 0;

  IcoImageIndex = 0;
  IcoBackground = TRGB{255, 255, 255};
  IcoSizes.fill(TIESize{});
  IcoSizes[0] = TIESize{64, 64};
  IcoBitCounts.fill(0);
  IcoBitCounts[0] = 8;
  CurImageIndex = CurHotSpotX = CurHotSpotY = 0;
  CurBackground = TRGB{255, 255, 255};

  PngInterlaced = false;
  PngBackground = TRGB{};
  PngFilter = 0;
  PngCompression = 5;
  PngTextKeys.clear();
  PngTextValues.clear();

  TgaXPosition = TgaYPosition = 0;
  TgaCompressed = true;
  TgaDescription.clear();
  TgaAuthor.clear();
  TgaDate = IENowAsDateTime();
  TgaImageName.clear();
  TgaBackground = TRGB{};
  TgaAspectRatio = 1.0;
  TgaGamma = 2.2;
  TgaGrayLevel = false;

  IptcInfo.Clear();
  PxmComments.clear();
  VideoFrameCount = VideoFrameDelay = 0;
  PsPaperWidth = PdfPaperWidth = 595;
  PsPaperHeight = PdfPaperHeight = 842;
  PsCompression = 1;
  PsTitle = "No Title";
  PdfCompression = 2;
  PdfTitle.clear();
  PdfAuthor.clear();
  PdfSubject.clear();
  PdfKeywords.clear();
  PdfCreator.clear();
  PdfProducer.clear();
  DcxImageIndex = 0;
  inputProfile_.reset();
  outputProfile_.reset();

  RawHalfSize = false;
  RawGamma = 0.6;
  RawBrightness = 1.0;
  RawRedScale = RawBlueScale = 1.0;
  RawQuickInterpolate = true;
  RawAutoWhiteBalance = RawCameraWhiteBalance = RawFourColorRgb = false;
  RawCamera.clear();
  RawUseExifThumbnail = false;
  RawAutoAdjustColors = false;
  MediaFrameCount = MediaFrameDelay = 0;
  PixelImportChannelOrder = 0;
  PixelImportPlanar = 0;
  PixelImportRowAlign = 8;
  PixelImportHeaderSize = 0;

  NativePixelFormat = false;
  JpegScaleUsed = 1;
  LastDecoderMessage.clear();
  LastDecoderMessageCode = 0;
  ResetEXIF();

  if (owner_) {
    SetDpiX(kDefaultDpi);
    SetDpiY(kDefaultDpi);
    TIEBitmap* image = owner_->IEBitmap();
    if (image && image->Location() == ieTBitmap && image->VclBitmap()) {
      Width = image->VclBitmap()->Width();
      Height = image->VclBitmap()->Height();
    }
  }
}

void TIOParamsVals::ResetInfo() {
  IptcInfo.Clear();
  JpegMarkers.Clear();
  ResetEXIF();
  GifComments.clear();
  PngTextKeys.clear();
  PngTextValues.clear();
  PxmComments.clear();
  TiffDocumentName.clear();
  TiffImageDescription.clear();
  TiffPageName.clear();
  TgaDescription.clear();
  TgaAuthor.clear();
  TgaImageName.clear();
  inputProfile_.reset();
}

void TIOParamsVals::ResetEXIF() {
  ExifHasData = false;
  ExifImageDescription.clear();
  ExifMake.clear();
  ExifModel.clear();
  ExifOrientation = 0;
  exifXResolution_ = exifYResolution_ = 0;
  ExifResolutionUnit = 0;
  ExifSoftware.clear();
  ExifDateTime.clear();
  ExifArtist.clear();
  ExifWhitePoint.fill(0);
  ExifPrimaryChromaticities.fill(0);
  ExifYCbCrCoefficients.fill(0);
  ExifYCbCrPositioning = 0;
  ExifReferenceBlackWhite.fill(0);
  ExifRightsNotice.clear();
  ExifXpTitle.clear();
  ExifXpComment.clear();
  ExifXpAuthor.clear();
  ExifXpKeywords.clear();
  ExifXpSubject.clear();
  ExifExposureTime = ExifFNumber = 0;
  ExifExposureProgram = 0;
  ExifIsoSpeedRatings.fill(0);
  ExifVersion.clear();
  ExifDateTimeOriginal.clear();
  ExifDateTimeDigitized.clear();
  ExifCompressedBitsPerPixel = 0;
  ExifShutterSpeedValue = ExifApertureValue = ExifBrightnessValue = 0;
  ExifExposureBiasValue = ExifMaxApertureValue = ExifSubjectDistance = 0;
  ExifMeteringMode = ExifLightSource = ExifFlash = 0;
  ExifFocalLength = 0;
  ExifMakerNote.clear();
  ExifUserCommentCode.clear();
  ExifUserComment.clear();
  ExifSubsecTime.clear();
  ExifSubsecTimeOriginal.clear();
  ExifSubsecTimeDigitized.clear();
  ExifFlashPixVersion.clear();
  ExifColorSpace = 0;
  ExifPixelXDimension = ExifPixelYDimension = 0;
  ExifRelatedSoundFile.clear();
  ExifFocalPlaneXResolution = ExifFocalPlaneYResolution = 0;
  ExifFocalPlaneResolutionUnit = 0;
  ExifExposureIndex = 0;
  ExifSensingMethod = ExifFileSource = ExifSceneType = 0;
  ExifThumbnail.reset();
  const int app1 = JpegMarkers.IndexOf(0xE1);
  if (app1 >= 0) JpegMarkers.Delete(app1);
}

void TIOParamsVals::AssignExif(const TIOParamsVals& s) {
  ExifHasData = s.ExifHasData;
  ExifImageDescription = s.ExifImageDescription;
  ExifMake = s.ExifMake;
  ExifModel = s.ExifModel;
  ExifOrientation = s.ExifOrientation;
  exifXResolution_ = s.exifXResolution_;
  exifYResolution_ = s.exifYResolution_;
  ExifResolutionUnit = s.ExifResolutionUnit;
  ExifSoftware = s.ExifSoftware;
  ExifDateTime = s.ExifDateTime;
  ExifArtist = s.ExifArtist;
  ExifWhitePoint = s.ExifWhitePoint;
  ExifPrimaryChromaticities = s.ExifPrimaryChromaticities;
  ExifYCbCrCoefficients = s.ExifYCbCrCoefficients;
  ExifYCbCrPositioning = s.ExifYCbCrPositioning;
  ExifReferenceBlackWhite = s.ExifReferenceBlackWhite;
  ExifRightsNotice = s.ExifRightsNotice;
  ExifXpTitle = s.ExifXpTitle;
  ExifXpComment = s.ExifXpComment;
  ExifXpAuthor = s.ExifXpAuthor;
  ExifXpKeywords = s.ExifXpKeywords;
  ExifXpSubject = s.ExifXpSubject;
  ExifExposureTime = s.ExifExposureTime;
  ExifFNumber = s.ExifFNumber;
  ExifExposureProgram = s.ExifExposureProgram;
  ExifIsoSpeedRatings = s.ExifIsoSpeedRatings;
  ExifVersion = s.ExifVersion;
  ExifDateTimeOriginal = s.ExifDateTimeOriginal;
  ExifDateTimeDigitized = s.ExifDateTimeDigitized;
  ExifCompressedBitsPerPixel = s.ExifCompressedBitsPerPixel;
  ExifShutterSpeedValue = s.ExifShutterSpeedValue;
  ExifApertureValue = s.ExifApertureValue;
  ExifBrightnessValue = s.ExifBrightnessValue;
  ExifExposureBiasValue = s.ExifExposureBiasValue;
  ExifMaxApertureValue = s.ExifMaxApertureValue;
  ExifSubjectDistance = s.ExifSubjectDistance;
  ExifMeteringMode = s.ExifMeteringMode;
  ExifLightSource = s.ExifLightSource;
  ExifFlash = s.ExifFlash;
  ExifFocalLength = s.ExifFocalLength;
  ExifMakerNote = s.ExifMakerNote;
  ExifUserCommentCode = s.ExifUserCommentCode;
  ExifUserComment = s.ExifUserComment;
  ExifSubsecTime = s.ExifSubsecTime;
  ExifSubsecTimeOriginal = s.ExifSubsecTimeOriginal;
  ExifSubsecTimeDigitized = s.ExifSubsecTimeDigitized;
  ExifFlashPixVersion = s.ExifFlashPixVersion;
  ExifColorSpace = s.ExifColorSpace;
  ExifPixelXDimension = s.ExifPixelXDimension;
  ExifPixelYDimension = s.ExifPixelYDimension;
  ExifRelatedSoundFile = s.ExifRelatedSoundFile;
  ExifFocalPlaneXResolution = s.ExifFocalPlaneXResolution;
  ExifFocalPlaneYResolution = s.ExifFocalPlaneYResolution;
  ExifFocalPlaneResolutionUnit = s.ExifFocalPlaneResolutionUnit;
  ExifExposureIndex = s.ExifExposureIndex;
  ExifSensingMethod = s.ExifSensingMethod;
  ExifFileSource = s.ExifFileSource;
  ExifSceneType = s.ExifSceneType;
  if (s.ExifThumbnail) {
    if (!ExifThumbnail) ExifThumbnail = std::make_unique<TIEBitmap>();
    ExifThumbnail->Assign(*s.ExifThumbnail);
  } else {
    ExifThumbnail.reset();
  }
}

void TIOParamsVals::Assign(const TIOParamsVals& s) {
  if (&s == this) return;
  FileName = s.FileName;
  FileType = s.FileType;
  BitsPerSample = s.BitsPerSample;
  SamplesPerPixel = s.SamplesPerPixel;
  Width = s.Width;
  Height = s.Height;
  dpiX_ = s.dpiX_;
  dpiY_ = s.dpiY_;
  ColorMap = s.ColorMap;
  imageIndex_ = s.imageIndex_;
  imageCount_ = s.imageCount_;
  loadThumbnail_ = s.loadThumbnail_;

  TiffCompression = s.TiffCompression;
  TiffImageIndex = s.TiffImageIndex;
  TiffPhotometric = s.TiffPhotometric;
  TiffPlanarConfig = s.TiffPlanarConfig;
  TiffXPosition = s.TiffXPosition;
  TiffYPosition = s.TiffYPosition;
  TiffDocumentName = s.TiffDocumentName;
  TiffImageDescription = s.TiffImageDescription;
  TiffPageName = s.TiffPageName;
  TiffPageNumber = s.TiffPageNumber;
  TiffPageCount = s.TiffPageCount;
  TiffImageCount = s.TiffImageCount;
  tiffOrientation_ = s.tiffOrientation_;
  TiffJpegQuality = s.TiffJpegQuality;
  TiffJpegColorSpace = s.TiffJpegColorSpace;
  TiffFillOrder = s.TiffFillOrder;

  GifVersion = s.GifVersion;
  GifImageIndex = s.GifImageIndex;
  GifXPosition = s.GifXPosition;
  GifYPosition = s.GifYPosition;
  GifDelayTime = s.GifDelayTime;
  GifHasTransparentColor = s.GifHasTransparentColor;
  GifTransparentColor = s.GifTransparentColor;
  GifInterlaced = s.GifInterlaced;
  GifScreenWidth = s.GifScreenWidth;
  GifScreenHeight = s.GifScreenHeight;
  GifBackground = s.GifBackground;
  GifAspectRatio = s.GifAspectRatio;
  GifImageCount = s.GifImageCount;
  GifComments = s.GifComments;
  GifDisposal = s.GifDisposal;

  JpegColorSpace = s.JpegColorSpace;
  JpegQuality = s.JpegQuality;
  JpegDctMethod = s.JpegDctMethod;
  JpegOptimalHuffman = s.JpegOptimalHuffman;
  JpegSmoothing = s.JpegSmoothing;
  JpegProgressive = s.JpegProgressive;
  JpegScale = s.JpegScale;
  JpegMarkers = s.JpegMarkers;
  JpegFullWidth = s.JpegFullWidth;
  JpegFullHeight = s.JpegFullHeight;
  JpegAutoOrient = s.JpegAutoOrient;
  JpegUseExifThumbnail = s.JpegUseExifThumbnail;

  J2000ColorSpace = s.J2000ColorSpace;
  J2000Rate = s.J2000Rate;
  J2000ScalableBy = s.J2000ScalableBy;
  PcxVersion = s.PcxVersion;
  PcxCompression = s.PcxCompression;
  BmpVersion = s.BmpVersion;
  BmpCompression = s.BmpCompression;

  IcoImageIndex = s.IcoImageIndex;
  IcoBackground = s.IcoBackground;
  IcoSizes = s.IcoSizes;
  IcoBitCounts = s.IcoBitCounts;
  CurImageIndex = s.CurImageIndex;
  CurHotSpotX = s.CurHotSpotX;
  CurHotSpotY = s.CurHotSpotY;
  CurBackground = s.CurBackground;

  PngInterlaced = s.PngInterlaced;
  PngBackground = s.PngBackground;
  PngFilter = s.PngFilter;
  PngCompression = s.PngCompression;
  PngTextKeys = s.PngTextKeys;
  PngTextValues = s.PngTextValues;

  TgaXPosition = s.TgaXPosition;
  TgaYPosition = s.TgaYPosition;
  TgaCompressed = s.TgaCompressed;
  TgaDescription = s.TgaDescription;
  TgaAuthor = s.TgaAuthor;
  TgaDate = s.TgaDate;
  TgaImageName = s.TgaImageName;
  TgaBackground = s.TgaBackground;
  TgaAspectRatio = s.TgaAspectRatio;
  TgaGamma = s.TgaGamma;
  TgaGrayLevel = s.TgaGrayLevel;

  IptcInfo = s.IptcInfo;
  PxmComments = s.PxmComments;
  VideoFrameCount = s.VideoFrameCount;
  VideoFrameDelay = s.VideoFrameDelay;
  PsPaperWidth = s.PsPaperWidth;
  PsPaperHeight = s.PsPaperHeight;
  PsCompression = s.PsCompression;
  PsTitle = s.PsTitle;
  PdfPaperWidth = s.PdfPaperWidth;
  PdfPaperHeight = s.PdfPaperHeight;
  PdfCompression = s.PdfCompression;
  PdfTitle = s.PdfTitle;
  PdfAuthor = s.PdfAuthor;
  PdfSubject = s.PdfSubject;
  PdfKeywords = s.PdfKeywords;
  PdfCreator = s.PdfCreator;
  PdfProducer = s.PdfProducer;
  DcxImageIndex = s.DcxImageIndex;
  inputProfile_ = s.inputProfile_ ? std::make_unique<TIEICC>(*s.inputProfile_) : nullptr;
  outputProfile_ = s.outputProfile_ ? std::make_unique<TIEICC>(*s.outputProfile_) : nullptr;

  RawHalfSize = s.RawHalfSize;
  RawGamma = s.RawGamma;
  RawBrightness = s.RawBrightness;
  RawRedScale = s.RawRedScale;
  RawBlueScale = s.RawBlueScale;
  RawQuickInterpolate = s.RawQuickInterpolate;
  RawAutoWhiteBalance = s.RawAutoWhiteBalance;
  RawCameraWhiteBalance = s.RawCameraWhiteBalance;
  RawFourColorRgb = s.RawFourColorRgb;
  RawCamera = s.RawCamera;
  RawUseExifThumbnail = s.RawUseExifThumbnail;
  RawAutoAdjustColors = s.RawAutoAdjustColors;
  MediaFrameCount = s.MediaFrameCount;
  MediaFrameDelay = s.MediaFrameDelay;
  PixelImportChannelOrder = s.PixelImportChannelOrder;
  PixelImportPlanar = s.PixelImportPlanar;
  PixelImportRowAlign = s.PixelImportRowAlign;
  PixelImportHeaderSize = s.PixelImportHeaderSize;

  NativePixelFormat = s.NativePixelFormat;
  JpegScaleUsed = s.JpegScaleUsed;
  LastDecoderMessage = s.LastDecoderMessage;
  LastDecoderMessageCode = s.LastDecoderMessageCode;
  TiffLzwDecoder = s.TiffLzwDecoder;
  TiffLzwEncoder = s.TiffLzwEncoder;
  GifLzwDecoder = s.GifLzwDecoder;
  GifLzwEncoder = s.GifLzwEncoder;
  AssignExif(s);
}

// ---------------------------------------------------------------------------
// Linked setters

void TIOParamsVals::SetDpiX(int32_t value) {
  dpiX_ = value;
  exifXResolution_ = value;
}

void TIOParamsVals::SetDpiY(int32_t value) {
  dpiY_ = value;
  exifYResolution_ = value;
}

void TIOParamsVals::SetImageIndex(int32_t value) {
  imageIndex_ = TiffImageIndex = GifImageIndex = IcoImageIndex = CurImageIndex = DcxImageIndex =
      value;
}

void TIOParamsVals::SetImageCount(int32_t value) {
  imageCount_ = TiffImageCount = GifImageCount = VideoFrameCount = MediaFrameCount = value;
}

void TIOParamsVals::SetLoadThumbnail(bool value) {
  loadThumbnail_ = JpegUseExifThumbnail = value;
}

void TIOParamsVals::SetTiffOrientation(int32_t value) {
  tiffOrientation_ = ExifOrientation = value;
}

namespace {

// Trunc into int32, saturating instead of overflowing on hostile values.
int32_t TruncToInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

}  // namespace

void TIOParamsVals::SetExifXResolution(double value) {
  exifXResolution_ = value;
  dpiX_ = TruncToInt32(value);
}

void TIOParamsVals::SetExifYResolution(double value) {
  exifYResolution_ = value;
  dpiY_ = TruncToInt32(value);
}

TIEICC& TIOParamsVals::InputProfile() {
  if (!inputProfile_) inputProfile_ = std::make_unique<TIEICC>();
  return *inputProfile_;
}

TIEICC& TIOParamsVals::OutputProfile() {
  if (!outputProfile_) outputProfile_ = std::make_unique<TIEICC>();
  return *outputProfile_;
}

// ---------------------------------------------------------------------------
// Parameter file

namespace {

class ParamWriter {
 public:
  explicit ParamWriter(TStream& s) : s_(s) {}
  void U8(uint8_t v) { s_.WriteBuffer(&v, 1); }
  void Flag(bool v) { U8(v ? 1 : 0); }
  void I32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    s_.WriteBuffer(b, 4);
  }
  void F64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(u >> (8 * i));
    s_.WriteBuffer(b, 8);
  }
  void Colour(const TRGB& c) {
    const uint8_t b[3] = {c.b, c.g, c.r};
    s_.WriteBuffer(b, 3);
  }
  void Bytes(const void* data, size_t n) { s_.WriteBuffer(data, n); }
  void Blob(const std::vector<uint8_t>& bytes) {
    I32(CheckedCount(bytes.size()));
    Bytes(bytes.data(), bytes.size());
  }
  // Texts are kept as UTF-8 and stored in code page 1251.
  void Str(const std::string& text) {
    const std::string bytes = Utf8ToCp1251(text);
    I32(CheckedCount(bytes.size()));
    Bytes(bytes.data(), bytes.size());
  }
  void List(const std::vector<std::string>& list) {
    I32(CheckedCount(list.size()));
    for (const auto& s : list) Str(s);
  }
  static int32_t CheckedCount(size_t n) {
    if (n > 0x7FFFFFFFu) throw EWriteError("Item too large for a parameter file");
    return static_cast<int32_t>(n);
  }

 private:
  TStream& s_;
};

// Every read is checked against the bytes left, so that no count or length
// in a damaged file makes us allocate more than the file holds.
class ParamReader {
 public:
  explicit ParamReader(TStream& s) : s_(s), left_(s.Remaining()) {}
  void Raw(void* dst, size_t n) {
    if (n == 0) return;
    if (static_cast<int64_t>(n) > left_ || s_.Read(dst, n) != n) Fail("unexpected end of data");
    left_ -= static_cast<int64_t>(n);
  }
  void Skip(int64_t n) {
    if (n > left_) Fail("unexpected end of data");
    s_.Seek(n, SeekOrigin::Current);
    left_ -= n;
  }
  uint8_t U8() {
    uint8_t v;
    Raw(&v, 1);
    return v;
  }
  bool Flag() { return U8() != 0; }
  int32_t I32() {
    uint8_t b[4];
    Raw(b, 4);
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                uint32_t(b[3]) << 24);
  }
  double F64() {
    uint8_t b[8];
    Raw(b, 8);
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = (u << 8) | b[i];
    double v;
    std::memcpy(&v, &u, 8);
    return v;
  }
  TRGB Colour() {
    uint8_t b[3];
    Raw(b, 3);
    return TRGB{b[0], b[1], b[2]};
  }
  // A count of items each at least itemBytes long.
  int32_t Count(int64_t itemBytes) {
    const int32_t n = I32();
    if (n < 0) Fail("negative count");
    if (itemBytes > 0 && n > left_ / itemBytes) Fail("count beyond the end of data");
    return n;
  }
  std::vector<uint8_t> Blob() {
    const int32_t n = Count(1);
    std::vector<uint8_t> v(static_cast<size_t>(n));
    Raw(v.data(), v.size());
    return v;
  }
  std::string Str() {
    const int32_t n = Count(1);
    std::string bytes(static_cast<size_t>(n), '\0');
    Raw(bytes.data(), bytes.size());
    return Cp1251ToUtf8(bytes);
  }
  std::vector<std::string> List() {
    const int32_t n = Count(4);
    std::vector<std::string> v;
    v.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) v.push_back(Str());
    return v;
  }
  [[noreturn]] static void Fail(const char* why) { throw EReadError(why); }

 private:
  TStream& s_;
  int64_t left_;
};

}  // namespace

void TIOParamsVals::SaveToStream(TStream& stream) const {
  ParamWriter w(stream);
  w.I32(kParamFileVersion);
  w.Str(FileName);
  w.I32(FileType);
  w.I32(BitsPerSample);
  w.I32(SamplesPerPixel);
  w.I32(Width);
  w.I32(Height);
  w.I32(dpiX_);
  w.I32(dpiY_);
  w.I32(ParamWriter::CheckedCount(ColorMap.size()));
  for (const TRGB& c : ColorMap) w.Colour(c);
  w.I32(imageIndex_);
  w.I32(imageCount_);
  w.Flag(loadThumbnail_);

  w.U8(TiffCompression);
  w.I32(TiffImageIndex);
  w.U8(TiffPhotometric);
  w.I32(TiffPlanarConfig);
  w.I32(TiffXPosition);
  w.I32(TiffYPosition);
  w.Str(TiffDocumentName);
  w.Str(TiffImageDescription);
  w.Str(TiffPageName);
  w.I32(TiffPageNumber);
  w.I32(TiffPageCount);
  w.I32(TiffImageCount);
  w.I32(tiffOrientation_);
  w.I32(TiffJpegQuality);
  w.U8(TiffJpegColorSpace);
  w.I32(TiffFillOrder);

  w.Str(GifVersion);
  w.I32(GifImageIndex);
  w.I32(GifXPosition);
  w.I32(GifYPosition);
  w.I32(GifDelayTime);
  w.Flag(GifHasTransparentColor);
  w.Colour(GifTransparentColor);
  w.Flag(GifInterlaced);
  w.I32(GifScreenWidth);
  w.I32(GifScreenHeight);
  w.Colour(GifBackground);
  w.I32(GifAspectRatio);
  w.I32(GifImageCount);
  w.List(GifComments);
  w.U8(GifDisposal);

  w.U8(JpegColorSpace);
  w.I32(JpegQuality);
  w.U8(JpegDctMethod);
  w.Flag(JpegOptimalHuffman);
  w.I32(JpegSmoothing);
  w.Flag(JpegProgressive);
  w.U8(JpegScale);
  w.U8(0);
  w.I32(JpegMarkers.Count());
  for (int i = 0; i < JpegMarkers.Count(); ++i) {
    w.U8(JpegMarkers[i].Marker);
    w.Blob(JpegMarkers[i].Data);
  }
  w.I32(JpegFullWidth);
  w.I32(JpegFullHeight);
  w.Flag(JpegAutoOrient);
  w.Flag(JpegUseExifThumbnail);

  w.U8(J2000ColorSpace);
  w.F64(J2000Rate);
  w.U8(J2000ScalableBy);
  w.I32(PcxVersion);
  w.U8(PcxCompression);
  w.U8(BmpVersion);
  w.U8(BmpCompression);

  w.I32(IcoImageIndex);
  w.Colour(IcoBackground);
  for (const TIESize& s : IcoSizes) {
    w.I32(s.cx);
    w.I32(s.cy);
  }
  for (int32_t b : IcoBitCounts) w.I32(b);
  w.I32(CurImageIndex);
  w.I32(CurHotSpotX);
  w.I32(CurHotSpotY);
  w.Colour(CurBackground);

  w.Flag(PngInterlaced);
  w.Colour(PngBackground);
  w.U8(PngFilter);
  w.I32(PngCompression);
  w.List(PngTextKeys);
  w.List(PngTextValues);

  w.I32(TgaXPosition);
  w.I32(TgaYPosition);
  w.Flag(TgaCompressed);
  w.Str(TgaDescription);
  w.Str(TgaAuthor);
  w.F64(TgaDate);
  w.Str(TgaImageName);
  w.Colour(TgaBackground);
  w.F64(TgaAspectRatio);
  w.F64(TgaGamma);
  w.Flag(TgaGrayLevel);

  w.I32(0);
  w.I32(IptcInfo.Count());
  for (int i = 0; i < IptcInfo.Count(); ++i) {
    w.I32(IptcInfo[i].RecordNumber);
    w.I32(IptcInfo[i].DataSet);
    w.Blob(IptcInfo[i].Data);
  }
  w.List(PxmComments);
  w.I32(VideoFrameCount);
  w.I32(VideoFrameDelay);
  w.I32(PsPaperWidth);
  w.I32(PsPaperHeight);
  w.U8(PsCompression);
  w.Str(PsTitle);
  w.I32(PdfPaperWidth);
  w.I32(PdfPaperHeight);
  w.U8(PdfCompression);
  w.Str(PdfTitle);
  w.Str(PdfAuthor);
  w.Str(PdfSubject);
  w.Str(PdfKeywords);
  w.Str(PdfCreator);
  w.Str(PdfProducer);
  w.I32(DcxImageIndex);
  w.Blob(inputProfile_ ? inputProfile_->Raw() : std::vector<uint8_t>{});
  w.Blob(outputProfile_ ? outputProfile_->Raw() : std::vector<uint8_t>{});

  w.Flag(RawHalfSize);
  w.F64(RawGamma);
  w.F64(RawBrightness);
  w.F64(RawRedScale);
  w.F64(RawBlueScale);
  w.Flag(RawQuickInterpolate);
  w.Flag(RawAutoWhiteBalance);
  w.Flag(RawCameraWhiteBalance);
  w.Flag(RawFourColorRgb);
  w.Str(RawCamera);
  w.Flag(RawUseExifThumbnail);
  w.Flag(RawAutoAdjustColors);
  w.I32(MediaFrameCount);
  w.I32(MediaFrameDelay);
  w.U8(PixelImportChannelOrder);
  w.U8(PixelImportPlanar);
  w.I32(PixelImportRowAlign);
  w.I32(PixelImportHeaderSize);
}

void TIOParamsVals::ReadFields(TStream& stream) {
  ParamReader r(stream);
  int32_t ver = r.I32();
  if (ver < 0) ParamReader::Fail("negative version");
  if (ver > kParamFileVersion) ver = kParamFileVersion;

  FileName = r.Str();
  FileType = ver <= 1 ? r.U8() : r.I32();
  BitsPerSample = r.I32();
  SamplesPerPixel = r.I32();
  Width = r.I32();
  Height = r.I32();
  dpiX_ = r.I32();
  dpiY_ = r.I32();
  ColorMap.clear();
  const int32_t colours = r.Count(3);
  ColorMap.resize(static_cast<size_t>(colours));
  for (TRGB& c : ColorMap) c = r.Colour();
  if (ver >= 25) {
    imageIndex_ = r.I32();
    imageCount_ = r.I32();
    loadThumbnail_ = r.Flag();
  }

  TiffCompression = r.U8();
  TiffImageIndex = r.I32();
  TiffPhotometric = r.U8();
  TiffPlanarConfig = r.I32();
  TiffXPosition = r.I32();
  TiffYPosition = r.I32();
  TiffDocumentName = r.Str();
  TiffImageDescription = r.Str();
  TiffPageName = r.Str();
  TiffPageNumber = r.I32();
  TiffPageCount = r.I32();
  if (ver >= 4) TiffImageCount = r.I32();
  if (ver >= 6) tiffOrientation_ = r.I32();
  if (ver >= 10) TiffJpegQuality = r.I32();
  if (ver >= 16) TiffJpegColorSpace = r.U8();
  if (ver >= 26) TiffFillOrder = r.I32();

  GifVersion = r.Str();
  GifImageIndex = r.I32();
  GifXPosition = r.I32();
  GifYPosition = r.I32();
  GifDelayTime = r.I32();
  GifHasTransparentColor = r.Flag();
  GifTransparentColor = r.Colour();
  GifInterlaced = r.Flag();
  GifScreenWidth = r.I32();
  GifScreenHeight = r.I32();
  GifBackground = r.Colour();
  GifAspectRatio = r.I32();
  if (ver >= 4) GifImageCount = r.I32();
  if (ver >= 9) {
    GifComments.clear();
    GifComments = r.List();
  }
  if (ver >= 12) GifDisposal = r.U8();

  JpegColorSpace = r.U8();
  JpegQuality = r.I32();
  JpegDctMethod = r.U8();
  JpegOptimalHuffman = r.Flag();
  JpegSmoothing = r.I32();
  JpegProgressive = r.Flag();
  if (ver >= 1) JpegScale = r.U8();
  if (ver >= 4) {
    JpegMarkers.Clear();
    r.U8();
    const int32_t m = r.Count(5);
    for (int32_t i = 0; i < m; ++i) {
      const uint8_t code = r.U8();
      std::vector<uint8_t> data = r.Blob();
      // A marker segment cannot carry more than this.
      if (data.size() > 65535) ParamReader::Fail("marker longer than 65535 bytes");
      JpegMarkers.Add(code, std::move(data));
    }
  }
  if (ver >= 7) {
    JpegFullWidth = r.I32();
    JpegFullHeight = r.I32();
  }
  if (ver >= 20) {
    JpegAutoOrient = r.Flag();
    JpegUseExifThumbnail = r.Flag();
  }
  if (ver >= 8) {
    J2000ColorSpace = r.U8();
    J2000Rate = r.F64();
    J2000ScalableBy = r.U8();
  }
  PcxVersion = r.I32();
  PcxCompression = r.U8();
  BmpVersion = r.U8();
  BmpCompression = r.U8();

  if (ver >= 1) {
    IcoImageIndex = r.I32();
  } else {
    r.Skip(8);
    IcoImageIndex = 0;
  }
  if (ver >= 3) IcoBackground = r.Colour();
  if (ver >= 11) {
    for (TIESize& s : IcoSizes) {
      s.cx = r.I32();
      s.cy = r.I32();
    }
    for (int32_t& b : IcoBitCounts) b = r.I32();
  }
  if (ver >= 1) {
    CurImageIndex = r.I32();
    CurHotSpotX = r.I32();
    CurHotSpotY = r.I32();
  } else {
    r.Skip(8);
    CurImageIndex = CurHotSpotX = CurHotSpotY = 0;
  }
  if (ver >= 3) CurBackground = r.Colour();

  PngInterlaced = r.Flag();
  PngBackground = r.Colour();
  PngFilter = r.U8();
  PngCompression = r.I32();
  if (ver >= 23) {
    PngTextKeys.clear();
    PngTextValues.clear();
    PngTextKeys = r.List();
    PngTextValues = r.List();
  }
  if (ver >= 3) {
    TgaXPosition = r.I32();
    TgaYPosition = r.I32();
    TgaCompressed = r.Flag();
    TgaDescription = r.Str();
    TgaAuthor = r.Str();
    TgaDate = r.F64();
    TgaImageName = r.Str();
    TgaBackground = r.Colour();
    TgaAspectRatio = r.F64();
    TgaGamma = r.F64();
    TgaGrayLevel = r.Flag();
  }
  if (ver >= 4) {
    IptcInfo.Clear();
    r.I32();
    const int32_t k = r.Count(12);
    for (int32_t i = 0; i < k; ++i) {
      const int32_t record = r.I32();
      const int32_t dataSet = r.I32();
      IptcInfo.Add(record, dataSet, r.Blob());
    }
    IptcInfo.Changed = true;
  }
  if (ver >= 5) {
    PxmComments.clear();
    PxmComments = r.List();
  }
  if (ver >= 6) {
    VideoFrameCount = r.I32();
    VideoFrameDelay = r.I32();
  }
  if (ver >= 14) {
    PsPaperWidth = r.I32();
    PsPaperHeight = r.I32();
    PsCompression = r.U8();
    PsTitle = r.Str();
    PdfPaperWidth = r.I32();
    PdfPaperHeight = r.I32();
    PdfCompression = r.U8();
  }
  if (ver >= 15) {
    PdfTitle = r.Str();
    PdfAuthor = r.Str();
    PdfSubject = r.Str();
    PdfKeywords = r.Str();
    PdfCreator = r.Str();
    PdfProducer = r.Str();
  }
  if (ver >= 18) DcxImageIndex = r.I32();
  if (ver >= 17) {
    std::vector<uint8_t> in = r.Blob();
    std::vector<uint8_t> out = r.Blob();
    if (!in.empty() || inputProfile_) InputProfile().Assign(in);
    if (!out.empty() || outputProfile_) OutputProfile().Assign(out);
  }
  if (ver >= 18) {
    RawHalfSize = r.Flag();
    RawGamma = r.F64();
    RawBrightness = r.F64();
    RawRedScale = r.F64();
    RawBlueScale = r.F64();
    RawQuickInterpolate = r.Flag();
    RawAutoWhiteBalance = r.Flag();
    RawCameraWhiteBalance = r.Flag();
    RawFourColorRgb = r.Flag();
    RawCamera = r.Str();
    RawUseExifThumbnail = r.Flag();
  }
  if (ver >= 22) RawAutoAdjustColors = r.Flag();
  if (ver >= 21) {
    MediaFrameCount = r.I32();
    MediaFrameDelay = r.I32();
  }
  if (ver >= 23) {
    PixelImportChannelOrder = r.U8();
    PixelImportPlanar = r.U8();
    PixelImportRowAlign = r.I32();
    PixelImportHeaderSize = r.I32();
  }
}

void TIOParamsVals::LoadFromStream(TStream& stream) {
  // Read into a copy so that a damaged file leaves this set as it was.
  TIOParamsVals scratch;
  scratch.Assign(*this);
  scratch.ReadFields(stream);
  Assign(scratch);
}

void TIOParamsVals::SaveToFile(const std::string& path) const {
  // Encoded first, so that a text code page 1251 cannot hold leaves an
  // existing file untouched.
  TMemoryStream buffer;
  try {
    SaveToStream(buffer);
  } catch (const EEncodingError& e) {
    throw EEncodingError("Cannot write parameter file " + path + ": " + e.what());
  }
  TFileStream file(path, fmCreate);
  file.WriteBuffer(buffer.Data().data(), buffer.Data().size());
}

void TIOParamsVals::LoadFromFile(const std::string& path) {
  TFileStream file(path, fmOpenRead);
  try {
    LoadFromStream(file);
  } catch (const EReadError& e) {
    throw EReadError("Cannot read parameter file " + path + ": " + e.what());
  }
}

}  // namespace pv
