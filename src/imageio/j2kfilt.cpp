#include "imageio/j2kfilt.h"

#include <openjpeg.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <sstream>
#include <vector>

#include "imageproc/iebitmap.h"
#include "platform/byteorder.h"
#include "platform/streams.h"

namespace pv {

namespace {

// Chunk of the library's own stream buffer: our file streams are unbuffered.
constexpr OPJ_SIZE_T kStreamChunk = 1 << 20;

// A constant picture codes to a few bytes per tile, so no ratio is safe for
// every honest file; beyond the free allowance a file must bring at least
// one byte per this many pixels before we decode it.
constexpr int64_t kMaxPixelsPerByte = 8192;

// ---------------------------------------------------------------------------
// Our stream under the library's stream callbacks. Offsets the library
// seeks to are relative to where the codec started in our stream.

struct StreamLink {
  TStream* s = nullptr;
  int64_t base = 0;
  bool failed = false;
};

OPJ_SIZE_T StreamRead(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* link = static_cast<StreamLink*>(user);
  size_t got = 0;
  try {
    got = link->s->Read(buffer, n);
  } catch (...) {
    got = 0;
  }
  // The library takes (OPJ_SIZE_T)-1 as the end of the data.
  return got == 0 ? static_cast<OPJ_SIZE_T>(-1) : got;
}

OPJ_SIZE_T StreamWrite(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* link = static_cast<StreamLink*>(user);
  size_t put = 0;
  try {
    put = link->s->Write(buffer, n);
  } catch (...) {
    put = 0;
  }
  if (put != n) {
    link->failed = true;
    return static_cast<OPJ_SIZE_T>(-1);
  }
  return n;
}

OPJ_OFF_T StreamSkip(OPJ_OFF_T n, void* user) {
  auto* link = static_cast<StreamLink*>(user);
  try {
    const int64_t target = link->s->Position() + n;
    if (target < link->base || link->s->Seek(target, SeekOrigin::Begin) < 0) return -1;
    return n;
  } catch (...) {
    return -1;
  }
}

OPJ_BOOL StreamSeek(OPJ_OFF_T offset, void* user) {
  auto* link = static_cast<StreamLink*>(user);
  if (offset < 0) return OPJ_FALSE;
  try {
    return link->s->Seek(link->base + offset, SeekOrigin::Begin) >= 0 ? OPJ_TRUE : OPJ_FALSE;
  } catch (...) {
    return OPJ_FALSE;
  }
}

// The first error the library reports; later ones are consequences. Tile
// work may run on the library's threads.
struct Messages {
  std::mutex lock;
  std::string error;
};

void OnError(const char* msg, void* user) {
  auto* m = static_cast<Messages*>(user);
  std::lock_guard<std::mutex> guard(m->lock);
  if (!m->error.empty() || !msg) return;
  m->error = msg;
  while (!m->error.empty() && (m->error.back() == '\n' || m->error.back() == '\r'))
    m->error.pop_back();
}

void OnQuiet(const char*, void*) {}

// Owns what one encode or decode creates.
struct Session {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  StreamLink link;
  Messages messages;

  ~Session() {
    if (codec) opj_destroy_codec(codec);
    if (stream) opj_stream_destroy(stream);
    if (image) opj_image_destroy(image);
  }

  void Attach(TStream& s, bool input) {
    link.s = &s;
    link.base = s.Position();
    stream = opj_stream_create(kStreamChunk, input ? OPJ_TRUE : OPJ_FALSE);
    if (!stream) return;
    opj_stream_set_user_data(stream, &link, nullptr);
    if (input) {
      opj_stream_set_user_data_length(stream, static_cast<OPJ_UINT64>(s.Remaining()));
      opj_stream_set_read_function(stream, StreamRead);
    } else {
      opj_stream_set_write_function(stream, StreamWrite);
    }
    opj_stream_set_skip_function(stream, StreamSkip);
    opj_stream_set_seek_function(stream, StreamSeek);
  }

