/*
 * Reads and writes JPEG through the IJG library, with source, destination and error managers over
 * TStream. Reading goes JpegReadStream → ReadOne, which finds the start-of-image and builds a heap
 * ReadContext. Decode then runs the library inside a setjmp frame, and ReadOne afterwards gathers
 * the markers, ICC profile, IPTC and EXIF and applies orientation. Writing goes JpegWriteStream →
 * Encode over a WriteContext after converting to 24-bit. JpegPrepareSave refreshes the APP13 and
 * EXIF APP1 entries beforehand. Library errors longjmp back to the setjmp in Decode or Encode, and
 * the context destructors destroy the library objects afterwards.
 */
#include "imageio/jpegfilt.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "imageio/exif.h"
#include "imageproc/iebitmap.h"
#include "imageproc/orientation.h"
#include "platform/exceptions.h"
#include "platform/numeric.h"
#include "platform/streams.h"

namespace pv {

namespace {

// Size of each I/O buffer: the amount read from the stream per refill, and the amount flushed per
// full output buffer.
constexpr size_t kBufferSize = 65536;
// A file with more scans than this is hostile: each scan can cost a pass
// over the whole coefficient buffer.
constexpr int kMaxScans = 1000;
// Huffman coding needs at least one bit per 8 x 8 block, so no honest file
// holds more than 512 pixels per byte.
constexpr int64_t kMaxPixelsPerByte = 512;
// Rows handed to the library per call when the image is in memory.
constexpr int kRowBatch = 16;

// --- Error manager: the library's fatal errors end here and jump back to
// the call that armed the jump buffer; messages are kept, never printed.
struct ErrorMgr {
  // Must stay the first member: the library's err pointer is cast back to ErrorMgr.
  jpeg_error_mgr pub;
  // Armed by setjmp in Decode or Encode before any library call that can fail.
  jmp_buf jump;
  // Set only by ProgressMonitor, so ReadOne can tell a scan-limit stop from a library error.
  bool tooManyScans;
};

// Replaces the library's default exit, so a fatal error returns to the armed setjmp instead of
// leaving the process.
void ErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<ErrorMgr*>(cinfo->err)->jump, 1);
}

// Warnings and trace messages are dropped; msg_code still holds the last code for MessageText.
void OutputMessage(j_common_ptr) {}

// The library's text for its current message; "Corrupted" for a code it
// does not know.
std::string MessageText(j_common_ptr cinfo) {
  const int code = cinfo->err->msg_code;
  // Codes outside the library's own table have no text to format.
  if (code <= 0 || code >= cinfo->err->last_jpeg_message) return "Corrupted";
  char text[JMSG_LENGTH_MAX] = {};
  cinfo->err->format_message(cinfo, text);
  return text;
}

// The library calls this as it works; for a decompressor with more than kMaxScans input scans, the
// read stops through the same jump as an error.
void ProgressMonitor(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
    err->tooManyScans = true;
    longjmp(err->jump, 1);
  }
}

// --- Source manager over a TStream.
struct SourceMgr {
  // First member, so cinfo->src casts back to SourceMgr.
  jpeg_source_mgr pub;
  TStream* stream;
  uint8_t* buffer;
  // Lets FillInputBuffer tell an empty file from one that ends early.
  bool startOfFile;
};

void InitSource(j_decompress_ptr cinfo) {
  reinterpret_cast<SourceMgr*>(cinfo->src)->startOfFile = true;
}

// Refills the whole buffer from the stream, returning TRUE because this source never suspends.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<SourceMgr*>(cinfo->src);
  size_t n = 0;
  try {
    n = src->stream->Read(src->buffer, kBufferSize);
  } catch (...) {
    n = 0;  // an unreadable stream ends like a short file
  }
  if (n == 0) {
    // No bytes at all is fatal: ERREXIT jumps out through ErrorExit.
    if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    // A truncated file gets an end-of-image marker so the rest decodes grey.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // Two bytes FF D9 stand in for the missing data, so the decoder sees a normal end.
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = n;
  src->startOfFile = false;
  return TRUE;
}

