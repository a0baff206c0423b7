// The track kinds and duration of an MP4 (ISO base media) file: the handler type of each track
// from the moov -> trak -> mdia -> hdlr boxes, the duration from moov -> mvhd. Only the boxes on
// those paths are read, each inside its parent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/io/volume.hpp"

namespace lumenor {

// The handler types ("soun", "vide", "text", ...) of the tracks of a moov box's payload, in
// order. A box whose length does not fit its parent ends the walk of that parent.
std::vector<std::string> mp4TrackHandlers(std::span<const std::uint8_t> moovPayload);

// The movie's duration in milliseconds from the mvhd box of a moov box's payload; absent when
// there is none or its time scale is 0.
std::optional<std::int64_t> mp4MovieDurationMs(std::span<const std::uint8_t> moovPayload);

struct MP4Layout {
    bool hasVideoTrack = false;
    std::optional<std::int64_t> durationMs;
};

// What the moov box of the MP4 file at path on the volume says: whether it has a video track, and
// the movie's duration. Reads the top-level box headers and the moov box (files whose moov exceeds
// 64 MiB, or that are not MP4 files, give nothing).
MP4Layout mp4Layout(const Volume& volume, const std::filesystem::path& path);

}  // namespace lumenor
