/*
 * Converts single 8-bit RGB pixels to and from CMYK and a byte-packed CIE Lab. CMYK stores the
 * largest channel as k and scales each channel by 255 / k, and the reverse scales them back down
 * by k / 255. Lab passes through gamma-linearised channels and XYZ relative to a fixed white
 * point, then packs L x 2.5 and truncated a, b into bytes. The inverse undoes each step and rounds
 * to bytes.
 */
#include "imageproc/iecolor.h"

#include <algorithm>
#include <cmath>

namespace pv {

TCMYK RGBToCMYK(const TRGB& c) {
  int k = std::max({c.r, c.g, c.b});
  // Black has k 0; using 1 avoids dividing by zero and gives all zeros. Example: red 100, green
  // 50, blue 0 gives channel values 255, 127, 0 with k 100, and CMYKToRGB turns that back into
  // 100, 49, 0.
  if (k == 0) k = 1;
  return TCMYK{static_cast<uint8_t>(c.r * 255 / k), static_cast<uint8_t>(c.g * 255 / k),
               static_cast<uint8_t>(c.b * 255 / k), static_cast<uint8_t>(k)};
}

TRGB CMYKToRGB(const TCMYK& c) {
  return TRGB{static_cast<uint8_t>(c.y * c.k / 255), static_cast<uint8_t>(c.m * c.k / 255),
              static_cast<uint8_t>(c.c * c.k / 255)};
}

namespace {

constexpr double kWhiteX = 0.95047, kWhiteY = 1.0, kWhiteZ = 1.08883;
constexpr double kLabEpsilon = 0.008856;

double ToLinear(double v) {
  return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double FromLinear(double v) {
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}
double LabF(double t) {
  return t > kLabEpsilon ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}
double LabFInv(double f) {
  const double t = f * f * f;
  return t > kLabEpsilon ? t : (f - 16.0 / 116.0) / 7.787;
}
int8_t ToSignedByte(double v) {
  const double t = std::trunc(v);
  return static_cast<int8_t>(std::clamp(t, -128.0, 127.0));
}
uint8_t ToByteRounded(double v) {
  return static_cast<uint8_t>(std::clamp(std::nearbyint(v * 255.0), 0.0, 255.0));
}

}  // namespace

TCIELab RGBToCIELab(const TRGB& c) {
  const double r = ToLinear(c.r / 255.0), g = ToLinear(c.g / 255.0), b = ToLinear(c.b / 255.0);
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / kWhiteX;
  const double y = (0.2126 * r + 0.7152 * g + 0.0722 * b) / kWhiteY;
  const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / kWhiteZ;
  const double fy = LabF(y);
  const double L = y > kLabEpsilon ? 116.0 * fy - 16.0 : 903.3 * y;
  const double A = 500.0 * (LabF(x) - fy);
  const double B = 200.0 * (fy - LabF(z));
  // L 100 is stored as 250, and a and b are truncated and clamped to -128 .. 127.
  return TCIELab{static_cast<uint8_t>(std::clamp(std::trunc(L * 2.5), 0.0, 255.0)), ToSignedByte(A),
                 ToSignedByte(B)};
}

TRGB CIELabToRGB(const TCIELab& c) {
  const double L = c.l / 2.5;
  const double fy = (L + 16.0) / 116.0;
  const double fx = c.a / 500.0 + fy;
  const double fz = fy - c.b / 200.0;
  const double y = L > 903.3 * kLabEpsilon ? fy * fy * fy : L / 903.3;
  const double x = LabFInv(fx) * kWhiteX;
  const double z = LabFInv(fz) * kWhiteZ;
  const double yy = y * kWhiteY;
  const double r = 3.2406 * x - 1.5372 * yy - 0.4986 * z;
  const double g = -0.9689 * x + 1.8758 * yy + 0.0415 * z;
  const double b = 0.0557 * x - 0.2040 * yy + 1.0570 * z;
  return TRGB{ToByteRounded(FromLinear(b)), ToByteRounded(FromLinear(g)),
              ToByteRounded(FromLinear(r))};
}

}  // namespace pv