// Skips count bytes, refilling as needed; with 65536 buffered and count 70000 it refills once and
// then advances 4464 bytes.
void SkipInputData(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<SourceMgr*>(cinfo->src);
  if (count <= 0) return;
  while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
    count -= static_cast<long>(src->pub.bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

// --- Destination manager over a TStream; a short write sets the abort flag.
struct DestMgr {
  // First member, so cinfo->dest casts back to DestMgr.
  jpeg_destination_mgr pub;
  TStream* stream;
  uint8_t* buffer;
  TProgressRec* progress;
};

// A throwing stream counts as zero bytes written, so either failure ends in the same abort.
void PutBytes(DestMgr* d, size_t n) {
  size_t written = 0;
  try {
    written = d->stream->Write(d->buffer, n);
  } catch (...) {
    written = 0;
  }
  if (written != n) d->progress->Abort();
}

void InitDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<DestMgr*>(cinfo->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kBufferSize;
}

// Called by the library only when the buffer is full, so it writes all kBufferSize bytes.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<DestMgr*>(cinfo->dest);
  PutBytes(d, kBufferSize);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kBufferSize;
  return TRUE;
}

// Flushes the partial last buffer: with 65000 bytes free, 536 bytes are written.
void TermDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<DestMgr*>(cinfo->dest);
  const size_t n = kBufferSize - d->pub.free_in_buffer;
  if (n > 0) PutBytes(d, n);
}

// Maps the parameter code shared by reading and writing: 1 fast integer, 2 floating point, any
// other value slow integer.
J_DCT_METHOD DctMethod(uint8_t value) {
  switch (value) {
    case 1:
      return JDCT_IFAST;
    case 2:
      return JDCT_FLOAT;
    default:
      return JDCT_ISLOW;
  }
}

// ---------------------------------------------------------------------------
// Reading

struct ReadContext {
  // The library object; created and destroyed only in this context, guarded by created.
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
  SourceMgr src;
  jpeg_progress_mgr monitor;
  // Backs SourceMgr::buffer for the whole read.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kBufferSize);
  // Staging row for CMYK conversion or inversion, 4 bytes per pixel.
  std::vector<uint8_t> row;
  bool created = false;
  bool failed = false;
  // Keeps markers from being collected twice when an error follows a normal collection.
  bool markersCollected = false;
  // Kept outside params so ReadOne can set the JFIF values again after the EXIF parse.
  int32_t dpiX = 0, dpiY = 0;  // resolution from the JFIF density

  // Zeroing the C structs leaves every library callback and pointer null until they are set.
  ReadContext() {
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&err, 0, sizeof err);
    std::memset(&src, 0, sizeof src);
    std::memset(&monitor, 0, sizeof monitor);
  }
  ~ReadContext() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// Copies every saved marker in file order into params, replacing what was there.
void CollectMarkers(j_decompress_ptr cinfo, TIOParamsVals& params) {
  params.JpegMarkers.Clear();
  bool firstApp0 = true;
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    // The first APP0 is the JFIF header; the writer makes its own.
    if (m->marker == JPEG_APP0 && firstApp0) {
      firstApp0 = false;
      continue;
    }
    params.JpegMarkers.Add(m->marker, std::vector<uint8_t>(m->data, m->data + m->data_length));
  }
}

