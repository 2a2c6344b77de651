/*
 * Reads and writes the EXIF and IPTC metadata blocks that image codecs embed, moving values
 * between them and the TIOParamsVals fields. IEParseExif wraps the block after its 6-byte prefix
 * in a memory stream, reads the TIFF header and 0th directory through IEReadExifTags (which
 * follows the EXIF sub-directory), then reads the 1st directory's thumbnail. Maker notes are
 * turned into a little-endian store whose offsets are relative to its own start, and
 * StoreToMakerNote makes them absolute again at the write position. IEBuildExif writes the EXIF
 * directory, then the 0th, then a thumbnail directory only when the whole block still fits one
 * APP1 marker. The IPTC half parses and builds 0x1C records, optionally inside a Photoshop 8BIM
 * resource.
 */
#include "imageio/exif.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imageio/iostreamutil.h"
#include "imageio/jpegfilt.h"
#include "imageio/tiffdir.h"
#include "imageproc/iebitmap.h"
#include "imageproc/orientation.h"
#include "platform/streams.h"

namespace pv {

namespace {

// Tags used by name below; the EXIF sub-directory's other tags appear as literals.
enum : uint16_t {
  kTagImageDescription = 270,
  kTagMake = 271,
  kTagModel = 272,
  kTagOrientation = 274,
  kTagXResolution = 282,
  kTagYResolution = 283,
  kTagResolutionUnit = 296,
  kTagSoftware = 305,
  kTagDateTime = 306,
  kTagArtist = 315,
  kTagWhitePoint = 318,
  kTagPrimaryChromaticities = 319,
  kTagYCbCrCoefficients = 529,
  kTagYCbCrPositioning = 531,
  kTagReferenceBlackWhite = 532,
  kTagCopyright = 33432,
  kTagExifIFD = 34665,
  kTagXpTitle = 40091,
  kTagXpComment = 40092,
  kTagXpAuthor = 40093,
  kTagXpKeywords = 40094,
  kTagXpSubject = 40095,
  kTagMakerNote = 37500,
  kTagUserComment = 37510,
};

// --- Maker note: a directory whose out-of-line values are kept relative to
// the start of the store, so that they can follow it to a new position.

bool PlausibleDirectory(const std::vector<uint8_t>& note, bool bigEndian, uint32_t& count) {
  // 14 bytes is the 2-byte count plus one 12-byte entry; count is written out even when the check
  // then fails.
  if (note.size() < 14) return false;
  count = bigEndian ? GetU16BE(note.data()) : GetU16LE(note.data());
  // The size is computed in size_t, so a large count cannot wrap before being compared.
  if (count == 0 || count > 512 || 2 + 12 * size_t(count) > note.size()) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = note.data() + 2 + 12 * i;
    const uint16_t type = bigEndian ? GetU16BE(p + 2) : GetU16LE(p + 2);
    // A type with no known size makes the whole note opaque, so it is kept byte for byte.
    if (TiffTypeSize(type) == 0) return false;
  }
  return true;
}

// Reversing one value's bytes turns big-endian into little-endian.
void Swap(uint8_t* p, int n) {
  std::reverse(p, p + n);
}

// Turns a maker-note directory read at `position` into the little-endian
// store with offsets relative to its start. A note that is not a plain
// directory is kept as it is.
std::vector<uint8_t> MakerNoteToStore(std::vector<uint8_t> note, uint32_t position,
                                      bool bigEndian) {
  uint32_t count = 0;
  if (!PlausibleDirectory(note, bigEndian, count)) return note;
  const auto u16 = [&](const uint8_t* p) { return bigEndian ? GetU16BE(p) : GetU16LE(p); };
  const auto u32 = [&](const uint8_t* p) { return bigEndian ? GetU32BE(p) : GetU32LE(p); };
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* p = note.data() + 2 + 12 * i;
    const uint16_t tag = u16(p), type = u16(p + 2);
    const uint32_t n = u32(p + 4);
    const int size = TiffTypeSize(type);
    // Rationals are two 4-byte halves swapped separately; a SRATIONAL 1/3 is swapped as units at 0
    // and 4.
    const int unit = type == tftRational || type == tftSRational ? 4 : size;
    const uint64_t bytes = uint64_t(n) * size;
    uint8_t* data = nullptr;
    uint32_t value = u32(p + 8);
    // Values of 4 bytes or less sit inline in the entry's value field.
    if (bytes <= 4) {
      data = p + 8;
    } else if (value >= position && value - position <= note.size() &&
               bytes <= note.size() - (value - position)) {
      // Example: a note read at 1000 with a value at 1040 stores 40. An offset outside the note
      // keeps its value and its data is not swapped, since data stays null.
      value -= position;
      data = note.data() + value;
    }
    // Inline values are swapped across the whole 4-byte field, so two inline SHORTs become units
    // at 0 and 2.
    if (bigEndian && data && unit > 1)
      for (uint64_t k = 0; k + unit <= (bytes <= 4 ? 4 : bytes); k += unit) Swap(data + k, unit);
    PutU16LE(p, tag);
    PutU16LE(p + 2, type);
    PutU32LE(p + 4, n);
    // Inline data was already swapped in place; only an out-of-line offset is rewritten.
    if (bytes > 4) PutU32LE(p + 8, value);
  }
  // The entry count and, when the note holds it, the 4-byte link after the entries are also made
  // little-endian.
  if (bigEndian) {
    PutU16LE(note.data(), count);
    uint8_t* link = note.data() + 2 + 12 * size_t(count);
    if (link + 4 <= note.data() + note.size()) Swap(link, 4);
  }
  return note;
}

