// The desktop program's one ordered list of its own built-in types, after
// the core's. Type ordinals are visible to scripts, so the order is fixed
// here: the mixins first (every type that applies them needs them), then
// the widget types by name with the application step among them, the
// simulation types, and the rest. A row without a function is a type not
// built yet; it takes its place in the list when it is.
#include <iterator>
#include <vector>

#include "internal/core/sim/sim_types.h"
#include "internal/core/sim/sim_drawer_types.h"
#include "wexelgui/gui.h"
#include "wexelgui/lumoui/canvas_image_type.h"
#include "wexelgui/lumoui/dialog_types.h"
#include "wexelgui/lumoui/keys.h"
#include "wexelgui/lumoui/icon_type.h"
#include "wexelgui/lumoui/container_types.h"
#include "wexelgui/lumoui/data_view_types.h"
#include "wexelgui/lumoui/lumo_types.h"
#include "wexelgui/lumoui/sim_game_type.h"
#include "wexelgui/lumoui/std_dialog_types.h"
#include "wexelgui/lumoui/window_type.h"

namespace wexel::gui {

namespace {

// Entities of this program belong to SimGames.
void registerSimEntityTypeForGames() { registerSimEntityTypeWithGame("SimGame"); }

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
    {"Dialog", registerDialogType},
    {"InformationDialog", registerInformationDialogType},
    {"ConfirmationDialog", registerConfirmationDialogType},
    {"ColorDialog", registerColorDialogType},
    {"FileDialog", registerFileDialogType},
    {"Entry", registerEntryType},
    {"Form", registerFormType},
    {"FormLayout", registerFormLayoutType},
    {"Grid", registerGridType},
    {"Icon", registerIconType},
    {"KeyEvent", registerKeyEventType},
    {"Keys", registerKeysType},
    {"Label", registerLabelType},
    {"ListRef", registerListRefType},
    {"ListView", registerListViewType},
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
    {"SimClock", registerSimClockType},
    {"SimDrawerCycler", registerSimDrawerCyclerType},
    {"SimDrawerSet", registerSimDrawerSetType},
    {"EffectDrawer", registerEffectDrawerType},
    {"SimEntityList", registerSimEntityListType},
    {"SimEntity", registerSimEntityTypeForGames},
    {"RectHitArea", registerRectHitAreaType},
    {"CircleHitArea", registerCircleHitAreaType},
    {"SimCrossing", registerSimCrossingType},
    {"SimCrossings", registerSimCrossingsType},
    {"SimMHEngine", registerSimMHEngineType},
    {"SimHitEvent", registerSimHitEventType},
    {"SimCrossingEvent", registerSimCrossingEventType},
    {"SimHit", registerSimHitType},
    {"SimHits", registerSimHitsType},
    {"RadialAnimBlitDrawer", registerRadialAnimBlitDrawerType},
    {"Boundary", registerBoundaryType},
    {"SimGameOptions", registerSimGameOptionsType},
    {"SimGame", registerSimGameType},
    // The rest.
    {"Slider", registerSliderType},
    {"Split", registerSplitType},
    {"TableRef", registerTableRefType},
    {"TableView", registerTableViewType},
    {"TreeRef", registerTreeRefType},
    {"TreeView", registerTreeViewType},
    {"LumoTreeNode", registerLumoTreeNodeType},
    {"LumoTree", registerLumoTreeType},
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
