#pragma once

#include <array>
#include <string_view>

namespace tolvin {

// Image hosts of the catalogues and web players the program knows.
inline constexpr std::array<std::string_view, 11> ALLOWED_ARTWORK_DOMAINS = {
    "mzstatic.com",   "dzcdn.net", "sndcdn.com", "ytimg.com", "googleusercontent.com", "yandex.net",
    "yandex.ru",      "userapi.com", "vk.com",   "vk.ru",     "scdn.co",
};

// True for an https address on one of the allowed hosts (or a sub-domain).
// Addresses with user information are refused outright.
bool is_allowed_artwork_url(std::string_view url);

}  // namespace tolvin
