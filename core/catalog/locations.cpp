// Location helpers.
#include "core/catalog/locations.hpp"

#include <string>

namespace lumenor {

std::filesystem::path standardizedLocation(const std::filesystem::path& location) {
    auto text = location.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.empty() ? std::filesystem::path(".") : std::filesystem::path(text);
}

std::string appendingRelativePathText(std::string result, std::string_view relativePath) {
    std::size_t start = 0;
    while (start <= relativePath.size()) {
        const auto slash = relativePath.find('/', start);
        const auto end = slash == std::string_view::npos ? relativePath.size() : slash;
        if (end > start) {
            if (!result.empty() && result.back() != '/') result += '/';
            result.append(relativePath.substr(start, end - start));
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return result;
}

std::filesystem::path appendingRelativePath(const std::filesystem::path& base,
                                            std::string_view relativePath) {
    return std::filesystem::path(appendingRelativePathText(base.string(), relativePath));
}

}  // namespace lumenor