// The store written at `position`: offsets that stay inside it are made
// absolute again.
std::vector<uint8_t> StoreToMakerNote(std::vector<uint8_t> note, uint32_t position) {
  uint32_t count = 0;
  // Stores are little-endian, so only that byte order is checked here.
  if (!PlausibleDirectory(note, false, count)) return note;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* p = note.data() + 2 + 12 * i;
    const uint64_t bytes = uint64_t(GetU32LE(p + 4)) * TiffTypeSize(GetU16LE(p + 2));
    const uint32_t value = GetU32LE(p + 8);
    // Only offsets that point inside the note move; a relative 40 written at 2000 becomes 2040,
    // and inline values are untouched.
    if (bytes > 4 && value <= note.size() && bytes <= note.size() - value)
      PutU32LE(p + 8, value + position);
  }
  return note;
}

// Little-endian UTF-16 units up to the first zero unit; an odd trailing byte is dropped.
std::u16string Utf16(const std::vector<uint8_t>& b) {
  std::u16string s;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(b[i] | b[i + 1] << 8);
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

// The bytes up to the first zero byte, or all of them when there is none.
std::string Chars(const std::vector<uint8_t>& b) {
  return std::string(b.begin(), std::find(b.begin(), b.end(), uint8_t(0)));
}

// A value beyond the int32 range is clamped, so a LONG of 3000000000 gives INT32_MAX instead of
// wrapping negative.
int32_t Int(TTiffDirReader& r, const TTiffIFD& d, uint16_t tag, int index = 0,
            int64_t fallback = 0) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(r.Integer(d, tag, index, fallback), INT32_MIN, INT32_MAX));
}

// The frame of a JPEG stream: its size, component count and where its
// first scan starts. False unless the markers from the start of image to
// the first scan are whole and the frame has a size.
struct JpegFrame {
  int width = 0, height = 0, components = 0;
  // Offset of the FF DA marker itself, not of the data after it.
  size_t scanAt = 0;
};

bool ReadJpegFrame(const std::vector<uint8_t>& j, JpegFrame& f) {
  // Needs the start-of-image marker and room for at least one more marker.
  if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return false;
  size_t i = 2;
  bool frame = false;
  while (i + 1 < j.size()) {
    if (j[i] != 0xFF) return false;
    const uint8_t m = j[i + 1];
    if (m == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    // The walk ends at the first scan; it only succeeds when a frame header came before it.
    if (m == 0xDA) {
      f.scanAt = i;
      return frame && f.width > 0 && f.height > 0 && f.components > 0;
    }
    // A second start-of-image or an end-of-image before any scan means no usable stream.
    if (m == 0xD8 || m == 0xD9) return false;
    // TEM and RST markers carry no length field.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      i += 2;
      continue;
    }
    if (i + 4 > j.size()) return false;
    const size_t len = GetU16BE(j.data() + i + 2);
    // The length counts its own two bytes and must fit in what follows the marker.
    if (len < 2 || len > j.size() - i - 2) return false;
    // Frame markers are C0 to CF except C4, C8 and CC, which JPEG assigns to other segments.
    const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (sof && !frame) {
      // After the length come precision, height, width and component count, at offsets 4, 5, 7 and
      // 9 from the marker; a length of 8 covers all of them. Only the first frame is read.
      if (len < 8) return false;
      f.height = GetU16BE(j.data() + i + 5);
      f.width = GetU16BE(j.data() + i + 7);
      f.components = j[i + 9];
      frame = true;
    }
    i += 2 + len;
  }
  // The bytes ran out before a scan.
  return false;
}

// Thumbnails larger than this are not decoded: no camera writes one, and a
// block of one APP1 marker cannot honestly hold more.
constexpr int64_t kMaxThumbnailPixels = int64_t(1) << 22;
// As for the main image, Huffman coding needs a bit per 8 x 8 block.
constexpr int64_t kMaxThumbnailPixelsPerByte = 512;

// Whether a stored JPEG thumbnail has a frame worth keeping and decoding.
bool PlausibleThumbnail(const std::vector<uint8_t>& j, JpegFrame& f) {
  if (!ReadJpegFrame(j, f)) return false;
  // Only grey, three-component and four-component frames are kept.
  if (f.components != 1 && f.components != 3 && f.components != 4) return false;
  const int64_t pixels = int64_t(f.width) * f.height;
  // Both limits hold: at most 4,194,304 pixels, and a 1000-byte stream may claim at most 512,000.
  return pixels <= kMaxThumbnailPixels && pixels <= int64_t(j.size()) * kMaxThumbnailPixelsPerByte;
}

