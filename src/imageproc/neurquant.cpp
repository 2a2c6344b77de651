/*
 * Learns a palette of up to 256 colours from a 24-bit image and maps colours onto it. Neurons
 * start on a grey ramp. Learn visits a spread of pixels; for each one, Contest picks a winner and
 * AlterSingle and AlterNeighbours pull it and its neighbours towards that colour, with learning
 * rate and radius shrinking as it goes. Learn then scales the neurons back to bytes, writes the
 * colour map and has BuildIndex sort neurons by green. Search uses that green index and the
 * neurons' stored map indices, so it needs Learn first.
 */
#include "imageproc/neurquant.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace pv {

namespace {

// During learning colours are held as byte values times 16.
constexpr int kNetBiasShift = 4;  // colour values are scaled by 16 while learning
constexpr int kIntBiasShift = 16;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = (1 << kIntBiasShift) >> kBetaShift;                       // 64
constexpr int kBetaGamma = (1 << kIntBiasShift) << (kGammaShift - kBetaShift);  // 65536
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusDec = 30;
constexpr int kInitAlpha = 1 << 10;
constexpr int kRadBias = 1 << 8;
constexpr int kAlphaRadBias = 1 << 18;

}  // namespace

NeuQuantState::NeuQuantState(int colorCount, int sampleFactor)
    : netSize_(std::clamp(colorCount, 1, 256)),
      sampleFactor_(std::clamp(sampleFactor, 1, 30)),
      network_(size_t(netSize_)),
      bias_(size_t(netSize_), 0),
      freq_(size_t(netSize_)),
      radPower_(size_t(netSize_ / 8), 0) {
  for (int i = 0; i < netSize_; ++i) {
    // With 256 neurons, neuron i starts at grey i x 16 in the scaled range, covering 0 to 4080.
    const int v = (i << (kNetBiasShift + 8)) / netSize_;
    network_[size_t(i)] = {v, v, v, 0};
    freq_[size_t(i)] = (1 << kIntBiasShift) / netSize_;
  }
}

int NeuQuantState::SampleFactor(int64_t pixels, int quality) {
  if (quality == -1) {
    if (pixels < 2000) return 1;
    // Automatic factor grows linearly from 2 at 2000 pixels: 150000 pixels gives 13 + 2 = 15, and
    // it is capped at 30.
    const double s = std::nearbyint(double(pixels - 2000) * 13.0 / 148000.0 + 2.0);
    return s < 1 ? 1 : s > 30 ? 30 : static_cast<int>(s);
  }
  // Outside 0..100 the factor would leave 1..30 (and reach 0).
  quality = std::clamp(quality, 0, 100);
  // Quality 100 gives 1 (every pixel), 50 gives trunc(14.5) + 1 = 15, 0 gives 30.
  return static_cast<int>(std::trunc((100 - quality) / 100.0 * 29.0)) + 1;
}

int NeuQuantState::Contest(int b, int g, int r) {
  int bestd = 0x7FFFFFFF, bestBiasd = bestd;
  int bestPos = -1, bestBiasPos = -1;
  for (int i = 0; i < netSize_; ++i) {
    const auto& n = network_[size_t(i)];
    const int dist = std::abs(n[0] - b) + std::abs(n[1] - g) + std::abs(n[2] - r);
    if (dist < bestd) {
      bestd = dist;
      bestPos = i;
    }
    // The bias term has 16 fraction bits; shifting by 12 brings it to the scale of the distances.
    const int biasDist = dist - (bias_[size_t(i)] >> (kIntBiasShift - kNetBiasShift));
    if (biasDist < bestBiasd) {
      bestBiasd = biasDist;
      bestBiasPos = i;
    }
    // Every neuron's frequency decays by 1/1024 and its bias rises to match, and the winner below
    // gains frequency and loses bias, so rarely chosen neurons get picked more readily. The
    // returned neuron is the bias winner, not the nearest one.
    const int betaFreq = freq_[size_t(i)] >> kBetaShift;
    freq_[size_t(i)] -= betaFreq;
    bias_[size_t(i)] += betaFreq << kGammaShift;
  }
  freq_[size_t(bestPos)] += kBeta;
  bias_[size_t(bestPos)] -= kBetaGamma;
  return bestBiasPos;
}

