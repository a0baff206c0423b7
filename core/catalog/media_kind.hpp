// The one decoder of a track's media-type value. The iTunesDB stores it as is; the nano's
// database and the MP4 files' own tags have their own codes, translated here too.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumenor {

// What the media-type value says by itself: 2 movie, 4 podcast, 8 audiobook, 32 music video,
// 64 and 96 TV show; any other value, or none, is music.
enum class MediaKind { music, movie, podcast, audiobook, musicVideo, tvShow };

MediaKind mediaKindOf(std::optional<std::int64_t> mediaTypeRaw);
// Whether the iTunesDB media-type value is one the kind table knows (an unknown one is read as
// music).
bool isKnownMediaType(std::int64_t mediaTypeRaw);

constexpr bool isVideoKind(MediaKind kind) {
    return kind == MediaKind::movie || kind == MediaKind::musicVideo || kind == MediaKind::tvShow;
}

// The nano's media_kind column as an iTunesDB media-type value: 1, 2, 4, 8 and 32 mean the same
// there, 64 (TV show) becomes 96; anything else is left absent.
std::optional<std::int64_t> mediaTypeRawFromNanoKind(std::optional<std::int64_t> nanoKind);

// An MP4 file's "stik" media kind as an iTunesDB media-type value: 1 music, 2 audiobook, 6 music
// video, 0 and 9 movie, 10 TV show, 21 podcast; anything else is left absent.
std::optional<std::int64_t> mediaTypeRawFromMP4Kind(int stik);

}  // namespace lumenor
