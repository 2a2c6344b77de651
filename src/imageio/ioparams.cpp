/*
 * Saves, loads, copies and resets an image parameter set through one shared table of field
 * descriptors, where each entry knows how to write, read, reset and copy one member. ParamWriter
 * and ParamReader supply the little-endian byte encoding, and the Put/Get overloads pick an
 * encoding from a member's type. The table's order is the file layout: a stream is a four-byte
 * version followed by every field in table order, and reading skips fields newer than the file's
 * version. Loading goes through a scratch copy so a failed read leaves the set as it was, and
 * saving encodes into memory before the file is replaced. The linked setters keep mirrored members
 * in step.
 */
#include "imageio/ioparams.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <string_view>

#include "imageio/imagefileio.h"
#include "imageproc/iebitmap.h"
#include "platform/cp1251.h"
#include "platform/dib.h"
#include "platform/exceptions.h"
#include "platform/fileutil.h"
#include "platform/numeric.h"
#include "platform/streams.h"

namespace pv {

// ---------------------------------------------------------------------------
// Lists

void TIEMarkerList::Add(uint8_t marker, std::vector<uint8_t> data) {
  // Appends in call order; duplicate marker codes are kept, so IndexOf finds only the first of
  // them.
  items_.push_back(Item{marker, std::move(data)});
}

void TIEMarkerList::Insert(int index, uint8_t marker, std::vector<uint8_t> data) {
  // Out-of-range indexes are clamped, not refused: -3 inserts at the front and Count()+5 appends.
  if (index < 0) index = 0;
  if (index > Count()) index = Count();
  items_.insert(items_.begin() + index, Item{marker, std::move(data)});
}

void TIEMarkerList::Delete(int index) {
  // An index outside 0..Count()-1 is ignored without error.
  if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}

int TIEMarkerList::IndexOf(uint8_t marker) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[static_cast<size_t>(i)].Marker == marker) return i;
  return -1;
}

void TIEIPTCInfoList::Add(int32_t record, int32_t dataSet, std::vector<uint8_t> data) {
  items_.push_back(Item{record, dataSet, std::move(data)});
  // Every Add marks the list changed, including the adds made while a parameter file is read.
  Changed = true;
}

void TIEIPTCInfoList::Clear() {
  items_.clear();
  // Clearing an already empty list still marks it changed.
  Changed = true;
}

double IENowAsDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Days from 1899-12-30 to 1970-01-01 in the platform's date count.
  constexpr double kUnixEpoch = 25569.0;
  // timegm reads the local broken-down time as if it were UTC, so asUtc is the local wall clock
  // counted in seconds from the epoch, with the zone offset folded in.
  const std::time_t asUtc = timegm(&local);
  // Example: a local clock of 1970-01-02 06:00 gives 108000 s, which is 1.25 days, so the result
  // is 25570.25.
  return kUnixEpoch + static_cast<double>(asUtc) / 86400.0;
}

// ---------------------------------------------------------------------------
// Stored fields

