// Media-type decoding.
#include "core/catalog/media_kind.hpp"

namespace lumenor {

MediaKind mediaKindOf(std::optional<std::int64_t> mediaTypeRaw) {
    if (!mediaTypeRaw) return MediaKind::music;
    switch (*mediaTypeRaw) {
        case 2: return MediaKind::movie;
        case 4: return MediaKind::podcast;
        case 8: return MediaKind::audiobook;
        case 32: return MediaKind::musicVideo;
        case 64: case 96: return MediaKind::tvShow;
        default: return MediaKind::music;
    }
}

std::optional<std::int64_t> mediaTypeRawFromNanoKind(std::optional<std::int64_t> nanoKind) {
    if (!nanoKind) return std::nullopt;
    switch (*nanoKind) {
        case 1: case 2: case 4: case 8: case 32: return nanoKind;
        case 64: return 96;
        default: return std::nullopt;
    }
}

}  // namespace lumenor
