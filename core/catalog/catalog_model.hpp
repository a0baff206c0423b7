// The catalog model every reader produces, whatever the device's database format: tracks,
// playlists with their entries, and the one error type of catalog reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/catalog/media_kind.hpp"
#include "core/catalog/track_fields.hpp"

namespace lumenor {

// One track of the device: the shared fields every database gives (track_fields.hpp, listed
// once there) and what the catalog adds to them. Its identity is itunesTrackID.
struct IPodDeviceCatalogTrack : TrackFields {
    std::int64_t itunesTrackID = 0;
    // Derived from the location by the reader: "/"-separated, relative to the volume root;
    // absent when no usable location exists.
    std::optional<std::string> normalizedRelativePath;
    // Set (true) only by a read of a damaged database whose record of the file's place was
    // lost: the track exists but where its file lies is not known, so a copy counts it as
    // unreadable rather than missing. Absent otherwise.
    std::optional<bool> locationUnknown;

    bool operator==(const IPodDeviceCatalogTrack&) const = default;

    MediaKind mediaKind() const { return mediaKindOf(mediaTypeRaw); }
    // "TV Show", "Music Video", "Movie", "Audiobook", "Podcast" or "Music", first rule first.
    std::string kindLabel() const;
    bool isVideo() const;
    bool isTVShow() const;
    bool isAudiobook() const;
    bool isPodcast() const;
    // normalizedRelativePath is present and, lower-cased, ends with ".m4b".
    bool hasAudiobookFile() const;
};

// One entry of a playlist; it may name a track the catalog does not hold.
struct IPodDeviceCatalogPlaylistItem {
    std::int64_t itunesTrackID = 0;
    std::int64_t occurrenceIndex = 0;
    std::int64_t position = 0;

    bool operator==(const IPodDeviceCatalogPlaylistItem&) const = default;
};

struct IPodDeviceCatalogPlaylist {
    std::optional<std::string> persistentPlaylistID;
    std::int64_t index = 0;
    std::optional<std::string> name;
    bool isMasterPlaylist = false;
    bool isPodcastsPlaylist = false;
    // Made on the device itself (On-The-Go), not by a computer.
    bool isOnTheGo = false;
    // A smart playlist: the device keeps the members its rules chose, which are its items. Not
    // written by the documents.
    bool isSmart = false;
    std::vector<IPodDeviceCatalogPlaylistItem> items;

    bool operator==(const IPodDeviceCatalogPlaylist&) const = default;

    // persistentPlaylistID when present, else "index-" + index.
    std::string identity() const;
};

// A stretch of a database a damaged-mode read passed over: where it starts, how long it is (in
// bytes of the database image), and why it was passed over.
struct CatalogSkippedRegion {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::string reason;
    bool operator==(const CatalogSkippedRegion&) const = default;
};

// What a damaged-mode read could not read. Present only when something was passed over.
struct CatalogDamage {
    std::int64_t declaredTracks = 0;  // as the database's own headers say
    std::int64_t readTracks = 0;
    std::vector<CatalogSkippedRegion> skippedRegions;  // in file order, every one
    // The other database file of an iTunesDB/iTunesCDB pair when both were read and this one
    // was set aside because it read less far; how many tracks it gave.
    std::optional<std::string> otherDatabasePath;
    std::optional<std::int64_t> otherDatabaseReadTracks;
    bool operator==(const CatalogDamage&) const = default;
};

// How a catalog is read: the database as its format demands (strict); what can be read of a
// damaged database (damaged); or, without the database, the media files' own tags (fromFiles).
enum class CatalogReadMode { strict, damaged, fromFiles };

struct IPodDeviceCatalogReadResult {
    std::string catalogArtifactPath;
    std::int64_t databaseVersion = 0;
    std::vector<IPodDeviceCatalogTrack> tracks;
    std::vector<IPodDeviceCatalogPlaylist> playlists;
    std::optional<std::string> deviceDisplayName;
    // Only from a damaged-mode read that passed something over.
    std::optional<CatalogDamage> damage;
    // What could not be read of the listening history (the tracks' own history is in each
    // track): of the Play Counts file, and of the history database the 7th-generation nano keeps
    // beside its library. Not part of the catalog document.
    std::optional<std::string> playCountsNote;
    std::optional<std::string> historyNote;
    // Records the read kept as they are but found suspect, one sentence each: text that is not
    // valid UTF-8 (a damaged byte), a music track of no length, a media type no table knows, a
    // file outside iPod_Control. Flagged, never fixed; the catalog document's "notes", only when
    // there are any.
    std::vector<std::string> notes;
    // The folders of the volume the read could not list (a read of the files' own tags), one
    // sentence each saying what they may have held; told among the catalog document's "notes".
    std::vector<std::string> unreadableFolders;