namespace {

// Encodes values onto a stream in little-endian order, with no tags or padding between them, so
// field order alone identifies each value.
class ParamWriter {
 public:
  explicit ParamWriter(TStream& s) : s_(s) {}
  void U8(uint8_t v) { s_.WriteBuffer(&v, 1); }
  void Flag(bool v) { U8(v ? 1 : 0); }
  void I32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    // Lowest byte first: -2 is written as FE FF FF FF.
    const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    s_.WriteBuffer(b, 4);
  }
  void F64(double v) {
    uint64_t u;
    // The double's bit pattern is copied out whole and sent lowest byte first, so ParamReader::F64
    // gets back the identical value.
    std::memcpy(&u, &v, 8);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(u >> (8 * i));
    s_.WriteBuffer(b, 8);
  }
  void Colour(const TRGB& c) {
    // Three bytes, blue first, with no alpha and no count.
    const uint8_t b[3] = {c.b, c.g, c.r};
    s_.WriteBuffer(b, 3);
  }
  void Bytes(const void* data, size_t n) { s_.WriteBuffer(data, n); }
  void Blob(const std::vector<uint8_t>& bytes) {
    // A four-byte length then the raw bytes; an empty vector writes only a zero length.
    I32(CheckedCount(bytes.size()));
    Bytes(bytes.data(), bytes.size());
  }
  // Texts are kept as UTF-8 and stored in code page 1251.
  void Str(const std::string& text) {
    // The length written counts the converted bytes, not the UTF-8 ones, because the reader takes
    // exactly that many bytes before converting back.
    const std::string bytes = Utf8ToCp1251(text);
    I32(CheckedCount(bytes.size()));
    Bytes(bytes.data(), bytes.size());
  }
  void List(const std::vector<std::string>& list) {
    // A count of strings, then each string with its own length.
    I32(CheckedCount(list.size()));
    for (const auto& s : list) Str(s);
  }
  static int32_t CheckedCount(size_t n) {
    // Counts are stored as signed 32-bit values and the reader refuses negatives, so anything
    // above 2^31-1 is refused here before any byte of it is written.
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
  // left_ starts at the stream's remaining bytes and drops with each read and skip made through
  // this object; it is the bound every count and length is checked against.
  explicit ParamReader(TStream& s) : s_(s), left_(s.Remaining()) {}
  void Raw(void* dst, size_t n) {
    // An empty read returns before touching the stream, so empty blobs and strings need no bytes.
    if (n == 0) return;
    // Too few bytes left, or a short read from the stream, throws EReadError; left_ is then left
    // unchanged.
    if (static_cast<int64_t>(n) > left_ || s_.Read(dst, n) != n) Fail("unexpected end of data");
    left_ -= static_cast<int64_t>(n);
  }
  void Skip(int64_t n) {
    if (n > left_) Fail("unexpected end of data");
    // Moves past bytes without reading them; used for what version-0 files hold in place of newer
    // fields.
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
    // Rebuilt from the highest byte down, mirroring the byte order ParamWriter::F64 used.
    for (int i = 7; i >= 0; --i) u = (u << 8) | b[i];
    double v;
    std::memcpy(&v, &u, 8);
    return v;
  }
  TRGB Colour() {
    uint8_t b[3];
    Raw(b, 3);
    // The bytes go back in the order ParamWriter::Colour wrote them.
    return TRGB{b[0], b[1], b[2]};
  }
  // A count of items each at least itemBytes long.
  int32_t Count(int64_t itemBytes) {
    const int32_t n = I32();
    if (n < 0) Fail("negative count");
    // Example: with 10 bytes left and itemBytes 4, at most 2 items fit, so a count of 3 fails
    // before anything is allocated. An itemBytes of 0 disables this bound.
    if (itemBytes > 0 && n > left_ / itemBytes) Fail("count beyond the end of data");
    return n;
  }
  std::vector<uint8_t> Blob() {
    // Each byte is one item, so a length beyond the bytes left fails before the vector is sized.
    const int32_t n = Count(1);
    std::vector<uint8_t> v(static_cast<size_t>(n));
    Raw(v.data(), v.size());
    return v;
  }
  std::string Str() {
    const int32_t n = Count(1);
    std::string bytes(static_cast<size_t>(n), '\0');
    Raw(bytes.data(), bytes.size());
    // The stored length counted code page 1251 bytes; the returned text is UTF-8 and may be
    // longer.
    return Cp1251ToUtf8(bytes);
  }
  std::vector<std::string> List() {
    // Each string needs at least its four-byte length, hence 4 per item.
    const int32_t n = Count(4);
    std::vector<std::string> v;
    v.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) v.push_back(Str());
    return v;
  }
  // Every reader failure surfaces as EReadError, which LoadFromFile rewraps with the file path.
  [[noreturn]] static void Fail(const char* why) { throw EReadError(why); }

 private:
  TStream& s_;
  int64_t left_;
};

// Put and Get map a member type to its encoding: uint8_t and bool take one byte, int32_t four,
// double eight, TRGB three, a string a length plus bytes, a string list a count plus strings. A
// member of any other type needs Custom.
void Put(ParamWriter& w, uint8_t v) {
  w.U8(v);
}
void Put(ParamWriter& w, int32_t v) {
  w.I32(v);
}
void Put(ParamWriter& w, bool v) {
  w.Flag(v);
}
void Put(ParamWriter& w, double v) {
  w.F64(v);
}
void Put(ParamWriter& w, const TRGB& v) {
  w.Colour(v);
}
void Put(ParamWriter& w, const std::string& v) {
  w.Str(v);
}
void Put(ParamWriter& w, const std::vector<std::string>& v) {
  w.List(v);
}
// Get mirrors Put overload for overload; if a pair ever disagreed in size, every later field in
// the file would be misread.
void Get(ParamReader& r, uint8_t& v) {
  v = r.U8();
}
void Get(ParamReader& r, int32_t& v) {
  v = r.I32();
}
void Get(ParamReader& r, bool& v) {
  v = r.Flag();
}
void Get(ParamReader& r, double& v) {
  v = r.F64();
}
void Get(ParamReader& r, TRGB& v) {
  v = r.Colour();
}
void Get(ParamReader& r, std::string& v) {
  v = r.Str();
}
void Get(ParamReader& r, std::vector<std::string>& v) {
  v = r.List();
}

}  // namespace