// ICC_PROFILE chunks of the APP2 markers, joined in sequence order.
void CollectProfile(TIOParamsVals& params) {
  // sizeof includes the terminating zero, so the test matches the 12-byte identifier with its
  // zero.
  static const char kIcc[] = "ICC_PROFILE";
  struct Chunk {
    int seq;
    const TIEMarkerList::Item* item;
  };
  std::vector<Chunk> chunks;
  int total = 0;
  for (int i = 0; i < params.JpegMarkers.Count(); ++i) {
    const auto& m = params.JpegMarkers[i];
    // A chunk needs the 12-byte identifier plus sequence (byte 12) and count (byte 13).
    if (m.Marker != JPEG_APP0 + 2 || m.Data.size() < 14 ||
        std::memcmp(m.Data.data(), kIcc, sizeof kIcc) != 0)
      continue;
    // The count is taken from the first matching chunk only.
    if (total == 0) total = m.Data[13];
    chunks.push_back({m.Data[12], &m});
  }
  if (chunks.empty()) return;
  // stable_sort keeps file order among chunks with equal sequence numbers, so the first copy is
  // the one kept.
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const Chunk& a, const Chunk& b) { return a.seq < b.seq; });
  std::vector<uint8_t> profile;
  int taken = 0, last = -1;
  for (const Chunk& c : chunks) {
    // With a stated count of 2 and chunks 1, 1, 2, 3, the second 1 is skipped, chunks 1 and 2 are
    // joined, and 3 is left out.
    if (taken >= total) break;
    if (c.seq == last) continue;  // a repeated chunk counts once
    last = c.seq;
    profile.insert(profile.end(), c.item->Data.begin() + 14, c.item->Data.end());
    ++taken;
  }
  params.InputProfile().Assign(profile);
}

// Runs the library from the header to the last row. Only plain data lives
// in this frame: a library error jumps back into it.
void Decode(ReadContext* c, TIEBitmap* image, TIOParamsVals* params, TProgressRec* progress,
            const TJpegReadFlags* flags, int64_t available) {
  j_decompress_ptr cinfo = &c->cinfo;
  // Control comes back here from ErrorExit or ProgressMonitor. The read is marked failed and
  // aborted, and markers read so far are still collected if the library object exists.
  if (setjmp(c->err.jump)) {
    c->failed = true;
    progress->Abort();
    if (!c->markersCollected && c->created) CollectMarkers(cinfo, *params);
    return;
  }
  // Set before creation, so the destructor also destroys an object whose creation jumped out
  // partway.
  c->created = true;
  jpeg_create_decompress(cinfo);
  c->src.pub.init_source = InitSource;
  c->src.pub.fill_input_buffer = FillInputBuffer;
  c->src.pub.skip_input_data = SkipInputData;
  c->src.pub.resync_to_restart = jpeg_resync_to_restart;
  c->src.pub.term_source = TermSource;
  c->src.buffer = c->buffer.data();
  cinfo->src = &c->src.pub;
  c->monitor.progress_monitor = ProgressMonitor;
  cinfo->progress = &c->monitor;
  // Saves COM and all sixteen APPn markers whole for CollectMarkers and the writer.
  jpeg_save_markers(cinfo, JPEG_COM, 0xFFFF);
  for (int i = 0; i < 16; ++i) jpeg_save_markers(cinfo, JPEG_APP0 + i, 0xFFFF);
  jpeg_read_header(cinfo, TRUE);
  // Forces RGB decoding of three-component data even when the file's markers say otherwise.
  if (flags->StoredRGB && cinfo->num_components == 3) cinfo->jpeg_color_space = JCS_RGB;

  params->BitsPerSample = 8;
  const J_COLOR_SPACE space = cinfo->jpeg_color_space;
  // JpegColorSpace codes: 0 RGB, 1 gray, 2 YCbCr, 3 CMYK, 4 YCCK; Encode reads the same numbering.
  switch (space) {
    case JCS_GRAYSCALE:
      params->JpegColorSpace = 1;
      params->SamplesPerPixel = 1;
      break;
    case JCS_RGB:
      params->JpegColorSpace = 0;
      params->SamplesPerPixel = 3;
      break;
    case JCS_YCbCr:
      params->JpegColorSpace = 2;
      params->SamplesPerPixel = 3;
      break;
    case JCS_CMYK:
      params->JpegColorSpace = 3;
      params->SamplesPerPixel = 4;
      break;
    case JCS_YCCK:
      params->JpegColorSpace = 4;
      params->SamplesPerPixel = 4;
      break;
    default:
      break;
  }
  cinfo->dct_method = DctMethod(params->JpegDctMethod);

  // Units 0 (aspect ratio only) and 1 (per inch) are stored as they are; unit 2 is per centimetre,
  // so 118 becomes 299.72 before TruncSat32.
  if (cinfo->density_unit == 0 || cinfo->density_unit == 1) {
    params->SetDpiX(cinfo->X_density);
    params->SetDpiY(cinfo->Y_density);
  } else if (cinfo->density_unit == 2) {
    params->SetDpiX(TruncSat32(cinfo->X_density * 2.54));
    params->SetDpiY(TruncSat32(cinfo->Y_density * 2.54));
  }
  c->dpiX = params->DpiX();
  c->dpiY = params->DpiY();

  params->ColorMap.clear();
  params->JpegProgressive = cinfo->progressive_mode != 0;
  params->JpegFullWidth = static_cast<int32_t>(cinfo->image_width);
  params->JpegFullHeight = static_cast<int32_t>(cinfo->image_height);

  // JpegScale 2, 3 and 4 give 1/2, 1/4 and 1/8. Scale 0 with a requested size takes the largest
  // divisor that keeps both sides at least that size: 4000x3000 asked for 800x600 skips 8 (500
  // wide) and takes 4 (1000x750).
  unsigned denom = 1;
  switch (params->JpegScale) {
    case 2:
      denom = 2;
      break;
    case 3:
      denom = 4;
      break;
    case 4:
      denom = 8;
      break;
    case 0:
      if (params->Width > 0 && params->Height > 0) {
        for (unsigned d : {8u, 4u, 2u}) {
          if (cinfo->image_width / d >= unsigned(params->Width) &&
              cinfo->image_height / d >= unsigned(params->Height)) {
            denom = d;
            break;
          }
        }
      }
      break;
    default:
      break;
  }
  cinfo->scale_num = 1;
  cinfo->scale_denom = denom;
  params->JpegScaleUsed = static_cast<int32_t>(denom);

  const bool native = params->NativePixelFormat;
  const bool cmykFile = space == JCS_CMYK || space == JCS_YCCK;
  TIEBitmapFormat format = ieRGB24;
  // Non-native reads put gray and colour into blue-first 24-bit rows; CMYK always comes out as
  // four samples and is converted below when needed.
  if (space == JCS_GRAYSCALE) {
    format = native ? ie8gray : ieRGB24;
    cinfo->out_color_space = native ? JCS_GRAYSCALE : JCS_EXT_BGR;
  } else if (cmykFile) {
    format = native ? ieCMYK : ieRGB24;
    cinfo->out_color_space = JCS_CMYK;
  } else if (space == JCS_YCbCr && flags->RawYCbCr) {
    cinfo->out_color_space = JCS_YCbCr;
  } else {
    cinfo->out_color_space = JCS_EXT_BGR;
  }
  // Fills output_width and output_height for the chosen scale, so the size check can use them
  // before any allocation.
  jpeg_calc_output_dimensions(cinfo);

  // Refuse sizes the data cannot honestly fill before the library or we
  // allocate for them.
  const int64_t maxPixels =
      available > INT64_MAX / kMaxPixelsPerByte ? INT64_MAX : available * kMaxPixelsPerByte;
  // With 10,000 bytes left in the stream, at most 5,120,000 pixels are accepted, for both the
  // stored size and the scaled size.
  if (!IEImageSizeAllowed(cinfo->image_width, cinfo->image_height, maxPixels) ||
      !IEImageSizeAllowed(cinfo->output_width, cinfo->output_height, maxPixels)) {
    progress->Abort();
    CollectMarkers(cinfo, *params);
    c->markersCollected = true;
    return;
  }

  // A header-only read reports the scaled size and markers without starting decompression.
  if (flags->HeaderOnly) {
    params->Width = static_cast<int32_t>(cinfo->output_width);
    params->Height = static_cast<int32_t>(cinfo->output_height);
    CollectMarkers(cinfo, *params);
    c->markersCollected = true;
    return;
  }

  jpeg_start_decompress(cinfo);
  const int w = static_cast<int>(cinfo->output_width);
  const int h = static_cast<int>(cinfo->output_height);
  params->Width = w;
  params->Height = h;
  image->Allocate(w, h, format);

  const bool convertCmyk = cmykFile && format == ieRGB24;
  const bool invert = cmykFile && flags->InvertCMYK;
  const bool direct = !convertCmyk && !invert;
  const bool inMemory = image->Location() == ieInMemory;
  // Only the converted or inverted paths stage rows; the direct path decodes straight into the
  // bitmap.
  if (!direct) c->row.resize(size_t(w) * 4);
  progress->per1 = 100.0 / h;
  const bool report = progress->HasHandler();
  while (cinfo->output_scanline < cinfo->output_height && !progress->Aborted()) {
    const int y = static_cast<int>(cinfo->output_scanline);
    JDIMENSION got = 0;
    if (direct) {
      JSAMPROW rows[kRowBatch];
      // Only an in-memory bitmap gets up to kRowBatch rows per call; any other location goes one
      // row at a time.
      const int n = inMemory ? std::min(kRowBatch, h - y) : 1;
      for (int i = 0; i < n; ++i) rows[i] = image->Scanline(y + i);
      got = jpeg_read_scanlines(cinfo, rows, static_cast<JDIMENSION>(n));
    } else {
      JSAMPROW row = c->row.data();
      got = jpeg_read_scanlines(cinfo, &row, 1);
      if (got == 1) {
        uint8_t* p = c->row.data();
        if (invert)
          for (int i = 0; i < 4 * w; ++i) p[i] = static_cast<uint8_t>(255 - p[i]);
        uint8_t* d = image->Scanline(y);
        if (convertCmyk) {
          for (int x = 0; x < w; ++x, p += 4, d += 3) {
            const unsigned k = p[3];
            // The fourth sample scales the other three into blue-first order: third sample 200
            // with fourth 128 gives blue 100.
            d[0] = static_cast<uint8_t>(p[2] * k / 255);
            d[1] = static_cast<uint8_t>(p[1] * k / 255);
            d[2] = static_cast<uint8_t>(p[0] * k / 255);
          }
        } else {
          // Native CMYK with inversion: the inverted four samples are copied as they are.
          std::memcpy(d, p, size_t(w) * 4);
        }
      }
    }
    // No row delivered means no progress is possible, so the loop ends instead of spinning.
    if (got == 0) break;
    if (report)
      for (JDIMENSION i = 1; i <= got; ++i) progress->ReportUnits(y + static_cast<int>(i));
  }
  // Rows left undecoded, whether from the abort flag or a stop, mark the read as failed; the rows
  // already written stay.
  if (cinfo->output_scanline < cinfo->output_height) progress->Abort();
  CollectMarkers(cinfo, *params);
  c->markersCollected = true;
  // Finishing is skipped after an abort, so the library is not asked to read further input.
  if (!progress->Aborted()) jpeg_finish_decompress(cinfo);
}