    bool operator==(const IPodDeviceCatalogReadResult&) const = default;

    // The playlists that are neither the master nor the podcasts playlist, in order.
    std::vector<IPodDeviceCatalogPlaylist> userPlaylists() const;
};

// The one error of catalog reading. Each case carries what its description needs; the
// description is the text the user reads.
struct IPodDeviceCatalogReadError {
    struct UnsupportedProfile {
        std::string profileID;
        bool operator==(const UnsupportedProfile&) const = default;
    };
    struct MissingCatalogDeclaration {
        std::string profileID;
        bool operator==(const MissingCatalogDeclaration&) const = default;
    };
    struct MissingCatalogArtifact {
        std::string path;
        bool operator==(const MissingCatalogArtifact&) const = default;
    };
    struct CatalogArtifactReadFailed {
        std::string path;
        std::string message;
        bool operator==(const CatalogArtifactReadFailed&) const = default;
    };
    struct CompressedPayloadInvalid {
        std::string message;
        bool operator==(const CompressedPayloadInvalid&) const = default;
    };
    struct StructuralCountMismatch {
        bool trackCountsMatch = false;
        bool playlistCountsMatch = false;
        bool operator==(const StructuralCountMismatch&) const = default;
    };
    struct ProbeFailed {
        std::string message;
        bool operator==(const ProbeFailed&) const = default;
    };
    // Reading from the files' own tags: the folder holding them could not be read.
    struct MediaFolderUnreadable {
        std::string path;
        std::string message;
        bool operator==(const MediaFolderUnreadable&) const = default;
    };

    // A database whose own page check found damage (the nano's SQLite files): the strict read
    // refuses it rather than report what it lost as absent.
    struct DatabaseDamaged {
        std::string path;
        std::string finding;
        bool operator==(const DatabaseDamaged&) const = default;
    };

    using Case =
        std::variant<UnsupportedProfile, MissingCatalogDeclaration, MissingCatalogArtifact,
                     CatalogArtifactReadFailed, CompressedPayloadInvalid, StructuralCountMismatch,
                     ProbeFailed, MediaFolderUnreadable, DatabaseDamaged>;
    Case value;

    bool operator==(const IPodDeviceCatalogReadError&) const = default;

    std::string description() const;

    static IPodDeviceCatalogReadError unsupportedProfile(std::string profileID);
    static IPodDeviceCatalogReadError missingCatalogDeclaration(std::string profileID);
    static IPodDeviceCatalogReadError missingCatalogArtifact(std::string path);
    static IPodDeviceCatalogReadError catalogArtifactReadFailed(std::string path,
                                                                std::string message);
    static IPodDeviceCatalogReadError compressedPayloadInvalid(std::string message);
    static IPodDeviceCatalogReadError structuralCountMismatch(bool trackCountsMatch,
                                                              bool playlistCountsMatch);
    static IPodDeviceCatalogReadError probeFailed(std::string message);
    static IPodDeviceCatalogReadError mediaFolderUnreadable(std::string path, std::string message);
    static IPodDeviceCatalogReadError databaseDamaged(std::string path, std::string finding);
};

template <typename T>
using CatalogResult = tl::expected<T, IPodDeviceCatalogReadError>;

}  // namespace lumenor
