// Self-organising neural network colour quantiser after the published
// NeuQuant algorithm: learns N colours from a sample of the image's pixels,
// then finds the colour-map entry of any colour by a walk from a green index.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "imageproc/iebitmap.h"

namespace pv {

class NeuQuantState {
 public:
  // colorCount 1..256, sampleFactor 1..30.
  NeuQuantState(int colorCount, int sampleFactor);

  // Sampling factor for an image of `pixels` pixels: quality -1 is
  // automatic; 0..100 trades speed for quality.
  static int SampleFactor(int64_t pixels, int quality);

  // Learns from a 24-bit image, writes the colour map (network order, N
  // entries) and builds the search index.
  void Learn(TIEBitmap& image, TRGB* colorMap);

  // Colour-map index of a colour (after Learn).
  int Search(int b, int g, int r) const;

  int NeuronCount() const { return netSize_; }
  // Neuron i after Learn: blue, green, red and its colour-map index, in
  // green order.
  std::array<int32_t, 4> Neuron(int i) const { return network_[size_t(i)]; }
  int GreenIndex(int g) const { return netIndex_[size_t(g)]; }

 private:
  int Contest(int b, int g, int r);
  void AlterSingle(int alpha, int j, int b, int g, int r);
  void AlterNeighbours(int rad, int j, int b, int g, int r);
  void SetRadiusWeights(int rad, int alpha);
  void BuildIndex();

  int netSize_;
  int sampleFactor_;
  std::vector<std::array<int32_t, 4>> network_;  // blue, green, red, own index
  std::vector<int32_t> bias_;
  std::vector<int32_t> freq_;
  std::vector<int32_t> radPower_;  // N div 8 entries
  std::array<int32_t, 256> netIndex_{};
};

}  // namespace pv