// The thumbnail of the 1st directory. An old-style JPEG one (interchange
// format or a JPEG strip) is kept compressed in ExifThumbnailJpeg: decoding
// it on every load costs more than the rest of the block, and most loads
// never look at it. Uncompressed 8-bit grey or RGB strips are read into
// ExifThumbnail, turned by the orientation.
void ReadThumbnail(TTiffDirReader& r, TStream& s, const TTiffIFD& d, TIOParamsVals& params) {
  // A missing compression tag counts as 1 (uncompressed).
  const uint32_t compression = static_cast<uint32_t>(r.Integer(d, 259, 0, 1));
  int64_t jpegAt = -1, jpegLen = 0;
  // The interchange-format pair is preferred over strips; for JPEG strips only the first strip's
  // offset and length are used.
  if (r.Has(d, 513) && r.Has(d, 514)) {
    jpegAt = r.Integer(d, 513);
    jpegLen = r.Integer(d, 514);
  } else if ((compression == 6 || compression == 7) && r.Has(d, 273) && r.Has(d, 279)) {
    jpegAt = r.Integer(d, 273);
    jpegLen = r.Integer(d, 279);
  }
  if (jpegAt >= 0) {
    // Offset and length are checked against the directory data before anything is allocated.
    if (jpegAt > r.Size() || jpegLen <= 0 || jpegLen > r.Size() - jpegAt) return;
    std::vector<uint8_t> bytes(static_cast<size_t>(jpegLen));
    s.SetPosition(jpegAt);
    // Any short read drops the thumbnail without an error.
    if (s.Read(bytes.data(), bytes.size()) != bytes.size()) return;
    // As the JPEG reader does, find the start of image within the first 100
    // bytes; what lies before it is not kept.
    const auto soi = [&](size_t k) {
      return k + 2 < bytes.size() && bytes[k] == 0xFF && bytes[k + 1] == 0xD8 &&
             bytes[k + 2] == 0xFF;
    };
    size_t k = 0;
    while (k < 100 && k + 2 < bytes.size() && !soi(k)) ++k;
    // Bytes are removed only when a start of image was actually found past position 0.
    if (k > 0 && soi(k)) bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(k));
    JpegFrame frame;
    if (!PlausibleThumbnail(bytes, frame)) return;
    // The two thumbnail forms exclude each other: setting one clears the other, here and below.
    params.ExifThumbnail.reset();
    params.ExifThumbnailJpeg = std::move(bytes);
    return;
  }
  // Other compressions are ignored.
  if (compression != 1) return;
  const int64_t w = r.Integer(d, 256), h = r.Integer(d, 257);
  const int64_t spp = r.Integer(d, 277, 0, 1);
  if ((spp != 1 && spp != 3) || r.Integer(d, 258, 0, 1) != 8) return;
  // The 65535 cap keeps w * h * spp well inside int64 and the int casts below.
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535) return;
  const int64_t need = w * h * spp;
  // The pixels cannot take more bytes than the directory data holds.
  if (need > r.Size()) return;
  const TiffTagEntry* offsets = d.Find(273);
  const TiffTagEntry* counts = d.Find(279);
  // Each strip offset needs a matching byte count.
  if (!offsets || !counts || offsets->Count != counts->Count) return;
  std::vector<uint8_t> pixels;
  pixels.reserve(static_cast<size_t>(need));
  for (uint32_t i = 0; i < offsets->Count && int64_t(pixels.size()) < need; ++i) {
    const int64_t at = r.Integer(d, 273, int(i)), len = r.Integer(d, 279, int(i));
    if (at < 0 || len < 0 || at > r.Size() || len > r.Size() - at) return;
    // Strips are joined until need bytes are read; with need 300 and two 256-byte strips, 256 then
    // 44 bytes are taken.
    const size_t take = static_cast<size_t>(std::min<int64_t>(len, need - int64_t(pixels.size())));
    if (take == 0) continue;
    const size_t old = pixels.size();
    pixels.resize(old + take);
    s.SetPosition(at);
    if (s.Read(pixels.data() + old, take) != take) return;
  }
  // Too few strip bytes drops the thumbnail.
  if (int64_t(pixels.size()) < need) return;
  auto out = std::make_unique<TIEBitmap>();
  out->Allocate(int(w), int(h), ieRGB24);
  // Photometric 0 stores white as 0, so grey values are inverted; the default is 1.
  const bool whiteIsZero = spp == 1 && r.Integer(d, 262, 0, 1) == 0;
  for (int y = 0; y < h; ++y) {
    // Source rows are packed with no padding: w * spp bytes each.
    const uint8_t* p = pixels.data() + size_t(y) * size_t(w) * size_t(spp);
    uint8_t* q = out->Scanline(y);
    for (int x = 0; x < w; ++x, q += 3) {
      if (spp == 1) {
        const uint8_t v = whiteIsZero ? uint8_t(255 - p[x]) : p[x];
        q[0] = q[1] = q[2] = v;
      } else {
        // Each triple is stored in reverse byte order.
        q[0] = p[3 * x + 2];
        q[1] = p[3 * x + 1];
        q[2] = p[3 * x];
      }
    }
  }
  // Uses the orientation IEReadExifTags stored, since IEParseExif reads the 0th directory first.
  IEAdjustOrientation(*out, params.TiffOrientation());
  params.ExifThumbnailJpeg.clear();
  params.ExifThumbnail = std::move(out);
}

