// Values read straight out of a message against the same message read
// through sdbus::Variant, the way the MPRIS reader read it before.

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapters/private_bus.h"
#include "platform/bus_value.h"

namespace tolvin::testing {
namespace {

using platform::BusDict;
using platform::BusKeys;
using platform::BusValue;
using VariantMap = std::map<std::string, sdbus::Variant>;
using Strings = std::vector<std::string>;

// Equal to sdbus's reading of the same dict, entry by entry.
void expect_same_dict(const BusDict& got, const VariantMap& want, const std::string& where);

// Messages written here and read back, never sent.
class BusValueTest : public ::testing::Test {
 protected:
  PrivateBus bus;
  std::unique_ptr<sdbus::IConnection> connection = sdbus::createSessionBusConnection();
  std::unique_ptr<sdbus::IProxy> proxy = sdbus::createProxy(*connection, "org.example.Nobody", "/");

  // A message holding what `write` put in, ready to be read from the start.
  sdbus::MethodCall message(const std::function<void(sdbus::Message&)>& write) {
    auto m = proxy->createMethodCall("org.example.Iface", "Method");
    write(m);
    m.seal();
    m.rewind(true);
    return m;
  }

  // An a{sv} with the entries in this order, repeated keys included.
  sdbus::MethodCall dict_message(const std::vector<std::pair<std::string, sdbus::Variant>>& entries) {
    return message([&](sdbus::Message& m) {
      m.openContainer("{sv}");
      for (const auto& [key, value] : entries) {
        m.openDictEntry("sv");
        m << key << value;
        m.closeDictEntry();
      }
      m.closeContainer();
    });
  }

