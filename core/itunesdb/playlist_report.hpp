// The playlist structure report of an iTunesDB: for every playlist of the dataset-type-2
// sections, what its header declares and what its children hold, and the database's declared
// against found track and playlist totals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/itunesdb/chunk_reader.hpp"
#include "core/itunesdb/structure_probe.hpp"

namespace lumenor {

struct ITunesDBPlaylistStructureItemReport {
    std::int64_t index = 0;
    std::int64_t trackId = 0;
    bool trackIdResolves = false;
    bool isDuplicateTrackReference = false;
    std::int64_t trackOccurrenceIndex = 0;  // 1 for the first occurrence in the playlist
    std::optional<std::int64_t> storedPosition;
    bool operator==(const ITunesDBPlaylistStructureItemReport&) const = default;
};

struct ITunesDBPlaylistStructurePlaylistReport {
    std::int64_t index = 0;
    std::optional<std::string> name;
    std::optional<std::string> persistentPlaylistId;
    std::optional<bool> isMasterPlaylist;
    std::optional<bool> isPodcastsPlaylist;
    std::int64_t declaredDataObjectCount = 0;
    std::int64_t actualLeadingDataObjectCount = 0;
    std::int64_t declaredPlaylistItemCount = 0;
    std::int64_t actualPlaylistItemCount = 0;
    std::int64_t resolvedTrackIdCount = 0;
    std::int64_t unresolvedTrackIdCount = 0;
    bool allTrackIdsResolve = false;
    bool hasDuplicateTrackReferences = false;
    std::int64_t duplicateTrackReferenceCount = 0;
    std::int64_t storedOrderEntryCount = 0;
    bool hasStoredOrderForAllItems = false;
    std::optional<bool> positionsSequential;
    bool smartPlaylistInfoPresent = false;
    bool smartPlaylistRulesPresent = false;
    std::vector<ITunesDBPlaylistStructureItemReport> items;
    bool operator==(const ITunesDBPlaylistStructurePlaylistReport&) const = default;
};

struct ITunesDBPlaylistTrackListReport {
    std::int64_t declaredSongCount = 0;
    std::int64_t actualTrackCount = 0;
    bool countsMatch = false;
    bool operator==(const ITunesDBPlaylistTrackListReport&) const = default;
};

struct ITunesDBPlaylistListReport {
    std::int64_t declaredPlaylistCount = 0;
    std::int64_t actualPlaylistCount = 0;
    bool countsMatch = false;
    std::vector<ITunesDBPlaylistStructurePlaylistReport> playlists;
    bool operator==(const ITunesDBPlaylistListReport&) const = default;
};

struct ITunesDBPlaylistStructureReport {
    std::int64_t dbVersion = 0;
    std::vector<std::int64_t> datasetTypesPresent;
    std::vector<std::int64_t> playlistDatasetTypesObserved;
    ITunesDBPlaylistTrackListReport trackList;
    ITunesDBPlaylistListReport playlistList;
    bool operator==(const ITunesDBPlaylistStructureReport&) const = default;
};

using TrackIDSet = std::unordered_set<std::int64_t>;

[[nodiscard]] ProbeResult<ITunesDBPlaylistStructureReport> buildPlaylistStructureReport(
    ByteView buffer, const ITunesDBFormatStructureSummary& summary);

// The id of every mhit of the dataset-type-1 sections, in file order, duplicates kept.
[[nodiscard]] ProbeResult<std::vector<std::int64_t>> collectTrackIDs(
    ByteView buffer, const ITunesDBFormatStructureSummary& summary);

[[nodiscard]] ProbeResult<std::vector<ITunesDBPlaylistStructurePlaylistReport>>
parsePlaylistSections(ByteView buffer, const std::vector<ITunesDBTopLevelSection>& sections,
                      const TrackIDSet& referenceSet);

// The mhyp at offset p. Every fault raised here carries the playlist's index as section index and
// 2 as dataset type.
[[nodiscard]] ProbeResult<ITunesDBPlaylistStructurePlaylistReport> parsePlaylist(
    ByteView buffer, std::int64_t p, std::int64_t headerLength, std::int64_t totalLength,
    std::int64_t declaredDataObjectCount, std::int64_t declaredItemCount, bool isMaster,
    std::uint64_t persistentID, std::int64_t playlistIndex, const TrackIDSet& referenceSet);

// A playlist title: UTF-16LE, or, when that fails and every byte is printable ASCII, tab, line
// feed or carriage return, UTF-8. NULs trimmed from both ends; absent when empty.
[[nodiscard]] ProbeResult<std::optional<std::string>> decodePlaylistTitle(
    ByteView buffer, std::int64_t mhodOffset, std::int64_t mhodTotalLength);

}  // namespace lumenor