// Empty strings write no tag.
void AddText(TTiffDirWriter& dir, uint16_t tag, const std::string& text) {
  if (!text.empty()) dir.AddAscii(tag, text);
}

// type lets signed quantities be written as SRATIONAL.
void AddNumber(TTiffDirWriter& dir, uint16_t tag, double value, uint16_t type = tftRational) {
  int32_t n, d;
  TiffDoubleToRational(value, n, d);
  dir.AddRational(tag, n, d, type);
}

template <size_t N>
void AddNumbers(TTiffDirWriter& dir, uint16_t tag, const std::array<double, N>& values) {
  int32_t pairs[2 * N];
  for (size_t i = 0; i < N; ++i) TiffDoubleToRational(values[i], pairs[2 * i], pairs[2 * i + 1]);
  dir.AddRationals(tag, pairs, N);
}

// UTF-16LE bytes plus a zero unit, as BYTE type; "Hi" gives 6 bytes.
void AddWide(TTiffDirWriter& dir, uint16_t tag, const std::u16string& text) {
  if (text.empty()) return;
  std::vector<uint8_t> b(2 * text.size() + 2, 0);
  for (size_t i = 0; i < text.size(); ++i) PutU16LE(b.data() + 2 * i, text[i]);
  dir.AddBytes(tag, tftByte, b.data(), uint32_t(b.size()));
}

void AddInt16(TTiffDirWriter& dir, uint16_t tag, int32_t value) {
  // Only the low 16 bits are kept; 70000 is written as 4464.
  dir.AddShort(tag, static_cast<uint16_t>(value));
}

int32_t TruncRes(double v) {
  // NaN gives 0; other values are truncated toward zero and clamped, so 72.9 gives 72.
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

}  // namespace

// ---------------------------------------------------------------------------
// EXIF

void IEReadExifTags(TTiffDirReader& r, const TTiffIFD& d, TIOParamsVals& p) {
  p.ExifImageDescription = r.Ascii(d, kTagImageDescription);
  p.ExifMake = r.Ascii(d, kTagMake);
  p.ExifModel = r.Ascii(d, kTagModel);
  // A missing orientation reads as 1 and a missing resolution unit as 2.
  p.SetTiffOrientation(Int(r, d, kTagOrientation, 0, 1));
  p.SetExifXResolution(r.Number(d, kTagXResolution));
  p.SetExifYResolution(r.Number(d, kTagYResolution));
  p.ExifResolutionUnit = Int(r, d, kTagResolutionUnit, 0, 2);
  p.ExifSoftware = r.Ascii(d, kTagSoftware);
  p.ExifDateTime = r.Ascii(d, kTagDateTime);
  p.ExifArtist = r.Ascii(d, kTagArtist);
  for (int i = 0; i < 2; ++i) p.ExifWhitePoint[i] = r.Number(d, kTagWhitePoint, i);
  for (int i = 0; i < 6; ++i)
    p.ExifPrimaryChromaticities[i] = r.Number(d, kTagPrimaryChromaticities, i);
  for (int i = 0; i < 3; ++i) p.ExifYCbCrCoefficients[i] = r.Number(d, kTagYCbCrCoefficients, i);
  p.ExifYCbCrPositioning = Int(r, d, kTagYCbCrPositioning);
  for (int i = 0; i < 6; ++i)
    p.ExifReferenceBlackWhite[i] = r.Number(d, kTagReferenceBlackWhite, i);
  p.ExifRightsNotice = r.Ascii(d, kTagCopyright);
  p.ExifXpTitle = Utf16(r.Bytes(d, kTagXpTitle));
  p.ExifXpComment = Utf16(r.Bytes(d, kTagXpComment));
  p.ExifXpAuthor = Utf16(r.Bytes(d, kTagXpAuthor));
  p.ExifXpKeywords = Utf16(r.Bytes(d, kTagXpKeywords));
  p.ExifXpSubject = Utf16(r.Bytes(d, kTagXpSubject));
  // Set once the 0th directory is read, even when there is no EXIF sub-directory.
  p.ExifHasData = true;

  TTiffIFD e;
  // -1 marks a missing pointer; an offset beyond 32 bits cannot be a directory.
  const int64_t exifAt = r.Integer(d, kTagExifIFD, 0, -1);
  if (exifAt < 0 || exifAt > UINT32_MAX || !r.ReadIFD(uint32_t(exifAt), e)) return;
  p.ExifExposureTime = r.Number(e, 33434);
  p.ExifFNumber = r.Number(e, 33437);
  p.ExifExposureProgram = Int(r, e, 34850);
  // Both values of the ISO tag are read by index.
  p.ExifIsoSpeedRatings[0] = Int(r, e, 34855, 0);
  p.ExifIsoSpeedRatings[1] = Int(r, e, 34855, 1);
  p.ExifVersion = Chars(r.Bytes(e, 36864));
  p.ExifDateTimeOriginal = r.Ascii(e, 36867);
  p.ExifDateTimeDigitized = r.Ascii(e, 36868);
  p.ExifCompressedBitsPerPixel = r.Number(e, 37122);
  p.ExifShutterSpeedValue = r.Number(e, 37377);
  p.ExifApertureValue = r.Number(e, 37378);
  p.ExifBrightnessValue = r.Number(e, 37379);
  p.ExifExposureBiasValue = r.Number(e, 37380);
  p.ExifMaxApertureValue = r.Number(e, 37381);
  p.ExifSubjectDistance = r.Number(e, 37382);
  p.ExifMeteringMode = Int(r, e, 37383);
  p.ExifLightSource = Int(r, e, 37384);
  p.ExifFlash = Int(r, e, 37385);
  p.ExifFocalLength = r.Number(e, 37386);
  if (const TiffTagEntry* note = e.Find(kTagMakerNote)) {
    std::vector<uint8_t> bytes;
    // Absolute offset of the note's value; when it is negative the note is kept unconverted.
    const int64_t at = r.ValueOffset(*note);
    if (r.ValueBytes(*note, bytes))
      p.ExifMakerNote = at >= 0 ? MakerNoteToStore(std::move(bytes), uint32_t(at), r.BigEndian())
                                : std::move(bytes);
  }
  const std::vector<uint8_t> comment = r.Bytes(e, kTagUserComment);
  // The first 8 bytes are the character code and the rest is the text with trailing zeros removed;
  // a 10-byte value gives 8 code bytes and 2 text bytes, and one under 8 bytes is all code.
  const size_t codeLen = std::min<size_t>(8, comment.size());
  p.ExifUserCommentCode.assign(comment.begin(), comment.begin() + codeLen);
  p.ExifUserComment.assign(comment.begin() + codeLen, comment.end());
  while (!p.ExifUserComment.empty() && p.ExifUserComment.back() == '\0')
    p.ExifUserComment.pop_back();
  p.ExifSubsecTime = r.Ascii(e, 37520);
  p.ExifSubsecTimeOriginal = r.Ascii(e, 37521);
  p.ExifSubsecTimeDigitized = r.Ascii(e, 37522);
  p.ExifFlashPixVersion = Chars(r.Bytes(e, 40960));
  p.ExifColorSpace = Int(r, e, 40961);
  p.ExifPixelXDimension = Int(r, e, 40962);
  p.ExifPixelYDimension = Int(r, e, 40963);
  p.ExifRelatedSoundFile = r.Ascii(e, 40964);
  p.ExifFocalPlaneXResolution = r.Number(e, 41486);
  p.ExifFocalPlaneYResolution = r.Number(e, 41487);
  p.ExifFocalPlaneResolutionUnit = Int(r, e, 41488);
  p.ExifExposureIndex = r.Number(e, 41493);
  p.ExifSensingMethod = Int(r, e, 41495);
  p.ExifFileSource = Int(r, e, 41728);
  p.ExifSceneType = Int(r, e, 41729);
}

