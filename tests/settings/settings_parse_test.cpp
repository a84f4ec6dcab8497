/*
 * Table-driven tests of parse_settings. Each accepted case gives a text and a function that turns
 * the defaults into the expected record. Each rejected case needs a non-empty error and,
 * optionally, a piece of text that error must contain. Both an object with any subset of keys and
 * a positional array of at most eleven elements are read; anything wrong rejects the whole record.
 */
#include <gtest/gtest.h>

#include <functional>

#include "settings/settings.h"

namespace tolvin {
namespace {

struct Accepted {
  const char* name;
  std::string text;
  // Null means the expected record is the defaults unchanged.
  std::function<void(Settings&)> expect;  // applied to the defaults
};

// Lets gtest show the input text when a case fails.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.text; }

class SettingsAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(SettingsAccepts, ReadsTheRecord) {
  const Accepted& c = GetParam();
  Result<Settings> parsed = parse_settings(c.text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  Settings expected;
  if (c.expect) c.expect(expected);
  EXPECT_EQ(parsed.value(), expected);
}

// The last argument names each test after its case, so case names must be valid identifiers.
// Unknown keys are skipped whatever their nesting and may even repeat; keys are case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    ReadingRules, SettingsAccepts,
    ::testing::Values(
        Accepted{"EmptyObject", "{}", nullptr},
        Accepted{"SurroundingBlanks", " \t\r\n{}\r\n\t ", nullptr},
        Accepted{"UnknownKeySkipped", R"({"x": [1, {"a": [2, {}]}, 3.5], "theme": "milk", "y": null})",
                 [](Settings& s) { s.theme = "milk"; }},
        Accepted{"UnknownKeyTwice", R"({"x": 1, "x": 2})", nullptr},
        Accepted{"KeysAreCaseSensitive", R"({"Theme": "milk"})", nullptr},
        Accepted{"ZeroValues", R"({"extensionPort": 0, "minUpdateIntervalMs": 0})",
                 [](Settings& s) {
                   // Zero is accepted for both numbers.
                   s.extension_port = 0;
                   s.min_update_interval_ms = 0;
                 }},
        Accepted{"UpperBounds", R"({"extensionPort": 65535, "minUpdateIntervalMs": 18446744073709551615})",
                 [](Settings& s) {
                   // The largest u16 port and the largest u64 interval are both accepted.
                   s.extension_port = 65535;
                   s.min_update_interval_ms = 18446744073709551615ull;
                 }},
        Accepted{"EveryKey",
                 R"({"uploadCovers": true, "extensionToken": "t\u00e9\n", "extensionPort": 1,
                     "extensionEnabled": false, "diagnosticsEnabled": true, "language": "de",
                     "minUpdateIntervalMs": 7, "presenceSuspended": true, "discordClientId": "42",
                     "discordEnabled": false, "theme": "é"})",
                 [](Settings& s) {
                   // Keys may come in any order; the positional fields run from theme to
                   // uploadCovers.
                   s = Settings{"é", false, "42", true, 7, "de", true, false, 1, "t\xC3\xA9\n", true};
                 }},
        Accepted{"EmptyArray", "[]", nullptr},
        Accepted{"ShortArray", R"(["milk", false, "123"])",
                 [](Settings& s) {
                   // A short array fills the leading fields in order and leaves the rest at their
                   // defaults.
                   s.theme = "milk";
                   s.discord_enabled = false;
                   s.discord_client_id = "123";
                 }},
        Accepted{"FullArray", R"(["a", false, "b", true, 1, "c", true, false, 2, "d", true])",
                 [](Settings& s) { s = Settings{"a", false, "b", true, 1, "c", true, false, 2, "d", true}; }}),
    [](const auto& info) { return std::string(info.param.name); });

struct Rejected {
  const char* name;
  std::string text;
  // Null means that only the failure itself is checked.
  const char* error_part;  // a piece the error text must hold, or nullptr
};