// One stored field: where it sits in the file is its place in the table,
// and a file older than `since` does not hold it (readOld, when given,
// handles what such a file has in its place instead).
struct ParamField {
  // Used in range-error messages and to find the TgaDate entry after the table is built.
  const char* name;
  // The first file version that holds the field.
  int since;
  // write, read, reset and copy are called without null checks by SaveToStream, ReadFields,
  // SetDefaults and Assign, so each entry must fill them; only readOld may stay null.
  std::function<void(const TIOParamsVals&, ParamWriter&)> write;
  std::function<void(TIOParamsVals&, ParamReader&, int version)> read;
  std::function<void(TIOParamsVals&)> reset;
  std::function<void(TIOParamsVals&, const TIOParamsVals&)> copy;
  // Runs only for files whose version is below since; with readOld null such a file is simply not
  // read for this field.
  std::function<void(TIOParamsVals&, ParamReader&, int version)> readOld;
};

// Builds the descriptor table; it is a friend of TIOParamsVals so it can take member pointers to
// private fields such as dpiX_ and the profiles.
struct ParamFieldTable {
  using P = TIOParamsVals;

  // A field copied and reset as a value; write and read are filled in.
  template <class M>
  static ParamField Value(const char* name, int since, M P::*m, M def) {
    // reset stores the captured default and copy assigns member to member, a whole copy for lists
    // and arrays; write and read stay null until Field or Custom fills them.
    return ParamField{
        name,
        since,
        nullptr,
        nullptr,
        [m, def](P& p) { p.*m = def; },
        [m](P& d, const P& s) { d.*m = s.*m; },
        nullptr,
    };
  }
  // A field whose type decides its encoding.
  template <class M>
  static ParamField Field(const char* name, int since, M P::*m, M def) {
    ParamField f = Value(name, since, m, def);
    // The member type M selects the Put and Get overloads at compile time.
    f.write = [m](const P& p, ParamWriter& w) { Put(w, p.*m); };
    f.read = [m](P& p, ParamReader& r, int) { Get(r, p.*m); };
    return f;
  }
  // A field of another kind, with its own write and read.
  template <class M>
  static ParamField Custom(const char* name, int since, M P::*m, M def,
                           std::function<void(const P&, ParamWriter&)> write,
                           std::function<void(P&, ParamReader&, int)> read) {
    ParamField f = Value(name, since, m, def);
    f.write = std::move(write);
    f.read = std::move(read);
    return f;
  }
  // An integer field whose writers accept only lo..hi: anything else in a
  // file is refused, naming the field, rather than failing every save later.
  static ParamField Ranged(const char* name, int since, int32_t P::*m, int32_t def, int32_t lo,
                           int32_t hi) {
    ParamField f = Field(name, since, m, def);
    // name is a string literal, so capturing its pointer stays valid. Example: a stored
    // PngCompression of 12 fails with "PngCompression 12 is outside 0 to 9".
    f.read = [m, name, lo, hi](P& p, ParamReader& r, int) {
      const int32_t v = r.I32();
      if (v < lo || v > hi)
        ParamReader::Fail((std::string(name) + " " + std::to_string(v) + " is outside " +
                           std::to_string(lo) + " to " + std::to_string(hi))
                              .c_str());
      p.*m = v;
    };
    return f;
  }
  // Version 0 files hold two bytes-of-four in place of the icon and cursor
  // indexes; the fields then start at 0.
  template <class M>
  static ParamField ZeroBeforeV1(ParamField f, M P::*m, int skip) {
    // For a version-0 file, skip bytes are passed (8 for the icon and cursor indexes, 0 for the
    // hot spots) and the field is set to 0 rather than keeping its current value.
    f.readOld = [m, skip](P& p, ParamReader& r, int) {
      if (skip) r.Skip(skip);
      p.*m = 0;
    };
    return f;
  }