bool IEParseExif(const uint8_t* data, size_t size, TIOParamsVals& params) {
  // "Exif" is compared with its zero byte; the second pad byte is skipped unchecked. TIFF offsets
  // count from byte 6.
  if (!data || size < 6 || std::memcmp(data, "Exif", 5) != 0) return false;
  TMemoryStream s(std::vector<uint8_t>(data + 6, data + size));
  TTiffDirReader r(s, 0);
  TTiffIFD ifd0;
  if (!r.ReadHeader() || !r.ReadIFD(r.FirstIFD(), ifd0)) return false;
  IEReadExifTags(r, ifd0, params);

  TTiffIFD ifd1;
  // The 1st directory is read only when the link is set and does not point back to the 0th.
  if (ifd0.Next != 0 && ifd0.Next != ifd0.Offset && r.ReadIFD(ifd0.Next, ifd1))
    ReadThumbnail(r, s, ifd1, params);
  return true;
}

bool IEDecodeExifThumbnail(const TIOParamsVals& params, TIEBitmap& out) {
  // A bitmap thumbnail wins; otherwise the kept JPEG is decoded on demand.
  if (params.ExifThumbnail && !params.ExifThumbnail->IsEmpty()) {
    out.Assign(*params.ExifThumbnail);
    return true;
  }
  JpegFrame frame;
  // The bytes are checked again because a caller may have set ExifThumbnailJpeg directly.
  if (params.ExifThumbnailJpeg.empty() || !PlausibleThumbnail(params.ExifThumbnailJpeg, frame))
    return false;
  TMemoryStream m(params.ExifThumbnailJpeg);
  TIOParamsVals scratch;
  TProgressRec progress;
  TJpegReadFlags flags;
  flags.ReadMetadata = false;
  TIEBitmap decoded;
  try {
    JpegReadStream(m, decoded, scratch, progress, flags);
  } catch (...) {
    return false;  // out of memory included: the thumbnail is only missing
  }
  // Failure can also come as an abort flag or an empty bitmap rather than an exception.
  if (progress.Aborted() || decoded.IsEmpty()) return false;
  IEAdjustOrientation(decoded, params.TiffOrientation());
  out.Assign(decoded);
  return true;
}