void ReadOne(TStream& stream, TIEBitmap& image, TIOParamsVals& params, TProgressRec& progress,
             const TJpegReadFlags& flags) {
  const int64_t start = stream.Position();
  uint8_t head[102];
  const size_t got = stream.Read(head, sizeof head);
  int found = -1;
  // Looks for FF D8 FF at offsets 0 to 99, which is why 102 bytes are read.
  for (size_t i = 0; i < 100 && i + 2 < got; ++i) {
    if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) {
      found = static_cast<int>(i);
      break;
    }
  }
  if (found < 0) {
    progress.Abort();
    return;
  }
  stream.SetPosition(start + found);
  // The bytes from the marker on bound the pixel count in Decode.
  const int64_t available = stream.Remaining();

  int32_t dpiX = 0, dpiY = 0;
  {
    // On the heap: the library structs are large, and their lifetime ends with this block, before
    // the metadata work.
    auto ctx = std::make_unique<ReadContext>();
    ctx->cinfo.err = jpeg_std_error(&ctx->err.pub);
    ctx->err.pub.error_exit = ErrorExit;
    ctx->err.pub.output_message = OutputMessage;
    ctx->src.stream = &stream;
    Decode(ctx.get(), &image, &params, &progress, &flags, available);
    // Read after Decode returns either way: a warning also leaves a nonzero code, which is
    // recorded as the last message.
    const int code = ctx->err.pub.msg_code;
    if (ctx->err.tooManyScans) {
      params.LastDecoderMessage = "Too many scans";
      params.LastDecoderMessageCode = 0;
    } else if (code != 0) {
      params.LastDecoderMessage = MessageText(reinterpret_cast<j_common_ptr>(&ctx->cinfo));
      params.LastDecoderMessageCode = code;
    }
    dpiX = ctx->dpiX;
    dpiY = ctx->dpiY;
  }
  CollectProfile(params);

  if (!flags.ReadMetadata) return;
  const int app13 = params.JpegMarkers.IndexOf(JPEG_APP0 + 13);
  if (app13 >= 0) {
    const auto& d = params.JpegMarkers[app13].Data;
    IEParseIptc(d.data(), d.size(), params.IptcInfo);
  }
  for (int i = 0; i < params.JpegMarkers.Count(); ++i) {
    if (params.JpegMarkers[i].Marker != JPEG_APP0 + 1) continue;
    // Copied: the parse may not touch the list, but the entry must outlive it.
    const std::vector<uint8_t> d = params.JpegMarkers[i].Data;
    if (!IEParseExif(d.data(), d.size(), params)) continue;
    // A JFIF density of 1 by 1 is taken as aspect-only, so the EXIF resolution is used; unit 3 is
    // centimetres and is scaled by 2.54.
    if (dpiX == 1 && dpiY == 1) {
      const double f = params.ExifResolutionUnit == 3 ? 2.54 : 1.0;
      const double rx = params.ExifXResolution(), ry = params.ExifYResolution();
      params.SetDpiX(TruncSat32(rx * f));
      params.SetDpiY(TruncSat32(ry * f));
    } else {
      params.SetDpiX(dpiX);
      params.SetDpiY(dpiY);
    }
    // Orientation applies only to decoded pixels; the loop ends at the first APP1 that parses.
    if (params.JpegAutoOrient && !image.IsEmpty())
      IEAdjustOrientation(image, params.ExifOrientation);
    break;
  }
}

