// TIOParamsVals: the parameter set that travels with every load and save.
// It carries writer options, the facts a reader found in its source (in the
// same fields) and per-format bookkeeping, and is persisted as the
// parameter file ("Formats.lvs", "Default.lvs").
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imageproc/iecolor.h"

namespace pv {

class TStream;
class TIEBitmap;
class TImageIO;

// APPn and COM markers kept from a JPEG source, in file order.
class TIEMarkerList {
 public:
  struct Item {
    uint8_t Marker = 0;
    std::vector<uint8_t> Data;  // without marker and length bytes
    bool operator==(const Item&) const = default;
  };

  int Count() const { return static_cast<int>(items_.size()); }
  const Item& operator[](int index) const { return items_[static_cast<size_t>(index)]; }
  Item& operator[](int index) { return items_[static_cast<size_t>(index)]; }
  void Add(uint8_t marker, std::vector<uint8_t> data);
  void Insert(int index, uint8_t marker, std::vector<uint8_t> data);
  void Delete(int index);
  // Position of the first entry with this marker code, -1 when none.
  int IndexOf(uint8_t marker) const;
  void Clear() { items_.clear(); }
  bool operator==(const TIEMarkerList&) const = default;

 private:
  std::vector<Item> items_;
};

// IPTC records. Adding a record or emptying the list sets Changed.
class TIEIPTCInfoList {
 public:
  struct Item {
    int32_t RecordNumber = 0;
    int32_t DataSet = 0;
    std::vector<uint8_t> Data;
    bool operator==(const Item&) const = default;
  };

  int Count() const { return static_cast<int>(items_.size()); }
  const Item& operator[](int index) const { return items_[static_cast<size_t>(index)]; }
  void Add(int32_t record, int32_t dataSet, std::vector<uint8_t> data);
  void Clear();
  bool Changed = false;
  bool operator==(const TIEIPTCInfoList&) const = default;

 private:
  std::vector<Item> items_;
};

// An ICC colour profile, carried but never applied.
class TIEICC {
 public:
  const std::vector<uint8_t>& Raw() const { return raw_; }
  void Assign(const std::vector<uint8_t>& bytes) { raw_ = bytes; }
  void Clear() { raw_.clear(); }
  bool IsEmpty() const { return raw_.empty(); }

 private:
  std::vector<uint8_t> raw_;
};

struct TIESize {
  int32_t cx = 0;
  int32_t cy = 0;
  bool operator==(const TIESize&) const = default;
};

// Hooks the TIFF and GIF codecs may install for their LZW coders.
using TIELzwDecoder = std::function<bool(const uint8_t* in, size_t inSize, uint8_t* out,
                                         size_t outSize, int codeSize)>;
using TIELzwEncoder =
    std::function<void(const uint8_t* in, size_t inSize, TStream& out, int codeSize)>;

// Bumped by the writer; readers accept any version and read newer ones as
// this one.
constexpr int32_t kParamFileVersion = 26;
// Resolution a front end assumes when none is known.
constexpr int32_t kDefaultDpi = 300;

class TIOParamsVals {
 public:
  // A set bound to a front end takes 300 dpi (and the size of a view's
  // platform bitmap); a free-standing set keeps resolutions and size at 0.
  explicit TIOParamsVals(TImageIO* owner = nullptr);
  ~TIOParamsVals();
  TIOParamsVals(const TIOParamsVals&) = delete;
  TIOParamsVals& operator=(const TIOParamsVals&) = delete;

  TImageIO* ImageIO() const { return owner_; }

  void SetDefaults();
  // What every reader calls before it reads: metadata and texts go, options stay.
  void ResetInfo();
  void ResetEXIF();
  // Copies every field, deep-copying lists, profiles and the EXIF block.
  void Assign(const TIOParamsVals& source);

  // Parameter file. Errors name the file: the stream layer's open/create
  // errors, EReadError for a truncated or corrupt file (the set is then
  // unchanged), EEncodingError for a text code page 1251 cannot hold.
  void SaveToFile(const std::string& path) const;
  void LoadFromFile(const std::string& path);
  void SaveToStream(TStream& stream) const;
  void LoadFromStream(TStream& stream);
  // The file forms under the names the callers use.
  void SaveParamFile(const std::string& path) const { SaveToFile(path); }
  void LoadParamFile(const std::string& path) { LoadFromFile(path); }

  // Linked fields.
  int32_t DpiX() const { return dpiX_; }
  int32_t DpiY() const { return dpiY_; }
  void SetDpiX(int32_t value);
  void SetDpiY(int32_t value);
  int32_t ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int32_t value);
  int32_t ImageCount() const { return imageCount_; }
  void SetImageCount(int32_t value);
  bool LoadThumbnail() const { return loadThumbnail_; }
  void SetLoadThumbnail(bool value);
  int32_t TiffOrientation() const { return tiffOrientation_; }
  void SetTiffOrientation(int32_t value);
  double ExifXResolution() const { return exifXResolution_; }
  double ExifYResolution() const { return exifYResolution_; }
  // Also sets DpiX / DpiY to the value truncated.
  void SetExifXResolution(double value);
  void SetExifYResolution(double value);

