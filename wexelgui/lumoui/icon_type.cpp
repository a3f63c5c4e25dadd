#include "wexelgui/lumoui/icon_type.h"

#include <vector>

#include "internal/core/value/type_registrar.h"
#include "wexelgui/lumoui/lumo_types.h"
#include "wexelgui/qt/theme_icons.h"

namespace wexel::gui {

namespace {

// One read-only class property of declared type Any. The value names the
// icon; the theme is asked for it when a button shows it, on the GUI
// thread, the only thread where Qt's icon themes may be read.
void iconClassConst(Type* t, const char* name, IconObj* icon) {
  t->registerClassProperty(name, "Any", [icon](const Value&) { return Value::object(icon); });
}

}  // namespace

void registerIconType() {
  Type* t = newClassOnlyType("Icon");
  for (size_t i = 0; i < lumo::themeIconCount(); i++)
    iconClassConst(t, lumo::themeIconName(i), makeImmortal<IconObj>(i));
  GetTypeRegistrar()->RegisterCurrentType(t);
}

}  // namespace wexel::gui