  void Handlers() {
    opj_set_error_handler(codec, OnError, &messages);
    opj_set_warning_handler(codec, OnQuiet, nullptr);
    opj_set_info_handler(codec, OnQuiet, nullptr);
  }
};

// Always set, so that the library's OPJ_NUM_THREADS variable has no say; 0
// and 1 both mean working on the caller's thread alone. Threads change
// the time, never the bytes.
int ThreadCount(int requested) {
  if (!opj_has_thread_support()) return 0;
  const int n = requested > 0 ? requested : opj_get_num_cpus();
  return n > 1 ? n : 0;
}

void Fail(TIOParamsVals& params, TProgressRec& progress, const std::string& message) {
  params.LastDecoderMessage = message;
  params.LastDecoderMessageCode = 0;
  progress.Abort();
}

// ---------------------------------------------------------------------------
// Reading

enum class Model { Grey, RGB, YCbCr, Unsupported };

// Bare code streams carry no colour space: three or more components are
// colour, and sub-sampled chroma beside a full luma plane is YCbCr.
Model ModelOf(const opj_image_t& im) {
  const bool three = im.numcomps >= 3;
  switch (im.color_space) {
    case OPJ_CLRSPC_GRAY:
      return Model::Grey;
    case OPJ_CLRSPC_SRGB:
      return three ? Model::RGB : Model::Grey;
    case OPJ_CLRSPC_SYCC:
      return three ? Model::YCbCr : Model::Grey;
    case OPJ_CLRSPC_CMYK:
    case OPJ_CLRSPC_EYCC:
      return Model::Unsupported;
    default:
      break;
  }
  if (!three) return Model::Grey;
  const opj_image_comp_t* c = im.comps;
  const bool lumaFull = c[0].dx == 1 && c[0].dy == 1;
  const bool chromaSub = c[1].dx > 1 || c[1].dy > 1 || c[2].dx > 1 || c[2].dy > 1;
  return lumaFull && chromaSub ? Model::YCbCr : Model::RGB;
}

// Sample geometry the pixel loop may rely on: every used component has a
// step, a size and a precision within reach.
bool ComponentsUsable(const opj_image_t& im, int used, bool needData) {
  if (im.numcomps < static_cast<OPJ_UINT32>(used) || !im.comps) return false;
  for (int i = 0; i < used; ++i) {
    const opj_image_comp_t& c = im.comps[i];
    if (c.dx == 0 || c.dy == 0 || c.w == 0 || c.h == 0 || c.prec == 0 || c.prec > 31) return false;
    if (needData && !c.data) return false;
  }
  return true;
}

// One component read as the top 8 bits of its samples, sub-sampled planes
// repeated over the pixels they cover.
struct Plane {
  const OPJ_INT32* data = nullptr;
  uint32_t w = 0, h = 0;
  int32_t maxValue = 0, offset = 0;
  int up = 0, down = 0;        // v = s << up >> down
  std::vector<uint32_t> cols;  // empty when columns map one to one
  uint32_t dy = 1, y0 = 0;