void NeuQuantState::AlterSingle(int alpha, int j, int b, int g, int r) {
  auto& n = network_[size_t(j)];
  // Moves the neuron alpha/1024 of the way towards the sample; at the start alpha is 1024, a full
  // move.
  n[0] -= (alpha * (n[0] - b)) / kInitAlpha;
  n[1] -= (alpha * (n[1] - g)) / kInitAlpha;
  n[2] -= (alpha * (n[2] - r)) / kInitAlpha;
}

void NeuQuantState::AlterNeighbours(int rad, int j, int b, int g, int r) {
  const int lo = std::max(j - rad, -1);
  const int hi = std::min(j + rad, netSize_);
  int a = j + 1, z = j - 1, m = 1;
  while (a < hi || z > lo) {
    // Weight m applies to the neurons m steps away on each side; index 0 is never used here, since
    // the winner is handled by AlterSingle.
    const int w = radPower_[size_t(m++)];
    if (a < hi) {
      auto& n = network_[size_t(a++)];
      // Weights are at most alpha x 256, so dividing by 2^18 gives at most a full move at the
      // start.
      n[0] -= (w * (n[0] - b)) / kAlphaRadBias;
      n[1] -= (w * (n[1] - g)) / kAlphaRadBias;
      n[2] -= (w * (n[2] - r)) / kAlphaRadBias;
    }
    if (z > lo) {
      auto& n = network_[size_t(z--)];
      n[0] -= (w * (n[0] - b)) / kAlphaRadBias;
      n[1] -= (w * (n[1] - g)) / kAlphaRadBias;
      n[2] -= (w * (n[2] - r)) / kAlphaRadBias;
    }
  }
}

void NeuQuantState::SetRadiusWeights(int rad, int alpha) {
  const int rad2 = rad * rad;
  // Weights fall off as 1 - i^2/rad^2, scaled by 256 and the current alpha; rad 0 writes nothing.
  for (int i = 0; i < rad; ++i) radPower_[size_t(i)] = alpha * (((rad2 - i * i) * kRadBias) / rad2);
}

void NeuQuantState::Learn(TIEBitmap& image, TRGB* colorMap) {
  const int width = image.Width(), height = image.Height();
  const int64_t pixels = int64_t(width) * height;
  if (pixels > 0) {
    // Slower sampling decays alpha a little more slowly: factor 1 gives 30, factor 10 gives 33.
    const int decrement = 30 + (sampleFactor_ - 1) / 3;
    const int64_t length = 3 * pixels;
    const int64_t samples = length / (3 * int64_t(sampleFactor_));
    int64_t delta = samples / 100;
    if (delta == 0) delta = 1;
    int alpha = kInitAlpha;
    // For 256 neurons the radius starts at 32 (2048 with 6 fraction bits); radii of 1 or less
    // switch neighbour updates off.
    int radius = (netSize_ / 8) << kRadiusBiasShift;
    int rad = radius >> kRadiusBiasShift;
    if (rad <= 1) rad = 0;
    SetRadiusWeights(rad, alpha);

    int64_t step;
    // The step is the first of these values that does not divide length: for 100 x 100 pixels,
    // length 30000 leaves remainder 60 mod 499, so the step is 499 pixels.
    if (length % 499 != 0)
      step = 499;
    else if (length % 491 != 0)
      step = 491;
    else if (length % 487 != 0)
      step = 487;
    else
      step = 503;

    int64_t pos = 0;
    for (int64_t k = 1; k <= samples; ++k) {
      int64_t row = pos / width;
      if (row >= height) row %= height;
      // Reads three bytes per pixel, so the image must be 24-bit blue-green-red.
      const uint8_t* p = image.Scanline(static_cast<int>(row)) + 3 * (pos % width);
      const int b = p[0] << kNetBiasShift;
      const int g = p[1] << kNetBiasShift;
      const int r = p[2] << kNetBiasShift;
      const int j = Contest(b, g, r);
      AlterSingle(alpha, j, b, g, r);
      if (rad > 0) AlterNeighbours(rad, j, b, g, r);
      pos += step;
      if (pos >= pixels) pos -= pixels;
      // Every delta samples (about 1% of all), alpha loses 1/decrement and the radius 1/30, and
      // the weights are rebuilt.
      if (k % delta == 0) {
        alpha -= alpha / decrement;
        radius -= radius / kRadiusDec;
        rad = radius >> kRadiusBiasShift;
        if (rad <= 1) rad = 0;
        SetRadiusWeights(rad, alpha);
      }
    }
  }
  for (int i = 0; i < netSize_; ++i) {
    auto& n = network_[size_t(i)];
    n[0] >>= kNetBiasShift;
    n[1] >>= kNetBiasShift;
    n[2] >>= kNetBiasShift;
    // Each neuron records its colour-map slot before BuildIndex reorders the network.
    n[3] = i;
    colorMap[i] = TRGB{uint8_t(n[0]), uint8_t(n[1]), uint8_t(n[2])};
  }
  BuildIndex();
}

