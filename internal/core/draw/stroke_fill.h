// Stroke and Fill: how a painter's outlines and insides are drawn, their
// exact setters, the four text-valued style enumerations, and the named
// class constants through which enumerations publish their values.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <string>
#include <string_view>

#include "internal/core/draw/color.h"
#include "internal/core/draw/geometry.h"
#include "internal/core/draw/named_const.h"
#include "internal/core/draw/painter_canvas.h"
#include "internal/core/draw/raster_image.h"
#include "internal/core/value/object.h"
#include "internal/core/value/value.h"

namespace wexel {

class Type;

// ---------------------------------------------------------------- enumerations

struct LineCapTag {
  static constexpr const char* kName = "LineCap";
  static constexpr std::array<const char*, 3> kValues = {"round", "butt", "square"};
};
struct LineJoinTag {
  static constexpr const char* kName = "LineJoin";
  static constexpr std::array<const char*, 2> kValues = {"round", "bevel"};
};
struct LineStyleTag {
  static constexpr const char* kName = "LineStyle";
  static constexpr std::array<const char*, 5> kValues = {"none", "solid", "dot", "dash", "dotDash"};
};
struct FillStyleTag {
  static constexpr const char* kName = "FillStyle";
  static constexpr std::array<const char*, 5> kValues = {"none", "solid", "checkerboard", "gradient", "tile"};
};

// A value of one enumeration: a text that carries its language type. The
// zero value holds the empty text.
template <class Tag>
class StyleText final : public Object, public NaturalStringer {
 public:
  static constexpr const char* kHostName = Tag::kName;
  static constexpr bool kValueBox = true;
  static inline Type* languageType = nullptr;
  explicit StyleText(std::string t = {}) noexcept
      : Object(classIdOf<StyleText>(), kCapTyped | kCapNaturalStringer | kCapValueBox), Text(std::move(t)) {}
  Type* WexelType() const override { return languageType; }
  NaturalStringer* asNaturalStringer() noexcept override { return this; }
  std::string NaturalString() const override { return Text; }
  bool boxEquals(const Object& o) const noexcept override { return Text == static_cast<const StyleText&>(o).Text; }
  size_t boxHash() const noexcept override { return std::hash<std::string>{}(Text); }
  const std::string Text;
};

using LineCapValue = StyleText<LineCapTag>;
using LineJoinValue = StyleText<LineJoinTag>;
using LineStyleValue = StyleText<LineStyleTag>;
using FillStyleValue = StyleText<FillStyleTag>;

// ---------------------------------------------------------------- Stroke

class Stroke final : public Object {
 public:
  static constexpr const char* kHostName = "Stroke";
  static inline Type* languageType = nullptr;
  // The defaults (black, width 1, round caps and joins, solid), written into
  // the canvas's context.
  explicit Stroke(std::shared_ptr<PainterCanvas> canvas);
  Type* WexelType() const override { return languageType; }
  // A copy of every field, sharing the canvas.
  Ref<Stroke> copy() const;
  // Writes width, cap, join and dash pattern into the canvas's context.
  void install() const;

  const Color& GetColor() const noexcept { return color_; }
  double LineWidth() const noexcept { return lineWidth_; }
  const std::string& LineCap() const noexcept { return lineCap_; }
  const std::string& LineJoin() const noexcept { return lineJoin_; }
  const std::string& LineStyle() const noexcept { return lineStyle_; }
  bool drawsNothing() const noexcept { return lineStyle_ == "none"; }

  void SetColor(const Color& c) noexcept { color_ = c; }
  void SetLineWidth(double x);
  void SetLineCap(const std::string& t);
  void SetLineJoin(const std::string& t);
  void SetLineStyle(const std::string& t);

  struct CopyTag {};
  Stroke(CopyTag, const Stroke& o);

 private:
  void applyDash() const;

  std::shared_ptr<PainterCanvas> canvas_;
  Color color_;
  double lineWidth_ = 1.0;
  std::string lineCap_ = "round", lineJoin_ = "round", lineStyle_ = "solid";
};

// ---------------------------------------------------------------- Fill

class Fill final : public Object {
 public:
  static constexpr const char* kHostName = "Fill";
  static inline Type* languageType = nullptr;
  explicit Fill(std::shared_ptr<PainterCanvas> canvas);
  Type* WexelType() const override { return languageType; }
  Ref<Fill> copy() const;

  const std::shared_ptr<PainterCanvas>& canvas() const noexcept { return canvas_; }
  const Color& GetColor() const noexcept { return color_; }
  const Color& Color2() const noexcept { return color2_; }
  const std::string& Style() const noexcept { return style_; }
  int64_t CheckerSize() const noexcept { return checkerSize_; }
  const Value& TileImage() const noexcept { return tileImage_; }
  double TileZoom() const noexcept { return tileZoom_; }
  int GradKind() const noexcept { return gradKind_; }
  Point GradFrom() const noexcept { return gradFrom_; }
  Point GradTo() const noexcept { return gradTo_; }
  double GradDX() const noexcept { return gradDX_; }
  double GradDY() const noexcept { return gradDY_; }
  bool paintsNothing() const noexcept { return style_ == "none"; }

  void SetColor(const Color& c) noexcept { color_ = c; }
  void SetColor2(const Color& c) noexcept { color2_ = c; }
  void SetStyle(const std::string& t);
  void SetCheckerSize(int64_t n);
  void SetTileImage(const Value& v);
  void SetTileZoom(double x);
  void SetGradientFromTo(Point from, Point to) noexcept;
  void SetGradientDir(double dx, double dy);

  // The tile's picture (pixels shared with the value set) and the zoomed
  // copy cached by the first tile fill at a zoom other than 1.
  std::shared_ptr<const RasterImage> tileSource() const;
  const std::shared_ptr<const RasterImage>& tileScaled() const noexcept { return *tileScaled_; }
  void setTileScaled(std::shared_ptr<const RasterImage> img) noexcept { *tileScaled_ = std::move(img); }

  struct CopyTag {};
  Fill(CopyTag, const Fill& o);

 private:

  std::shared_ptr<PainterCanvas> canvas_;
  Color color_, color2_;
  std::string style_ = "none";
  int64_t checkerSize_ = 8;
  Value tileImage_;
  double tileZoom_ = 1.0;
  // Shared with copies made by push until one of them sets its tile or zoom.
  std::shared_ptr<std::shared_ptr<const RasterImage>> tileScaled_;
  int gradKind_ = 0;
  Point gradFrom_, gradTo_;
  double gradDX_ = 0, gradDY_ = 0;
};

void registerLineCapType();
void registerLineJoinType();
void registerLineStyleType();
void registerFillStyleType();
void registerStrokeType();
void registerFillType();

}  // namespace wexel
