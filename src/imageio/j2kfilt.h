// JPEG 2000 codec over OpenJPEG: the JP2 file format and bare code streams,
// read and written through our own stream layer (OpenJPEG's stream
// callbacks), never through a temporary file. The writer's options are the
// option string "rate=R prg=ORDER" built from the parameter set and then
// mapped onto the library's parameters.
#pragma once

#include <string>

#include "imageio/iecodec.h"

namespace pv {

enum class TJ2KForm { JP2 = 0, CodeStream = 1 };

// Progression orders of the option string, numbered as the library numbers them.
enum class TJ2KProgression { LRCP = 0, RLCP = 1, RPCL = 2, PCRL = 3, CPRL = 4 };

// What the option string asks of the encoder.
struct TJ2KOptions {
  double Rate = 1.0;  // below 1: one quality layer at compression ratio 1/Rate; else lossless
  TJ2KProgression Progression = TJ2KProgression::LRCP;
  bool Lossless() const { return !(Rate > 0 && Rate < 1); }
};

// "rate=" with J2000Rate in general format (at most 15 significant digits,
// decimal point whatever the locale), then " prg=lrcp" or " prg=rlcp" for
// J2000ScalableBy 0 or 1.
std::string J2KOptionString(const TIOParamsVals& params);
// Unknown or malformed items keep their defaults.
TJ2KOptions J2KParseOptions(const std::string& options);

// The comment the encoder writes, naming the library and its version.
std::string J2KCreatorComment();

// Reads a JP2 file or a code stream, detected from the data. Failures set
// the abort flag and record the library's message in LastDecoderMessage;
// the image is left as it was (or empty) unless pixels were delivered.
// threads 0 lets the codec choose.
void J2KReadStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params, bool headerOnly,
                   TProgressRec& progress, int threads = 0);
void J2KReadFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params, TProgressRec& progress);

// Writes the image (24-bit, 1-bit, or anything readable as RGB) in the given
// form. threads 0 lets the codec choose; the output does not depend on it.
// An encoder failure or a short write sets the abort flag.
void J2KWriteStream(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TProgressRec& progress, TJ2KForm form, int threads = 0);
void J2KWriteFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                   TProgressRec& progress);
void JP2WriteFront(TStream& stream, TIEBitmap& image, TIOParamsVals& params,
                   TProgressRec& progress);

// Whether the stream starts with the JP2 signature box or a code stream's
// SOC and SIZ markers; the position is kept.
bool IsJP2Stream(TStream& stream);
bool IsJ2KStream(TStream& stream);
bool IsJPEG2000Stream(TStream& stream);

}  // namespace pv