void NeuQuantState::BuildIndex() {
  int previous = 0, start = 0;
  for (int i = 0; i < netSize_; ++i) {
    // Selection sort on green, carried out in place on the network.
    int smallPos = i, smallVal = network_[size_t(i)][1];
    for (int j = i + 1; j < netSize_; ++j) {
      if (network_[size_t(j)][1] < smallVal) {
        smallPos = j;
        smallVal = network_[size_t(j)][1];
      }
    }
    if (smallPos != i) std::swap(network_[size_t(i)], network_[size_t(smallPos)]);
    if (smallVal != previous) {
      // The previous green value points at the middle of its run of neurons; skipped green values
      // point at the current neuron.
      netIndex_[size_t(previous)] = (start + i) >> 1;
      for (int v = previous + 1; v < smallVal; ++v) netIndex_[size_t(v)] = i;
      previous = smallVal;
      start = i;
    }
  }
  // Closes the last run and sends all higher green values to the last neuron.
  netIndex_[size_t(previous)] = (start + netSize_ - 1) >> 1;
  for (int v = previous + 1; v < 256; ++v) netIndex_[size_t(v)] = netSize_ - 1;
}

int NeuQuantState::Search(int b, int g, int r) const {
  // Starts at the green index and walks both ways; a direction stops once its green difference
  // alone reaches the best distance.
  int bestd = 1000, best = -1;
  int i = netIndex_[size_t(g)], j = i - 1;
  while (i < netSize_ || j >= 0) {
    if (i < netSize_) {
      const auto& n = network_[size_t(i)];
      int dist = n[1] - g;
      if (dist >= bestd) {
        i = netSize_;
      } else {
        ++i;
        dist = std::abs(dist) + std::abs(n[0] - b);
        if (dist < bestd) {
          dist += std::abs(n[2] - r);
          if (dist < bestd) {
            bestd = dist;
            // Returns the stored map index, since network positions no longer match map order
            // after sorting.
            best = n[3];
          }
        }
      }
    }
    if (j >= 0) {
      const auto& n = network_[size_t(j)];
      int dist = g - n[1];
      if (dist >= bestd) {
        j = -1;
      } else {
        --j;
        dist = std::abs(dist) + std::abs(n[0] - b);
        if (dist < bestd) {
          dist += std::abs(n[2] - r);
          if (dist < bestd) {
            bestd = dist;
            best = n[3];
          }
        }
      }
    }
  }
  return best < 0 ? 0 : best;
}

}  // namespace pv
