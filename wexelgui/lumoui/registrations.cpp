// The desktop program's one ordered list of its own built-in types, after
// the core's. Type ordinals are visible to scripts, so the order is fixed
// here: the mixins first (every type that applies them needs them), then
// the widget types by name with the application step among them, the
// simulation types, and the rest. A row without a function is a type not
// built yet; it takes its place in the list when it is.
#include <iterator>
#include <vector>

#include "wexelembed/sim_drawer_types.h"
#include "wexelgui/gui.h"
#include "wexelgui/lumoui/canvas_image_type.h"
#include "wexelgui/lumoui/keys.h"
#include "wexelgui/lumoui/icon_type.h"
#include "wexelgui/lumoui/container_types.h"
#include "wexelgui/lumoui/lumo_types.h"
#include "wexelgui/lumoui/window_type.h"

namespace wexel::gui {

namespace {

constexpr ProgramTypeFamily kLumoTypes[] = {
    {"Canvas", registerCanvasType},
    {"Disableable", registerDisableableType},
    {"Accordion", registerAccordionType},
    {"Activity", registerActivityType},
    {"App (with the desktop widget library and sharedApp)", registerAppStep},
    {"AppTabs", registerAppTabsType},
    {"Border", registerBorderType},
    {"Box", registerBoxType},
    {"Button", registerButtonType},
    {"CanvasImage", registerCanvasImageType},
    {"Check", registerCheckType},
    {"Container", registerContainerType},
    {"Dialog", nullptr},
    {"InformationDialog", nullptr},
    {"ConfirmationDialog", nullptr},
    {"ColorDialog", nullptr},
    {"FileDialog", nullptr},
    {"Entry", registerEntryType},
    {"Form", nullptr},
    {"FormLayout", registerFormLayoutType},
    {"Grid", registerGridType},
    {"Icon", registerIconType},
    {"KeyEvent", registerKeyEventType},
    {"Keys", registerKeysType},
    {"Label", registerLabelType},
    {"ListRef", nullptr},
    {"ListView", nullptr},
    {"Menu", registerMenuType},
    {"MenuItem", registerMenuItemType},
    {"MenuBar", registerMenuBarType},
    {"MouseEvent", registerMouseEventType},
    {"ScrollEvent", registerScrollEventType},
    {"Prefs", registerPrefsType},
    {"RadioGroup", registerRadioGroupType},
    {"RichText", registerRichTextType},
    {"Scroll", registerScrollType},
    {"Select", registerSelectType},
    {"Separator", registerSeparatorType},
    // The simulation engine's types.
    {"AnimBlitDrawer", registerAnimBlitDrawerType},
    {"BlitDrawer", registerBlitDrawerType},
    {"SimClock", nullptr},
    {"SimDrawerCycler", registerSimDrawerCyclerType},
    {"SimDrawerSet", registerSimDrawerSetType},
    {"EffectDrawer", registerEffectDrawerType},
    {"SimEntityList", nullptr},
    {"SimEntity", nullptr},
    {"RectHitArea", nullptr},
    {"CircleHitArea", nullptr},
    {"SimCrossing", nullptr},
    {"SimCrossings", nullptr},
    {"SimMHEngine", nullptr},
    {"SimHitEvent", nullptr},
    {"SimCrossingEvent", nullptr},
    {"SimHit", nullptr},
    {"SimHits", nullptr},
    {"RadialAnimBlitDrawer", registerRadialAnimBlitDrawerType},
    {"Boundary", nullptr},
    {"SimGameOptions", nullptr},
    {"SimGame", nullptr},
    // The rest.
    {"Slider", registerSliderType},
    {"Split", registerSplitType},
    {"TableRef", nullptr},
    {"TableView", nullptr},
    {"TreeRef", nullptr},
    {"TreeView", nullptr},
    {"LumoTreeNode", nullptr},
    {"LumoTree", nullptr},
    {"Window", registerWindowType},
};

}  // namespace

std::span<const ProgramTypeFamily> TypeFamilies() {
  static const std::vector<ProgramTypeFamily>* built = [] {
    auto* v = new std::vector<ProgramTypeFamily>;
    for (const ProgramTypeFamily& r : kLumoTypes)
      if (r.fn) v->push_back(r);
    return v;
  }();
  return *built;
}

}  // namespace wexel::gui