void PrintTo(const Rejected& c, std::ostream* os) { *os << c.text; }

class SettingsRejects : public ::testing::TestWithParam<Rejected> {};

TEST_P(SettingsRejects, RejectsTheWholeRecord) {
  const Rejected& c = GetParam();
  Result<Settings> parsed = parse_settings(c.text);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_FALSE(parsed.error().empty());
  // Where given, the piece pins down the field or type the error names: "extensionPort" in object
  // form, "u16" in array form.
  if (c.error_part) {
    EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
  }
}

// Only space, tab, CR and LF may surround the value, and nothing may follow it. Numbers must be
// plain non-negative integers in range, with no fraction, exponent or -0. Texts may not be null,
// and a NUL inside a string is refused. A skipped unknown value must still be well-formed JSON.
INSTANTIATE_TEST_SUITE_P(
    ReadingRules, SettingsRejects,
    ::testing::Values(
        Rejected{"EmptyText", "", nullptr},
        Rejected{"BlankText", " \n\t", nullptr},
        Rejected{"ByteOrderMark", "\xEF\xBB\xBF{}", "struct Settings"},
        Rejected{"OtherWhiteSpaceBefore", "\f{}", nullptr},
        Rejected{"NoBreakSpaceAfter", "{}\xC2\xA0", nullptr},
        Rejected{"TrailingValue", "{} {}", nullptr},
        Rejected{"NulAfterValue", std::string("{}\0{\"x\"", 7), nullptr},
        Rejected{"NulInsideString", std::string("{\"theme\": \"a\0b\"}", 16), nullptr},
        Rejected{"DuplicateKey", R"({"theme": "a", "language": "en", "theme": "b"})", "duplicate field `theme`"},
        Rejected{"PortOutOfRange", R"({"extensionPort": 70000})", "extensionPort"},
        Rejected{"BooleanAsString", R"({"discordEnabled": "true"})", "discordEnabled"},
        Rejected{"NumberAsString", R"({"extensionPort": "45615"})", nullptr},
        Rejected{"FractionForm", R"({"extensionPort": 45615.0})", nullptr},
        Rejected{"ExponentForm", R"({"minUpdateIntervalMs": 1e3})", nullptr},
        Rejected{"Negative", R"({"minUpdateIntervalMs": -1})", nullptr},
        Rejected{"NegativeZero", R"({"extensionPort": -0})", nullptr},
        Rejected{"BeyondU64", R"({"minUpdateIntervalMs": 18446744073709551616})", nullptr},
        Rejected{"NullText", R"({"theme": null})", nullptr},
        Rejected{"NumberForText", R"({"theme": 5})", nullptr},
        Rejected{"ObjectForText", R"({"theme": {}})", nullptr},
        Rejected{"ArrayForBoolean", R"({"uploadCovers": []})", nullptr},
        Rejected{"MalformedUnknownValue", R"({"x": [1, ], "theme": "a"})", nullptr},
        Rejected{"BadEscapeInUnknownValue", R"({"x": "\q"})", nullptr},
        Rejected{"UnclosedObject", R"({"theme": "a")", nullptr},
        Rejected{"TwelveElements", R"(["a", true, "b", false, 1, "c", false, true, 2, "d", false, 0])",
                 "struct Settings"},
        Rejected{"WrongElementType", R"([false])", nullptr},
        Rejected{"NestedElement", R"(["a", {}])", nullptr},
        Rejected{"PortOutOfRangeInArray", R"(["a", true, "b", false, 1, "c", false, true, 70000])", "u16"},
        Rejected{"TopLevelString", R"("milk")", "struct Settings"},
        Rejected{"TopLevelNumber", "5", "struct Settings"},
        Rejected{"TopLevelNull", "null", "struct Settings"},
        Rejected{"TopLevelBoolean", "true", "struct Settings"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvin
