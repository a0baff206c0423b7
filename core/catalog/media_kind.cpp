// Media-type decoding: one table of the kinds and the codes each database uses for them.
#include "core/catalog/media_kind.hpp"

#include <algorithm>
#include <array>
#include <iterator>

namespace lumenor {
namespace {

// Each kind with the iTunesDB's media-type value (the catalog's own), the nano's media_kind code
// and the MP4 "stik" codes that mean it. The iTunesDB also writes a TV show as 96 (with the video
// bit); the nano's TV shows are kept in that form. Codes no row names are left absent.
struct MediaKindRow {
    MediaKind kind;
    std::int64_t iTunesDB;
    std::optional<std::int64_t> nano;  // translated to iTunesDB, or to nanoAs where given
    std::optional<std::int64_t> nanoAs;
    std::array<int, 2> mp4Stik;  // -1: none
};

const MediaKindRow kRows[] = {
    {MediaKind::music, 1, 1, std::nullopt, {1, -1}},
    {MediaKind::movie, 2, 2, std::nullopt, {0, 9}},
    {MediaKind::podcast, 4, 4, std::nullopt, {21, -1}},
    {MediaKind::audiobook, 8, 8, std::nullopt, {2, -1}},
    {MediaKind::musicVideo, 32, 32, std::nullopt, {6, -1}},
    {MediaKind::tvShow, 64, 64, 96, {10, -1}},
    {MediaKind::tvShow, 96, std::nullopt, std::nullopt, {-1, -1}},
};

}  // namespace

MediaKind mediaKindOf(std::optional<std::int64_t> mediaTypeRaw) {
    if (!mediaTypeRaw) return MediaKind::music;
    const auto row = std::find_if(std::begin(kRows), std::end(kRows),
                                  [&](const auto& r) { return r.iTunesDB == *mediaTypeRaw; });
    return row == std::end(kRows) ? MediaKind::music : row->kind;
}

bool isKnownMediaType(std::int64_t mediaTypeRaw) {
    return std::any_of(std::begin(kRows), std::end(kRows),
                       [&](const auto& row) { return row.iTunesDB == mediaTypeRaw; });
}

std::optional<std::int64_t> mediaTypeRawFromNanoKind(std::optional<std::int64_t> nanoKind) {
    if (!nanoKind) return std::nullopt;
    for (const auto& row : kRows) {
        if (row.nano == nanoKind) return row.nanoAs.value_or(row.iTunesDB);
    }
    return std::nullopt;
}

std::optional<std::int64_t> mediaTypeRawFromMP4Kind(int stik) {
    for (const auto& row : kRows) {
        if (stik >= 0 &&
            std::find(row.mp4Stik.begin(), row.mp4Stik.end(), stik) != row.mp4Stik.end()) {
            return row.iTunesDB;
        }
    }
    return std::nullopt;
}

}  // namespace lumenor
