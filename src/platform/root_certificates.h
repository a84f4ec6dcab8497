#pragma once

#include <string_view>

namespace tolvin {

// The public root certificates (PEM) compiled into the program.
std::string_view embedded_root_certificates();

}  // namespace tolvin
