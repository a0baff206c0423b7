// The iTunesDB catalog reader.
#include "core/itunesdb/itunesdb_reader.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_map>

#include "core/io/device_file.hpp"
#include "core/itunesdb/compressed_container.hpp"
#include "core/itunesdb/location_path.hpp"
#include "core/itunesdb/playlist_report.hpp"
#include "core/itunesdb/structure_probe.hpp"
#include "core/itunesdb/track_metadata.hpp"
#include "core/text/text.hpp"

namespace lumenor {
namespace {

using Error = IPodDeviceCatalogReadError;

// Returns the bare unexpected value, which converts to a CatalogResult of any type, so every step
// of analyse can return it directly.
tl::unexpected<Error> probeFailed(const ITunesDBFormatProbeError& error) {
    return tl::unexpected(Error::probeFailed(error.description()));
}

// The file is read, not mapped: a mapping of a file on a failing or unplugged device turns an
// I/O error into a fatal signal, while read() reports it.
CatalogResult<ByteBuffer> readWhole(const Volume& volume, const std::filesystem::path& location,
                                    bool keepNeverRead) {
    const auto path = location.string();
    // Turns an error code into a catalog error that carries the path. A never-read range is
    // explained by the rescue map if the image has one, otherwise by the image having been cut
    // short; any other case falls through to the general device text.
    auto failure = [&](int code) -> tl::unexpected<Error> {
        if (code == ENOENT) return tl::unexpected(Error::missingCatalogArtifact(path));
        if (code == kNeverRead && volume.image() != nullptr && volume.image()->map) {
            return tl::unexpected(Error::catalogArtifactReadFailed(
                path, "the rescue map " + volume.image()->map->string() +
                          " says part of it was never read off the disk"));
        }
        if (code == kNeverRead && volume.image() != nullptr && volume.image()->cutShort) {
            return tl::unexpected(Error::catalogArtifactReadFailed(
                path, "the disk image ends before it does (the image was cut short)"));
        }
        return tl::unexpected(Error::catalogArtifactReadFailed(path, deviceErrorText(code)));
    };
    auto file = volume.open(location);
    if (!file) return failure(file.error());
    const auto info = file->status();
    if (!info) return failure(info.error());
    if (info->directory) return failure(EISDIR);
    // A negative size is taken as 0, since the conversion to an unsigned type would make it
    // enormous.
    const auto expected = static_cast<std::size_t>(info->size > 0 ? info->size : 0);
    auto bytes = ByteBuffer::withCapacity(expected);
    // The whole size is reserved before any reading, so a lack of memory is reported as an
    // ordinary read failure.
    if (!bytes.resize(expected)) return failure(ENOMEM);
    // A file that shrank while it was read gives what was there. Bytes a disk image's map says
    // were never read are zeros, when the caller keeps them.
    std::size_t filled = 0;
    // One read may return less than was asked for, so the loop goes on until the expected size is
    // reached or a read returns 0 bytes.
    while (filled < expected) {
        const auto offset = static_cast<std::int64_t>(filled);
        const auto n = file->readAt(std::span(bytes.data() + filled, expected - filled), offset);
        if (!n && n.error() == kNeverRead && keepNeverRead) {
            // The unread range is limited to the file's size. With 10000 bytes expected and 4096
            // filled, a range up to 8192 gives zeros for 4096 to 8191 and reading resumes at 8192;
            // a range up to 12000 is cut to 10000 and ends the loop.
            const auto until = std::min<std::int64_t>(static_cast<std::int64_t>(expected),
                                                      file->neverReadUntil(offset));
            // A range that does not reach past the current offset would repeat the same read
            // forever, so it is treated as a failure.
            if (until <= offset) return failure(kNeverRead);
            std::fill(bytes.data() + filled, bytes.data() + until, std::uint8_t{0});
            filled = static_cast<std::size_t>(until);
            continue;
        }
        if (!n) return failure(n.error());
        if (*n == 0) break;
        filled += *n;
    }
    // Cuts the buffer back to what was read, so that no unfilled tail is taken for file content.
    bytes.resize(filled);
    return bytes;
}

// What the catalog is assembled from, taken out of the image by the format analysis; it holds no
// reference into the image.
struct Analysis {
    ITunesDBPlaylistStructureReport report;
    // trackIDs decides which tracks the catalog has and in what order; metadata is matched to it
    // by id in catalogTracks.
    std::vector<std::int64_t> trackIDs;
    std::vector<ITunesDBTrackPromotedMetadata> metadata;
};

// Declared here because the public functions below call them before their definitions at the end
// of the file. Both unnamed namespaces are the same one within this source file, and the default
// for acceptCounts may be given only once, here.
CatalogResult<Analysis> analyse(std::span<const std::uint8_t> bytes);
// With acceptCounts, declared counts that disagree with the sections' contents go into the
// result's damage instead of refusing the database.
CatalogResult<IPodDeviceCatalogReadResult> assemble(Analysis analysis,
                                                    const std::string& artifactPath,
                                                    bool acceptCounts = false);

}  // namespace

// A result of 0 covers a missing file, a failed status, something other than a regular file, and
// an empty file alike. readDamagedITunesDBCatalog takes it to mean that there is no second file to
// try.
std::uintmax_t regularFileSize(const Volume& volume, const std::filesystem::path& location) {
    const auto status = volume.status(location);
    if (!status || !status->regular) return 0;
    return static_cast<std::uintmax_t>(status->size);
}

// The first master playlist decides alone. If it has no name, or only whitespace, there is no
// device name, even if a later master playlist has one. A name stored with spaces around it is
// returned without them.
std::optional<std::string> deviceNameOfPlaylists(
    const std::vector<IPodDeviceCatalogPlaylist>& playlists) {
    for (const auto& playlist : playlists) {
        if (!playlist.isMasterPlaylist) continue;
        if (!playlist.name) return std::nullopt;
        auto trimmed = text::trimWhitespaceAndNewlines(*playlist.name);
        if (trimmed.empty()) return std::nullopt;
        return trimmed;
    }
    return std::nullopt;
}

// Gives one track for each id, in the order of ids, and keeps a track that has no metadata with
// its id alone. The metadata is taken by non-const reference because its texts may be moved out;
// callers should not use the records afterwards.
std::vector<IPodDeviceCatalogTrack> catalogTracks(
    const std::vector<std::int64_t>& ids, std::vector<ITunesDBTrackPromotedMetadata>& metadata) {
    // When two records share an id, the first one's metadata is kept.
    std::unordered_map<std::int64_t, std::size_t> metadataByID;
    metadataByID.reserve(metadata.size());
    for (std::size_t i = 0; i < metadata.size(); ++i)
        metadataByID.try_emplace(metadata[i].trackId, i);

    // With unique ids every record serves exactly one track and its texts can be moved.
    const bool idsAreUnique =
        metadataByID.size() == metadata.size() && metadata.size() == ids.size();

    std::vector<IPodDeviceCatalogTrack> tracks;
    tracks.reserve(ids.size());
    for (const auto id : ids) {
        auto& track = tracks.emplace_back();
        track.itunesTrackID = id;
        const auto found = metadataByID.find(id);
        if (found == metadataByID.end()) continue;
        auto& m = metadata[found->second];
        // The key is worked out before the fields are handed over, because the move below may take
        // the path's text out of the record.
        if (m.locationPath) {
            track.normalizedRelativePath = linkageKeyBreakdown(*m.locationPath).normalizedKey;
        }
        if (idsAreUnique) {
            moveTrackFields(track, m);
        } else {
            copyTrackFields(track, m);
        }
    }
    return tracks;
}

// Picks which file of the pair is read first. The profile's file has precedence unless its status
// fails or it is an empty regular file, and a regular iTunesCDB stands beside it; the two then
// change places, so other names the profile's file. With neither usable, first remains the
// profile's path and the later read reports the error against it.
ITunesDBFiles iTunesDBFiles(const Volume& volume, const DeviceProfile& profile) {
    ITunesDBFiles files;
    files.first = appendingRelativePath(volume.root(), profile.catalog.relativePath);
    files.other = files.first.parent_path() / "iTunesCDB";
    const auto status = volume.status(files.first);
    const bool missingOrEmpty = !status || (status->regular && status->size == 0);
    if (missingOrEmpty && volume.isRegularFile(files.other)) {
        std::swap(files.first, files.other);
    }
    return files;
}

CatalogResult<ByteBuffer> loadCatalogArtifact(const Volume& volume,
                                              const std::filesystem::path& location,
                                              bool keepNeverRead) {
    // Only a missing file is settled here. Any other status error goes on to readWhole, which
    // meets it again on opening or reading and reports it with its own text.
    if (const auto status = volume.status(location); !status && status.error() == ENOENT) {
        return tl::unexpected(Error::missingCatalogArtifact(location.string()));
    }
    return readWhole(volume, location, keepNeverRead);
}

// The strict read from a volume. It uses the first file of the pair only and does not turn to the
// other one if that fails.
CatalogResult<IPodDeviceCatalogReadResult> readITunesDBCatalog(const Volume& volume,
                                                               const DeviceProfile& profile) {
    const auto location = iTunesDBFiles(volume, profile).first;
    auto bytes = loadCatalogArtifact(volume, location);
    if (!bytes) return tl::unexpected(bytes.error());
    auto analysis = analyse(bytes->bytes());
    // Everything the catalog needs has been taken out of the image: let it go before the
    // catalog is assembled, so that the two are never held at once.
    *bytes = ByteBuffer();
    // Checked only after the image has been released, which is harmless since the error does not
    // depend on it.
    if (!analysis) return tl::unexpected(analysis.error());
    return assemble(std::move(*analysis), location.string());
}

CatalogResult<IPodDeviceCatalogReadResult> buildITunesDBCatalog(std::span<const std::uint8_t> bytes,
                                                                const std::string& artifactPath) {
    auto analysis = analyse(bytes);
    if (!analysis) return tl::unexpected(analysis.error());
    return assemble(std::move(*analysis), artifactPath);
}

// Differs from buildITunesDBCatalog only in the count check: faults that analyse finds still
// refuse the database. The damaged-mode read tries this first and starts its tolerant walk only
// when it fails.
CatalogResult<IPodDeviceCatalogReadResult> buildITunesDBCatalogAcceptingCounts(
    std::span<const std::uint8_t> bytes, const std::string& artifactPath) {
    auto analysis = analyse(bytes);
    if (!analysis) return tl::unexpected(analysis.error());
    return assemble(std::move(*analysis), artifactPath, /*acceptCounts=*/true);
}

namespace {

CatalogResult<Analysis> analyse(std::span<const std::uint8_t> bytes) {
    auto expanded = expandIfCompressed(bytes);
    if (!expanded) return tl::unexpected(expanded.error());
    // The expanded buffer belongs to this function and goes away on return, so whatever is placed
    // in the Analysis has to own its data.
    const ByteView image = *expanded ? (*expanded)->bytes() : ByteView(bytes);

    // The summary comes first because the three steps after it all locate their records through
    // it. The first step that fails ends the analysis with its error.
    auto summary = probeITunesDBStructure(image, ProbeDetail::forCatalog);
    if (!summary) return probeFailed(summary.error());
    auto report = buildPlaylistStructureReport(image, *summary);
    if (!report) return probeFailed(report.error());
    auto ids = collectTrackIDs(image, *summary);
    if (!ids) return probeFailed(ids.error());
    auto metadata = ITunesDBTrackPromotedMetadataProbe::promoteTrackMetadata(image, *summary);
    if (!metadata) return probeFailed(metadata.error());
    return Analysis{std::move(*report), std::move(*ids), std::move(*metadata)};
}

CatalogResult<IPodDeviceCatalogReadResult> assemble(Analysis analysis,
                                                    const std::string& artifactPath,
                                                    bool acceptCounts) {
    // The analysis was passed by value, so the loops below can move names and ids out of it
    // without affecting a caller.
    auto& report = analysis.report;
    auto& ids = analysis.trackIDs;
    auto& metadata = analysis.metadata;
    // Both lists have to agree with their declared counts. The error carries the two results
    // separately, so it shows which list was off.
    const bool countsMatch = report.trackList.countsMatch && report.playlistList.countsMatch;
    if (!countsMatch && !acceptCounts) {
        return tl::unexpected(Error::structuralCountMismatch(report.trackList.countsMatch,
                                                             report.playlistList.countsMatch));
    }

    IPodDeviceCatalogReadResult result;
    result.catalogArtifactPath = artifactPath;
    result.databaseVersion = report.dbVersion;
    result.tracks = catalogTracks(ids, metadata);

    for (auto& entry : report.playlistList.playlists) {
        IPodDeviceCatalogPlaylist playlist;
        playlist.persistentPlaylistID = std::move(entry.persistentPlaylistId);
        playlist.index = entry.index;
        playlist.name = std::move(entry.name);
        // A flag the report leaves unset counts as not set.
        playlist.isMasterPlaylist = entry.isMasterPlaylist.value_or(false);
        playlist.isPodcastsPlaylist = entry.isPodcastsPlaylist.value_or(false);
        // Either of the two smart-playlist parts is enough; they need not both be present.
        playlist.isSmart = entry.smartPlaylistInfoPresent || entry.smartPlaylistRulesPresent;
        playlist.items.reserve(entry.items.size());
        for (const auto& item : entry.items) {
            playlist.items.push_back({item.trackId, item.trackOccurrenceIndex, item.index});
        }
        result.playlists.push_back(std::move(playlist));
    }
    // Reads the names from the result, since they have been moved out of the report by now.
    result.deviceDisplayName = deviceNameOfPlaylists(result.playlists);
    // Reached with a mismatch only when acceptCounts is set. The mismatch may be in the playlist
    // list alone, so a report can show equal numbers, such as 120 declared and 120 read. No
    // skipped regions are added, because every section was walked.
    if (!countsMatch) {
        result.damage = CatalogDamage{};
        result.damage->declaredTracks = report.trackList.declaredSongCount;
        result.damage->readTracks = static_cast<std::int64_t>(result.tracks.size());
    }
    return result;
}

}  // namespace

}  // namespace lumenor
