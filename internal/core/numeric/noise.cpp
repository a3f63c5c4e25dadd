/*
 * Builds the gradient tables from a seed, evaluates noise from them and registers the `Noise` type
 * over the result. A sample finds its lattice cell on each axis, hashes the corners through the
 * permutation p_ to pick gradients, and blends the gradient-offset products with a smooth weight.
 * The NoiseND methods sum such samples over the octaves, and the native methods pop coordinates
 * from the stack and call them.
 */
#include "internal/core/numeric/noise.h"

#include <cmath>
#include <limits>
#include <random>

#include "internal/core/numeric/random.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_obj_pair.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

namespace {

// The weight 3t² - 2t³ runs from 0 to 1 with zero slope at both ends, so neighbouring cells join
// without a crease. For t = 0.25 it is 0.0625 · 2.5 = 0.15625.
double sCurve(double t) { return t * t * (3.0 - 2.0 * t); }
// The weight comes first here, unlike std::lerp, where it is last.
double lerp(double t, double a, double b) { return a + t * (b - a); }

// One axis of a lattice cell: the two corner indices and the offsets from
// them. Floor (not truncation) keeps negative coordinates continuous, and the
// reduction by 256 is exact for any finite double.
struct Axis {
  int b0, b1;
  double r0, r1;
};

// The remainder is taken before the cast because a large floor would not fit an int. The mask then
// lifts negative remainders: x = -0.25 has floor -1, so b0 = 255, b1 = 0, r0 = 0.75 and r1 =
// -0.25.
Axis axis(double x) {
  double fl = std::floor(x);
  int b0 = int(std::fmod(fl, 256.0)) & 255;
  return Axis{b0, (b0 + 1) & 255, x - fl, x - fl - 1.0};
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// The order of the draws is part of the result: adding, removing or reordering one changes the
// noise that every seed gives.
Perlin::Perlin(double alpha, double beta, int octaves, int64_t seed)
    : alpha_(alpha), beta_(beta), octaves_(octaves), seed_(seed) {
  // mt19937_64's output is fixed by the standard, and the reductions below
  // are our own, so a seed gives the same tables on every platform.
  std::mt19937_64 gen{uint64_t(seed)};
  // Gives -1 to 255/256 in steps of 1/256; a remainder of 384 becomes 0.5. The cast to int comes
  // before the subtraction, which would wrap in unsigned arithmetic.
  auto draw = [&] { return double(int(gen() % (2 * kB)) - kB) / kB; };
  for (int i = 0; i < kB; i++) {
    p_[i] = i;
    g1_[i] = draw();
    // A zero vector cannot be normalised; draw again.
    for (;;) {
      double x = draw(), y = draw();
      double n = std::sqrt(x * x + y * y);
      if (n == 0) continue;
      g2_[i] = {x / n, y / n};
      break;
    }
    for (;;) {
      double x = draw(), y = draw(), z = draw();
      double n = std::sqrt(x * x + y * y + z * z);
      if (n == 0) continue;
      g3_[i] = {x / n, y / n, z / n};
      break;
    }
  }
  // Entries are only swapped, so p_ still holds each of 0..255 once and its values stay usable as
  // indices.
  for (int i = kB - 1; i > 0; i--) std::swap(p_[i], p_[int(gen() % kB)]);
  // The last two steps read entries 256 and 257, which the first two have just filled, so the loop
  // must run upwards.
  for (int i = 0; i < kB + 2; i++) {
    p_[kB + i] = p_[i];
    g1_[kB + i] = g1_[i];
    g2_[kB + i] = g2_[i];
    g3_[kB + i] = g3_[i];
  }
}

// At a whole x both r0 and the weight are 0, so the value is 0. At x = 0.5 it is a quarter of the
// difference between the two corner gradients.
double Perlin::basis1(double x) const {
  Axis a = axis(x);
  double u = a.r0 * g1_[p_[a.b0]];
  double v = a.r1 * g1_[p_[a.b1]];
  return lerp(sCurve(a.r0), u, v);
}

double Perlin::basis2(double x, double y) const {
  Axis ax = axis(x), ay = axis(y);
  int i = p_[ax.b0], j = p_[ax.b1];
  // In bXY the first digit picks the x corner and the second the y corner. Each sum is at most 255
  // + 255 = 510, inside the 514 entries.
  int b00 = p_[i + ay.b0], b10 = p_[j + ay.b0], b01 = p_[i + ay.b1], b11 = p_[j + ay.b1];
  auto at = [&](int k, double rx, double ry) { return rx * g2_[k][0] + ry * g2_[k][1]; };
  double sx = sCurve(ax.r0), sy = sCurve(ay.r0);
  double a = lerp(sx, at(b00, ax.r0, ay.r0), at(b10, ax.r1, ay.r0));
  double b = lerp(sx, at(b01, ax.r0, ay.r1), at(b11, ax.r1, ay.r1));
  return lerp(sy, a, b);
}

double Perlin::basis3(double x, double y, double z) const {
  Axis ax = axis(x), ay = axis(y), az = axis(z);
  int i = p_[ax.b0], j = p_[ax.b1];
  int b00 = p_[i + ay.b0], b10 = p_[j + ay.b0], b01 = p_[i + ay.b1], b11 = p_[j + ay.b1];
  // The dot product of corner k's gradient with the offset from that corner to the sample.
  auto at = [&](int k, double rx, double ry, double rz) {
    return rx * g3_[k][0] + ry * g3_[k][1] + rz * g3_[k][2];
  };
  double sx = sCurve(ax.r0), sy = sCurve(ay.r0), sz = sCurve(az.r0);
  // Blends the four corners of one z face. The z index is added to the hashed corner and used on
  // g3_ directly, again at most 510.
  auto plane = [&](int bz, double rz) {
    double a = lerp(sx, at(b00 + bz, ax.r0, ay.r0, rz), at(b10 + bz, ax.r1, ay.r0, rz));
    double b = lerp(sx, at(b01 + bz, ax.r0, ay.r1, rz), at(b11 + bz, ax.r1, ay.r1, rz));
    return lerp(sy, a, b);
  };
  return lerp(sz, plane(az.b0, az.r0), plane(az.b1, az.r1));
}

// A coordinate that is not finite has no lattice cell: the value is NaN.
double Perlin::Noise1D(double x) const {
  if (!std::isfinite(x)) return kNaN;
  double sum = 0, scale = 1;
  for (int i = 0; i < octaves_; i++) {
    // Repeated because multiplying by beta can overflow a finite x: 1e308 doubled is infinite, and
    // the whole sum is then given up for NaN.
    if (!std::isfinite(x)) return kNaN;
    sum += basis1(x) / scale;
    scale *= alpha_;
    x *= beta_;
  }
  return sum;
}

double Perlin::Noise2D(double x, double y) const {
  double sum = 0, scale = 1;
  for (int i = 0; i < octaves_; i++) {
    if (!std::isfinite(x) || !std::isfinite(y)) return kNaN;
    // With alpha and beta 2 the octaves sample at 1, 2 and 4 times the coordinates and weigh 1,
    // 1/2 and 1/4.
    sum += basis2(x, y) / scale;
    scale *= alpha_;
    x *= beta_;
    y *= beta_;
  }
  return sum;
}

double Perlin::Noise3D(double x, double y, double z) const {
  double sum = 0, scale = 1;
  for (int i = 0; i < octaves_; i++) {
    // Tested in each octave, before axis() would cast a NaN remainder to int.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return kNaN;
    sum += basis3(x, y, z) / scale;
    scale *= alpha_;
    x *= beta_;
    y *= beta_;
    z *= beta_;
  }
  return sum;
}

Ref<Noise> NewNoise() { return makeRef<Noise>(randInt63()); }
Ref<Noise> NewNoiseWithSeed(int64_t seed) { return makeRef<Noise>(seed); }

namespace {

// Coordinates must be Floats: an Int is refused like any other kind.
double popCoord(RunFrame* f) { return popFloat(f->ds()); }

void nativeNew(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::object(NewNoise())); }

void nativeNewWithSeed(RunFrame* f, const TypeObjPair&) {
  f->ds().Push(Value::object(NewNoiseWithSeed(popInt(f->ds()))));
}

// ( x -- noise )
void nativeAt1(RunFrame* f, const TypeObjPair& p) {
  Noise* n = receiverAs<Noise>(p);
  double x = popCoord(f);
  f->ds().Push(Value::floating(n->Noise1D(x)));
}

// ( x y -- noise )
void nativeAt2(RunFrame* f, const TypeObjPair& p) {
  Noise* n = receiverAs<Noise>(p);
  // The last coordinate is on top, so they are popped in reverse.
  double y = popCoord(f);
  double x = popCoord(f);
  f->ds().Push(Value::floating(n->Noise2D(x, y)));
}

// ( x y z -- noise )
void nativeAt3(RunFrame* f, const TypeObjPair& p) {
  Noise* n = receiverAs<Noise>(p);
  double z = popCoord(f);
  double y = popCoord(f);
  double x = popCoord(f);
  f->ds().Push(Value::floating(n->Noise3D(x, y, z)));
}

constexpr NativeMember kNoiseClassMethods[] = {
    {"new", nativeNew},
    {"newWithSeed", nativeNewWithSeed},
};

constexpr NativeMember kNoiseMethods[] = {
    {"at1", nativeAt1},
    {"at2", nativeAt2},
    {"at3", nativeAt3},
};

}  // namespace

void registerNoiseType() {
  Type* t = NewRegisteringType("Noise", nullZero, MakePointerTypeCheckCoerce<Noise>("Noise"));
  t->registerNativeClassMethods(kNoiseClassMethods);
  t->registerNativeMethods(kNoiseMethods);
  GetTypeRegistrar()->RegisterCurrentType(t);
  // Until this is set, WexelType() of a `Noise` returns null.
  Noise::languageType = t;
}

}  // namespace wexel
