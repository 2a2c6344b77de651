// The one failure hierarchy of the system. Every error carries its message
// text; callers that show errors to the user show what() as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace pv {

// Root of all errors raised by our code.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// File layer: "Cannot open file %s".
class EFOpenError : public Exception {
 public:
  using Exception::Exception;
};

// File layer: "Cannot create file %s".
class EFCreateError : public Exception {
 public:
  using Exception::Exception;
};

// Short read or write on a stream.
class EReadError : public Exception {
 public:
  using Exception::Exception;
};
class EWriteError : public Exception {
 public:
  using Exception::Exception;
};

// Input/output error on a record file (the general settings record).
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

// A picture that cannot be held or produced (pixel format not allowed at a
// location, a file that is not what it claims).
class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

// Raised by the JPEG codec.
class EIEJpegException : public Exception {
 public:
  using Exception::Exception;
};

// A text that code page 1251 cannot hold.
class EEncodingError : public Exception {
 public:
  using Exception::Exception;
};

// Memory could not be had for an image (sizes beyond what can be addressed).
class EOutOfMemory : public Exception {
 public:
  using Exception::Exception;
};

// Formats a message with one string argument in the %s place.
std::string FormatMessage1(const std::string& pattern, const std::string& arg);

}  // namespace pv