// ---------------------------------------------------------------------------
// Writing

struct WriteContext {
  // The library object; destroyed in the destructor only once created.
  jpeg_compress_struct cinfo;
  ErrorMgr err;
  DestMgr dest;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kBufferSize);
  std::vector<uint8_t> row;
  bool created = false;
  // Set only by a jump back into Encode; JpegWriteStream then raises the library's message.
  bool failed = false;

  WriteContext() {
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&err, 0, sizeof err);
    std::memset(&dest, 0, sizeof dest);
  }
  ~WriteContext() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

// True for APP0–APP15 and COM, the only markers passed to jpeg_write_marker.
bool WritableMarker(uint8_t code) {
  return (code >= JPEG_APP0 && code <= JPEG_APP0 + 15) || code == JPEG_COM;
}

void Encode(WriteContext* c, TIEBitmap* src, TIOParamsVals* params, TProgressRec* progress) {
  j_compress_ptr cinfo = &c->cinfo;
  // Reached from ErrorExit on any library error; the caller reports it.
  if (setjmp(c->err.jump)) {
    c->failed = true;
    return;
  }
  // Set before creation, so an error during creation still triggers the destroy in the destructor.
  c->created = true;
  jpeg_create_compress(cinfo);
  c->dest.pub.init_destination = InitDestination;
  c->dest.pub.empty_output_buffer = EmptyOutputBuffer;
  c->dest.pub.term_destination = TermDestination;
  c->dest.buffer = c->buffer.data();
  cinfo->dest = &c->dest.pub;

  const int w = src->Width(), h = src->Height();
  cinfo->image_width = static_cast<JDIMENSION>(w);
  cinfo->image_height = static_cast<JDIMENSION>(h);
  J_COLOR_SPACE target = JCS_RGB;
  switch (params->JpegColorSpace) {
    case 1:
      target = JCS_GRAYSCALE;
      break;
    case 2:
      target = JCS_YCbCr;
      break;
    case 3:
      target = JCS_CMYK;
      break;
    case 4:
      target = JCS_YCCK;
      break;
    default:
      break;
  }
  const bool cmyk = target == JCS_CMYK || target == JCS_YCCK;
  // Input rows are blue-first 24-bit, or four bytes when a CMYK target is built from them below.
  cinfo->input_components = cmyk ? 4 : 3;
  cinfo->in_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  // Defaults depend on in_color_space, so they must follow it; the target space and the settings
  // below then override them.
  jpeg_set_defaults(cinfo);
  jpeg_set_colorspace(cinfo, target);
  cinfo->density_unit = 1;
  // A DPI of 0 is written as 300.
  cinfo->X_density = static_cast<UINT16>(params->DpiX() == 0 ? 300 : params->DpiX());
  cinfo->Y_density = static_cast<UINT16>(params->DpiY() == 0 ? 300 : params->DpiY());
  cinfo->dct_method = DctMethod(params->JpegDctMethod);
  cinfo->optimize_coding = params->JpegOptimalHuffman ? TRUE : FALSE;
  // The library does not range-check this factor; out of range it overflows.
  cinfo->smoothing_factor = std::clamp(params->JpegSmoothing, 0, 100);
  // TRUE limits the quantisation tables to baseline values.
  jpeg_set_quality(cinfo, params->JpegQuality, TRUE);
  if (target == JCS_CMYK) cinfo->write_Adobe_marker = TRUE;
  if (params->JpegProgressive) jpeg_simple_progression(cinfo);

  // Markers must be written after start and before the first scanline, so the file's markers
  // follow the library's own headers.
  jpeg_start_compress(cinfo, TRUE);
  for (int i = 0; i < params->JpegMarkers.Count(); ++i) {
    const auto& m = params->JpegMarkers[i];
    // The library writes its own Adobe header; anything not APPn/COM would
    // break the file's structure.
    if (m.Marker == JPEG_APP0 + 14 || !WritableMarker(m.Marker)) continue;
    jpeg_write_marker(cinfo, m.Marker, m.Data.data(), static_cast<unsigned>(m.Data.size()));
  }

  const bool inMemory = src->Location() == ieInMemory;
  if (cmyk) c->row.resize(size_t(w) * 4);
  progress->per1 = 100.0 / h;
  const bool report = progress->HasHandler();
  while (cinfo->next_scanline < cinfo->image_height && !progress->Aborted()) {
    const int y = static_cast<int>(cinfo->next_scanline);
    JDIMENSION done = 0;
    if (cmyk) {
      const uint8_t* p = src->Scanline(y);
      uint8_t* d = c->row.data();
      for (int x = 0; x < w; ++x, p += 3, d += 4) {
        const unsigned b = p[0], g = p[1], r = p[2];
        // Writes the largest channel as the fourth sample and scales the others by it: r=100,
        // g=50, b=0 gives 255, 127, 0, 100; black uses 1 to avoid dividing by zero and gives all
        // zeros.
        unsigned k = std::max({r, g, b});
        if (k == 0) k = 1;
        d[0] = static_cast<uint8_t>(r * 255 / k);
        d[1] = static_cast<uint8_t>(g * 255 / k);
        d[2] = static_cast<uint8_t>(b * 255 / k);
        d[3] = static_cast<uint8_t>(k);
      }
      JSAMPROW row = c->row.data();
      done = jpeg_write_scanlines(cinfo, &row, 1);
    } else {
      JSAMPROW rows[kRowBatch];
      const int n = inMemory ? std::min(kRowBatch, h - y) : 1;
      for (int i = 0; i < n; ++i) rows[i] = src->Scanline(y + i);
      done = jpeg_write_scanlines(cinfo, rows, static_cast<JDIMENSION>(n));
    }
    // A zero count stops the loop, so a stalled library cannot make it spin.
    if (done == 0) break;
    if (report)
      for (JDIMENSION i = 1; i <= done; ++i) progress->ReportUnits(y + static_cast<int>(i));
  }
  // After an abort the compressor is not finished, so no end-of-image is written.
  if (!progress->Aborted()) jpeg_finish_compress(cinfo);
}

}  // namespace