  // The dict read straight out of the message equals sdbus's own reading.
  void expect_dict_reads_as_sdbus(const std::vector<std::pair<std::string, sdbus::Variant>>& entries,
                                  const std::string& where) {
    auto direct = dict_message(entries);
    auto through_variants = dict_message(entries);
    BusDict got = platform::read_bus_dict(direct);
    VariantMap want;
    through_variants >> want;
    expect_same_dict(got, want, where);
  }
};

// Equal to what the variant holds, as far as a reader can ask the variant.
void expect_same(const BusValue& got, const sdbus::Variant& want, const std::string& where);

void expect_same_dict(const BusDict& got, const VariantMap& want, const std::string& where) {
  EXPECT_EQ(got.size(), want.size()) << where;
  for (const auto& [key, value] : want) {
    const BusValue* found = got.find(key);
    ASSERT_TRUE(found) << where << ": no " << key;
    expect_same(*found, value, where + "/" + key);
  }
}

void expect_same(const BusValue& got, const sdbus::Variant& want, const std::string& where) {
  const std::string type = want.peekValueType();
  ASSERT_EQ(got.signature, type) << where;
  if (type == "b") EXPECT_EQ(got.as<bool>(), want.get<bool>()) << where;
  else if (type == "i") EXPECT_EQ(got.as<std::int32_t>(), want.get<std::int32_t>()) << where;
  else if (type == "u") EXPECT_EQ(got.as<std::uint32_t>(), want.get<std::uint32_t>()) << where;
  else if (type == "x") EXPECT_EQ(got.as<std::int64_t>(), want.get<std::int64_t>()) << where;
  else if (type == "t") EXPECT_EQ(got.as<std::uint64_t>(), want.get<std::uint64_t>()) << where;
  else if (type == "d") EXPECT_EQ(got.as<double>(), want.get<double>()) << where;
  else if (type == "s") EXPECT_EQ(got.as<std::string>(), want.get<std::string>()) << where;
  else if (type == "as") EXPECT_EQ(got.as<Strings>(), want.get<Strings>()) << where;
  else if (type == "a{sv}") expect_same_dict(*got.as<std::shared_ptr<const BusDict>>(), want.get<VariantMap>(), where);
  else EXPECT_TRUE(std::holds_alternative<std::monostate>(got.content)) << where;
}

// One value of every kind a player could put into its properties.
std::vector<std::pair<std::string, sdbus::Variant>> every_kind() {
  return {
      {"bool", sdbus::Variant(true)},
      {"byte", sdbus::Variant(std::uint8_t{7})},
      {"int16", sdbus::Variant(std::int16_t{-3})},
      {"uint16", sdbus::Variant(std::uint16_t{9})},
      {"int32", sdbus::Variant(std::int32_t{-5})},
      {"uint32", sdbus::Variant(std::uint32_t{5})},
      {"int64", sdbus::Variant(std::int64_t{-6'000'000'000'000})},
      {"uint64", sdbus::Variant(std::uint64_t{7'000'000'000'000})},
      {"double", sdbus::Variant(1.5)},
      {"short text", sdbus::Variant(std::string("Song"))},
      {"long text", sdbus::Variant(std::string("Ünïcödé and long enough to be kept outside the string"))},
      {"empty text", sdbus::Variant(std::string())},
      {"path", sdbus::Variant(sdbus::ObjectPath("/org/mpris/MediaPlayer2/Track/1"))},
      {"signature", sdbus::Variant(sdbus::Signature("a{sv}"))},
      {"texts", sdbus::Variant(Strings{"Ann", "Bob"})},
      {"no texts", sdbus::Variant(Strings{})},
      {"numbers", sdbus::Variant(std::vector<std::int32_t>{1, 2})},
      {"bytes", sdbus::Variant(std::vector<std::uint8_t>{1, 2, 3})},
      {"text map", sdbus::Variant(std::map<std::string, std::string>{{"a", "b"}})},
      {"struct", sdbus::Variant(sdbus::Struct<std::string, std::int32_t>{"x", 1})},
      {"empty dict", sdbus::Variant(VariantMap{})},
      {"dict", sdbus::Variant(VariantMap{{"title", sdbus::Variant(std::string("inner"))},
                                         {"length", sdbus::Variant(std::int64_t{42})},
                                         {"odd", sdbus::Variant(std::vector<std::int32_t>{3})},
                                         {"deeper", sdbus::Variant(VariantMap{{"k", sdbus::Variant(true)}})}})},
  };
}

TEST_F(BusValueTest, EveryKindReadsAsTheVariantHoldsIt) {
  auto entries = every_kind();
  expect_dict_reads_as_sdbus(entries, "dict");

  // A lone variant, and one taken from sdbus::Variant, read the same.
  for (const auto& [name, value] : entries) {
    auto lone = message([&value = value](sdbus::Message& m) { m << value; });
    expect_same(platform::read_bus_variant(lone), value, name);
    expect_same(platform::bus_value_of(value), value, name + " (from a variant)");
  }
}

// What is not kept is read past exactly: the entry after it is read right,
// whatever its kind; the kept keys of nested dicts are picked the same way.
TEST_F(BusValueTest, EntriesNotKeptAreReadPast) {
  for (const auto& [name, value] : every_kind()) {
    auto m = dict_message({{"skipped", value}, {"kept", sdbus::Variant(std::string("after"))}, {"last", value}});
    constexpr std::string_view kKeep[] = {"kept"};
    BusDict got = platform::read_bus_dict(m, BusKeys{kKeep, {}});
    EXPECT_EQ(got.size(), 1u) << name;
    ASSERT_TRUE(got.find("kept")) << name;
    EXPECT_EQ(got.find("kept")->as<std::string>(), "after") << name;
  }

  auto m = dict_message({{"Metadata", sdbus::Variant(VariantMap{{"title", sdbus::Variant(std::string("T"))},
                                                                {"other", sdbus::Variant(std::int32_t{1})}})},
                         {"Rate", sdbus::Variant(1.0)}});
  constexpr std::string_view kKeep[] = {"Metadata"};
  constexpr std::string_view kNested[] = {"title"};
  BusDict got = platform::read_bus_dict(m, BusKeys{kKeep, kNested});
  ASSERT_EQ(got.size(), 1u);
  const BusDict& metadata = *got.find("Metadata")->as<std::shared_ptr<const BusDict>>();
  EXPECT_EQ(metadata.size(), 1u);
  ASSERT_TRUE(metadata.find("title"));
  EXPECT_EQ(metadata.find("title")->as<std::string>(), "T");
}

// What happens to a dict that sdbus's own reading of it decides, as text:
// the entries read, or the error.
template <typename Read>
std::string outcome(Read&& read) {
  try {
    return "read " + std::to_string(read());
  } catch (const sdbus::Error& e) {
    return "error " + e.getName();
  }
}

// The edges: the first of a repeated key wins, a message without any
// argument and one holding something else end as sdbus's reading ends.
TEST_F(BusValueTest, RepeatedKeysEmptyMessagesAndOtherTypesAsSdbusReadsThem) {
  const std::vector<std::pair<std::string, sdbus::Variant>> repeated = {
      {"k", sdbus::Variant(std::int32_t{1})}, {"k", sdbus::Variant(std::string("second"))}};
  expect_dict_reads_as_sdbus(repeated, "repeated");

  const std::vector<std::pair<const char*, std::function<void(sdbus::Message&)>>> others = {
      {"no argument", [](sdbus::Message&) {}},
      {"texts", [](sdbus::Message& m) { m << Strings{"a"}; }},
      {"a number", [](sdbus::Message& m) { m << std::int32_t{1}; }},
      {"a text map", [](sdbus::Message& m) { m << std::map<std::string, std::string>{{"a", "b"}}; }},
  };
  for (const auto& [name, write] : others) {
    auto direct_other = message(write);
    auto through_variants_other = message(write);
    EXPECT_EQ(outcome([&] { return platform::read_bus_dict(direct_other).size(); }), outcome([&] {
                VariantMap m;
                through_variants_other >> m;
                return m.size();
              }))
        << name;
  }
}

}  // namespace
}  // namespace tolvin::testing
