#pragma once

// The asset protocol's scope: which files on disk the page may load through
// asset:// addresses.

#include <filesystem>
#include <string>
#include <vector>

namespace tolvin::platform {

// Patterns are "<folder>/**" with $TEMP standing for the temporary folder.
// True when `file` resolves (symbolic links and ".." followed) to an existing
// regular file inside one pattern's folder.
bool asset_in_scope(const std::vector<std::string>& patterns, const std::filesystem::path& file,
                    const std::filesystem::path& temp);

}  // namespace tolvin::platform