// ---------------------------------------------------------------------------

void JpegReadStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TProgressRec& progress, const TJpegReadFlags& flags) {
  // Tries the EXIF thumbnail first: a header-only read with metadata, then the thumbnail decode;
  // if that fails, the stream is rewound for a full read.
  if (params.JpegUseExifThumbnail && !flags.HeaderOnly) {
    const int64_t start = stream.Position();
    TJpegReadFlags header = flags;
    header.HeaderOnly = true;
    header.ReadMetadata = true;
    ReadOne(stream, image, params, progress, header);
    if (IEDecodeExifThumbnail(params, image)) return;
    stream.SetPosition(start);
  }
  ReadOne(stream, image, params, progress, flags);
}

void JpegReadFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                   TProgressRec& progress) {
  // Exceptions from the stream or from allocation become the abort flag here.
  try {
    JpegReadStream(stream, image, params, progress, TJpegReadFlags{});
  } catch (...) {
    // Out of memory included: a reader fails the file, never the program.
    progress.Abort();
  }
}

void JpegWriteStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                     TProgressRec& progress) {
  TIEBitmap copy;
  TIEBitmap* src = &image;
  // A 1-bit image, or any non-empty image that is not 24-bit, is written from an RGB24 copy, so
  // Encode always sees 3-byte rows.
  if (image.PixelFormat() == ie1bit || (!image.IsEmpty() && image.PixelFormat() != ieRGB24)) {
    copy.Assign(image);
    copy.SetPixelFormat(ieRGB24);
    src = &copy;
  }
  // An empty image is refused before the library is set up.
  if (src->Width() <= 0 || src->Height() <= 0) {
    progress.Abort();
    return;
  }
  auto ctx = std::make_unique<WriteContext>();
  ctx->cinfo.err = jpeg_std_error(&ctx->err.pub);
  ctx->err.pub.error_exit = ErrorExit;
  ctx->err.pub.output_message = OutputMessage;
  ctx->dest.stream = &stream;
  ctx->dest.progress = &progress;
  Encode(ctx.get(), src, &params, &progress);
  // The abort flag is set before the throw, so callers see both the flag and the message.
  if (ctx->failed) {
    progress.Abort();
    throw EIEJpegException(MessageText(reinterpret_cast<j_common_ptr>(&ctx->cinfo)));
  }
}

