// Minipaint: an integer painter that writes palette indexes into the
// matrix of an indexed blit source. Every shape reduces to clipped pixel
// writes; long spans are clipped before they are walked, and long loops
// give up when the running task is asked to stop.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/core/draw/blit_src.h"
#include "internal/core/value/object.h"

namespace wexel {

class Type;
class ForceOpCell;

class Minipaint final : public Object {
 public:
  static constexpr const char* kHostName = "Minipaint";
  static inline Type* languageType = nullptr;
  explicit Minipaint(Ref<BlitSrc> src) : Object(classIdOf<Minipaint>(), kCapTyped), src_(std::move(src)) {}
  Type* WexelType() const override { return languageType; }

  BlitSrc* Src() const noexcept { return src_.get(); }
  int64_t Ink() const noexcept { return ink_; }
  void SetInk(int64_t v) noexcept { ink_ = v; }
  int64_t Bg() const noexcept { return bg_; }
  void SetBg(int64_t v) noexcept { bg_ = v; }
  int64_t CursorX() const noexcept { return cursorX_; }
  int64_t CursorY() const noexcept { return cursorY_; }
  void SetCursor(int64_t x, int64_t y) noexcept { cursorX_ = x, cursorY_ = y; }
  int64_t TextSize() const noexcept { return textSize_; }
  void SetTextSize(int64_t v) noexcept { textSize_ = v <= 0 ? 1 : v; }
  bool Wrap() const noexcept { return wrap_; }
  void SetWrap(bool v) noexcept { wrap_ = v; }
  int64_t Width() const;
  int64_t Height() const;

  // Long loops poll this cell and stop early when it holds a break.
  void setStopProbe(const ForceOpCell* cell) noexcept { stop_ = cell; }

  void PutPixel(int64_t x, int64_t y, int64_t idx);
  void writeFastVLine(int64_t x, int64_t y, int64_t h, int64_t idx);
  void writeFastHLine(int64_t x, int64_t y, int64_t w, int64_t idx);
  void writeLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t idx);
  void DrawLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t idx);
  void DrawRect(int64_t x, int64_t y, int64_t w, int64_t h, int64_t idx);
  void writeFillRect(int64_t x, int64_t y, int64_t w, int64_t h, int64_t idx);
  void FillScreen(int64_t idx) { writeFillRect(0, 0, Width(), Height(), idx); }
  void DrawCircle(int64_t x0, int64_t y0, int64_t r, int64_t idx);
  void drawCircleHelper(int64_t x0, int64_t y0, int64_t r, int corners, int64_t idx);
  void FillCircle(int64_t x0, int64_t y0, int64_t r, int64_t idx);
  void fillCircleHelper(int64_t x0, int64_t y0, int64_t r, int sides, int64_t delta, int64_t idx);
  void DrawEllipse(int64_t x0, int64_t y0, int64_t rx, int64_t ry, int64_t idx);
  void FillEllipse(int64_t x0, int64_t y0, int64_t rx, int64_t ry, int64_t idx);
  void DrawRoundRect(int64_t x, int64_t y, int64_t w, int64_t h, int64_t r, int64_t idx);
  void FillRoundRect(int64_t x, int64_t y, int64_t w, int64_t h, int64_t r, int64_t idx);
  void DrawTriangle(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t idx);
  void FillTriangle(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t idx);
  void DrawChar(int64_t x, int64_t y, uint8_t code);
  void WriteChar(uint8_t code);
  void Print(std::string_view text);

 private:
  bool stopped(uint64_t& steps) const noexcept;
  template <class Step>
  void walkCircle(int64_t r, Step step);
  template <class Region1, class Region2>
  void walkEllipse(int64_t rx, int64_t ry, Region1 region1, Region2 region2);

  Ref<BlitSrc> src_;
  int64_t ink_ = 1, bg_ = 0, cursorX_ = 0, cursorY_ = 0, textSize_ = 1;
  bool wrap_ = true;
  const ForceOpCell* stop_ = nullptr;
};

// Raises "Minipaint.new: blitSrc required" and the kind refusals.
Ref<Minipaint> NewMinipaint(Ref<BlitSrc> src);

void registerMinipaintType();

}  // namespace wexel