  static std::vector<ParamField> Make() {
    using S = std::string;
    using L = std::vector<std::string>;
    // Entry order is the file layout: reordering, inserting or removing an entry shifts what every
    // later field decodes from, and a new field needs a since above any version already written,
    // or older files would be read past their data. FileType is always written as four bytes but
    // read from a single byte in versions 0 and 1.
    std::vector<ParamField> t = {
        Field("FileName", 0, &P::FileName, S()),
        Custom(
            "FileType", 0, &P::FileType, 0, [](const P& p, ParamWriter& w) { w.I32(p.FileType); },
            [](P& p, ParamReader& r, int v) { p.FileType = v <= 1 ? r.U8() : r.I32(); }),
        Field("BitsPerSample", 0, &P::BitsPerSample, 8),
        Field("SamplesPerPixel", 0, &P::SamplesPerPixel, 3),
        Field("Width", 0, &P::Width, 0),
        Field("Height", 0, &P::Height, 0),
        Field("DpiX", 0, &P::dpiX_, 0),
        Field("DpiY", 0, &P::dpiY_, 0),
        Custom(
            "ColorMap", 0, &P::ColorMap, std::vector<TRGB>(),
            [](const P& p, ParamWriter& w) {
              // A four-byte count, then three bytes per colour.
              w.I32(ParamWriter::CheckedCount(p.ColorMap.size()));
              for (const TRGB& c : p.ColorMap) w.Colour(c);
            },
            [](P& p, ParamReader& r, int) {
              // Count(3) bounds the count by the bytes left before the map is sized.
              p.ColorMap.assign(static_cast<size_t>(r.Count(3)), TRGB{});
              for (TRGB& c : p.ColorMap) c = r.Colour();
            }),
        Field("ImageIndex", 25, &P::imageIndex_, 0),
        Field("ImageCount", 25, &P::imageCount_, 0),
        Field("LoadThumbnail", 25, &P::loadThumbnail_, false),

        Field("TiffCompression", 0, &P::TiffCompression, uint8_t(0)),
        Field("TiffImageIndex", 0, &P::TiffImageIndex, 0),
        Field("TiffPhotometric", 0, &P::TiffPhotometric, uint8_t(2)),
        Field("TiffPlanarConfig", 0, &P::TiffPlanarConfig, 1),
        Field("TiffXPosition", 0, &P::TiffXPosition, 0),
        Field("TiffYPosition", 0, &P::TiffYPosition, 0),
        Field("TiffDocumentName", 0, &P::TiffDocumentName, S()),
        Field("TiffImageDescription", 0, &P::TiffImageDescription, S()),
        Field("TiffPageName", 0, &P::TiffPageName, S()),
        Field("TiffPageNumber", 0, &P::TiffPageNumber, -1),
        Field("TiffPageCount", 0, &P::TiffPageCount, -1),
        Field("TiffImageCount", 4, &P::TiffImageCount, 0),
        Field("TiffOrientation", 6, &P::tiffOrientation_, 1),
        Field("TiffJpegQuality", 10, &P::TiffJpegQuality, 80),
        Field("TiffJpegColorSpace", 16, &P::TiffJpegColorSpace, uint8_t(2)),
        Field("TiffFillOrder", 26, &P::TiffFillOrder, 1),

        Field("GifVersion", 0, &P::GifVersion, S("GIF89a")),
        Field("GifImageIndex", 0, &P::GifImageIndex, 0),
        Field("GifXPosition", 0, &P::GifXPosition, 0),
        Field("GifYPosition", 0, &P::GifYPosition, 0),
        Field("GifDelayTime", 0, &P::GifDelayTime, 0),
        Field("GifHasTransparentColor", 0, &P::GifHasTransparentColor, false),
        Field("GifTransparentColor", 0, &P::GifTransparentColor, TRGB{}),
        Field("GifInterlaced", 0, &P::GifInterlaced, false),
        Field("GifScreenWidth", 0, &P::GifScreenWidth, 0),
        Field("GifScreenHeight", 0, &P::GifScreenHeight, 0),
        Field("GifBackground", 0, &P::GifBackground, TRGB{}),
        Field("GifAspectRatio", 0, &P::GifAspectRatio, 0),
        Field("GifImageCount", 4, &P::GifImageCount, 0),
        Field("GifComments", 9, &P::GifComments, L()),
        Field("GifDisposal", 12, &P::GifDisposal, uint8_t(2)),

        Field("JpegColorSpace", 0, &P::JpegColorSpace, uint8_t(2)),
        Field("JpegQuality", 0, &P::JpegQuality, 80),
        Field("JpegDctMethod", 0, &P::JpegDctMethod, uint8_t(0)),
        Field("JpegOptimalHuffman", 0, &P::JpegOptimalHuffman, false),
        Field("JpegSmoothing", 0, &P::JpegSmoothing, 0),
        Field("JpegProgressive", 0, &P::JpegProgressive, false),
        Field("JpegScale", 1, &P::JpegScale, uint8_t(1)),
        Custom(
            "JpegMarkers", 4, &P::JpegMarkers, TIEMarkerList(),
            [](const P& p, ParamWriter& w) {
              w.U8(0);  // a spare byte the format keeps
              w.I32(p.JpegMarkers.Count());
              for (int i = 0; i < p.JpegMarkers.Count(); ++i) {
                w.U8(p.JpegMarkers[i].Marker);
                w.Blob(p.JpegMarkers[i].Data);
              }
            },
            [](P& p, ParamReader& r, int) {
              // Cleared first because the read fills a copy that already holds the current values;
              // without this, Add would append the file's markers to them.
              p.JpegMarkers.Clear();
              // The spare byte is read and dropped.
              r.U8();
              // Each marker needs at least its code byte and four-byte length, hence 5.
              const int32_t m = r.Count(5);
              for (int32_t i = 0; i < m; ++i) {
                const uint8_t code = r.U8();
                std::vector<uint8_t> data = r.Blob();
                // A marker segment's length word counts itself: 65533 bytes at most.
                if (data.size() > 65533)
                  ParamReader::Fail("JpegMarkers holds a marker longer than 65533 bytes");
                // Markers keep the order they were stored in.
                p.JpegMarkers.Add(code, std::move(data));
              }
            }),
        Field("JpegFullWidth", 7, &P::JpegFullWidth, 0),
        Field("JpegFullHeight", 7, &P::JpegFullHeight, 0),
        Field("JpegAutoOrient", 20, &P::JpegAutoOrient, false),
        Field("JpegUseExifThumbnail", 20, &P::JpegUseExifThumbnail, false),

        Field("J2000ColorSpace", 8, &P::J2000ColorSpace, uint8_t(1)),
        Field("J2000Rate", 8, &P::J2000Rate, 1.0),
        Field("J2000ScalableBy", 8, &P::J2000ScalableBy, uint8_t(0)),
        Field("PcxVersion", 0, &P::PcxVersion, 5),
        Field("PcxCompression", 0, &P::PcxCompression, uint8_t(1)),
        Field("BmpVersion", 0, &P::BmpVersion, uint8_t(1)),
        Field("BmpCompression", 0, &P::BmpCompression, uint8_t(0)),

        ZeroBeforeV1(Field("IcoImageIndex", 1, &P::IcoImageIndex, 0), &P::IcoImageIndex, 8),
        Field("IcoBackground", 3, &P::IcoBackground, TRGB{255, 255, 255}),
        Custom(
            "IcoSizes", 11, &P::IcoSizes,
            [] {
              // Only the first of the sixteen slots defaults to 64 by 64; the rest are 0 by 0.
              std::array<TIESize, 16> a{};
              a[0] = TIESize{64, 64};
              return a;
            }(),
            [](const P& p, ParamWriter& w) {
              // Written as sixteen fixed pairs with no count, 128 bytes in all, so the array size
              // is part of the file layout.
              for (const TIESize& s : p.IcoSizes) w.I32(s.cx), w.I32(s.cy);
            },
            [](P& p, ParamReader& r, int) {
              for (TIESize& s : p.IcoSizes) s.cx = r.I32(), s.cy = r.I32();
            }),
        Custom(
            "IcoBitCounts", 11, &P::IcoBitCounts, std::array<int32_t, 16>{8},
            [](const P& p, ParamWriter& w) {
              // Sixteen four-byte values with no count; the default array sets only the first to 8
              // and the rest to 0.
              for (int32_t b : p.IcoBitCounts) w.I32(b);
            },
            [](P& p, ParamReader& r, int) {
              for (int32_t& b : p.IcoBitCounts) b = r.I32();
            }),
        ZeroBeforeV1(Field("CurImageIndex", 1, &P::CurImageIndex, 0), &P::CurImageIndex, 8),
        ZeroBeforeV1(Field("CurHotSpotX", 1, &P::CurHotSpotX, 0), &P::CurHotSpotX, 0),
        ZeroBeforeV1(Field("CurHotSpotY", 1, &P::CurHotSpotY, 0), &P::CurHotSpotY, 0),
        Field("CurBackground", 3, &P::CurBackground, TRGB{255, 255, 255}),

        Field("PngInterlaced", 0, &P::PngInterlaced, false),
        Field("PngBackground", 0, &P::PngBackground, TRGB{}),
        Field("PngFilter", 0, &P::PngFilter, uint8_t(0)),
        Ranged("PngCompression", 0, &P::PngCompression, 5, 0, 9),
        Custom(
            "PngTextKeys", 23, &P::PngTextKeys, L(),
            [](const P& p, ParamWriter& w) { w.List(p.PngTextKeys); },
            [](P& p, ParamReader& r, int) {
              // The whole list is replaced and then each key is checked.
              p.PngTextKeys = r.List();
              // PNG keywords are 1 to 79 bytes.
              for (const std::string& key : p.PngTextKeys)
                if (key.empty() || key.size() > 79)
                  ParamReader::Fail(
                      "PngTextKeys holds a key that is empty or longer than 79 bytes");
            }),
        Field("PngTextValues", 23, &P::PngTextValues, L()),

        Field("TgaXPosition", 3, &P::TgaXPosition, 0),
        Field("TgaYPosition", 3, &P::TgaYPosition, 0),
        Field("TgaCompressed", 3, &P::TgaCompressed, true),
        Field("TgaDescription", 3, &P::TgaDescription, S()),
        Field("TgaAuthor", 3, &P::TgaAuthor, S()),
        Field("TgaDate", 3, &P::TgaDate, 0.0),
        Field("TgaImageName", 3, &P::TgaImageName, S()),
        Field("TgaBackground", 3, &P::TgaBackground, TRGB{}),
        Field("TgaAspectRatio", 3, &P::TgaAspectRatio, 1.0),
        Field("TgaGamma", 3, &P::TgaGamma, 2.2),
        Field("TgaGrayLevel", 3, &P::TgaGrayLevel, false),

        Custom(
            "IptcInfo", 4, &P::IptcInfo, TIEIPTCInfoList(),
            [](const P& p, ParamWriter& w) {
              w.I32(0);  // a spare word the format keeps
              w.I32(p.IptcInfo.Count());
              for (int i = 0; i < p.IptcInfo.Count(); ++i) {
                w.I32(p.IptcInfo[i].RecordNumber);
                w.I32(p.IptcInfo[i].DataSet);
                w.Blob(p.IptcInfo[i].Data);
              }
            },
            [](P& p, ParamReader& r, int) {
              // Cleared first for the same reason as JpegMarkers: the read fills a copy holding
              // the current records.
              p.IptcInfo.Clear();
              // The spare word is read and dropped.
              r.I32();
              // Each record needs its record number, data set and blob length, four bytes each,
              // hence 12.
              const int32_t k = r.Count(12);
              for (int32_t i = 0; i < k; ++i) {
                const int32_t record = r.I32();
                const int32_t dataSet = r.I32();
                p.IptcInfo.Add(record, dataSet, r.Blob());
              }
              p.IptcInfo.Changed = true;
            }),
        Field("PxmComments", 5, &P::PxmComments, L()),
        Field("VideoFrameCount", 6, &P::VideoFrameCount, 0),
        Field("VideoFrameDelay", 6, &P::VideoFrameDelay, 0),
        Field("PsPaperWidth", 14, &P::PsPaperWidth, 595),
        Field("PsPaperHeight", 14, &P::PsPaperHeight, 842),
        Field("PsCompression", 14, &P::PsCompression, uint8_t(1)),
        Field("PsTitle", 14, &P::PsTitle, S("No Title")),
        Field("PdfPaperWidth", 14, &P::PdfPaperWidth, 595),
        Field("PdfPaperHeight", 14, &P::PdfPaperHeight, 842),
        Field("PdfCompression", 14, &P::PdfCompression, uint8_t(2)),
        Field("PdfTitle", 15, &P::PdfTitle, S()),
        Field("PdfAuthor", 15, &P::PdfAuthor, S()),
        Field("PdfSubject", 15, &P::PdfSubject, S()),
        Field("PdfKeywords", 15, &P::PdfKeywords, S()),
        Field("PdfCreator", 15, &P::PdfCreator, S()),
        Field("PdfProducer", 15, &P::PdfProducer, S()),
        Field("DcxImageIndex", 18, &P::DcxImageIndex, 0),
        Profile("InputProfile", &P::inputProfile_),
        Profile("OutputProfile", &P::outputProfile_),

        Field("RawHalfSize", 18, &P::RawHalfSize, false),
        Field("RawGamma", 18, &P::RawGamma, 0.6),
        Field("RawBrightness", 18, &P::RawBrightness, 1.0),
        Field("RawRedScale", 18, &P::RawRedScale, 1.0),
        Field("RawBlueScale", 18, &P::RawBlueScale, 1.0),
        Field("RawQuickInterpolate", 18, &P::RawQuickInterpolate, true),
        Field("RawAutoWhiteBalance", 18, &P::RawAutoWhiteBalance, false),
        Field("RawCameraWhiteBalance", 18, &P::RawCameraWhiteBalance, false),
        Field("RawFourColorRgb", 18, &P::RawFourColorRgb, false),
        Field("RawCamera", 18, &P::RawCamera, S()),
        Field("RawUseExifThumbnail", 18, &P::RawUseExifThumbnail, false),
        Field("RawAutoAdjustColors", 22, &P::RawAutoAdjustColors, false),
        Field("MediaFrameCount", 21, &P::MediaFrameCount, 0),
        Field("MediaFrameDelay", 21, &P::MediaFrameDelay, 0),
        Field("PixelImportChannelOrder", 23, &P::PixelImportChannelOrder, uint8_t(0)),
        Field("PixelImportPlanar", 23, &P::PixelImportPlanar, uint8_t(0)),
        Field("PixelImportRowAlign", 23, &P::PixelImportRowAlign, 8),
        Field("PixelImportHeaderSize", 23, &P::PixelImportHeaderSize, 0),
    };
    // A new set's date is the moment it was made.
    for (ParamField& f : t)
      if (std::string_view(f.name) == "TgaDate")
        f.reset = [](P& p) { p.TgaDate = IENowAsDateTime(); };
    // Swapped in after the table is built, so every SetDefaults stamps the current time instead of
    // a fixed default.
    return t;
  }

