// The thirteen fields every track record carries whatever database it came from, listed once:
// the format readers fill them, the catalog track holds them, the documents write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/track_history.hpp"

namespace lumenor {

// The shared fields as a record of their own: the catalog track is built on it, and readers
// gather them before they know the track's identity.
// What a library file for other music players needs besides the shared fields, as the database
// keeps it; each absent when the database does not hold it. Not written by the documents.
struct TrackLibraryFields {
    std::optional<std::string> genre;
    std::optional<std::string> composer;
    std::optional<std::string> albumArtist;
    std::optional<std::string> comment;
    std::optional<std::string> grouping;
    std::optional<std::int64_t> year;
    std::optional<std::int64_t> trackCount;
    std::optional<std::int64_t> discCount;
    std::optional<std::int64_t> fileSize;    // bytes, as the database says
    std::optional<std::int64_t> sampleRate;  // Hz
    std::optional<std::int64_t> bpm;
    std::optional<std::int64_t> dateModified;  // seconds since 1970, read as the history's times
    bool compilation = false;

    bool operator==(const TrackLibraryFields&) const = default;
};

struct TrackFields {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    // The device's colon-separated form, e.g. ":iPod_Control:Music:F00:ABCD.mp3".
    std::optional<std::string> locationPath;
    std::optional<std::int64_t> durationMs;
    std::optional<std::int64_t> trackNumber;
    std::optional<std::int64_t> discNumber;
    std::optional<std::int64_t> bitrateKbps;
    std::optional<std::int64_t> artworkMHIILinkID;
    // See MediaKind for what the values mean.
    std::optional<std::int64_t> mediaTypeRaw;
    std::optional<std::string> showName;
    std::optional<std::int64_t> seasonNumber;
    std::optional<std::int64_t> episodeNumber;
    // What the device remembers of the track's listening; absent when it remembers nothing.
    // Not one of the shared fields the documents write: it has a document of its own.
    std::optional<TrackHistory> history;
    // The database's 64-bit id of the track (iTunesDB only), which the artwork database names
    // pictures by when a track has no artwork link. Not written by the documents either.
    std::optional<std::uint64_t> databaseID;
    // The text fields ("title", "album", ...) the database holds in a form that does not decode
    // (UTF-16 with an unpaired surrogate, say), left out of the fields above and noted. Not
    // written by the documents.
    std::vector<std::string> undecodedText;
    TrackLibraryFields library;

    bool operator==(const TrackFields&) const = default;
};

// Calls visit(name, field of each record...) once per shared field, in the order of the records'
// own JSON forms. Every record passed must have members of these names (TrackFields and the
// catalog track built on it, the iTunesDB metadata record); passing two records pairs their fields,
// which is how one record's fields are copied or moved into another's.
template <typename Visit, typename... Records>
constexpr void forEachTrackField(Visit&& visit, Records&&... records) {
    visit("title", records.title...);
    visit("artist", records.artist...);
    visit("album", records.album...);
    visit("locationPath", records.locationPath...);
    visit("durationMs", records.durationMs...);
    visit("trackNumber", records.trackNumber...);
    visit("discNumber", records.discNumber...);
    visit("bitrateKbps", records.bitrateKbps...);
    visit("artworkMHIILinkID", records.artworkMHIILinkID...);
    visit("mediaTypeRaw", records.mediaTypeRaw...);
    visit("showName", records.showName...);
    visit("seasonNumber", records.seasonNumber...);
    visit("episodeNumber", records.episodeNumber...);
}

// Moves every shared field of from, and its history, into to.
template <typename To, typename From>
void moveTrackFields(To& to, From&& from) {
    forEachTrackField([](const char*, auto& target, auto& source) { target = std::move(source); },
                      to, from);
    to.history = std::move(from.history);
    to.databaseID = from.databaseID;
    to.undecodedText = std::move(from.undecodedText);
    to.library = std::move(from.library);
}

// Copies every shared field of from, and its history, into to.
template <typename To, typename From>
void copyTrackFields(To& to, const From& from) {
    forEachTrackField([](const char*, auto& target, const auto& source) { target = source; }, to,
                      from);
    to.history = from.history;
    to.databaseID = from.databaseID;
    to.undecodedText = from.undecodedText;
}

}  // namespace lumenor
