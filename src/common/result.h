#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tolvin {

// A value or a user-readable error text. The error texts are the program's
// own messages, shown to the user as they stand. An error type other than
// text carries such a message together with what a caller must tell apart.
template <typename T, typename E = std::string>
class [[nodiscard]] Result {
 public:
  static Result ok(T value) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result err(E error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool has_value() const { return data_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  const E& error() const { return std::get<1>(data_); }

 private:
  template <std::size_t I, typename V>
  Result(std::in_place_index_t<I> tag, V&& v) : data_(tag, std::forward<V>(v)) {}
  std::variant<T, E> data_;
};

// Success without a value, or an error text.
class [[nodiscard]] Status {
 public:
  static Status ok() { return Status(std::nullopt); }
  static Status err(std::string text) { return Status(std::move(text)); }
  bool has_value() const { return !error_; }
  explicit operator bool() const { return has_value(); }
  const std::string& error() const { return *error_; }

 private:
  explicit Status(std::optional<std::string> e) : error_(std::move(e)) {}
  std::optional<std::string> error_;
};

}  // namespace tolvin
