#include "platform/desktop/asset_scope.h"

#include "platform/process.h"

namespace tolvin::platform {

bool asset_in_scope(const std::vector<std::string>& patterns, const std::filesystem::path& file,
                    const std::filesystem::path& temp) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path real = fs::canonical(file, ec);
  if (ec || !platform::is_regular_file(real)) return false;
  for (std::string pattern : patterns) {
    if (pattern.starts_with("$TEMP")) pattern.replace(0, 5, temp.string());
    if (!pattern.ends_with("/**")) continue;
    fs::path root = fs::canonical(pattern.substr(0, pattern.size() - 3), ec);
    if (ec) continue;
    auto rel = real.lexically_relative(root);
    // The relative path must be non-empty, not "." and must not start with ".."; for example, root
    // /tmp and file /tmp/a/b.png give a/b.png, which passes.
    if (!rel.empty() && *rel.begin() != ".." && rel != ".") return true;
  }
  return false;
}

}  // namespace tolvin::platform
