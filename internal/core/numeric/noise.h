// Seeded Perlin noise in one, two and three dimensions, and its language
// type `Noise`.
//
// A generator sums three octaves of classic gradient noise: octave i samples
// the basis at the coordinates times beta^i and weighs it by 1/alpha^i. The
// tables are drawn once from the seed, so a generator is read-only after
// construction and may be evaluated from several threads at once.
#pragma once

#include <array>
#include <cstdint>

#include "internal/core/value/object.h"

namespace wexel {

class Perlin {
 public:
  Perlin(double alpha, double beta, int octaves, int64_t seed);

  double Noise1D(double x) const;
  double Noise2D(double x, double y) const;
  double Noise3D(double x, double y, double z) const;

  int64_t Seed() const noexcept { return seed_; }

 private:
  static constexpr int kB = 256;
  double basis1(double x) const;
  double basis2(double x, double y) const;
  double basis3(double x, double y, double z) const;

  double alpha_, beta_;
  int octaves_;
  int64_t seed_;
  // Doubled tables (2B + 2 entries) so that p[p[i] + j] needs no masking.
  std::array<int, kB + kB + 2> p_{};
  std::array<double, kB + kB + 2> g1_{};
  std::array<std::array<double, 2>, kB + kB + 2> g2_{};
  std::array<std::array<double, 3>, kB + kB + 2> g3_{};
};

class Noise final : public Object {
 public:
  static constexpr const char* kHostName = "Noise";
  static inline Type* languageType = nullptr;  // set when "Noise" registers

  explicit Noise(int64_t seed) : Object(classIdOf<Noise>(), kCapTyped), gen_(2.0, 2.0, 3, seed) {}
  Type* WexelType() const override { return languageType; }

  double Noise1D(double x) const { return gen_.Noise1D(x); }
  double Noise2D(double x, double y) const { return gen_.Noise2D(x, y); }
  // For z below 0 the two-dimensional value at (x, y).
  double Noise3D(double x, double y, double z) const {
    return z < 0 ? gen_.Noise2D(x, y) : gen_.Noise3D(x, y, z);
  }
  int64_t Seed() const noexcept { return gen_.Seed(); }

 private:
  const Perlin gen_;
};

// Alpha 2, beta 2, three octaves; the seed from the process-wide source.
Ref<Noise> NewNoise();
Ref<Noise> NewNoiseWithSeed(int64_t seed);

// Registers `Noise`.
void registerNoiseType();

}  // namespace wexel