  // A colour profile: created on first use, stored as a byte block.
  static ParamField Profile(const char* name, std::unique_ptr<TIEICC> P::*m) {
    // Profiles hold no default value: reset drops the object, so a fresh set has none until
    // InputProfile, OutputProfile or a read creates one. A null profile is written as an empty
    // block, and copy gives the target its own TIEICC.
    return ParamField{
        name,
        17,
        [m](const P& p, ParamWriter& w) { w.Blob(p.*m ? (p.*m)->Raw() : std::vector<uint8_t>{}); },
        [m](P& p, ParamReader& r, int) {
          // An empty block with no current profile leaves it absent; an empty block over an
          // existing profile empties it but keeps the object.
          std::vector<uint8_t> bytes = r.Blob();
          if (!bytes.empty() || p.*m) {
            if (!(p.*m)) p.*m = std::make_unique<TIEICC>();
            (p.*m)->Assign(bytes);
          }
        },
        [m](P& p) { (p.*m).reset(); },
        [m](P& d, const P& s) { d.*m = s.*m ? std::make_unique<TIEICC>(*(s.*m)) : nullptr; },
        nullptr,
    };
  }
};

namespace {

const std::vector<ParamField>& ParamFields() {
  // Built once on first use as a function-local static, whose initialization the language makes
  // thread-safe; every parameter set shares this one table.
  static const std::vector<ParamField> table = ParamFieldTable::Make();
  return table;
}

}  // namespace

