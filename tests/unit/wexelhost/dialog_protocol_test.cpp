// The Dialog contract's checks and replies, the dialog channel between the
// asking task and the user interface, and the field values both programs
// show and read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <thread>

#include "internal/core/value/object_dynamic.h"
#include "tests/unit/support/fault_of.h"
#include "wexelhost/dialog_protocol.h"
#include "wexelhost/dialog_values.h"

namespace wexel::host {
namespace {

// Each bad title, defaultButton or bodyText case also lacks fields, yet expects the message for
// its own key, so the fields check has to come after those three. None of the three is required:
// the empty object is refused only for its missing fields.
TEST(DialogContract, ValidationMessagesInOrder) {
  // A key that is not listed stays absent, which differs from a key set to an empty Value: without
  // fields the message is "missing fields", while an empty Value there gives "fields must be a
  // DynamicObject".
  auto params = [](std::initializer_list<std::pair<const char*, Value>> entries) {
    Ref<DynamicObject> o = NewDynamicObject();
    for (auto& [k, v] : entries) o->Set(k, v);
    return o;
  };
  // Makes n Int fields named f0 to f(n-1). Int is a supported kind, so only the count can be
  // refused; 0 and 9 lie just outside the range 1..8.
  auto fields = [](int n) {
    Ref<DynamicObject> f = NewDynamicObject();
    for (int i = 0; i < n; ++i) f->Set("f" + std::to_string(i), Value::integer(i));
    return Value::object(f);
  };
  struct Case {
    Ref<DynamicObject> p;
    const char* want;
  } cases[] = {
      {params({{"title", Value()}}), "Dialog.showFieldDialog: title must be String"},
      {params({{"title", Value::string("  ")}}), "Dialog.showFieldDialog: title must be non-empty"},
      {params({{"defaultButton", Value::floating(1)}}), "Dialog.showFieldDialog: defaultButton must be Int"},
      {params({{"defaultButton", Value::integer(2)}}), "Dialog.showFieldDialog: defaultButton must be btnOk or btnCancel"},
      {params({{"defaultButton", Value::integer(-1)}}), "Dialog.showFieldDialog: defaultButton must be btnOk or btnCancel"},
      {params({{"bodyText", Value::integer(1)}}), "Dialog.showFieldDialog: bodyText must be String"},
      {params({}), "Dialog.showFieldDialog: missing fields"},
      {params({{"fields", Value()}}), "Dialog.showFieldDialog: fields must be a DynamicObject"},
      {params({{"fields", fields(0)}}), "Dialog.showFieldDialog: fields count 0 not in 1..8"},
      {params({{"fields", fields(9)}}), "Dialog.showFieldDialog: fields count 9 not in 1..8"},
  };
  for (const Case& c : cases) EXPECT_EQ(test::faultOf([&] { ValidateFieldDialogParams(c.p.get()); }), c.want);
  EXPECT_EQ(test::faultOf([] { ValidateFieldDialogParams(nullptr); }), "Dialog.showFieldDialog: nil params");

  // Uint is refused although Int is accepted, and the message quotes the field's name so that the
  // asking program can find it.
  Ref<DynamicObject> f = NewDynamicObject();
  f->Set("count", Value::uinteger(3));
  EXPECT_EQ(test::faultOf([&] { ValidateFieldDialogParams(params({{"fields", Value::object(f)}}).get()); }),
            "Dialog.showFieldDialog: field \"count\" has unsupported type Uint");

  Ref<DynamicObject> ok = mintFieldDialogParams();
  Ref<DynamicObject> ff = NewDynamicObject();
  ff->Set("name", Value::string("x"));
  ff->Set("age", Value::integer(3));
  ff->Set("ok", Value::boolean(true));
  ff->Set("w", Value::floating(1.5));
  // Fields keep the order in which they were set, and the index checks below rely on it: name is
  // 0, age 1, ok 2 and w 3.
  ok->Set("fields", Value::object(ff));
  ok->Set("title", Value::string("  Hello "));
  FieldDialogParams v = ValidateFieldDialogParams(ok.get());
  EXPECT_EQ(v.title, "Hello");
  // Has to be an ASSERT, because the lines below index the vector and would read past its end if a
  // field were missing.
  ASSERT_EQ(v.fields.size(), 4u);
  EXPECT_EQ(v.fields[0].Kind, FieldString);
  EXPECT_EQ(v.fields[1].Kind, FieldInt);
  EXPECT_EQ(v.fields[2].Kind, FieldBool);
  EXPECT_EQ(v.fields[3].Kind, FieldFloat);
}

// The main thread plays the asking task, which stays in raise until a reply comes, and the second
// thread plays the user interface. Doing both on one thread would block, except for the calls that
// fail at once.
TEST(DialogChannel, UnarmedFailsAndRepliesReachOnlyTheDialogInFlight) {
  DialogChannel channel("wexeltui");
  // Before arming every dialog fails at once, and there is no request.
  EXPECT_FALSE(channel.armed());
  EXPECT_FALSE(channel.nextRequest().has_value());
  EXPECT_EQ(test::faultOf([&] { channel.raise(UiCmdPrompt, NewDynamicObject()); }),
            "wexeltui: UI not armed (ArmUI before Run)");
  channel.arm();
  // Were this reply kept for later, the raise below would return choice 1 and the final check for
  // 0 would fail.
  channel.complete(CompleteChoice(1));  // nothing in flight: dropped
  std::thread screen([&] {
    auto req = channel.nextRequest();
    ASSERT_TRUE(req);
    EXPECT_EQ((*req)->Cmd, UiCmdFields);
    // A second dialog while one waits fails at once; a reply for another
    // request number is dropped.
    EXPECT_EQ(test::faultOf([&] { channel.raise(UiCmdPrompt, NewDynamicObject()); }),
              "wexeltui: dialog already in flight");
    // The wrong-number reply carries choice 1 and the right one carries 0, so the value that raise
    // returns tells which of them got through.
    channel.complete(CompleteChoice(1), (*req)->Id + 1);
    channel.complete(CompleteChoice(0), (*req)->Id);
    channel.complete(CompleteChoice(1));  // a second reply is dropped
  });
  UiResponsePtr reply = channel.raise(UiCmdFields, NewDynamicObject());
  // Joined before the reply is checked: the thread uses the channel by reference, and destroying a
  // std::thread that is still joinable ends the program.
  screen.join();
  EXPECT_EQ(choiceFromResponse(reply.get()), 0);

  // The status is looked at before the result: this response has no Result either, yet the fault
  // carries its error text behind the "Dialog: " prefix.
  UiResponse err{UiStatusError, "unsupported UiCmd 3", nullptr};
  EXPECT_EQ(test::faultOf([&] { choiceFromResponse(&err); }), "Dialog: unsupported UiCmd 3");
  EXPECT_EQ(test::faultOf([] { choiceFromResponse(nullptr); }), "Dialog: nil UiResponse");
  UiResponse noResult{};
  EXPECT_EQ(test::faultOf([&] { choiceFromResponse(&noResult); }), "Dialog: nil Result");
  UiResponse wrong{UiStatusOk, "", NewDynamicObject()};
  wrong.Result->Set("choice", Value::string("yes"));
  EXPECT_EQ(test::faultOf([&] { choiceFromResponse(&wrong); }), "Dialog: choice has type String");
}

// Digits are the shortest that identify the value, with an exponent from 1e+06 upwards and for
// small values such as 1e-05. Text with neither a point nor an exponent gets ".0" appended, so
// 123456 becomes "123456.0" and even infinity and NaN end in ".0".
TEST(DialogValues, DefaultsAreShownAsTheContractSays) {
  struct Case {
    double v;
    const char* text;
  } floats[] = {{3, "3.0"},         {0.5, "0.5"},     {1000000, "1e+06"},          {0.00001, "1e-05"},
                {123456, "123456.0"}, {0.1, "0.1"},   {1234567, "1.234567e+06"}, {-2.25, "-2.25"},
                {2, "2.0"},         {1e21, "1e+21"},  {HUGE_VAL, "+Inf.0"},      {-HUGE_VAL, "-Inf.0"},
                {std::nan(""), "NaN.0"}};
  for (const Case& c : floats) EXPECT_EQ(formatFloatDefault(c.v), c.text) << c.v;
  EXPECT_EQ(formatFieldDefault(FieldInt, Value::integer(-7)), "-7");
  EXPECT_EQ(formatFieldDefault(FieldString, Value::string(" a ")), " a ");
}

// Blanks around the number are dropped and one sign is allowed. The Int64 minimum is read, but
// 9223372036854775808, one above the maximum, is refused instead of wrapping round.
TEST(DialogValues, TypedIntegersAndFloats) {
  EXPECT_EQ(parseIntField(" 42 "), 42);
  EXPECT_EQ(parseIntField("+5"), 5);
  EXPECT_EQ(parseIntField("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"4.2", "4_2", "", "  ", "9223372036854775808", "++1", "0x10"})
    EXPECT_EQ(parseIntField(bad), std::nullopt) << bad;
  EXPECT_EQ(parseFloatField(" 2.5 "), 2.5);
  EXPECT_EQ(parseFloatField("-1e3"), -1000.0);
  // 1e400 is beyond the largest double, about 1.8e308, and is refused rather than turned into
  // infinity.
  for (const char* bad : {"", "abc", "1e400", "inf", "nan", "1.2.3"}) EXPECT_EQ(parseFloatField(bad), std::nullopt) << bad;
  // The desktop's reading also takes the words for infinity and NaN.
  EXPECT_EQ(parseFloatField(" inf ", FloatWords::Accepted), HUGE_VAL);
  EXPECT_EQ(parseFloatField("-Infinity", FloatWords::Accepted), -HUGE_VAL);
  // NaN is unequal to itself, so EXPECT_EQ could not check this one.
  EXPECT_TRUE(std::isnan(*parseFloatField("NaN", FloatWords::Accepted)));
  EXPECT_EQ(parseFloatField("2.5", FloatWords::Accepted), 2.5);
  // Accepting the words does not relax the rest: an overflowing number is still no infinity, and
  // part of a word, a signed NaN or a blank inside a word is refused.
  for (const char* bad : {"infinit", "-nan", "1e400", "in f"})
    EXPECT_EQ(parseFloatField(bad, FloatWords::Accepted), std::nullopt) << bad;
}

// Inputs are matched to specs by position. A Bool row takes the flag of its input, the other kinds
// take the text.
TEST(DialogValues, HarvestReadsRowsInOrderAndStopsAtTheFirstBadOne) {
  const std::vector<FieldSpec> specs = {{"s", FieldString, Value::string("")},
                                        {"b", FieldBool, Value::boolean(false)},
                                        {"n", FieldInt, Value::integer(0)},
                                        {"x", FieldFloat, Value::floating(0)}};
  FieldHarvest ok = harvestFields(specs, {{" a ", false}, {"", true}, {" 42 ", false}, {"2.5", false}});
  ASSERT_TRUE(ok.ok()) << ok.error;
  ASSERT_EQ(ok.fields->Len(), 4);
  EXPECT_EQ(ok.fields->ItemAt(0).Name, "s");
  EXPECT_EQ(ok.fields->Get("s").asString(), " a ") << "String rows keep their blanks";
  EXPECT_TRUE(ok.fields->Get("b").asBool());
  EXPECT_EQ(ok.fields->Get("n").asInt(), 42);
  EXPECT_EQ(ok.fields->Get("x").asFloat(), 2.5);

  struct Case {
    std::vector<FieldInput> in;
    FloatWords words;
    const char* error;
    size_t row;
  } bad[] = {
      {{{}, {}, {"4x"}, {"zz"}}, FloatWords::Refused, "n: not an integer", 2},
      {{{}, {}, {"1"}, {"zz"}}, FloatWords::Refused, "x: not a float", 3},
      {{{}, {}, {"1"}, {"inf"}}, FloatWords::Refused, "x: not a float", 3},
      {{}, FloatWords::Accepted, "n: not an integer", 2},  // rows without input read as empty
  };
  // A failure gives no partial result: fields stays null, and failedRow is the index of the row to
  // correct. In the first case rows 2 and 3 are both bad, but only row 2 is reported. With no
  // inputs at all, the String and Bool rows pass as empty and unchecked, so the first failure is
  // again row 2.
  for (const Case& c : bad) {
    FieldHarvest h = harvestFields(specs, c.in, c.words);
    EXPECT_EQ(h.error, c.error);
    EXPECT_EQ(h.failedRow, c.row) << c.error;
    EXPECT_FALSE(h.fields);
  }
  FieldHarvest words = harvestFields(specs, {{}, {}, {"1"}, {"-inf"}}, FloatWords::Accepted);
  ASSERT_TRUE(words.ok());
  EXPECT_EQ(words.fields->Get("x").asFloat(), -HUGE_VAL);
  EXPECT_FALSE(words.fields->Get("b").asBool());
}

}  // namespace
}  // namespace wexel::host
