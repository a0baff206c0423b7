// Location helpers.
#include "core/catalog/locations.hpp"

#include <string>
#include <system_error>

#include "core/text/text.hpp"

namespace lumenor {

// Normalizes locations by their text, tests containment by comparing components and joins relative
// paths; symbolic links are not resolved, so two names for one directory stay different.
std::filesystem::path standardizedLocation(const std::filesystem::path& location) {
    std::error_code ec;
    auto resolved = std::filesystem::absolute(location, ec);
    // If the absolute form cannot be found, the location is normalized as given and may stay
    // relative.
    if (ec) resolved = location;
    // "/a/b/../c/" becomes "/a/c/" here and "/a/c" after the loop, which leaves a lone "/" alone.
    auto text = resolved.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.empty() ? std::filesystem::path(".") : std::filesystem::path(text);
}

bool isAtOrBelow(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

std::string appendingRelativePathText(std::string result, std::string_view relativePath) {
    text::forEachPathComponent(relativePath, [&result](std::string_view component) {
        // An empty result gets no separator, so the joined text does not turn into an absolute
        // path.
        if (!result.empty() && result.back() != '/') result += '/';
        result.append(component);
    });
    return result;
}

std::filesystem::path appendingRelativePath(const std::filesystem::path& base,
                                            std::string_view relativePath) {
    return std::filesystem::path(appendingRelativePathText(base.string(), relativePath));
}

}  // namespace lumenor