void IEWriteExifTags(TTiffDirWriter& dir, TStream& stream, int64_t base, const TIOParamsVals& p) {
  AddText(dir, kTagImageDescription, p.ExifImageDescription);
  // Resolutions are written as whole numbers over 1; a zero one writes no tag, and the unit is
  // always written as 2.
  const int32_t xr = TruncRes(p.ExifXResolution()), yr = TruncRes(p.ExifYResolution());
  if (xr != 0) dir.AddRational(kTagXResolution, xr, 1);
  if (yr != 0) dir.AddRational(kTagYResolution, yr, 1);
  // Orientation is always written, truncated to 16 bits.
  AddInt16(dir, kTagOrientation, p.TiffOrientation());
  dir.AddShort(kTagResolutionUnit, 2);
  AddText(dir, kTagSoftware, p.ExifSoftware);
  AddWide(dir, kTagXpTitle, p.ExifXpTitle);
  AddWide(dir, kTagXpComment, p.ExifXpComment);
  AddWide(dir, kTagXpAuthor, p.ExifXpAuthor);
  AddWide(dir, kTagXpKeywords, p.ExifXpKeywords);
  AddWide(dir, kTagXpSubject, p.ExifXpSubject);
  AddText(dir, kTagArtist, p.ExifArtist);
  AddText(dir, kTagMake, p.ExifMake);
  AddText(dir, kTagModel, p.ExifModel);
  AddText(dir, kTagDateTime, p.ExifDateTime);
  AddNumbers(dir, kTagWhitePoint, p.ExifWhitePoint);
  AddInt16(dir, kTagYCbCrPositioning, p.ExifYCbCrPositioning);
  AddNumbers(dir, kTagPrimaryChromaticities, p.ExifPrimaryChromaticities);
  AddNumbers(dir, kTagYCbCrCoefficients, p.ExifYCbCrCoefficients);
  AddNumbers(dir, kTagReferenceBlackWhite, p.ExifReferenceBlackWhite);
  AddText(dir, kTagCopyright, p.ExifRightsNotice);

  // The EXIF directory is written here, before the 0th directory.
  TTiffDirWriter e(stream, base);
  AddNumber(e, 33434, p.ExifExposureTime);
  AddNumber(e, 33437, p.ExifFNumber);
  AddInt16(e, 34850, p.ExifExposureProgram);
  // Both ISO values go out as one two-SHORT tag.
  const uint16_t iso[2] = {static_cast<uint16_t>(p.ExifIsoSpeedRatings[0]),
                           static_cast<uint16_t>(p.ExifIsoSpeedRatings[1])};
  e.AddShorts(34855, iso, 2);
  // Version strings are cut to their first 4 characters.
  AddText(e, 36864, p.ExifVersion.substr(0, 4));
  AddText(e, 36867, p.ExifDateTimeOriginal);
  AddText(e, 36868, p.ExifDateTimeDigitized);
  AddNumber(e, 37122, p.ExifCompressedBitsPerPixel);
  // Shutter speed, brightness and exposure bias may be negative: signed
  // rationals, as EXIF defines them.
  AddNumber(e, 37377, p.ExifShutterSpeedValue, tftSRational);
  AddNumber(e, 37378, p.ExifApertureValue);
  AddNumber(e, 37379, p.ExifBrightnessValue, tftSRational);
  AddNumber(e, 37380, p.ExifExposureBiasValue, tftSRational);
  AddNumber(e, 37381, p.ExifMaxApertureValue);
  AddNumber(e, 37382, p.ExifSubjectDistance);
  AddInt16(e, 37383, p.ExifMeteringMode);
  AddInt16(e, 37384, p.ExifLightSource);
  AddInt16(e, 37385, p.ExifFlash);
  AddNumber(e, 37386, p.ExifFocalLength);
  AddText(e, 37520, p.ExifSubsecTime);
  AddText(e, 37521, p.ExifSubsecTimeOriginal);
  AddText(e, 37522, p.ExifSubsecTimeDigitized);
  AddText(e, 40960, p.ExifFlashPixVersion.substr(0, 4));
  AddInt16(e, 40961, p.ExifColorSpace);
  AddInt16(e, 40962, p.ExifPixelXDimension);
  AddInt16(e, 40963, p.ExifPixelYDimension);
  AddText(e, 40964, p.ExifRelatedSoundFile);
  AddNumber(e, 41486, p.ExifFocalPlaneXResolution);
  AddNumber(e, 41487, p.ExifFocalPlaneYResolution);
  AddInt16(e, 41488, p.ExifFocalPlaneResolutionUnit);
  AddNumber(e, 41493, p.ExifExposureIndex);
  AddInt16(e, 41495, p.ExifSensingMethod);
  AddInt16(e, 41728, p.ExifFileSource);
  AddInt16(e, 41729, p.ExifSceneType);
  if (!p.ExifUserCommentCode.empty() || !p.ExifUserComment.empty()) {
    // The code is padded or cut to exactly 8 bytes; "ASCII" becomes ASCII followed by three zero
    // bytes.
    std::string code = p.ExifUserCommentCode.substr(0, 8);
    code.resize(8, '\0');
    const std::string all = code + p.ExifUserComment;
    e.AddBytes(kTagUserComment, tftUndefined, reinterpret_cast<const uint8_t*>(all.data()),
               uint32_t(all.size()));
  }
  if (!p.ExifMakerNote.empty()) {
    // A note longer than the value field lands at the current position.
    const uint32_t at = e.Here();
    const std::vector<uint8_t> note =
        p.ExifMakerNote.size() > 4 ? StoreToMakerNote(p.ExifMakerNote, at) : p.ExifMakerNote;
    e.AddBytes(kTagMakerNote, tftUndefined, note.data(), uint32_t(note.size()));
  }
  // The EXIF directory is written with no next link, and its offset is then recorded in the 0th
  // directory.
  const uint32_t exifAt = e.WriteIFD(0);
  dir.AddLong(kTagExifIFD, exifAt);
}