// ---------------------------------------------------------------------------
// Set up and resets

TIOParamsVals::TIOParamsVals(TImageIO* owner) : owner_(owner) {
  // Every field's reset then runs, so the table's defaults, not the in-class initializers, decide
  // the starting values.
  SetDefaults();
}

TIOParamsVals::~TIOParamsVals() = default;

void TIOParamsVals::SetDefaults() {
  for (const ParamField& f : ParamFields()) f.reset(*this);

  NativePixelFormat = false;
  JpegScaleUsed = 1;
  LastDecoderMessage.clear();
  LastDecoderMessageCode = 0;
  // ResetEXIF zeroes the EXIF resolutions before SetDpiX and SetDpiY below write 300 into both the
  // dpi and the EXIF resolution; the reverse order would leave EXIF at 0.
  ResetEXIF();

  if (owner_) {
    SetDpiX(kDefaultDpi);
    SetDpiY(kDefaultDpi);
    TIEBitmap* image = owner_->IEBitmap();
    // Width and Height come from the owner's image only when it has the ieTBitmap location and a
    // platform bitmap; otherwise they keep the table's 0.
    if (image && image->Location() == ieTBitmap && image->VclBitmap()) {
      Width = image->VclBitmap()->Width();
      Height = image->VclBitmap()->Height();
    }
  }
}

