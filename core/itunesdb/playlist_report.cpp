// The playlist walker, its title decoding and the report's JSON forms.
#include "core/itunesdb/playlist_report.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/itunesdb/walk.hpp"
#include "core/text/text.hpp"

namespace lumenor {
namespace {

using walk::fail;
using walk::Failure;
using E = ITunesDBFormatProbeError;

// Walks the playlist sections of a probed database image and reports each playlist's name, flags
// and items, and how its items refer to the track list. buildPlaylistStructureReport collects the
// track ids first, since parsePlaylistSections and parsePlaylist need that set to tell whether an
// item's track exists. Each walk advances by the total length a chunk states, after that chunk has
// been checked. A structural fault at any level is passed up and ends the whole report, while a
// title that cannot be decoded just leaves the playlist unnamed. Declared counts are compared with
// what was found and recorded, and a mismatch is left to the caller to judge.
bool isPrintableTitleByte(std::uint8_t b) {
    return b == 9 || b == 10 || b == 13 || (b >= 32 && b <= 126);
}

std::optional<std::string> nonEmpty(std::string s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// Walks the children of one mhip: the first type-100 mhod of at least 28 bytes holds the stored
// position.
ProbeResult<std::optional<std::int64_t>> storedPositionOfItem(ByteView buffer, std::int64_t from,
                                                              std::int64_t end, walk::Place place) {
    std::optional<std::int64_t> position;
    std::int64_t k = from;
    while (k < end) {
        auto child = walk::openChild(buffer, k, end, "mhod", 12, 16, place);
        if (!child) return Failure(child.error());
        // The first match is kept. The length of 28 makes sure that the four bytes at +24 belong
        // to this object and not to the next one. Later children are still opened, so a malformed
        // one fails the item even after the position is known.
        if (!position && child->totalLength >= 28 && chunk::u32At(buffer, k + 12) == 100) {
            position = chunk::u32At(buffer, k + 24);
        }
        k += child->totalLength;
    }
    return position;
}

}  // namespace

// Here o is the offset of the data object and ot its total length; the text's byte length stands
// at +28 and the text at +40. An unusable title gives an empty optional, and only a range that
// leaves the buffer is an error, so callers have to test both levels.
ProbeResult<std::optional<std::string>> decodePlaylistTitle(ByteView buffer, std::int64_t o,
                                                            std::int64_t ot) {
    if (ot < 40) return std::optional<std::string>{};
    auto length = readUInt32LE(buffer, o + 28);
    if (!length) return Failure(length.error());
    const std::int64_t n = *length;
    // The text must end inside its own object. With ot = 60, a length of 20 is accepted because 40
    // + 20 = 60, while 21 would reach into the next chunk and gives no title.
    if (n < 1 || 40 + n > ot) return std::optional<std::string>{};
    if (auto range = requireRange(buffer, o + 40, n); !range) return Failure(range.error());
    const auto bytes =
        buffer.subspan(static_cast<std::size_t>(o + 40), static_cast<std::size_t>(n));

    // UTF-16LE is tried first, so bytes that would pass under both readings are taken as UTF-16LE.
    // A title of nothing but NULs is empty after trimming and counts as absent.
    if (auto decoded = text::decodeUTF16LE(bytes)) {
        return nonEmpty(text::trimNul(*decoded));
    }
    // The single-byte reading is accepted only when every byte is printable ASCII, tab, line feed
    // or carriage return; one other byte drops the title.
    if (!std::all_of(bytes.begin(), bytes.end(), isPrintableTitleByte)) {
        return std::optional<std::string>{};
    }
    // Printable ASCII is valid UTF-8 as it stands.
    return nonEmpty(text::trimNul(std::string(bytes.begin(), bytes.end())));
}

// Keeps the ids in record order and keeps repeated ones, so the size of the result is the number
// of track records. The catalog's track order comes from this list, and the On-The-Go indices
// depend on that order.
ProbeResult<std::vector<std::int64_t>> collectTrackIDs(
    ByteView buffer, const ITunesDBFormatStructureSummary& summary) {
    std::vector<std::int64_t> ids;
    auto walked = walk::forEachTrackRecord(
        buffer, summary, [&](std::int64_t offset, const walk::Child&) -> ProbeResult<void> {
            ids.push_back(chunk::u32At(buffer, offset + 16));
            return {};
        });
    if (!walked) return Failure(walked.error());
    return ids;
}

ProbeResult<ITunesDBPlaylistStructurePlaylistReport> parsePlaylist(
    ByteView buffer, std::int64_t p, std::int64_t ph, std::int64_t pt,
    std::int64_t declaredDataObjectCount, std::int64_t declaredItemCount, bool isMaster,
    std::uint64_t persistentID, std::int64_t playlistIndex, const TrackIDSet& referenceSet) {
    // Says where a fault lies: the errors below carry this playlist's index and the dataset type
    // 2.
    const walk::Place place{playlistIndex, 2};
    ITunesDBPlaylistStructurePlaylistReport report;
    report.index = playlistIndex;
    report.declaredDataObjectCount = declaredDataObjectCount;
    report.declaredPlaylistItemCount = declaredItemCount;

    std::vector<std::string> titles;
    // Separates the playlist's own data objects, which come before the first item, from any that
    // follow. Later ones are checked and stepped over, but are neither counted nor read for a
    // title.
    bool seenItem = false;
    const std::int64_t end = p + pt;
    std::int64_t cursor = p + ph;
    while (cursor < end) {
        const std::int64_t remaining = end - cursor;
        // Twelve bytes are needed before the tag and lengths of the next chunk can be looked at. A
        // shorter remainder is a fault, not padding to be ignored.
        if (remaining < 12) {
            return fail(E::TruncatedNestedChildChunk{playlistIndex, 2, cursor, remaining, 12});
        }
        if (auto range = requireRange(buffer, cursor, 12); !range) return Failure(range.error());
        if (chunk::tagIs(buffer, cursor, "mhod")) {
            auto child = walk::childLayout(buffer, cursor, remaining, 16, place);
            if (!child) return Failure(child.error());
            if (!seenItem) {
                ++report.actualLeadingDataObjectCount;
                const std::int64_t type = chunk::u32At(buffer, cursor + 12);
                if (type == 1) {
                    auto title = decodePlaylistTitle(buffer, cursor, child->totalLength);
                    if (!title) return Failure(title.error());
                    // A title repeated word for word is stored once, so that it still counts as a
                    // single title when the name is chosen below.
                    if (*title &&
                        std::find(titles.begin(), titles.end(), **title) == titles.end()) {
                        titles.push_back(std::move(**title));
                    }
                } else if (type == 50) {
                    report.smartPlaylistInfoPresent = true;
                } else if (type == 51) {
                    report.smartPlaylistRulesPresent = true;
                }
            }
            cursor += child->totalLength;
            continue;
        }
        if (!chunk::tagIs(buffer, cursor, "mhip")) {
            return fail(E::InvalidNestedChildChunkType{playlistIndex, 2, "mhod or mhip",
                                                       chunk::tagText(buffer, cursor)});
        }
        // An item needs more than the general twelve bytes, because its track id is read from +24.
        if (remaining < 36) {
            return fail(E::TruncatedNestedChildChunk{playlistIndex, 2, cursor, remaining, 36});
        }
        if (auto range = requireRange(buffer, cursor, 36); !range) return Failure(range.error());
        auto child = walk::childLayout(buffer, cursor, remaining, 36, place);
        if (!child) return Failure(child.error());
        const std::int64_t trackId = chunk::u32At(buffer, cursor + 24);
        // The item's own children lie between the end of its header and the end of its total
        // length, so their walk cannot stray into the next item.
        auto position = storedPositionOfItem(buffer, cursor + child->headerLength,
                                             cursor + child->totalLength, place);
        if (!position) return Failure(position.error());
        ITunesDBPlaylistStructureItemReport item;
        item.index = static_cast<std::int64_t>(report.items.size());
        item.trackId = trackId;
        // An id that names no track record is kept and marked as unresolved rather than dropped,
        // so the item count still reflects the file.
        item.trackIdResolves = referenceSet.contains(trackId);
        item.storedPosition = *position;
        report.items.push_back(item);
        seenItem = true;
        cursor += child->totalLength;
    }

    // Totals are counted before the items are marked, because the first of several equal
    // references must be marked as well. Track ids 7, 9, 7 get the occurrence indices 1, 1, 2, and
    // both items with 7 are flagged, which makes a duplicate count of 2.
    std::unordered_map<std::int64_t, std::int64_t> totals;
    totals.reserve(report.items.size());
    for (const auto& item : report.items) ++totals[item.trackId];
    std::unordered_map<std::int64_t, std::int64_t> running;
    running.reserve(totals.size());
    for (auto& item : report.items) {
        item.trackOccurrenceIndex = ++running[item.trackId];
        item.isDuplicateTrackReference = totals[item.trackId] >= 2;
    }

    // Two different titles leave the playlist unnamed, since nothing here says which of them
    // holds.
    if (titles.size() == 1) report.name = std::move(titles.front());
    report.persistentPlaylistId = std::to_string(persistentID);
    report.isMasterPlaylist = isMaster;
    const auto size = static_cast<std::int64_t>(buffer.size());
    // The flag is the lowest bit of the byte at +42. The bounds test comes first, so a playlist
    // that starts too near the end of the buffer gets false instead of a read past it.
    report.isPodcastsPlaylist =
        p + 43 <= size && (buffer[static_cast<std::size_t>(p + 42)] & 1U) != 0;

    const auto itemCount = static_cast<std::int64_t>(report.items.size());
    report.actualPlaylistItemCount = itemCount;
    bool sequential = true;
    for (std::size_t i = 0; i < report.items.size(); ++i) {
        const auto& item = report.items[i];
        if (item.trackIdResolves) ++report.resolvedTrackIdCount;
        if (item.isDuplicateTrackReference) ++report.duplicateTrackReferenceCount;
        if (item.storedPosition) ++report.storedOrderEntryCount;
        // Only neighbours that both have a position are compared. Positions 4, 5, 6 are sequential
        // although they do not start at 1, and 4, 6 are not.
        if (i > 0 && item.storedPosition && report.items[i - 1].storedPosition &&
            *item.storedPosition != *report.items[i - 1].storedPosition + 1) {
            sequential = false;
        }
    }
    report.unresolvedTrackIdCount = itemCount - report.resolvedTrackIdCount;
    // An empty playlist passes this test and the stored-order test below, as 0 equals 0, and is
    // then reported as sequential.
    report.allTrackIdsResolve = report.resolvedTrackIdCount == itemCount;
    report.hasDuplicateTrackReferences = report.duplicateTrackReferenceCount != 0;
    report.hasStoredOrderForAllItems = report.storedOrderEntryCount == itemCount;
    // Assigned only when every item has a position, because gaps would make the comparison above
    // incomplete.
    if (report.hasStoredOrderForAllItems) report.positionsSequential = sequential;
    return report;
}

ProbeResult<std::vector<ITunesDBPlaylistStructurePlaylistReport>> parsePlaylistSections(
    ByteView buffer, const std::vector<ITunesDBTopLevelSection>& sections,
    const TrackIDSet& referenceSet) {
    std::vector<ITunesDBPlaylistStructurePlaylistReport> playlists;
    for (const auto& section : sections) {
        // Other dataset types are passed over without being opened, so their contents cannot fail
        // this walk.
        if (section.datasetTypeRaw != 2) continue;
        const walk::Place place{section.index, 2};
        auto list = walk::openList(buffer, section, "mhlp", place);
        if (!list) return Failure(list.error());
        std::int64_t cursor = list->start + list->headerLength;
        while (cursor < list->end) {
            auto child = walk::openChild(buffer, cursor, list->end, "mhyp", 48, 48, place);
            if (!child) return Failure(child.error());
            const std::int64_t dataObjects = chunk::u32At(buffer, cursor + 12);
            const std::int64_t items = chunk::u32At(buffer, cursor + 16);
            const bool master = buffer[static_cast<std::size_t>(cursor + 20)] != 0;
            // The 64-bit id is put together from the low half at +28 and the high half at +32. The
            // high half is widened before the shift so that its bits are kept: low 1 and high 2
            // give 8589934593.
            const auto persistentID =
                static_cast<std::uint64_t>(chunk::u32At(buffer, cursor + 28)) |
                (static_cast<std::uint64_t>(chunk::u32At(buffer, cursor + 32)) << 32);
            // The index passed is the number of playlists gathered so far, so numbering runs on
            // across sections instead of starting again in each.
            auto playlist = parsePlaylist(
                buffer, cursor, child->headerLength, child->totalLength, dataObjects, items, master,
                persistentID, static_cast<std::int64_t>(playlists.size()), referenceSet);
            if (!playlist) return Failure(playlist.error());
            playlists.push_back(std::move(*playlist));
            cursor += child->totalLength;
        }
    }
    return playlists;
}

ProbeResult<ITunesDBPlaylistStructureReport> buildPlaylistStructureReport(
    ByteView buffer, const ITunesDBFormatStructureSummary& summary) {
    ITunesDBPlaylistStructureReport report;
    report.dbVersion = summary.validated.databaseVersion;
    for (const auto& section : summary.validated.topLevelSections) {
        auto& present = report.datasetTypesPresent;
        // Lists each type once, in the order in which the sections first show it.
        if (std::find(present.begin(), present.end(), section.datasetTypeRaw) == present.end()) {
            present.push_back(section.datasetTypeRaw);
        }
    }
    auto ids = collectTrackIDs(buffer, summary);
    if (!ids) return Failure(ids.error());
    // The set serves only to test whether an id exists; the ordered list is kept for the count
    // below.
    const TrackIDSet referenceSet(ids->begin(), ids->end());
    auto playlists =
        parsePlaylistSections(buffer, summary.validated.topLevelSections, referenceSet);
    if (!playlists) return Failure(playlists.error());

    // Declared counts are summed over the sections, as the actual counts are: two track lists
    // declaring 3 and 2 songs match when 5 records were read in all.
    if (summary.validatedNested) {
        for (const auto& s : summary.validatedNested->datasetType1Summaries) {
            report.trackList.declaredSongCount += s.mhltDeclaredSongCount;
        }
        for (const auto& s : summary.validatedNested->datasetType2Summaries) {
            report.playlistList.declaredPlaylistCount += s.mhlpDeclaredPlaylistCount;
        }
    }
    report.trackList.actualTrackCount = static_cast<std::int64_t>(ids->size());
    report.trackList.countsMatch =
        report.trackList.declaredSongCount == report.trackList.actualTrackCount;
    report.playlistList.actualPlaylistCount = static_cast<std::int64_t>(playlists->size());
    report.playlistList.countsMatch =
        report.playlistList.declaredPlaylistCount == report.playlistList.actualPlaylistCount;
    // Has to run before the move on the next line, which empties the list; the same holds for the
    // count taken from its size above.
    if (!playlists->empty()) report.playlistDatasetTypesObserved = {2};
    report.playlistList.playlists = std::move(*playlists);
    return report;
}

}  // namespace lumenor
