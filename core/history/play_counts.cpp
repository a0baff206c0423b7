/*
 * Folds the plays, skips, ratings and bookmarks the device noted since its last sync into the
 * catalog's track histories. applyPlayCounts reads the file from the volume, parsePlayCounts turns
 * its bytes into entries, and mergePlayCounts adds them to the tracks. Entries carry no track
 * identifier: entry i belongs to track i, so the tracks must still be in database order with none
 * missing. Trouble with the file becomes a note for the reader and leaves the catalog usable.
 * Counts are added to the existing ones, so a second merge of the same file would count its plays
 * twice.
 */
#include "core/history/play_counts.hpp"

#include <algorithm>
#include <cstring>

#include "core/history/history_time.hpp"
#include "core/io/byte_reader.hpp"
#include "core/io/volume.hpp"

namespace lumenor::history {
namespace {

constexpr std::int64_t kMinimumHeaderLength = 96;
constexpr std::int64_t kMinimumEntryLength = 12;
// Far beyond any real file (40 bytes for each of 100,000 tracks is 4 MB).
constexpr std::size_t kMaximumFileSize = 64 * 1024 * 1024;

// Widened to signed 64 bits so that the length and offset sums below cannot wrap at 32. There is
// no bounds check here: the caller must know that at + 4 lies within the bytes.
std::int64_t u32At(std::span<const std::uint8_t> bytes, std::size_t at) {
    return bytes::uint32LE(bytes.data() + at);
}

std::string countText(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The newer of two optional times.
std::optional<std::int64_t> newer(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    // An absent time gives way to a present one, so an entry without a time keeps the database's.
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

}  // namespace

PlayCounts parsePlayCounts(std::span<const std::uint8_t> bytes) {
    PlayCounts counts;
    // 16 bytes hold the tag and the three 32-bit fields read at 4, 8 and 12.
    if (bytes.size() < 16 || std::memcmp(bytes.data(), "mhdp", 4) != 0) {
        counts.note =
            "Play Counts is not a play-count file; the plays since the last sync were "
            "not read.";
        return counts;
    }
    const std::int64_t headerLength = u32At(bytes, 4);
    const std::int64_t entryLength = u32At(bytes, 8);
    const std::int64_t declared = u32At(bytes, 12);
    const auto size = static_cast<std::int64_t>(bytes.size());
    // The upper bound keeps size - headerLength below from going negative.
    if (headerLength < kMinimumHeaderLength || headerLength > size) {
        counts.note = "Play Counts has a header of " + std::to_string(headerLength) +
                      " bytes in a file of " + std::to_string(size) +
                      "; the plays since the last sync were not read.";
        return counts;
    }
    if (entryLength < kMinimumEntryLength) {
        counts.note = "Play Counts has entries of " + std::to_string(entryLength) +
                      " bytes (at least 12 are needed); the plays since the last sync were not "
                      "read.";
        return counts;
    }
    // Rounds down, so a cut-off last entry is dropped: 190 bytes with a 96-byte header and 28-byte
    // entries give 94 / 28 = 3. The minimum checked above rules out a division by zero.
    const std::int64_t whole = (size - headerLength) / entryLength;
    const std::int64_t readable = std::min(declared, whole);
    if (readable < declared) {
        counts.note = "Play Counts ends after " + std::to_string(readable) + " of its " +
                      countText(declared, "entry", "entries") +
                      "; the plays since the last sync of the tracks beyond are not known.";
    }
    // Sized by what the file really holds, since the declared count may be far larger.
    counts.entries.reserve(static_cast<std::size_t>(readable));
    DeviceClock clock;
    for (std::int64_t i = 0; i < readable; ++i) {
        const auto at = static_cast<std::size_t>(headerLength + i * entryLength);
        PlayCountsEntry entry;
        entry.plays = u32At(bytes, at);
        entry.lastPlayed = clock.fromMacTime(u32At(bytes, at + 4));
        entry.bookmarkMs = u32At(bytes, at + 8);
        // The entry length decides which fields exist: 12 bytes end after the bookmark, 16 add the
        // rating, 28 add the skips and their time. Fields a shorter entry lacks stay absent, which
        // the merge tells apart from zero.
        if (entryLength >= 16) entry.rating = u32At(bytes, at + 12);
        if (entryLength >= 28) {
            entry.skips = u32At(bytes, at + 20);
            entry.lastSkipped = clock.fromMacTime(u32At(bytes, at + 24));
        }
        counts.entries.push_back(entry);
    }
    return counts;
}

void mergePlayCounts(std::vector<IPodDeviceCatalogTrack>& tracks, const PlayCounts& counts,
                     std::optional<std::string>& note) {
    const auto entries = static_cast<std::int64_t>(counts.entries.size());
    const auto trackCount = static_cast<std::int64_t>(tracks.size());
    note = counts.note;
    // A note from parsing wins, as a truncated file already explains why the counts differ.
    if (!note && entries != trackCount) {
        note = "Play Counts has " + countText(entries, "entry", "entries") + " for " +
               countText(trackCount, "track", "tracks") +
               (entries > trackCount ? "; the entries beyond the last track were ignored."
                                     : "; the tracks beyond its last entry have no plays since the "
                                       "last sync.");
    }
    const auto n = static_cast<std::size_t>(std::min(entries, trackCount));
    for (std::size_t i = 0; i < n; ++i) {
        const auto& entry = counts.entries[i];
        // A rating of 0 does not count as rated, so the database's rating stays.
        const bool rated = entry.rating && *entry.rating >= 1 && *entry.rating <= 100;
        const bool skipped = entry.skips && *entry.skips > 0;
        // Most entries are of tracks not played since the sync: they change nothing.
        if (entry.plays <= 0 && !entry.lastPlayed && entry.bookmarkMs <= 0 && !rated && !skipped &&
            !entry.lastSkipped) {
            continue;
        }
        auto& history = tracks[i].history;
        if (!history) history.emplace();
        if (entry.plays > 0) {
            history->playsSinceSync = entry.plays;
            // A stored count of 10 and 3 new plays give 13, while playsSinceSync keeps the 3 that
            // scrobblerLog spreads backwards from lastPlayed.
            history->playCount = history->playCount.value_or(0) + entry.plays;
        }
        history->lastPlayed = newer(history->lastPlayed, entry.lastPlayed);
        if (entry.bookmarkMs > 0) history->bookmarkMs = entry.bookmarkMs;
        if (rated) history->rating = entry.rating;
        if (skipped) history->skipCount = history->skipCount.value_or(0) + *entry.skips;
        history->lastSkipped = newer(history->lastSkipped, entry.lastSkipped);
        if (history->empty()) history.reset();
    }
}

void applyPlayCounts(IPodDeviceCatalogReadResult& catalog, const Volume& volume) {
    auto file = volume.open(kPlayCountsRelativePath, {.nonBlocking = true});
    if (!file) return;  // no file: nothing played since the sync, or nothing kept
    auto status = file->status();
    if (!status || !status->regular) return;
    auto bytes = file->readWhole(kMaximumFileSize);
    if (!bytes) {
        catalog.playCountsNote = "Play Counts could not be read (" +
                                 deviceErrorText(bytes.error()) +
                                 "); the plays since the last sync are not known.";
        return;
    }
    const auto counts = parsePlayCounts(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    // One lost record shifts all later tracks: without record 2, track 3 would sit at index 2 and
    // take entry 2's plays. Damage that lost no records still goes on to the merge.
    if (catalog.damage && catalog.damage->readTracks < catalog.damage->declaredTracks) {
        if (!counts.entries.empty()) {
            catalog.playCountsNote =
                "The damaged database lost track records, so the plays since the last sync in "
                "Play Counts cannot be matched to tracks; they were not read.";
        }
        return;
    }
    mergePlayCounts(catalog.tracks, counts, catalog.playCountsNote);
}

}  // namespace lumenor::history