void JpegPrepareSave(TIEBitmap&, TIOParamsVals& params) {
  // IPTC is rebuilt when it was changed, or when it has records but there are no markers at all to
  // carry it.
  if (params.IptcInfo.Changed || (params.IptcInfo.Count() > 0 && params.JpegMarkers.Count() == 0)) {
    std::vector<uint8_t> iptc = IEBuildIptc(params.IptcInfo, true);
    const int at = params.JpegMarkers.IndexOf(JPEG_APP0 + 13);
    // An empty build deletes the existing APP13 entry instead of writing an empty one.
    if (!iptc.empty()) {
      if (at >= 0)
        params.JpegMarkers[at].Data = std::move(iptc);
      else
        params.JpegMarkers.Add(JPEG_APP0 + 13, std::move(iptc));
    } else if (at >= 0) {
      params.JpegMarkers.Delete(at);
    }
  }
  if (params.ExifHasData) {
    std::vector<uint8_t> exif = IEBuildExif(params);
    // The EXIF entry is replaced; another APP1 (XMP) stays as it was.
    int at = -1;
    // Only an APP1 starting with "Exif" and its zero byte is replaced; the first such entry wins,
    // and without one a new APP1 is appended.
    for (int i = 0; i < params.JpegMarkers.Count() && at < 0; ++i) {
      const auto& m = params.JpegMarkers[i];
      if (m.Marker == JPEG_APP0 + 1 && m.Data.size() >= 5 &&
          std::memcmp(m.Data.data(), "Exif", 5) == 0)
        at = i;
    }
    if (at >= 0)
      params.JpegMarkers[at].Data = std::move(exif);
    else
      params.JpegMarkers.Add(JPEG_APP0 + 1, std::move(exif));
  }
}

}  // namespace pv
