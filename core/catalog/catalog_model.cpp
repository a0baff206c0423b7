// Derived values, identities and error texts of the catalog model.
#include "core/catalog/catalog_model.hpp"

#include "core/text/text.hpp"

namespace lumenor {

// Looks at the last four bytes first, so that most paths need no lower-casing of the whole text:
// "Book.M4B" gives the tail ".M4B", which becomes ".m4b" and matches.
bool IPodDeviceCatalogTrack::hasAudiobookFile() const {
    if (!normalizedRelativePath) return false;
    const std::string_view path = *normalizedRelativePath;
    // Lower-casing an ASCII character never depends on what precedes it, so when the last four
    // bytes are ASCII the lower-cased text ends with exactly their lower-cased form.
    if (path.size() >= 4) {
        const auto tail = path.substr(path.size() - 4);
        bool ascii = true;
        // Where char is signed, bytes from 0x80 up are negative and would pass the comparison
        // without the cast.
        for (const char c : tail) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) {
            std::string lowered(tail);
            for (auto& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
            return lowered == ".m4b";
        }
    }
    // Reached only by paths shorter than four bytes or with a non-ASCII byte among the last four.
    return text::toLower(path).ends_with(".m4b");
}

// The video kinds are settled before the file name counts, so a movie stored as .m4b stays
// "Movie". Audiobook is asked before podcast, so a podcast stored as .m4b is labelled "Audiobook".
// Any kind left over, known or not, falls through to "Music".
std::string IPodDeviceCatalogTrack::kindLabel() const {
    switch (mediaKind()) {
        case MediaKind::tvShow:
            return "TV Show";
        case MediaKind::musicVideo:
            return "Music Video";
        case MediaKind::movie:
            return "Movie";
        default:
            break;
    }
    if (isAudiobook()) return "Audiobook";
    if (isPodcast()) return "Podcast";
    return "Music";
}

bool IPodDeviceCatalogTrack::isVideo() const {
    return isVideoKind(mediaKind());
}
bool IPodDeviceCatalogTrack::isTVShow() const {
    return mediaKind() == MediaKind::tvShow;
}
// Either sign is enough, so a track can be both audiobook and podcast by these methods; a caller
// that needs a single answer has to choose an order, as kindLabel does.
bool IPodDeviceCatalogTrack::isAudiobook() const {
    return mediaKind() == MediaKind::audiobook || hasAudiobookFile();
}
bool IPodDeviceCatalogTrack::isPodcast() const {
    return mediaKind() == MediaKind::podcast;
}

// The fallback is only as lasting as the index: "index-3" names another playlist once the order
// changes. A persistent id that is present but empty is returned as it is.
std::string IPodDeviceCatalogPlaylist::identity() const {
    if (persistentPlaylistID) return *persistentPlaylistID;
    return "index-" + std::to_string(index);
}

// Returns copies, entries included, so changing them leaves the read result as it was. On-The-Go
// playlists stay in, since isOnTheGo is not looked at.
std::vector<IPodDeviceCatalogPlaylist> IPodDeviceCatalogReadResult::userPlaylists() const {
    std::vector<IPodDeviceCatalogPlaylist> user;
    for (const auto& playlist : playlists) {
        if (!playlist.isMasterPlaylist && !playlist.isPodcastsPlaylist) user.push_back(playlist);
    }
    return user;
}

// std::visit picks the overload for the case held in value. Each alternative of Case needs one
// here: adding a case to the variant without its text stops the build instead of giving an empty
// message.
std::string IPodDeviceCatalogReadError::description() const {
    struct Describe {
        std::string operator()(const UnsupportedProfile& e) const {
            return "No iPod catalog-read operation is registered for device profile " +
                   e.profileID + ".";
        }
        std::string operator()(const MissingCatalogDeclaration& e) const {
            return "Device profile " + e.profileID + " does not declare a device-database catalog.";
        }
        std::string operator()(const MissingCatalogArtifact& e) const {
            return "The device database is not present at " + e.path + ".";
        }
        std::string operator()(const CatalogArtifactReadFailed& e) const {
            // The message closes the sentence and gets no full stop here, so whoever creates the
            // error supplies the ending.
            return "Could not open the device database at " + e.path + ": " + e.message;
        }
        std::string operator()(const CompressedPayloadInvalid& e) const {
            return "Could not decompress the iTunesCDB device database: " + e.message;
        }
        std::string operator()(const StructuralCountMismatch& e) const {
            // The std::string is needed for the joining: a literal plus the const char* chosen
            // below would not compile. Matching tracks with differing playlists read "(tracks
            // match: true, playlists match: false)."
            return std::string(
                       "The device database's declared and observed counts disagree "
                       "(tracks match: ") +
                   (e.trackCountsMatch ? "true" : "false") +
                   ", playlists match: " + (e.playlistCountsMatch ? "true" : "false") + ").";
        }
        std::string operator()(const ProbeFailed& e) const {
            return "Could not read the device database: " + e.message;
        }
        std::string operator()(const MediaFolderUnreadable& e) const {
            return "Could not read the iPod's music folder at " + e.path + ": " + e.message;
        }
        std::string operator()(const DatabaseDamaged& e) const {
            // The finding stands in brackets inside the sentence, so it should be a phrase without
            // its own full stop.
            return "The device database at " + e.path + " is damaged (" + e.finding +
                   "): read what can be read of it instead.";
        }
    };
    return std::visit(Describe{}, value);
}

// In this and the factories below, the inner braces build the case and the outer ones place it in
// value. Strings are taken by value and moved, so a caller passing a temporary pays for no copy.
IPodDeviceCatalogReadError IPodDeviceCatalogReadError::unsupportedProfile(std::string profileID) {
    return {UnsupportedProfile{std::move(profileID)}};
}
IPodDeviceCatalogReadError IPodDeviceCatalogReadError::missingCatalogDeclaration(
    std::string profileID) {
    return {MissingCatalogDeclaration{std::move(profileID)}};
}
IPodDeviceCatalogReadError IPodDeviceCatalogReadError::missingCatalogArtifact(std::string path) {
    return {MissingCatalogArtifact{std::move(path)}};
}
IPodDeviceCatalogReadError IPodDeviceCatalogReadError::catalogArtifactReadFailed(
    std::string path, std::string message) {
    // Both members are strings filled by position, so swapping path and message would compile and
    // only show in the text; the same holds for the other factories taking two strings.
    return {CatalogArtifactReadFailed{std::move(path), std::move(message)}};
}
IPodDeviceCatalogReadError IPodDeviceCatalogReadError::compressedPayloadInvalid(
    std::string message) {
    return {CompressedPayloadInvalid{std::move(message)}};
}
IPodDeviceCatalogReadError IPodDeviceCatalogReadError::structuralCountMismatch(
    bool trackCountsMatch, bool playlistCountsMatch) {
    // The order follows the struct's fields, tracks first; two bools exchanged would go unnoticed
    // by the compiler.
    return {StructuralCountMismatch{trackCountsMatch, playlistCountsMatch}};
}
IPodDeviceCatalogReadError IPodDeviceCatalogReadError::probeFailed(std::string message) {
    return {ProbeFailed{std::move(message)}};
}
IPodDeviceCatalogReadError IPodDeviceCatalogReadError::databaseDamaged(std::string path,
                                                                       std::string finding) {
    return {DatabaseDamaged{std::move(path), std::move(finding)}};
}
IPodDeviceCatalogReadError IPodDeviceCatalogReadError::mediaFolderUnreadable(std::string path,
                                                                             std::string message) {
    return {MediaFolderUnreadable{std::move(path), std::move(message)}};
}

}  // namespace lumenor