  // Colour profiles, created empty on first access.
  TIEICC& InputProfile();
  TIEICC& OutputProfile();
  bool HasInputProfile() const { return inputProfile_ != nullptr; }
  bool HasOutputProfile() const { return outputProfile_ != nullptr; }

  int ColorMapCount() const { return static_cast<int>(ColorMap.size()); }

  // --- Persisted fields ---
  std::string FileName;
  int32_t FileType = 0;
  int32_t BitsPerSample = 8;
  int32_t SamplesPerPixel = 3;
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<TRGB> ColorMap;

  uint8_t TiffCompression = 0;
  int32_t TiffImageIndex = 0;
  uint8_t TiffPhotometric = 2;
  int32_t TiffPlanarConfig = 1;
  int32_t TiffXPosition = 0;
  int32_t TiffYPosition = 0;
  std::string TiffDocumentName;
  std::string TiffImageDescription;  // also carries the output-name suffix
  std::string TiffPageName;
  int32_t TiffPageNumber = -1;
  int32_t TiffPageCount = -1;
  int32_t TiffImageCount = 0;
  int32_t TiffJpegQuality = 80;
  uint8_t TiffJpegColorSpace = 2;
  int32_t TiffFillOrder = 1;

  std::string GifVersion = "GIF89a";
  int32_t GifImageIndex = 0;
  int32_t GifXPosition = 0;
  int32_t GifYPosition = 0;
  int32_t GifDelayTime = 0;
  bool GifHasTransparentColor = false;
  TRGB GifTransparentColor{};
  bool GifInterlaced = false;
  int32_t GifScreenWidth = 0;
  int32_t GifScreenHeight = 0;
  TRGB GifBackground{};
  int32_t GifAspectRatio = 0;
  int32_t GifImageCount = 0;
  std::vector<std::string> GifComments;
  uint8_t GifDisposal = 2;

  uint8_t JpegColorSpace = 2;
  int32_t JpegQuality = 80;
  uint8_t JpegDctMethod = 0;
  bool JpegOptimalHuffman = false;
  int32_t JpegSmoothing = 0;
  bool JpegProgressive = false;
  uint8_t JpegScale = 1;
  TIEMarkerList JpegMarkers;
  int32_t JpegFullWidth = 0;
  int32_t JpegFullHeight = 0;
  bool JpegAutoOrient = false;
  bool JpegUseExifThumbnail = false;

  uint8_t J2000ColorSpace = 1;
  double J2000Rate = 1.0;
  uint8_t J2000ScalableBy = 0;

  int32_t PcxVersion = 5;
  uint8_t PcxCompression = 1;
  uint8_t BmpVersion = 1;
  uint8_t BmpCompression = 0;

  int32_t IcoImageIndex = 0;
  TRGB IcoBackground{255, 255, 255};
  std::array<TIESize, 16> IcoSizes{};
  std::array<int32_t, 16> IcoBitCounts{};
  int32_t CurImageIndex = 0;
  int32_t CurHotSpotX = 0;
  int32_t CurHotSpotY = 0;
  TRGB CurBackground{255, 255, 255};

  bool PngInterlaced = false;
  TRGB PngBackground{};
  uint8_t PngFilter = 0;
  int32_t PngCompression = 5;
  std::vector<std::string> PngTextKeys;
  std::vector<std::string> PngTextValues;

  int32_t TgaXPosition = 0;
  int32_t TgaYPosition = 0;
  bool TgaCompressed = true;
  std::string TgaDescription;
  std::string TgaAuthor;
  double TgaDate = 0;
  std::string TgaImageName;
  TRGB TgaBackground{};
  double TgaAspectRatio = 1.0;
  double TgaGamma = 2.2;
  bool TgaGrayLevel = false;

  TIEIPTCInfoList IptcInfo;
  std::vector<std::string> PxmComments;
  int32_t VideoFrameCount = 0;
  int32_t VideoFrameDelay = 0;

  int32_t PsPaperWidth = 595;
  int32_t PsPaperHeight = 842;
  uint8_t PsCompression = 1;
  std::string PsTitle = "No Title";
  int32_t PdfPaperWidth = 595;
  int32_t PdfPaperHeight = 842;
  uint8_t PdfCompression = 2;
  std::string PdfTitle, PdfAuthor, PdfSubject, PdfKeywords, PdfCreator, PdfProducer;
  int32_t DcxImageIndex = 0;

