/*
 * Reads D-Bus variants and a{sv} dictionaries straight from an sdbus message into BusValue.
 * read_bus_variant peeks at a variant's inner signature. It decodes b, i, u, x, t, d, s, as and
 * a{sv}; the a{sv} case goes through read_bus_dict. Anything else is read past by skip_variant,
 * and only its signature is kept. read_bus_dict decodes the wanted, first-seen keys and skips the
 * rest. skip_variant and skip_contents call each other to walk nested a{sv} without keeping
 * anything. bus_value_of builds the same BusValue from a sdbus::Variant already read.
 */
#include "platform/bus_value.h"

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>

namespace tolvin::platform {
namespace {

// An empty key list keeps every key.
bool wanted(std::span<const std::string_view> keys, std::string_view key) {
  return keys.empty() || std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The second out-parameter holds the signature of what the variant contains, not the variant's own
// type.
std::string peek_variant_signature(sdbus::Message& message) {
  std::string type, signature;
  message.peekType(type, signature);
  return signature;
}

// Enters the variant, reads one T and exits, which leaves the read position just past the variant.
template <typename T>
BusValue read_inside(sdbus::Message& message, std::string signature) {
  T item{};
  message.enterVariant(signature);
  message >> item;
  message.exitVariant();
  return BusValue{std::move(signature), std::move(item)};
}

// The signatures read past piece by piece; anything else is taken whole.
constexpr std::string_view kSkipped[] = {"b", "y", "n", "q", "i", "u", "x", "t", "d", "s", "o", "as", "a{sv}"};

// Reads past the contents of a variant entered with one of kSkipped.
void skip_contents(sdbus::Message& message, const std::string& signature);

// Reads past the variant at the read position, nothing kept: texts are
// looked at where the message holds them instead of being copied out.
void skip_variant(sdbus::Message& message, const std::string& signature) {
  // Any signature outside kSkipped is read into a throwaway sdbus::Variant, which still moves the
  // read position past it.
  if (std::find(std::begin(kSkipped), std::end(kSkipped), signature) == std::end(kSkipped)) {
    // Anything rarer whole, the way sdbus::Variant takes it.
    sdbus::Variant whole;
    message >> whole;
    return;
  }
  message.enterVariant(signature);
  skip_contents(message, signature);
  message.exitVariant();
}

template <typename T>
void skip_one(sdbus::Message& message) {
  // The value is read only to move the read position forward.
  T item{};
  message >> item;
}

void skip_contents(sdbus::Message& message, const std::string& signature) {
  if (signature == "as") {
    // Strings are read until >> fails at the container's end; that failure sets the message's
    // error flag, which clearFlags resets before exitContainer.
    if (message.enterContainer("s")) {
      for (char* item = nullptr; message >> item;) {
      }
      message.clearFlags();
      message.exitContainer();
    }
    return;
  }
  if (signature == "a{sv}") {
    if (message.enterContainer("{sv}")) {
      // Each entry is a key followed by a variant, and the variant may itself be an a{sv} skipped
      // by recursion.
      while (message.enterDictEntry("sv")) {
        skip_one<char*>(message);
        skip_variant(message, peek_variant_signature(message));
        message.exitDictEntry();
      }
      message.clearFlags();
      message.exitContainer();
    }
    return;
  }
  // Only single-character signatures from kSkipped reach this point, because "as" and "a{sv}"
  // returned above, so signature[0] is the whole signature.
  switch (signature[0]) {
    case 'b': return skip_one<bool>(message);
    case 'y': return skip_one<std::uint8_t>(message);
    case 'n': return skip_one<std::int16_t>(message);
    case 'q': return skip_one<std::uint16_t>(message);
    case 'i': return skip_one<std::int32_t>(message);
    case 'u': return skip_one<std::uint32_t>(message);
    case 'x': return skip_one<std::int64_t>(message);
    case 't': return skip_one<std::uint64_t>(message);
    case 'd': return skip_one<double>(message);
    case 's': return skip_one<char*>(message);
    case 'o': return skip_one<sdbus::ObjectPath>(message);
    default: return;
  }
}

}  // namespace

BusValue read_bus_variant(sdbus::Message& message, std::span<const std::string_view> nested) {
  std::string signature = peek_variant_signature(message);
  // y, n, q and o fall to the default and are skipped, so only their signature is kept.
  if (signature.size() == 1) {
    switch (signature[0]) {
      case 'b': return read_inside<bool>(message, std::move(signature));
      case 'i': return read_inside<std::int32_t>(message, std::move(signature));
      case 'u': return read_inside<std::uint32_t>(message, std::move(signature));
      case 'x': return read_inside<std::int64_t>(message, std::move(signature));
      case 't': return read_inside<std::uint64_t>(message, std::move(signature));
      case 'd': return read_inside<double>(message, std::move(signature));
      case 's': return read_inside<std::string>(message, std::move(signature));
      default: break;
    }
  } else if (signature == "as") {
    return read_inside<std::vector<std::string>>(message, std::move(signature));
  } else if (signature == "a{sv}") {
    message.enterVariant(signature);
    // The inner dictionary keeps only the keys in `nested`, and its own nested list is empty, so
    // an a{sv} one level deeper keeps every entry. For example, with nested = {"xesam:title"} only
    // that entry survives. The dictionary is shared and const, so copies of the BusValue share one
    // dictionary.
    auto dict = std::make_shared<const BusDict>(read_bus_dict(message, BusKeys{nested, {}}));
    message.exitVariant();
    return BusValue{std::move(signature), std::move(dict)};
  }
  // Only ever asked for its type.
  skip_variant(message, signature);
  return BusValue{std::move(signature), {}};
}

BusDict read_bus_dict(sdbus::Message& message, const BusKeys& keep) {
  BusDict dict;
  // When no a{sv} container can be entered, the result is an empty dictionary.
  if (!message.enterContainer("{sv}")) return dict;
  while (message.enterDictEntry("sv")) {
    char* key = nullptr;
    message >> key;
    // A null key is treated as the empty name.
    std::string_view name = key ? key : "";
    // For a repeated key, the first entry is decoded and a later one is skipped, so find returns
    // the first.
    if (wanted(keep.keys, name) && !dict.find(name))
      dict.add(std::string(name), read_bus_variant(message, keep.nested));
    else
      skip_variant(message, peek_variant_signature(message));
    message.exitDictEntry();
  }
  // The loop ends on a failed enterDictEntry, whose error flag must be cleared before leaving the
  // container.
  message.clearFlags();
  message.exitContainer();
  return dict;
}

// Other signatures leave content empty.
BusValue bus_value_of(const sdbus::Variant& variant) {
  std::string signature = variant.peekValueType();
  BusValue out{signature, {}};
  if (signature == "b") out.content = variant.get<bool>();
  else if (signature == "i") out.content = variant.get<std::int32_t>();
  else if (signature == "u") out.content = variant.get<std::uint32_t>();
  else if (signature == "x") out.content = variant.get<std::int64_t>();
  else if (signature == "t") out.content = variant.get<std::uint64_t>();
  else if (signature == "d") out.content = variant.get<double>();
  else if (signature == "s") out.content = variant.get<std::string>();
  else if (signature == "as") out.content = variant.get<std::vector<std::string>>();
  else if (signature == "a{sv}") {
    BusDict dict;
    // The std::map is ordered by key, so these entries come in key order, not message order.
    for (const auto& [key, value] : variant.get<std::map<std::string, sdbus::Variant>>())
      dict.add(key, bus_value_of(value));
    out.content = std::make_shared<const BusDict>(std::move(dict));
  }
  return out;
}

}  // namespace tolvin::platform