std::vector<uint8_t> IEBuildExif(const TIOParamsVals& params) {
  TMemoryStream s;
  // Header: the 6-byte prefix, "II", 42 and a first-directory offset of 8 that is patched below.
  const uint8_t head[14] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  s.Write(head, sizeof head);
  // Base 6 makes every TIFF offset relative to the "II".
  constexpr int64_t kBase = 6;
  TTiffDirWriter dir(s, kBase);
  IEWriteExifTags(dir, s, kBase, params);
  int64_t link = 0;
  // link receives where the 0th directory's next-directory field lies, patched if a thumbnail
  // follows.
  const uint32_t ifd0 = dir.WriteIFD(0, &link);
  PutU32LE(s.Data().data() + kBase + 4, ifd0);

  // The block must fit one APP1 marker; a thumbnail that does not fit is left out.
  constexpr size_t kMaxApp1Data = 65533;
  // Copy kept in case the block with the thumbnail grows too large.
  const std::vector<uint8_t> withoutThumbnail = s.Data();
  // A thumbnail set by the caller is coded like a TIFF compression-6 page;
  // one read from a file goes back as the file stored it.
  std::vector<uint8_t> j;
  JpegFrame frame;
  int photometric = 6, samples = 3;
  const bool fromImage = params.ExifThumbnail && !params.ExifThumbnail->IsEmpty();
  if (fromImage) {
    TIOParamsVals scratch;
    scratch.JpegQuality = params.TiffJpegQuality;
    scratch.JpegColorSpace = params.TiffJpegColorSpace == 4 ? 0 : params.TiffJpegColorSpace;
    scratch.SetDpiX(params.DpiX());
    scratch.SetDpiY(params.DpiY());
    TMemoryStream jpeg;
    TProgressRec progress;
    JpegWriteStream(jpeg, *params.ExifThumbnail, scratch, progress);
    if (!progress.Aborted()) j = jpeg.Data();
    const uint8_t space = scratch.JpegColorSpace;
    // Colour space 1 gives photometric 1 with 1 sample, 2 gives YCbCr with 3, 3 gives 5 with 4,
    // and any other RGB with 3.
    photometric = space == 1 ? 1 : space == 2 ? 6 : space == 3 ? 5 : 2;
    samples = space == 1 ? 1 : space == 3 ? 4 : 3;
  } else if (!params.ExifThumbnailJpeg.empty()) {
    j = params.ExifThumbnailJpeg;
    if (j.size() > kMaxApp1Data) j.clear();  // cannot fit: skip the walk
  }
  // A thumbnail coded here only needs a readable frame; a stored one must also pass the
  // plausibility limits.
  if (!j.empty() && (fromImage ? ReadJpegFrame(j, frame) : PlausibleThumbnail(j, frame))) {
    if (!fromImage) {
      samples = frame.components;
      // A stored thumbnail's sample count comes from its frame: 1 is grey, 4 is photometric 5,
      // else YCbCr.
      photometric = samples == 1 ? 1 : samples == 4 ? 5 : 6;
    }
    // The JPEG and its directory are appended after everything written so far.
    s.Seek(0, SeekOrigin::End);
    TTiffDirWriter t(s, kBase);
    const uint32_t at = t.Here();
    t.Put(j.data(), j.size());
    // The strip starts at the scan marker; a 5000-byte JPEG with its scan at 600 gives a strip at
    // at + 600 of 4400 bytes.
    const uint32_t sos = static_cast<uint32_t>(frame.scanAt);
    const uint16_t bits[4] = {8, 8, 8, 8};
    t.AddLong(254, 0);
    t.AddLong(256, uint32_t(frame.width));
    t.AddLong(257, uint32_t(frame.height));
    t.AddShorts(258, bits, uint32_t(samples));
    t.AddShort(259, 6);
    t.AddShort(262, uint16_t(photometric));
    t.AddLong(273, at + sos);
    t.AddShort(277, uint16_t(samples));
    t.AddLong(278, uint32_t(frame.height));
    t.AddLong(279, uint32_t(j.size()) - sos);
    t.AddRational(282, std::max(1, params.DpiX()), 1);
    t.AddRational(283, std::max(1, params.DpiY()), 1);
    t.AddShort(296, 2);
    // Samples are stored chunky (planar configuration 1).
    t.AddShort(512, 1);
    t.AddLong(513, at);
    t.AddLong(514, uint32_t(j.size()));
    // YCbCr subsampling of 2 in each direction.
    const uint16_t sub[2] = {2, 2};
    t.AddShorts(530, sub, 2);
    const uint32_t ifd1 = t.WriteIFD(0);
    // link is an absolute stream position, so it indexes the data directly.
    PutU32LE(s.Data().data() + link, ifd1);
  }
  // A block that grew past one APP1 marker falls back to the one without a thumbnail.
  if (s.Data().size() > kMaxApp1Data) return withoutThumbnail;
  return s.Data();
}

