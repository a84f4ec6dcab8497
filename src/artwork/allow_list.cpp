/*
 * Decides whether a cover address may be fetched: it must be https, and its host,
 * ASCII-lowercased, must match an allowed domain.
 */
#include "artwork/allow_list.h"

#include <string>

namespace tolvin {

bool is_allowed_artwork_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size() || !url.starts_with(scheme)) return false;
  std::string_view rest = url.substr(scheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  // The authority ends at the first '/', '?' or '#', and any port after ':' is dropped from the
  // host.
  std::string_view host_view = authority.substr(0, authority.find(':'));
  if (host_view.empty()) return false;

  std::string host(host_view);
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  for (std::string_view domain : ALLOWED_ARTWORK_DOMAINS) {
    if (host == domain) return true;
    // A sub-domain must end in '.' plus the domain: "img.vk.com" passes, "notvk.com" does not.
    if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace tolvin
