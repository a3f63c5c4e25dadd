// The drawer types in the desktop program: registered in the program's
// order, documented by the desktop library, and usable from the prompt.
#include <gtest/gtest.h>

#include <string>

#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "tests/gui/shell_harness.h"

using namespace wexel;
using namespace wexel::gui::testing;

namespace {

// Looks up each drawer type by name, requires the type indexes to rise strictly along the list,
// and gathers members with an empty doc as Type#member in one string, so a single failure names
// them all. A last prompt line runs an EffectDrawer's cycler.
TEST_F(ShellOffscreen, SimDrawerTypesComeInTheProgramsOrderWithEveryMemberDocumented) {
  TypeRegistrar* reg = GetTypeRegistrar();
  std::string undocumented;
  int64_t last = 0;
  for (const char* name :
       {"AnimBlitDrawer", "BlitDrawer", "SimDrawerCycler", "SimDrawerSet", "EffectDrawer", "RadialAnimBlitDrawer"}) {
    const Type* t = reg->Get(name);
    ASSERT_NE(t, nullptr) << name;
    EXPECT_GT(t->TypeIdx(), last) << name;
    last = t->TypeIdx();
    auto check = [&](const auto* table) {
      if (table)
        for (const auto& m : table->items())
          if (m.Value->Doc().empty()) undocumented += std::string(name) + "#" + m.Name + " ";
    };
    check(t->propertyMetadata);
    check(t->methodMetadata);
    check(t->classMethodMetadata);
  }
  EXPECT_EQ(undocumented, "");
  // The two advances are 35 apart; with 10 as the second operand that makes 35 / 10 = 3 whole
  // steps, still below the first operand, 4.
  EXPECT_NE(respondTo("4 10 0 0 EffectDrawer.new^ .newCycler^ const: cy  1000 cy.advance^ 1035 cy.advance^ "
                      "\"phase=\" $ cy.currentPhase $")
                .find("phase=3"),
            std::string::npos);
}

}  // namespace