void TIOParamsVals::ResetInfo() {
  // Only metadata is cleared here; options, the output profile and the linked index and count
  // fields keep their values.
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
  ExifThumbnailJpeg.clear();
  // Only the first entry with code 0xE1 is removed; because Add keeps duplicates, a second one
  // would remain.
  const int app1 = JpegMarkers.IndexOf(0xE1);
  if (app1 >= 0) JpegMarkers.Delete(app1);
}

// Copies every EXIF member one by one.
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
    // An existing thumbnail object is reused and refilled through TIEBitmap::Assign; a new one is
    // made only when this set has none.
    if (!ExifThumbnail) ExifThumbnail = std::make_unique<TIEBitmap>();
    ExifThumbnail->Assign(*s.ExifThumbnail);
  } else {
    ExifThumbnail.reset();
  }
  ExifThumbnailJpeg = s.ExifThumbnailJpeg;
}

void TIOParamsVals::Assign(const TIOParamsVals& s) {
  // Self-assignment returns early; owner_ is never copied, so a set keeps its own front end.
  if (&s == this) return;
  // The table copies all persisted fields, including the profiles.
  for (const ParamField& f : ParamFields()) f.copy(*this, s);

  NativePixelFormat = s.NativePixelFormat;
  JpegScaleUsed = s.JpegScaleUsed;
  LastDecoderMessage = s.LastDecoderMessage;
  LastDecoderMessageCode = s.LastDecoderMessageCode;
  // The LZW hooks are std::function copies, so both sets call the same installed coders.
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
  // Dpi and EXIF resolution are kept equal: setting either one sets the other.
  exifXResolution_ = value;
}

