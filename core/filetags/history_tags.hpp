// A rescued copy's rating and play count written into its own tags, so that the player it moves
// to finds them: ID3v2 in MP3 files, iTunes-style freeform atoms in MP4 files. Only the tags
// change; the audio data stays as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/catalog/track_history.hpp"

namespace lumenor {

enum class HistoryTagOutcome {
    written,         // the file carries the rating and play count
    nothingToWrite,  // the history has neither
    unsupported,     // a format whose tags are not written (the file is left untouched)
    unreadable,      // the file does not read as its format (left untouched)
    failed,          // saving the tags failed: the file may be partly rewritten
};

// Writes into file, read as the format its device file's extension (".mp3", ".m4a", …; lower
// case) names. MP3: ID3v2 POPM (rating byte 1, 64, 128, 196 or 255 for one to five stars, and
// the play counter) and TXXX FMPS_Rating (0.0–1.0) and FMPS_Playcount, the ID3v2 version the
// file has kept. MP4, M4A, M4B, M4V: the freeform atoms ----:com.apple.iTunes:FMPS_Rating and
// FMPS_Playcount. A failure may leave the file partly rewritten; callers write into a copy.
HistoryTagOutcome writeHistoryTags(const std::filesystem::path& file, std::string_view extension,
                                   const TrackHistory& history);

// The rating as FMPS_Rating writes it: "0.6" for 60.
std::string fmpsRating(std::int64_t rating);

}  // namespace lumenor
