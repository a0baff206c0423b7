// Writes small media files with real tags for tests, benchmarks and the sample-iPod tool: the
// audio or video container built from bytes (a few silent MPEG frames, an MP4 with one sound or
// video track, PCM in WAV or AIFF), the tags written by TagLib as a tagging program would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumenor::testing {

enum class MediaContainer { mp3, mp4Audio, mp4Video, wav, aiff };

enum class ID3Version { none, v1Only, v23Utf16, v24Utf8 };

struct MediaTags {
    std::optional<std::string> title, artist, album;  // UTF-8
    unsigned trackNumber = 0;
    unsigned discNumber = 0;
    // MP4: the "stik" media kind atom (2 audiobook, 6 music video, 10 TV show, 21 podcast).
    std::optional<int> mp4MediaKind;
    // MP3: the podcast flag frame.
    bool podcastFrame = false;
    // MP3: which tag is written (none writes no tag at all).
    ID3Version id3 = ID3Version::v24Utf8;
};

// About one second of silence in the container, tagged as given (no tags when tags is absent).
void writeMediaFile(const std::filesystem::path& path, MediaContainer container,
                    const std::optional<MediaTags>& tags);

}  // namespace lumenor::testing
