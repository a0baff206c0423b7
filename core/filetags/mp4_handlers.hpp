// The track kinds of an MP4 (ISO base media) file: the handler type of each track, read from the
// moov -> trak -> mdia -> hdlr boxes. Only the boxes on that path are read, each inside its parent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace lumenor {

// The handler types ("soun", "vide", "text", ...) of the tracks of a moov box's payload, in
// order. A box whose length does not fit its parent ends the walk of that parent.
std::vector<std::string> mp4TrackHandlers(std::span<const std::uint8_t> moovPayload);

// Whether the file at path is an MP4 file with a video track. Reads the top-level box headers and
// the moov box (files whose moov exceeds 64 MiB count as having none).
bool mp4HasVideoTrack(const std::filesystem::path& path);

}  // namespace lumenor