  void Setup(const opj_image_comp_t& c, uint32_t imageX0, uint32_t width) {
    data = c.data;
    w = c.w;
    h = c.h;
    maxValue = static_cast<int32_t>((uint64_t(1) << c.prec) - 1);
    // Signed samples are centred on mid-grey.
    offset = c.sgnd ? static_cast<int32_t>(uint32_t(1) << (c.prec - 1)) : 0;
    up = c.prec < 8 ? 8 - static_cast<int>(c.prec) : 0;
    down = c.prec > 8 ? static_cast<int>(c.prec) - 8 : 0;
    dy = c.dy;
    y0 = c.y0;
    if (c.dx == 1 && c.x0 == imageX0 && c.w == width) return;
    cols.resize(width);
    for (uint32_t x = 0; x < width; ++x) {
      const int64_t i = int64_t(imageX0 + x) / c.dx - int64_t(c.x0);
      cols[x] = static_cast<uint32_t>(std::clamp<int64_t>(i, 0, int64_t(w) - 1));
    }
  }
  const OPJ_INT32* Row(uint32_t absY) const {
    const int64_t i = int64_t(absY) / dy - int64_t(y0);
    return data + size_t(std::clamp<int64_t>(i, 0, int64_t(h) - 1)) * w;
  }
  uint8_t Value(OPJ_INT32 s) const {
    const int32_t v = std::clamp(s + offset, 0, maxValue);
    return static_cast<uint8_t>((static_cast<uint32_t>(v) << up) >> down);
  }
  // The row's values at the image's columns.
  void Values(uint32_t absY, uint32_t width, uint8_t* out) const {
    const OPJ_INT32* r = Row(absY);
    if (cols.empty()) {
      for (uint32_t x = 0; x < width; ++x) out[x] = Value(r[x]);
    } else {
      for (uint32_t x = 0; x < width; ++x) out[x] = Value(r[cols[x]]);
    }
  }
};

struct YCbCrTables {
  int crR[256], cbG[256], crG[256], cbB[256];
  YCbCrTables() {
    const double kCrR = 2 - 2 * 0.299;
    const double kCbG = 0.114 * 1.772 / 0.587;
    const double kCrG = 0.299 * 1.402 / 0.587;
    const double kCbB = 2 - 2 * 0.114;
    for (int i = 0; i < 256; ++i) {
      const double d = i - 128;
      // nearbyint rounds halves to the even neighbour.
      crR[i] = static_cast<int>(std::nearbyint(kCrR * d));
      cbG[i] = static_cast<int>(std::nearbyint(kCbG * d));
      crG[i] = static_cast<int>(std::nearbyint(kCrG * d));
      cbB[i] = static_cast<int>(std::nearbyint(kCbB * d));
    }
  }
};

uint8_t Clamp255(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Tiles x components the code stream's SIZ segment declares, read before the
// library sees the header: the library sets up every tile's components while
// reading it, so a few hundred bytes could make it allocate gigabytes. 0 when
// the segment is not where it should be (the library then reports the fault).
double DeclaredTileComponents(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t b[42];
  auto at = [&](int64_t pos, size_t n) {
    stream.SetPosition(pos);
    return stream.Read(b, n) == n;
  };
  int64_t cs = start;
  if (IsJP2Stream(stream)) {
    // Top-level boxes up to the code stream box.
    cs = -1;
    int64_t pos = start;
    for (int i = 0; i < 64 && at(pos, 16); ++i) {
      uint64_t len = GetU32BE(b);
      int64_t head = 8;
      if (len == 1) {
        len = (uint64_t(GetU32BE(b + 8)) << 32) | GetU32BE(b + 12);
        head = 16;
      }
      if (std::memcmp(b + 4, "jp2c", 4) == 0) {
        cs = pos + head;
        break;
      }
      if (len < uint64_t(head) || len > uint64_t(INT64_MAX - pos)) break;
      pos += static_cast<int64_t>(len);
    }
  }
  double result = 0;  // a product of three values below 2^32: no overflow
  if (cs >= 0 && at(cs, 42) && b[0] == 0xFF && b[1] == 0x4F && b[2] == 0xFF && b[3] == 0x51) {
    const uint64_t xs = GetU32BE(b + 8), ys = GetU32BE(b + 12);
    const uint64_t xt = GetU32BE(b + 24), yt = GetU32BE(b + 28);
    const uint64_t xto = GetU32BE(b + 32), yto = GetU32BE(b + 36);
    const uint64_t comps = GetU16BE(b + 40);
    if (xt > 0 && yt > 0 && xs > xto && ys > yto)
      result = double((xs - xto + xt - 1) / xt) * double((ys - yto + yt - 1) / yt) * double(comps);
  }
  stream.SetPosition(start);
  return result;
}

void Decode(TStream& stream, TIEBitmap& image, TIOParamsVals& params, bool headerOnly,
            TProgressRec& progress, int threads) {
  OPJ_CODEC_FORMAT format = OPJ_CODEC_UNKNOWN;
  if (IsJP2Stream(stream))
    format = OPJ_CODEC_JP2;
  else if (IsJ2KStream(stream))
    format = OPJ_CODEC_J2K;
  if (format == OPJ_CODEC_UNKNOWN) return Fail(params, progress, "Not a JPEG 2000 stream");

  Session ses;
  const int64_t available = stream.Remaining();
  // Every tile of an honest stream has a tile-part (14 bytes at least) and a
  // packet (a byte at least) per component.
  if (DeclaredTileComponents(stream) > double(available) + 4096)
    return Fail(params, progress, "More tiles and components than the data can hold");
  ses.Attach(stream, true);
  ses.codec = opj_create_decompress(format);
  if (!ses.stream || !ses.codec) return Fail(params, progress, "Cannot start the decoder");
  ses.Handlers();
  opj_dparameters_t dp;
  opj_set_default_decoder_parameters(&dp);
  if (!opj_setup_decoder(ses.codec, &dp)) return Fail(params, progress, ses.messages.error);
  opj_codec_set_threads(ses.codec, ThreadCount(threads));

  if (!opj_read_header(ses.stream, ses.codec, &ses.image) || !ses.image)
    return Fail(params, progress, ses.messages.error.empty() ? "Bad header" : ses.messages.error);
  const opj_image_t& head = *ses.image;
  if (head.x1 <= head.x0 || head.y1 <= head.y0 || head.numcomps == 0)
    return Fail(params, progress, "Empty image");
  const uint32_t width = head.x1 - head.x0, height = head.y1 - head.y0;
  Model model = ModelOf(head);
  if (model == Model::Unsupported) return Fail(params, progress, "Unsupported colour space");
  int used = model == Model::Grey ? 1 : 3;
  if (!ComponentsUsable(head, used, false)) return Fail(params, progress, "Bad components");

  params.Width = static_cast<int32_t>(std::min<uint32_t>(width, INT32_MAX));
  params.Height = static_cast<int32_t>(std::min<uint32_t>(height, INT32_MAX));
  params.BitsPerSample = static_cast<int32_t>(head.comps[0].prec);
  params.SamplesPerPixel = used;
  params.SetDpiX(300);
  params.SetDpiY(300);
  params.ColorMap.clear();
  if (headerOnly) return;

  // Nothing large is decoded before the data could fill it: the picture,
  // and every component the library would decode (counted four to a pixel).
  const int64_t maxPixels =
      available > INT64_MAX / kMaxPixelsPerByte ? INT64_MAX : available * kMaxPixelsPerByte;
  uint64_t samples = 0;
  for (OPJ_UINT32 i = 0; i < head.numcomps; ++i) {
    // Each product is below 2^64; the sum stops at a bound far beyond any limit.
    const uint64_t n = uint64_t(head.comps[i].w) * head.comps[i].h;
    samples = n > uint64_t(INT64_MAX) - samples ? uint64_t(INT64_MAX) : samples + n;
  }
  if (!IEImageSizeAllowed(width, height, maxPixels) ||
      !IEImageSizeAllowed(static_cast<int64_t>(std::min<uint64_t>((samples + 3) / 4, INT64_MAX)), 1,
                          maxPixels))
    return Fail(params, progress, "Image size beyond what the data can hold");

  if (!opj_decode(ses.codec, ses.stream, ses.image) || !opj_end_decompress(ses.codec, ses.stream))
    return Fail(params, progress,
                ses.messages.error.empty() ? "Decode failed" : ses.messages.error);

  // A JP2 palette or channel definition may have changed the components.
  const opj_image_t& im = *ses.image;
  if (im.x1 - im.x0 != width || im.y1 - im.y0 != height)
    return Fail(params, progress, "Decoded size differs from the header");
  model = ModelOf(im);
  if (model == Model::Unsupported) return Fail(params, progress, "Unsupported colour space");
  used = model == Model::Grey ? 1 : 3;
  if (!ComponentsUsable(im, used, true)) return Fail(params, progress, "Bad components");
  params.BitsPerSample = static_cast<int32_t>(im.comps[0].prec);
  params.SamplesPerPixel = used;

  Plane planes[3];
  for (int i = 0; i < used; ++i) planes[i].Setup(im.comps[i], im.x0, width);
  const bool bw = params.BitsPerSample == 1 && used == 1;
  image.Allocate(static_cast<int>(width), static_cast<int>(height), bw ? ie1bit : ieRGB24);
  std::vector<uint8_t> v[3];
  for (int i = 0; i < used; ++i) v[i].resize(width);
  static const YCbCrTables kTables;

  progress.per1 = 100.0 / height;
  for (uint32_t y = 0; y < height; ++y) {
    for (int i = 0; i < used; ++i) planes[i].Values(im.y0 + y, width, v[i].data());
    uint8_t* d = image.Scanline(static_cast<int>(y));
    if (bw) {
      std::memset(d, 0, (width + 7) / 8);
      for (uint32_t x = 0; x < width; ++x)
        if (v[0][x]) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    } else if (model == Model::Grey) {
      for (uint32_t x = 0; x < width; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = v[0][x];
    } else if (model == Model::RGB) {
      for (uint32_t x = 0; x < width; ++x) {
        d[3 * x] = v[2][x];
        d[3 * x + 1] = v[1][x];
        d[3 * x + 2] = v[0][x];
      }
    } else {
      for (uint32_t x = 0; x < width; ++x) {
        const int yy = v[0][x], cb = v[1][x], cr = v[2][x];
        d[3 * x] = Clamp255(yy + kTables.cbB[cb]);
        d[3 * x + 1] = Clamp255(yy - kTables.cbG[cb] - kTables.crG[cr]);
        d[3 * x + 2] = Clamp255(yy + kTables.crR[cr]);
      }
    }
    progress.ReportUnits(static_cast<int>(y));
    if (progress.Aborted()) break;
  }
}

// ---------------------------------------------------------------------------
// Writing

OPJ_PROG_ORDER OrderOf(TJ2KProgression p) {
  return static_cast<OPJ_PROG_ORDER>(static_cast<int>(p));
}

// The library refuses more decomposition levels than the smaller side can
// take; small pictures get fewer.
int Resolutions(uint32_t width, uint32_t height) {
  const uint32_t side = std::min(width, height);
  int n = 1;
  while (n < 6 && (side >> n) > 0) ++n;
  return n;
}

void Encode(TStream& stream, TIEBitmap& image, TIOParamsVals& params, TProgressRec& progress,
            TJ2KForm form, int threads) {
  if (image.IsEmpty()) return Fail(params, progress, "No image to write");
  const uint32_t width = static_cast<uint32_t>(image.Width());
  const uint32_t height = static_cast<uint32_t>(image.Height());
  const TIEBitmapFormat pf = image.PixelFormat();
  if (pf == ie1bit) {
    params.BitsPerSample = 1;
    params.J2000ColorSpace = 0;
  }
  // Depths the format cannot hold are written at 8 bits rather than failing.
  uint32_t prec = static_cast<uint32_t>(params.BitsPerSample) & 0xFFFF;
  if (prec < 1 || prec > 16) prec = 8;
  const bool grey = params.J2000ColorSpace == 0;
  const int numcomps = grey ? 1 : 3;

  opj_image_cmptparm_t cp[3];
  std::memset(cp, 0, sizeof cp);
  for (int i = 0; i < numcomps; ++i) {
    cp[i].dx = cp[i].dy = 1;
    cp[i].w = width;
    cp[i].h = height;
    cp[i].prec = prec;
    cp[i].sgnd = 0;
  }
  Session ses;
  ses.image = opj_image_create(static_cast<OPJ_UINT32>(numcomps), cp,
                               grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
  if (!ses.image) return Fail(params, progress, "Cannot allocate the image");
  ses.image->x0 = ses.image->y0 = 0;
  ses.image->x1 = width;
  ses.image->y1 = height;

  // Trunc(c / 255 x max), exactly.
  const uint32_t maxValue = (1u << prec) - 1;
  OPJ_INT32 scale[256];
  for (uint32_t c = 0; c < 256; ++c) scale[c] = static_cast<OPJ_INT32>(c * maxValue / 255);

  static_assert(sizeof(TRGB) == 3, "rows of TRGB are read as bytes");
  std::vector<TRGB> rgb;
  if (pf != ieRGB24 && pf != ie1bit) rgb.resize(width);
  progress.per1 = 100.0 / height;
  for (uint32_t y = 0; y < height; ++y) {
    const size_t at = size_t(y) * width;
    const uint8_t* s = image.Scanline(static_cast<int>(y));
    if (!rgb.empty()) {
      image.RowAsRGB(static_cast<int>(y), rgb.data());
      s = reinterpret_cast<const uint8_t*>(rgb.data());
    }
    if (pf == ie1bit) {
      // One 1-bit grey component: the pixel's bit, 1 for white.
      OPJ_INT32* g = ses.image->comps[0].data + at;
      for (uint32_t x = 0; x < width; ++x) g[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
    } else if (grey) {
      OPJ_INT32* g = ses.image->comps[0].data + at;
      for (uint32_t x = 0; x < width; ++x)
        g[x] = scale[(21 * s[3 * x + 2] + 71 * s[3 * x + 1] + 8 * s[3 * x]) / 100];
    } else {
      OPJ_INT32* r = ses.image->comps[0].data + at;
      OPJ_INT32* g = ses.image->comps[1].data + at;
      OPJ_INT32* b = ses.image->comps[2].data + at;
      for (uint32_t x = 0; x < width; ++x) {
        b[x] = scale[s[3 * x]];
        g[x] = scale[s[3 * x + 1]];
        r[x] = scale[s[3 * x + 2]];
      }
    }
    progress.ReportUnits(static_cast<int>(y));
    // A stop keeps what was filled; the rest stays zero and is still encoded.
    if (progress.Aborted()) break;
  }

  const TJ2KOptions options = J2KParseOptions(J2KOptionString(params));
  std::string comment = J2KCreatorComment();
  opj_cparameters_t ep;
  opj_set_default_encoder_parameters(&ep);
  ep.tcp_numlayers = 1;
  ep.tcp_rates[0] = options.Lossless() ? 0.0f : static_cast<float>(1.0 / options.Rate);
  ep.cp_disto_alloc = 1;
  ep.irreversible = 0;
  ep.prog_order = OrderOf(options.Progression);
  ep.tcp_mct = numcomps == 3 ? 1 : 0;
  ep.numresolution = Resolutions(width, height);
  ep.cp_comment = comment.data();

  ses.codec = opj_create_compress(form == TJ2KForm::JP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  ses.Attach(stream, false);
  if (!ses.codec || !ses.stream) return Fail(params, progress, "Cannot start the encoder");
  ses.Handlers();
  bool ok = opj_setup_encoder(ses.codec, &ep, ses.image);
  if (ok) {
    opj_codec_set_threads(ses.codec, ThreadCount(threads));
    ok = opj_start_compress(ses.codec, ses.image, ses.stream) &&
         opj_encode(ses.codec, ses.stream) && opj_end_compress(ses.codec, ses.stream);
  }
  if (!ok || ses.link.failed)
    return Fail(params, progress,
                ses.link.failed              ? "Short write"
                : ses.messages.error.empty() ? "Encode failed"
                                             : ses.messages.error);
}

bool StartsWith(TStream& stream, const uint8_t* sig, size_t n) {
  try {
    const int64_t at = stream.Position();
    uint8_t buf[12] = {};
    const size_t got = stream.Read(buf, n);
    stream.SetPosition(at);
    return got == n && std::memcmp(buf, sig, n) == 0;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string J2KOptionString(const TIOParamsVals& params) {
  char num[64];
  const auto r =
      std::to_chars(num, num + sizeof num, params.J2000Rate, std::chars_format::general, 15);
  std::string s = "rate=" + std::string(num, r.ec == std::errc() ? r.ptr : num);
  if (params.J2000ScalableBy == 0)
    s += " prg=lrcp";
  else if (params.J2000ScalableBy == 1)
    s += " prg=rlcp";
  return s;
}

TJ2KOptions J2KParseOptions(const std::string& options) {
  TJ2KOptions o;
  std::istringstream in(options);
  std::string item;
  while (in >> item) {
    const auto eq = item.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "rate") {
      double r = 0;
      const auto res = std::from_chars(value.data(), value.data() + value.size(), r);
      if (res.ec == std::errc() && res.ptr == value.data() + value.size() && std::isfinite(r))
        o.Rate = r;
    } else if (key == "prg") {
      static const char* const kOrders[] = {"lrcp", "rlcp", "rpcl", "pcrl", "cprl"};
      for (int i = 0; i < 5; ++i)
        if (value == kOrders[i]) o.Progression = static_cast<TJ2KProgression>(i);
    }
  }
  return o;
}

std::string J2KCreatorComment() {
  return std::string("Creator: OpenJPEG Version ") + opj_version();
}

void J2KReadStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params, bool headerOnly,
                   TProgressRec& progress, int threads) {
  try {
    Decode(stream, image, params, headerOnly, progress, threads);
  } catch (const std::bad_alloc&) {
    Fail(params, progress, "Out of memory");
  } catch (const std::exception& e) {
    Fail(params, progress, e.what());
  }
}

void J2KReadFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                  TProgressRec& progress) {
  J2KReadStream(stream, image, params, false, progress);
}

void J2KWriteStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TProgressRec& progress, TJ2KForm form, int threads) {
  try {
    Encode(stream, image, params, progress, form, threads);
  } catch (const std::bad_alloc&) {
    Fail(params, progress, "Out of memory");
  }
}

void J2KWriteFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                   TProgressRec& progress) {
  J2KWriteStream(stream, image, params, progress, TJ2KForm::CodeStream);
}

void JP2WriteFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                   TProgressRec& progress) {
  J2KWriteStream(stream, image, params, progress, TJ2KForm::JP2);
}

bool IsJP2Stream(TStream& stream) {
  static const uint8_t kSig[12] = {0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  return StartsWith(stream, kSig, sizeof kSig);
}

bool IsJ2KStream(TStream& stream) {
  static const uint8_t kSig[4] = {0xFF, 0x4F, 0xFF, 0x51};
  return StartsWith(stream, kSig, sizeof kSig);
}

bool IsJPEG2000Stream(TStream& stream) {
  return IsJP2Stream(stream) || IsJ2KStream(stream);
}

}  // namespace pv
