// The application step of the registration list: the desktop widget
// library joins the first session's start-up compile, the one application
// record is made, and `App` is registered.
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/type_registrar.h"
#include "wexelembed/embed.h"
#include "wexelgui/gui.h"
#include "wexelgui/lumoui/lumo_types.h"
#include "wexelgui/qt/app.h"

namespace wexel::gui {

namespace {

AppObj* gSharedApp = nullptr;

// The application's description: its identifier keys the preferences. Qt
// itself starts later, once the UI scale is known.
AppObj* NewApp() {
  lumo::setAppId(kAppId);
  return makeImmortal<AppObj>();
}

}  // namespace

AppObj* sharedApp() noexcept { return gSharedApp; }

void registerAppStep() {
  EnableBootstrapTranche3();
  gSharedApp = NewApp();
  Type* t = NewRegisteringType(AppObj::kHostName, nullZero, MakePointerTypeCheckCoerce<AppObj>(AppObj::kHostName));
  t->registerClassProperty("app", "App", [](const Value&) { return Value::object(sharedApp()); });
  GetTypeRegistrar()->RegisterCurrentType(t);
  AppObj::languageType = t;
}

}  // namespace wexel::gui