void TIOParamsVals::SetDpiY(int32_t value) {
  dpiY_ = value;
  exifYResolution_ = value;
}

void TIOParamsVals::SetImageIndex(int32_t value) {
  // One value is spread to every per-format index; a later direct write to one of them, say
  // GifImageIndex, leaves ImageIndex different from it.
  imageIndex_ = TiffImageIndex = GifImageIndex = IcoImageIndex = CurImageIndex = DcxImageIndex =
      value;
}

void TIOParamsVals::SetImageCount(int32_t value) {
  // Same fan-out for the counts.
  imageCount_ = TiffImageCount = GifImageCount = VideoFrameCount = MediaFrameCount = value;
}

void TIOParamsVals::SetLoadThumbnail(bool value) {
  loadThumbnail_ = JpegUseExifThumbnail = value;
}

void TIOParamsVals::SetTiffOrientation(int32_t value) {
  // The two orientations are written together, but ResetEXIF zeroes ExifOrientation alone.
  tiffOrientation_ = ExifOrientation = value;
}

void TIOParamsVals::SetExifXResolution(double value) {
  exifXResolution_ = value;
  // DpiX takes the value through TruncSat32, so a fractional resolution does not keep its fraction
  // in DpiX.
  dpiX_ = TruncSat32(value);
}

void TIOParamsVals::SetExifYResolution(double value) {
  exifYResolution_ = value;
  dpiY_ = TruncSat32(value);
}

TIEICC& TIOParamsVals::InputProfile() {
  // Any call leaves a profile object in place, so HasInputProfile is true from then on.
  if (!inputProfile_) inputProfile_ = std::make_unique<TIEICC>();
  return *inputProfile_;
}

TIEICC& TIOParamsVals::OutputProfile() {
  if (!outputProfile_) outputProfile_ = std::make_unique<TIEICC>();
  return *outputProfile_;
}

// ---------------------------------------------------------------------------
// Parameter file

void TIOParamsVals::SaveToStream(TStream& stream) const {
  ParamWriter w(stream);
  // The version comes first, then every field in table order, whatever its since.
  w.I32(kParamFileVersion);
  for (const ParamField& f : ParamFields()) f.write(*this, w);
}

void TIOParamsVals::ReadFields(TStream& stream) {
  ParamReader r(stream);
  int32_t ver = r.I32();
  if (ver < 0) ParamReader::Fail("negative version");
  // A newer file is read as the current version: anything stored after the table's last field
  // stays unread. Example: a version-30 file reads exactly as a version-26 one.
  if (ver > kParamFileVersion) ver = kParamFileVersion;
  for (const ParamField& f : ParamFields()) {
    // Example: a version-3 file reads IcoBackground (since 3) but not JpegMarkers (since 4), which
    // keeps the value it had before the read.
    if (ver >= f.since)
      f.read(*this, r, ver);
    else if (f.readOld)
      f.readOld(*this, r, ver);
  }
}

void TIOParamsVals::LoadFromStream(TStream& stream) {
  // Read into a copy so that a damaged file leaves this set as it was.
  TIOParamsVals scratch;
  // The scratch set has no owner; Assign gives it every current value, so fields the file lacks
  // keep those values after the copy back.
  scratch.Assign(*this);
  scratch.ReadFields(stream);
  // Reached only when every field was read; an exception leaves this set untouched.
  Assign(scratch);
}

void TIOParamsVals::SaveToFile(const std::string& path) const {
  // Encoded first, so that a text code page 1251 cannot hold leaves an
  // existing file untouched.
  TMemoryStream buffer;
  try {
    SaveToStream(buffer);
  } catch (const EEncodingError& e) {
    // Only encoding errors gain the path here; other exceptions pass through unchanged.
    throw EEncodingError("Cannot write parameter file " + path + ": " + e.what());
  }
  // Written beside and renamed: a full disk leaves the old file whole.
  std::string why;
  if (!ReplaceFileContents(path, buffer.Data().data(), buffer.Data().size(), &why))
    throw EFCreateError("Cannot create file " + path + ": " + why);
}

void TIOParamsVals::LoadFromFile(const std::string& path) {
  // Failures to open come straight from TFileStream; only EReadError is rewrapped with the path.
  TFileStream file(path, fmOpenRead);
  try {
    LoadFromStream(file);
  } catch (const EReadError& e) {
    throw EReadError("Cannot read parameter file " + path + ": " + e.what());
  }
}

}  // namespace pv
