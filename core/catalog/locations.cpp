// Location helpers.
#include "core/catalog/locations.hpp"

#include <string>

namespace lumenor {

std::filesystem::path standardizedLocation(const std::filesystem::path& location) {
    auto text = location.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.empty() ? std::filesystem::path(".") : std::filesystem::path(text);
}

std::filesystem::path appendingRelativePath(const std::filesystem::path& base,
                                            std::string_view relativePath) {
    auto result = base;
    std::size_t start = 0;
    while (start <= relativePath.size()) {
        const auto slash = relativePath.find('/', start);
        const auto end = slash == std::string_view::npos ? relativePath.size() : slash;
        if (end > start) result /= std::string(relativePath.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return result;
}

}  // namespace lumenor
