// Every stored field of the parameter file, in file order with the version
// that introduced it, each given a value unlike its neighbours' so that a
// field written or read in the wrong place, or under the wrong version,
// shows up by name.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imageio/ioparams.h"
#include "param_bytes.h"
#include "platform/streams.h"

namespace pv {
namespace {

using P = TIOParamsVals;
// How one field is encoded in the parameter file, which selects the bytes Bytes::Item expects.
enum Kind {
  kU8,
  kI32,
  kLevel,
  kFlag,
  kF64,
  kCol,
  kStr,
  kList,
  kBlobIn,
  kBlobOut,
  kColorMap,
  kMarkers,
  kIptc,
  kIcoSizes,
  kIcoBits
};

// One stored field: its name for messages, the file version that added it, its encoding, and
// callbacks that set it or test it for the value of item number n.
struct Item {
  const char* name;
  int since;
  Kind kind;
  // n: the item's number; sentinel: the value a set holds before a load.
  std::function<void(P&, int n, bool sentinel)> set;
  std::function<bool(const P&, int n, bool sentinel)> is;
};

// Loaded values are 1000 + n and sentinels 70000 + n, so neither can meet the other.
int I(int n, bool s) {
  return s ? 70000 + n : 1000 + n;
}
// Compression levels must stay within 0..9.
int Level(int n, bool s) {
  // The sentinel's shift by 5 keeps the value in 0..9 and different for every n: item 7 loads 7,
  // its sentinel is 2.
  return (n + (s ? 5 : 0)) % 10;
}
// Loaded n + 1 and sentinel n + 101 differ by 100 modulo 256, so they never match.
uint8_t U(int n, bool s) {
  return static_cast<uint8_t>(s ? n + 101 : n + 1);
}
bool Fl(int n, bool s) {
  // Loaded values alternate with n, and the sentinel is always the opposite.
  return (n % 2 == 0) != s;
}
double D(int n, bool s) {
  // The .25 makes a truncated read fail; sentinels add 500.
  return (s ? 500.0 : 0.0) + n + 0.25;
}
TRGB C(int n, bool s) {
  // Green is 1 when loaded and 200 as a sentinel, so the two always differ.
  return TRGB{uint8_t(n), uint8_t(s ? 200 : 1), uint8_t(n + 2)};
}
std::string S(int n, bool s) {
  // Item 7 gives "s7" when loaded and "old7" as a sentinel.
  return (s ? "old" : "s") + std::to_string(n);
}
std::vector<std::string> L(int n, bool s) {
  return {S(n, s), "k" + std::to_string(n)};
}
std::vector<uint8_t> B(int n, bool s) {
  // The second byte, 7 or 9, separates loaded from sentinel.
  return {uint8_t(n), uint8_t(s ? 9 : 7)};
}

// Builds an Item for a public field: its name is the stringified member, set assigns make(n, s)
// and is compares with it.
#define FIELD(kind, since, member, make)                                                     \
  Item {                                                                                     \
#member, since, kind,                                                                    \
        [](P & p, int n,                                                                     \
           bool s) { p.member = make(n, s); }, [](const P& p, int n,                         \
                                                  bool s) { return p.member == make(n, s); } \
  }
// Same as FIELD for a value kept behind a getter and setter, named after the getter.
#define LINKED(kind, since, getter, setter, make)                                             \
  Item {                                                                                      \
#getter, since, kind,                                                                     \
        [](P & p, int n,                                                                      \
           bool s) { p.setter(make(n, s)); }, [](const P& p, int n,                           \
                                                 bool s) { return p.getter() == make(n, s); } \
  }

// The order must match the order SaveToStream writes, since the layout test walks the file item by
// item and each value depends on the item's position.
std::vector<Item> Items() {
  return {
      FIELD(kStr, 0, FileName, S),
      FIELD(kI32, 0, FileType, I),
      FIELD(kI32, 0, BitsPerSample, I),
      FIELD(kI32, 0, SamplesPerPixel, I),
      FIELD(kI32, 0, Width, I),
      FIELD(kI32, 0, Height, I),
      LINKED(kI32, 0, DpiX, SetDpiX, I),
      LINKED(kI32, 0, DpiY, SetDpiY, I),
      Item{"ColorMap", 0, kColorMap,
           [](P& p, int n, bool s) {
             // Two colours, so the count written before them is 2.
             p.ColorMap = {C(n, s), C(n + 1, s)};
           },
           [](const P& p, int n, bool s) {
             return p.ColorMap == std::vector<TRGB>{C(n, s), C(n + 1, s)};
           }},
      LINKED(kI32, 25, ImageIndex, SetImageIndex, I),
      LINKED(kI32, 25, ImageCount, SetImageCount, I),
      LINKED(kFlag, 25, LoadThumbnail, SetLoadThumbnail, Fl),
      FIELD(kU8, 0, TiffCompression, U),
      FIELD(kI32, 0, TiffImageIndex, I),
      FIELD(kU8, 0, TiffPhotometric, U),
      FIELD(kI32, 0, TiffPlanarConfig, I),
      FIELD(kI32, 0, TiffXPosition, I),
      FIELD(kI32, 0, TiffYPosition, I),
      FIELD(kStr, 0, TiffDocumentName, S),
      FIELD(kStr, 0, TiffImageDescription, S),
      FIELD(kStr, 0, TiffPageName, S),
      FIELD(kI32, 0, TiffPageNumber, I),
      FIELD(kI32, 0, TiffPageCount, I),
      FIELD(kI32, 4, TiffImageCount, I),
      LINKED(kI32, 6, TiffOrientation, SetTiffOrientation, I),
      FIELD(kI32, 10, TiffJpegQuality, I),
      FIELD(kU8, 16, TiffJpegColorSpace, U),
      FIELD(kI32, 26, TiffFillOrder, I),
      FIELD(kStr, 0, GifVersion, S),
      FIELD(kI32, 0, GifImageIndex, I),
      FIELD(kI32, 0, GifXPosition, I),
      FIELD(kI32, 0, GifYPosition, I),
      FIELD(kI32, 0, GifDelayTime, I),
      FIELD(kFlag, 0, GifHasTransparentColor, Fl),
      FIELD(kCol, 0, GifTransparentColor, C),
      FIELD(kFlag, 0, GifInterlaced, Fl),
      FIELD(kI32, 0, GifScreenWidth, I),
      FIELD(kI32, 0, GifScreenHeight, I),
      FIELD(kCol, 0, GifBackground, C),
      FIELD(kI32, 0, GifAspectRatio, I),
      FIELD(kI32, 4, GifImageCount, I),
      FIELD(kList, 9, GifComments, L),
      FIELD(kU8, 12, GifDisposal, U),
      FIELD(kU8, 0, JpegColorSpace, U),
      FIELD(kI32, 0, JpegQuality, I),
      FIELD(kU8, 0, JpegDctMethod, U),
      FIELD(kFlag, 0, JpegOptimalHuffman, Fl),
      FIELD(kI32, 0, JpegSmoothing, I),
      FIELD(kFlag, 0, JpegProgressive, Fl),
      FIELD(kU8, 1, JpegScale, U),
      Item{"JpegMarkers", 4, kMarkers,
           [](P& p, int n, bool s) {
             p.JpegMarkers.Clear();
             // Markers are cleared first so that exactly one marker, with code 0xE0 + n mod 16, is
             // present.
             p.JpegMarkers.Add(uint8_t(0xE0 + n % 16), B(n, s));
           },
           [](const P& p, int n, bool s) {
             return p.JpegMarkers.Count() == 1 && p.JpegMarkers[0].Marker == 0xE0 + n % 16 &&
                    p.JpegMarkers[0].Data == B(n, s);
           }},
      FIELD(kI32, 7, JpegFullWidth, I),
      FIELD(kI32, 7, JpegFullHeight, I),
      FIELD(kFlag, 20, JpegAutoOrient, Fl),
      FIELD(kFlag, 20, JpegUseExifThumbnail, Fl),
      FIELD(kU8, 8, J2000ColorSpace, U),
      FIELD(kF64, 8, J2000Rate, D),
      FIELD(kU8, 8, J2000ScalableBy, U),
      FIELD(kI32, 0, PcxVersion, I),
      FIELD(kU8, 0, PcxCompression, U),
      FIELD(kU8, 0, BmpVersion, U),
      FIELD(kU8, 0, BmpCompression, U),
      FIELD(kI32, 1, IcoImageIndex, I),
      FIELD(kCol, 3, IcoBackground, C),
      Item{"IcoSizes", 11, kIcoSizes,
           [](P& p, int n, bool s) {
             // Sixteen pairs, widths I + i and heights I + 100 + i, so every slot and both halves
             // differ.
             for (int i = 0; i < 16; ++i) p.IcoSizes[i] = {I(n, s) + i, I(n, s) + 100 + i};
           },
           [](const P& p, int n, bool s) {
             for (int i = 0; i < 16; ++i)
               if (!(p.IcoSizes[i] == TIESize{I(n, s) + i, I(n, s) + 100 + i})) return false;
             return true;
           }},
      Item{"IcoBitCounts", 11, kIcoBits,
           [](P& p, int n, bool s) {
             // Sixteen bit counts offset by 200 from the sizes' base.
             for (int i = 0; i < 16; ++i) p.IcoBitCounts[i] = I(n, s) + 200 + i;
           },
           [](const P& p, int n, bool s) {
             for (int i = 0; i < 16; ++i)
               if (p.IcoBitCounts[i] != I(n, s) + 200 + i) return false;
             return true;
           }},
      FIELD(kI32, 1, CurImageIndex, I),
      FIELD(kI32, 1, CurHotSpotX, I),
      FIELD(kI32, 1, CurHotSpotY, I),
      FIELD(kCol, 3, CurBackground, C),
      FIELD(kFlag, 0, PngInterlaced, Fl),
      FIELD(kCol, 0, PngBackground, C),
      FIELD(kU8, 0, PngFilter, U),
      FIELD(kLevel, 0, PngCompression, Level),
      FIELD(kList, 23, PngTextKeys, L),
      FIELD(kList, 23, PngTextValues, L),
      FIELD(kI32, 3, TgaXPosition, I),
      FIELD(kI32, 3, TgaYPosition, I),
      FIELD(kFlag, 3, TgaCompressed, Fl),
      FIELD(kStr, 3, TgaDescription, S),
      FIELD(kStr, 3, TgaAuthor, S),
      FIELD(kF64, 3, TgaDate, D),
      FIELD(kStr, 3, TgaImageName, S),
      FIELD(kCol, 3, TgaBackground, C),
      FIELD(kF64, 3, TgaAspectRatio, D),
      FIELD(kF64, 3, TgaGamma, D),
      FIELD(kFlag, 3, TgaGrayLevel, Fl),
      Item{"IptcInfo", 4, kIptc,
           [](P& p, int n, bool s) {
             p.IptcInfo.Clear();
             // One record, number 2, whose data set number carries the item's value.
             p.IptcInfo.Add(2, I(n, s), B(n, s));
           },
           [](const P& p, int n, bool s) {
             return p.IptcInfo.Count() == 1 && p.IptcInfo[0].RecordNumber == 2 &&
                    p.IptcInfo[0].DataSet == I(n, s) && p.IptcInfo[0].Data == B(n, s);
           }},
      FIELD(kList, 5, PxmComments, L),
      FIELD(kI32, 6, VideoFrameCount, I),
      FIELD(kI32, 6, VideoFrameDelay, I),
      FIELD(kI32, 14, PsPaperWidth, I),
      FIELD(kI32, 14, PsPaperHeight, I),
      FIELD(kU8, 14, PsCompression, U),
      FIELD(kStr, 14, PsTitle, S),
      FIELD(kI32, 14, PdfPaperWidth, I),
      FIELD(kI32, 14, PdfPaperHeight, I),
      FIELD(kU8, 14, PdfCompression, U),
      FIELD(kStr, 15, PdfTitle, S),
      FIELD(kStr, 15, PdfAuthor, S),
      FIELD(kStr, 15, PdfSubject, S),
      FIELD(kStr, 15, PdfKeywords, S),
      FIELD(kStr, 15, PdfCreator, S),
      FIELD(kStr, 15, PdfProducer, S),
      FIELD(kI32, 18, DcxImageIndex, I),
      Item{"InputProfile", 17, kBlobIn,
           [](P& p, int n, bool s) { p.InputProfile().Assign(B(n, s)); },
           [](const P& p, int n, bool s) {
             // Requires the profile to be present first, so an empty profile cannot pass for a
             // loaded one.
             return p.HasInputProfile() && const_cast<P&>(p).InputProfile().Raw() == B(n, s);
           }},
      Item{"OutputProfile", 17, kBlobOut,
           [](P& p, int n, bool s) { p.OutputProfile().Assign(B(n, s)); },
           [](const P& p, int n, bool s) {
             return p.HasOutputProfile() && const_cast<P&>(p).OutputProfile().Raw() == B(n, s);
           }},
      FIELD(kFlag, 18, RawHalfSize, Fl),
      FIELD(kF64, 18, RawGamma, D),
      FIELD(kF64, 18, RawBrightness, D),
      FIELD(kF64, 18, RawRedScale, D),
      FIELD(kF64, 18, RawBlueScale, D),
      FIELD(kFlag, 18, RawQuickInterpolate, Fl),
      FIELD(kFlag, 18, RawAutoWhiteBalance, Fl),
      FIELD(kFlag, 18, RawCameraWhiteBalance, Fl),
      FIELD(kFlag, 18, RawFourColorRgb, Fl),
      FIELD(kStr, 18, RawCamera, S),
      FIELD(kFlag, 18, RawUseExifThumbnail, Fl),
      FIELD(kFlag, 22, RawAutoAdjustColors, Fl),
      FIELD(kI32, 21, MediaFrameCount, I),
      FIELD(kI32, 21, MediaFrameDelay, I),
      FIELD(kU8, 23, PixelImportChannelOrder, U),
      FIELD(kU8, 23, PixelImportPlanar, U),
      FIELD(kI32, 23, PixelImportRowAlign, I),
      FIELD(kI32, 23, PixelImportHeaderSize, I),
  };
}

// One item's value as the file holds it.
class Bytes : public pvtest::ParamBytes {
 public:
  // Appends the bytes item number n should occupy in the file, using the ParamBytes writers.
  void Item(Kind k, int n, bool s) {
    switch (k) {
      case kU8:
        U8(U(n, s));
        break;
      case kI32:
        I32(I(n, s));
        break;
      case kLevel:
        I32(Level(n, s));
        break;
      case kFlag:
        // A flag takes one byte, 1 or 0.
        U8(Fl(n, s) ? 1 : 0);
        break;
      case kF64:
        F64(D(n, s));
        break;
      case kCol:
        Col(C(n, s));
        break;
      case kStr:
        Str(S(n, s));
        break;
      case kList:
        List(L(n, s));
        break;
      case kBlobIn:
      case kBlobOut:
        Blob(B(n, s));
        break;
      case kColorMap:
        // Colour count, then each colour.
        I32(2), Col(C(n, s)), Col(C(n + 1, s));
        break;
      case kMarkers:
        // A zero byte and a count of 1, then the marker code and its data.
        U8(0), I32(1), U8(uint8_t(0xE0 + n % 16)), Blob(B(n, s));
        break;
      case kIptc:
        // Two constant dwords, then the record number, the data set number and the data.
        I32(0), I32(1), I32(2), I32(I(n, s)), Blob(B(n, s));
        break;
      case kIcoSizes:
        // Width and height interleaved for each of the sixteen slots.
        for (int i = 0; i < 16; ++i) I32(I(n, s) + i), I32(I(n, s) + 100 + i);
        break;
      case kIcoBits:
        for (int i = 0; i < 16; ++i) I32(I(n, s) + 200 + i);
        break;
    }
  }
};

void Fill(P& p, bool sentinel) {
  const auto items = Items();
  // Each item gets its own value from its position, so neighbours never share one.
  for (size_t n = 0; n < items.size(); ++n) items[n].set(p, int(n), sentinel);
}

TEST(ParamFileLayout, EveryFieldSitsAtItsOffset) {
  P p;
  Fill(p, false);
  TMemoryStream out;
  p.SaveToStream(out);
  const std::vector<uint8_t>& file = out.Data();
  Bytes head;
  // The file starts with the current version as a 32-bit value.
  head.I32(kParamFileVersion);
  ASSERT_GE(file.size(), 4u);
  ASSERT_TRUE(std::equal(head.b.begin(), head.b.end(), file.begin()));
  // Fields start right after the four version bytes.
  size_t at = 4;
  const auto items = Items();
  for (size_t n = 0; n < items.size(); ++n) {
    Bytes e;
    e.Item(items[n].kind, int(n), false);
    ASSERT_LE(at + e.b.size(), file.size()) << items[n].name;
    // Comparing in order stops at the first field written out of place and names it.
    ASSERT_TRUE(std::equal(e.b.begin(), e.b.end(), file.begin() + long(at)))
        << items[n].name << " at offset " << at;
    at += e.b.size();
  }
  // The file must end exactly after the last expected field.
  EXPECT_EQ(at, file.size()) << "nothing follows the last field";
}

class ParamFileLayoutVersion : public ::testing::TestWithParam<int> {};

TEST_P(ParamFileLayoutVersion, ReadsTheFieldsOfItsVersionAndKeepsTheOthers) {
  const int version = GetParam();
  const auto items = Items();
  Bytes file;
  // A file of the given version holds only the fields added at or before it, in table order.
  file.I32(version);
  for (size_t n = 0; n < items.size(); ++n)
    if (items[n].since <= version) file.Item(items[n].kind, int(n), false);
  P p;
  // Sentinels mark which fields the load touched.
  Fill(p, true);
  TMemoryStream in(file.b);
  p.LoadFromStream(in);
  EXPECT_EQ(in.Position(), in.Size()) << "every byte of the file is consumed";
  for (size_t n = 0; n < items.size(); ++n) {
    // A linked setter also fills plain fields: those are checked by their own rows.
    const bool present = items[n].since <= version;
    // Fields in the file must hold the loaded value; fields newer than the version must keep their
    // sentinel.
    EXPECT_TRUE(items[n].is(p, int(n), !present))
        << items[n].name << (present ? " not read" : " not kept");
  }
}

// Covers every version from 2 through the current one inclusive.
INSTANTIATE_TEST_SUITE_P(Versions, ParamFileLayoutVersion,
                         ::testing::Range(2, kParamFileVersion + 1));

}  // namespace
}  // namespace pv
