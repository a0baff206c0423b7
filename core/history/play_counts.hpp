// The plays since the last sync: "iPod_Control/iTunes/Play Counts", which the device writes as it
// is used and the next sync folds into the database and clears. Entry i belongs to the i-th track
// of the database's track list (by position, not by id).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/catalog/catalog_model.hpp"
#include "core/io/volume.hpp"

namespace lumenor::history {

// The file's name, relative to the volume root.
inline constexpr const char* kPlayCountsRelativePath = "iPod_Control/iTunes/Play Counts";

// One entry, times as Unix time (absent where the device wrote 0). The rating, skip count and
// last skip are there only when the entries are long enough to hold them.
struct PlayCountsEntry {
    std::int64_t plays = 0;
    std::optional<std::int64_t> lastPlayed;
    std::int64_t bookmarkMs = 0;
    std::optional<std::int64_t> rating;
    std::optional<std::int64_t> skips;
    std::optional<std::int64_t> lastSkipped;
    bool operator==(const PlayCountsEntry&) const = default;
};

// What could be read of a file: its entries (those that lie whole inside it), and a sentence when
// something could not be read.
struct PlayCounts {
    std::vector<PlayCountsEntry> entries;
    std::optional<std::string> note;
    bool operator==(const PlayCounts&) const = default;
};

// Never fails: a file that is not a play-count file gives no entries and a note.
PlayCounts parsePlayCounts(std::span<const std::uint8_t> bytes);

// Adds entry i to the i-th track: counts add up; the last play, last skip and bookmark are the
// newer of the two where the entry has one; a rating of 1–100 in the entry replaces the track's
// (0 means different things on different firmware, so it never does). More entries than tracks,
// or fewer, are noted in the result; the entries that match a track are merged all the same.
void mergePlayCounts(std::vector<IPodDeviceCatalogTrack>& tracks, const PlayCounts& counts,
                     std::optional<std::string>& note);

// Reads the volume's Play Counts file, when there is one, into the catalog just read: nothing
// happens without the file. The catalog of a damaged read that lost track records cannot be
// matched by position; its plays since the sync are left out with a note.
void applyPlayCounts(IPodDeviceCatalogReadResult& catalog, const Volume& volume);

}  // namespace lumenor::history