// ---------------------------------------------------------------------------
// IPTC

namespace {

// The records of Photoshop resource 0x0404, or null when the block holds
// none.
bool FindIptcResource(const uint8_t* data, size_t size, size_t& start, size_t& length) {
  // The signature is compared with its terminating zero: 14 bytes.
  static const char kPhotoshop[] = "Photoshop 3.0";
  if (size < sizeof kPhotoshop || std::memcmp(data, kPhotoshop, sizeof kPhotoshop) != 0)
    return false;
  size_t p = sizeof kPhotoshop;
  // A resource is "8BIM", a 2-byte id, a length-prefixed name padded to even, a 4-byte length and
  // its data padded to even.
  while (p + 12 <= size && std::memcmp(data + p, "8BIM", 4) == 0) {
    const uint16_t id = GetU16BE(data + p + 4);
    size_t q = p + 6;
    const size_t nameLen = data[q];
    // A name length of 0 advances 2 bytes; a length of 3 advances 4.
    q += (nameLen + 2) & ~size_t(1);  // length byte and name, padded to even
    if (q + 4 > size) break;
    const uint32_t len = GetU32BE(data + q);
    q += 4;
    // A resource that claims more than remains ends the walk.
    if (len > size - q) break;
    if (id == 0x0404) {
      start = q;
      length = len;
      return true;
    }
    p = q + len + (len & 1);
  }
  // Without resource 0x0404 an empty range at the end of the block is returned, so nothing is
  // parsed from it.
  start = size;
  length = 0;
  return true;
}

}  // namespace

void IEParseIptc(const uint8_t* data, size_t size, TIEIPTCInfoList& list) {
  list.Clear();
  size_t p = 0, end = size;
  size_t start = 0, length = 0;
  // A block without the Photoshop signature is scanned whole for records.
  if (data && FindIptcResource(data, size, start, length)) {
    p = start;
    end = start + length;
  }
  while (p < end && data[p] != 0x1C) ++p;
  // A record is 0x1C, record number, dataset number and a 2-byte big-endian length.
  while (p + 5 <= end && data[p] == 0x1C) {
    const int32_t record = data[p + 1], dataSet = data[p + 2];
    uint32_t len = GetU16BE(data + p + 3);
    size_t q = p + 5;
    if (len & 0x8000) {
      // Extended length: the count of length bytes (we read 4) follows.
      if (q + 4 > end) break;
      len = GetU32BE(data + q);
      q += 4;
    }
    // A truncated record ends parsing and keeps the records before it.
    if (len > end - q) break;
    list.Add(record, dataSet, std::vector<uint8_t>(data + q, data + q + len));
    p = q + len;
  }
  // A freshly parsed list counts as unmodified.
  list.Changed = false;
}

std::vector<uint8_t> IEBuildIptc(const TIEIPTCInfoList& list, bool photoshopHeader) {
  std::vector<uint8_t> records;
  for (int i = 0; i < list.Count(); ++i) {
    const auto& r = list[i];
    // Empty records and record 2:0 are skipped; the plain form writes its own 2:0 below.
    if (r.Data.empty() || (r.RecordNumber == 2 && r.DataSet == 0)) continue;
    records.push_back(0x1C);
    records.push_back(static_cast<uint8_t>(r.RecordNumber));
    records.push_back(static_cast<uint8_t>(r.DataSet));
    const size_t n = r.Data.size();
    // Lengths below 0x8000 take 2 bytes; longer ones take 80 04 and 4 bytes, so 40000 gives 80 04
    // 00 00 9C 40.
    if (n < 0x8000) {
      records.push_back(static_cast<uint8_t>(n >> 8));
      records.push_back(static_cast<uint8_t>(n));
    } else {
      records.insert(records.end(),
                     {0x80, 0x04, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                      static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    records.insert(records.end(), r.Data.begin(), r.Data.end());
  }
  if (records.empty()) return {};
  std::vector<uint8_t> out;
  if (photoshopHeader) {
    static const char kHead[] = "Photoshop 3.0";
    out.assign(kHead, kHead + sizeof kHead);  // with its zero byte
    // Resource id 0x0404 with an empty name: its length byte 0 and one pad byte.
    out.insert(out.end(), {'8', 'B', 'I', 'M', 0x04, 0x04, 0x00, 0x00});
    const size_t n = records.size();
    out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                           static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  } else {
    // Without the header the records start with a 2:0 record of length 2 holding 00 02.
    out.assign({0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02});
  }
  out.insert(out.end(), records.begin(), records.end());
  // The block is padded to an even length.
  if (out.size() & 1) out.push_back(0);
  return out;
}

}  // namespace pv
