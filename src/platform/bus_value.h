#pragma once

// D-Bus values read straight out of a message, for the MPRIS reader: the
// signature of every value, and the content of the few types it looks into.
//
// sdbus::Variant keeps each value as a message of its own, copied out of the
// reply, and copies it again on every get<>(); a player's GetAll reply read
// that way costs a copy per property and per metadata entry, every pass.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sdbus {
class Message;
class Variant;
}  // namespace sdbus

namespace tolvin::platform {

struct BusValue;

// a{sv} in the order of the message. A dozen entries, each looked up once or
// twice: a list is cheaper to fill and to search than a tree.
class BusDict {
 public:
  // The first entry under `key`, as a map filled in message order keeps it;
  // null when there is none.
  const BusValue* find(std::string_view key) const;
  void add(std::string key, BusValue value);
  std::size_t size() const;

 private:
  std::vector<std::pair<std::string, BusValue>> entries_;
};

struct BusValue {
  // The value's D-Bus signature, as sdbus::Variant::peekValueType reports it.
  std::string signature;
  // Set for the signatures b, i, u, x, t, d, s, as and a{sv}; for every
  // other one only the signature is kept.
  std::variant<std::monostate, bool, std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, double,
               std::string, std::vector<std::string>, std::shared_ptr<const BusDict>>
      content;

  bool has_type(std::string_view sig) const { return signature == sig; }
  // The content as T; only valid when the signature is T's.
  template <typename T>
  const T& as() const {
    return std::get<T>(content);
  }
};

inline const BusValue* BusDict::find(std::string_view key) const {
  for (const auto& [k, v] : entries_)
    if (k == key) return &v;
  return nullptr;
}

// Defined here, not in the class: the entries' type must be complete.
inline std::size_t BusDict::size() const { return entries_.size(); }

inline void BusDict::add(std::string key, BusValue value) { entries_.emplace_back(std::move(key), std::move(value)); }

// The entries of an a{sv} that a reader looks at: those under `keys`, and
// of their values that are a{sv} themselves those under `nested`. An empty
// list keeps every entry. Whatever is not kept is read past, not decoded.
struct BusKeys {
  std::span<const std::string_view> keys;
  std::span<const std::string_view> nested;
};

// Reads the variant at the message's read position; a value that is an
// a{sv} keeps the entries under `nested`. Throws sdbus::Error where
// `message >> sdbus::Variant` would.
BusValue read_bus_variant(sdbus::Message& message, std::span<const std::string_view> nested = {});

// Reads an a{sv} at the read position the way `message >> std::map<std::string,
// sdbus::Variant>` does, with the same errors (sdbus::Error), and like it
// keeps the first entry of a repeated key.
BusDict read_bus_dict(sdbus::Message& message, const BusKeys& keep = {});

// The same value taken from a variant already read.
BusValue bus_value_of(const sdbus::Variant& variant);

}  // namespace tolvin::platform
