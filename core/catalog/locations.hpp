// File locations as the readers and the copy engine build them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumenor {

// Absolute (a relative location is resolved against the working directory), with "." and ".."
// components resolved lexically; no trailing separator.
std::filesystem::path standardizedLocation(const std::filesystem::path& location);

// Whether path lies at or below root, component by component (both absolute and free of "." and
// ".."; a trailing separator on root is ignored).
bool isAtOrBelow(const std::filesystem::path& path, const std::filesystem::path& root);

// base joined with the "/"-separated relative path, empty components dropped.
std::filesystem::path appendingRelativePath(const std::filesystem::path& base,
                                            std::string_view relativePath);
// The same as text, for callers that only need the path's text (a path object splits itself
// into components when built).
std::string appendingRelativePathText(std::string base, std::string_view relativePath);

}  // namespace lumenor