  bool RawHalfSize = false;
  double RawGamma = 0.6;
  double RawBrightness = 1.0;
  double RawRedScale = 1.0;
  double RawBlueScale = 1.0;
  bool RawQuickInterpolate = true;
  bool RawAutoWhiteBalance = false;
  bool RawCameraWhiteBalance = false;
  bool RawFourColorRgb = false;
  std::string RawCamera;
  bool RawUseExifThumbnail = false;
  bool RawAutoAdjustColors = false;
  int32_t MediaFrameCount = 0;
  int32_t MediaFrameDelay = 0;

  uint8_t PixelImportChannelOrder = 0;
  uint8_t PixelImportPlanar = 0;
  int32_t PixelImportRowAlign = 8;
  int32_t PixelImportHeaderSize = 0;

  // --- Not persisted ---
  bool NativePixelFormat = false;
  int32_t JpegScaleUsed = 1;
  std::string LastDecoderMessage;
  int32_t LastDecoderMessageCode = 0;
  TIELzwDecoder TiffLzwDecoder;
  TIELzwEncoder TiffLzwEncoder;
  TIELzwDecoder GifLzwDecoder;
  TIELzwEncoder GifLzwEncoder;

  // EXIF block (cleared by ResetEXIF). Texts are byte strings; Xp texts UTF-16.
  bool ExifHasData = false;
  std::string ExifImageDescription, ExifMake, ExifModel;
  int32_t ExifOrientation = 0;  // written together with TiffOrientation
  int32_t ExifResolutionUnit = 0;
  std::string ExifSoftware, ExifDateTime, ExifArtist;
  std::array<double, 2> ExifWhitePoint{};
  std::array<double, 6> ExifPrimaryChromaticities{};
  std::array<double, 3> ExifYCbCrCoefficients{};
  int32_t ExifYCbCrPositioning = 0;
  std::array<double, 6> ExifReferenceBlackWhite{};
  std::string ExifRightsNotice;
  std::u16string ExifXpTitle, ExifXpComment, ExifXpAuthor, ExifXpKeywords, ExifXpSubject;
  double ExifExposureTime = 0, ExifFNumber = 0;
  int32_t ExifExposureProgram = 0;
  std::array<int32_t, 2> ExifIsoSpeedRatings{};
  std::string ExifVersion;
  std::string ExifDateTimeOriginal, ExifDateTimeDigitized;
  double ExifCompressedBitsPerPixel = 0;
  double ExifShutterSpeedValue = 0, ExifApertureValue = 0, ExifBrightnessValue = 0;
  double ExifExposureBiasValue = 0, ExifMaxApertureValue = 0, ExifSubjectDistance = 0;
  int32_t ExifMeteringMode = 0, ExifLightSource = 0, ExifFlash = 0;
  double ExifFocalLength = 0;
  std::vector<uint8_t> ExifMakerNote;
  std::string ExifUserCommentCode, ExifUserComment;
  std::string ExifSubsecTime, ExifSubsecTimeOriginal, ExifSubsecTimeDigitized;
  std::string ExifFlashPixVersion;
  int32_t ExifColorSpace = 0;
  int32_t ExifPixelXDimension = 0, ExifPixelYDimension = 0;
  std::string ExifRelatedSoundFile;
  double ExifFocalPlaneXResolution = 0, ExifFocalPlaneYResolution = 0;
  int32_t ExifFocalPlaneResolutionUnit = 0;
  double ExifExposureIndex = 0;
  int32_t ExifSensingMethod = 0, ExifFileSource = 0, ExifSceneType = 0;
  // The 1st directory's image; null when absent. A thumbnail read from a
  // file stays compressed in ExifThumbnailJpeg and is decoded only when
  // asked for (IEDecodeExifThumbnail); one set here replaces it.
  std::unique_ptr<TIEBitmap> ExifThumbnail;
  // The 1st directory's JPEG stream as the file stored it; written back as
  // it is when ExifThumbnail is absent.
  std::vector<uint8_t> ExifThumbnailJpeg;

 private:
  friend struct ParamFieldTable;
  void ReadFields(TStream& stream);
  void AssignExif(const TIOParamsVals& source);

  TImageIO* owner_ = nullptr;
  int32_t dpiX_ = 0;
  int32_t dpiY_ = 0;
  int32_t imageIndex_ = 0;
  int32_t imageCount_ = 0;
  bool loadThumbnail_ = false;
  int32_t tiffOrientation_ = 1;
  double exifXResolution_ = 0;
  double exifYResolution_ = 0;
  std::unique_ptr<TIEICC> inputProfile_;
  std::unique_ptr<TIEICC> outputProfile_;
};

// Current local date and time as days since 30 December 1899.
double IENowAsDateTime();

}  // namespace pv
