// Containers and layouts: the class-only layout classes Box, Border, Grid
// and FormLayout, which build a Container, and the container widgets Split,
// Scroll, AppTabs and Accordion.
#pragma once

#include "wexelgui/lumoui/binding.h"
#include "wexelgui/qt/containers.h"

namespace wexel::gui {

// What the layout classes build: a plain container with a layout.
class ContainerObj final : public WidgetObj {
 public:
  static constexpr const char* kHostName = "Container";
  explicit ContainerObj(std::shared_ptr<lumo::Widget> w) noexcept : WidgetObj(classIdOf<ContainerObj>(), std::move(w)) {}
};

class SplitObj final : public WidgetObj {
 public:
  static constexpr const char* kHostName = "Split";
  explicit SplitObj(std::shared_ptr<lumo::Split> s) noexcept : WidgetObj(classIdOf<SplitObj>(), std::move(s)) {}
  lumo::Split& split() const noexcept { return static_cast<lumo::Split&>(*widget); }
};

class ScrollObj final : public WidgetObj {
 public:
  static constexpr const char* kHostName = "Scroll";
  explicit ScrollObj(std::shared_ptr<lumo::Scroll> s) noexcept : WidgetObj(classIdOf<ScrollObj>(), std::move(s)) {}
  lumo::Scroll& scroll() const noexcept { return static_cast<lumo::Scroll&>(*widget); }
};

class AppTabsObj final : public WidgetObj {
 public:
  static constexpr const char* kHostName = "AppTabs";
  explicit AppTabsObj(std::shared_ptr<lumo::Tabs> t) noexcept : WidgetObj(classIdOf<AppTabsObj>(), std::move(t)) {}
  lumo::Tabs& tabs() const noexcept { return static_cast<lumo::Tabs&>(*widget); }
};

class AccordionObj final : public WidgetObj {
 public:
  static constexpr const char* kHostName = "Accordion";
  explicit AccordionObj(std::shared_ptr<lumo::Accordion> a) noexcept
      : WidgetObj(classIdOf<AccordionObj>(), std::move(a)) {}
  lumo::Accordion& accordion() const noexcept { return static_cast<lumo::Accordion&>(*widget); }
};

void registerAccordionType();
void registerAppTabsType();
void registerBorderType();
void registerBoxType();
void registerContainerType();
void registerFormLayoutType();
void registerGridType();
void registerScrollType();
void registerSplitType();

}  // namespace wexel::gui
