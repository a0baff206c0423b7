// The 7th-generation nano reader. Every statement is sent exactly as written here.
#include "core/nano/nano_reader.hpp"

#include <fstream>
#include <iterator>
#include <map>

#include "core/catalog/locations.hpp"
#include "core/history/history_time.hpp"
#include "core/nano/page_recovery.hpp"
#include "core/nano/private_copy.hpp"
#include "core/nano/read_only_sqlite.hpp"
#include "core/text/text.hpp"

namespace lumenor {
namespace {

// Builds a catalog of tracks and playlists from the SQLite files Locations.itdb, Library.itdb and
// Dynamic.itdb, working on private copies of them. Locations are read first into a map from item
// id to path, because each track takes its path from that map while its library row is converted.
// Playlists follow the tracks, and listening history comes last, merged into the finished track
// list by item id. The normal route checks each database's pages and stops at the first fault in
// Locations or Library. The damaged route keeps what it can read, recovers rows from raw pages
// where needed, and records what was lost.
constexpr const char* kLocationsQuery =
    "SELECT location.item_pid, base_location.path AS base_path, location.location\n"
    "FROM location\n"
    "LEFT JOIN base_location ON base_location.id = location.base_location_id\n"
    "WHERE location.sub_id = 0";
constexpr const char* kVersionQuery = "SELECT major, minor FROM version_info ORDER BY id LIMIT 1";
// The table name is bound, not spliced in, so one statement serves both video_info and item_stats.
// An empty result means the table does not exist, which callers treat as a normal case and not as
// an error.
constexpr const char* kTableExistsQuery =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? LIMIT 1";
constexpr const char* kPrimaryContainerQuery =
    "SELECT primary_container_pid FROM db_info ORDER BY pid LIMIT 1";
// Gives one row as soon as some item has two or more avformat_info rows, and none otherwise.
// readTracksInto needs only that yes or no to choose its join.
constexpr const char* kRepeatedFormatQuery =
    "SELECT 1 FROM avformat_info GROUP BY item_pid HAVING count(*) > 1 LIMIT 1";
// The order matters to readPlaylists: it numbers repeated items and fills in missing positions as
// rows arrive, so each container's rows must come in playing order. The item id breaks ties and
// keeps the result stable between reads.
constexpr const char* kEntriesQuery =
    "SELECT container_pid, item_pid, physical_order\n"
    "FROM item_to_container\n"
    "ORDER BY container_pid, physical_order, item_pid";

// The tables as the device lays them out, by which recovery recognises their rows when a file's
// first page (its list of tables) is gone. The container comes in two shapes.
constexpr std::string_view kLocationsShapes[] = {
    "CREATE TABLE base_location (id INTEGER PRIMARY KEY, path TEXT)",
    "CREATE TABLE location (item_pid INTEGER, sub_id INTEGER, base_location_id INTEGER,"
    " location TEXT, kind INTEGER)",
};
// The two container shapes differ in distinguished_kind. A library recovered with the shorter one
// still reads, because readPlaylists checks for that column before naming it.
constexpr std::string_view kLibraryShapes[] = {
    "CREATE TABLE version_info (id INTEGER PRIMARY KEY, major INTEGER, minor INTEGER)",
    "CREATE TABLE db_info (pid INTEGER PRIMARY KEY, primary_container_pid INTEGER)",
    "CREATE TABLE item (pid INTEGER PRIMARY KEY, title TEXT, artist TEXT, album TEXT,"
    " total_time_ms INTEGER, track_number INTEGER, disc_number INTEGER,"
    " artwork_cache_id INTEGER, media_kind INTEGER, physical_order INTEGER, rating REAL)",
    "CREATE TABLE avformat_info (item_pid INTEGER, bit_rate INTEGER)",
    "CREATE TABLE item_to_container (container_pid INTEGER, item_pid INTEGER,"
    " physical_order INTEGER)",
    "CREATE TABLE container (pid INTEGER PRIMARY KEY, name TEXT, distinguished_kind INTEGER,"
    " is_hidden INTEGER, name_order INTEGER)",
    "CREATE TABLE container (pid INTEGER PRIMARY KEY, name TEXT, is_hidden INTEGER,"
    " name_order INTEGER)",
    "CREATE TABLE video_info (item_pid INTEGER, series_name TEXT, season_number INTEGER,"
    " episode_sort_id INTEGER)",
};

// Blank text counts as absent: a title of three spaces gives no title, and " Blue " gives "Blue".
// Callers can therefore take a present value to be non-empty.
std::optional<std::string> textColumn(const SQLiteRow& row, const std::string& name) {
    const auto* value = row.text(name);
    if (value == nullptr) return std::nullopt;
    auto trimmed = text::trimWhitespaceAndNewlines(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::optional<std::int64_t> integerColumn(const SQLiteRow& row, const std::string& name) {
    const auto* value = row.integer(name);
    if (value == nullptr) return std::nullopt;
    return *value;
}

// For fields where zero or a negative number means nothing was set. A season_number of 0 becomes
// absent, while 1 is kept. Use integerColumn where zero has to survive.
std::optional<std::int64_t> positiveColumn(const SQLiteRow& row, const std::string& name) {
    auto value = integerColumn(row, name);
    if (value && *value >= 1) return value;
    return std::nullopt;
}

// ":" followed by the path's non-empty components joined with ":".
std::string deviceLocation(const std::string& path) {
    // For example, "iPod_Control/Music/F00/ABCD.m4a" becomes ":iPod_Control:Music:F00:ABCD.m4a".
    // The separator goes before each component, so the result starts with a colon and never ends
    // with one unless the path had no components.
    std::string location;
    text::forEachPathComponent(path, [&location](std::string_view component) {
        location += ':';
        location.append(component);
    });
    return location.empty() ? ":" : location;
}

// Shared by the full track statement and by the shorter fallback in readDamagedLibrary, which
// selects no bit_rate, genre or series_name. It asks for all columns by name regardless, so it
// depends on the row lookups answering a column that was not selected with null.
IPodDeviceCatalogTrack trackFromRow(
    const SQLiteRow& row, const std::unordered_map<std::int64_t, std::string>& locations) {
    IPodDeviceCatalogTrack track;
    track.itunesTrackID = integerColumn(row, "pid").value_or(0);
    track.title = textColumn(row, "title");
    track.artist = textColumn(row, "artist");
    track.album = textColumn(row, "album");
    // A track with no entry in the map keeps both path fields absent. readDamagedNano later relies
    // on the absent normalizedRelativePath to tell which tracks' files could not be located.
    if (const auto found = locations.find(track.itunesTrackID); found != locations.end()) {
        track.normalizedRelativePath = found->second;
        track.locationPath = deviceLocation(found->second);
    }
    track.durationMs = integerColumn(row, "total_time_ms");
    track.trackNumber = integerColumn(row, "track_number");
    track.discNumber = integerColumn(row, "disc_number");
    track.bitrateKbps = integerColumn(row, "bit_rate");
    track.artworkMHIILinkID = integerColumn(row, "artwork_cache_id");
    track.mediaTypeRaw = mediaTypeRawFromNanoKind(integerColumn(row, "media_kind"));
    track.showName = textColumn(row, "series_name");
    track.seasonNumber = positiveColumn(row, "season_number");
    track.episodeNumber = positiveColumn(row, "episode_sort_id");
    // What a library file for other players needs, where the library has it.
    auto& library = track.library;
    library.genre = textColumn(row, "genre");
    library.composer = textColumn(row, "composer");
    library.albumArtist = textColumn(row, "album_artist");
    library.comment = textColumn(row, "comment");
    library.grouping = textColumn(row, "grouping");
    library.year = positiveColumn(row, "year");
    library.trackCount = positiveColumn(row, "track_count");
    library.discCount = positiveColumn(row, "disc_count");
    library.bpm = positiveColumn(row, "bpm");
    library.compilation = integerColumn(row, "is_compilation").value_or(0) != 0;
    // A missing or zero modification time is skipped before conversion, so it does not turn into a
    // date.
    if (const auto modified = positiveColumn(row, "date_modified")) {
        history::DeviceClock clock;
        library.dateModified = clock.fromNanoTime(*modified);
    }
    return track;
}

// The item table's columns among those a library file for other players needs, each as
// ", item.<name>" for the statement that reads the tracks.
CatalogResult<std::string> libraryColumns(const ReadOnlySQLite& db) {
    // Naming a column the table lacks would make SQLite reject the whole statement, so just the
    // ones found are selected. The result follows this list's order, not the table's, and is empty
    // when none exist, which leaves the track statement unchanged. The spliced names come from
    // this list and never from the file.
    static constexpr const char* kColumns[] = {
        "genre", "composer",    "album_artist", "comment",        "grouping",     "year",
        "bpm",   "track_count", "disc_count",   "is_compilation", "date_modified"};
    auto columns = db.query("PRAGMA table_info(item)");
    if (!columns) return tl::unexpected(columns.error());
    std::string selected;
    for (const auto* wanted : kColumns) {
        for (const auto& row : *columns) {
            const auto* name = row.text("name");
            if (name != nullptr && *name == wanted) {
                selected += std::string(", item.") + wanted;
                break;
            }
        }
    }
    return selected;
}

CatalogResult<std::int64_t> readVersion(const ReadOnlySQLite& db) {
    auto rows = db.query(kVersionQuery);
    if (!rows) return tl::unexpected(rows.error());
    // An empty version table is not a fault and reads as version 0. Otherwise major 1 and minor 5
    // give 105, with a null part counting as 0.
    if (rows->empty()) return 0;
    const auto major = integerColumn(rows->front(), "major").value_or(0);
    const auto minor = integerColumn(rows->front(), "minor").value_or(0);
    // Out-of-range versions wrap instead of overflowing.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(major) * 100U +
                                     static_cast<std::uint64_t>(minor));
}

// Whether a table has a column of that name.
CatalogResult<bool> hasColumn(const ReadOnlySQLite& db, const std::string& table,
                              const std::string& column) {
    auto columns = db.query("PRAGMA table_info(" + table + ")");
    if (!columns) return tl::unexpected(columns.error());
    for (const auto& row : *columns) {
        const auto* name = row.text("name");
        if (name != nullptr && *name == column) return true;
    }
    return false;
}

// Three outcomes need telling apart: an error when the query fails, an empty optional when db_info
// has no row or a null id, and the id itself. readTracksInto and readPlaylists each have their own
// fallback for the empty case.
CatalogResult<std::optional<std::int64_t>> primaryContainer(const ReadOnlySQLite& db) {
    auto rows = db.query(kPrimaryContainerQuery);
    if (!rows) return tl::unexpected(rows.error());
    if (rows->empty()) return std::optional<std::int64_t>{};
    return integerColumn(rows->front(), "primary_container_pid");
}

// Reads the tracks into the list; on a failure part way the rows read before it stay there.
CatalogResult<void> readTracksInto(const ReadOnlySQLite& db,
                                   const std::unordered_map<std::int64_t, std::string>& locations,
                                   std::vector<IPodDeviceCatalogTrack>& tracks) {
    // Without a video_info table the statement selects NULL under the same three names and leaves
    // out the join, so trackFromRow sees the same columns either way.
    auto exists = db.query(kTableExistsQuery, {"video_info"});
    if (!exists) return tl::unexpected(exists.error());
    const bool hasVideoInfo = !exists->empty();
    // Libraries written by other sync software have no item.physical_order (their tracks follow
    // the master playlist's order) and may describe one item in several avformat_info rows (the
    // first, by sub_id, is used). The statement the device's own libraries get stays as it is.
    auto physicalOrder = hasColumn(db, "item", "physical_order");
    if (!physicalOrder) return tl::unexpected(physicalOrder.error());
    auto repeated = db.query(kRepeatedFormatQuery);
    if (!repeated) return tl::unexpected(repeated.error());
    // This is either the plain table or a subquery under the same alias, so the rest of the
    // statement need not know which. Joining the plain table when an item has two format rows
    // would list that track twice.
    std::string formats = "avformat_info";
    if (!repeated->empty()) {
        auto subID = hasColumn(db, "avformat_info", "sub_id");
        if (!subID) return tl::unexpected(subID.error());
        // SQLite takes a bare column beside a lone MIN() from the row that holds the minimum, so
        // bit_rate belongs to the lowest sub_id. With rows (sub_id 1, 128) and (sub_id 0, 256),
        // the result is 256. Where sub_id does not exist, rowid stands in for it. Removing the
        // MIN() would leave the choice of row open.
        formats = std::string("(SELECT item_pid, bit_rate, MIN(") + (*subID ? "sub_id" : "rowid") +
                  ") FROM avformat_info GROUP BY item_pid) AS avformat_info";
    }
    // Set only when item has no physical_order, and its presence later selects the playlist-based
    // ordering. An unknown primary container becomes 0; if no entries belong to container 0, the
    // join finds nothing and the tracks fall back to id order.
    std::optional<std::int64_t> master;
    if (!*physicalOrder) {
        auto primary = primaryContainer(db);
        if (!primary) return tl::unexpected(primary.error());
        master = primary->value_or(0);
    }

    auto extras = libraryColumns(db);
    if (!extras) return tl::unexpected(extras.error());
    std::string sql =
        "SELECT item.pid, item.title, item.artist, item.album, item.total_time_ms,\n"
        "       item.track_number, item.disc_number, item.artwork_cache_id,\n"
        "       item.media_kind" +
        *extras + ", avformat_info.bit_rate, ";
    sql += hasVideoInfo
               ? "video_info.series_name, video_info.season_number, video_info.episode_sort_id"
               : "NULL AS series_name, NULL AS season_number, NULL AS episode_sort_id";
    sql += "\nFROM item\nLEFT JOIN " + formats + " ON avformat_info.item_pid = item.pid\n";
    if (hasVideoInfo) sql += "LEFT JOIN video_info ON video_info.item_pid = item.pid";
    std::vector<std::string> bindings;
    if (master) {
        // Grouping by item with the smallest position keeps a track that appears twice in the
        // playlist from being returned twice. Tracks outside the playlist still come through the
        // left join with a NULL position, which SQLite sorts first, ordered among themselves by
        // id.
        sql +=
            "\nLEFT JOIN (SELECT item_pid, MIN(physical_order) AS physical_order\n"
            "           FROM item_to_container WHERE container_pid = ? GROUP BY item_pid)\n"
            "     AS master_order ON master_order.item_pid = item.pid"
            "\nORDER BY master_order.physical_order, item.pid";
        bindings.push_back(std::to_string(*master));
    } else {
        sql += "\nORDER BY item.physical_order, item.pid";
    }
    auto done = db.forEachRow(
        sql, bindings, [&](SQLiteRow&& row) { tracks.push_back(trackFromRow(row, locations)); });
    if (!done) return tl::unexpected(done.error());
    return {};
}

// Reads the containers, then all entries in a single pass grouped by container, and joins the two
// in memory. Hidden and special containers are dropped, except the primary one, which is kept
// whatever its flags because it supplies the master playlist and the device name. An error at any
// step discards the whole list.
CatalogResult<std::vector<IPodDeviceCatalogPlaylist>> readPlaylists(const ReadOnlySQLite& db) {
    auto primaryFound = primaryContainer(db);
    if (!primaryFound) return tl::unexpected(primaryFound.error());
    const auto primary = *primaryFound;

    auto distinguished = hasColumn(db, "container", "distinguished_kind");
    if (!distinguished) return tl::unexpected(distinguished.error());
    const bool hasDistinguishedKind = *distinguished;
    // Where distinguished_kind does not exist, a constant 0 takes its place, so the filter below
    // treats those containers as ordinary and only is_hidden can drop them.
    auto containers =
        db.query(std::string("SELECT pid, name, ") +
                 (hasDistinguishedKind ? "distinguished_kind" : "0 AS distinguished_kind") +
                 ", is_hidden, name_order\nFROM container\nORDER BY name_order, pid");
    if (!containers) return tl::unexpected(containers.error());

    std::unordered_map<std::int64_t, std::vector<IPodDeviceCatalogPlaylistItem>> entries;
    // Counts how often each item has been seen in each container. If item 7 is in a playlist three
    // times, its entries get occurrences 0, 1 and 2, which tells otherwise equal entries apart.
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> occurrences;
    auto entriesRead = db.forEachRow(kEntriesQuery, {}, [&](SQLiteRow&& row) {
        const auto container = integerColumn(row, "container_pid").value_or(0);
        const auto item = integerColumn(row, "item_pid").value_or(0);
        // Taken before the position is worked out, because an entry with no physical_order uses
        // the list's current length: the fourth entry read gets position 3.
        auto& list = entries[container];
        const auto position =
            integerColumn(row, "physical_order").value_or(static_cast<std::int64_t>(list.size()));
        const auto occurrence = occurrences[{container, item}]++;
        list.push_back({item, occurrence, position});
    });
    if (!entriesRead) return tl::unexpected(entriesRead.error());

    std::vector<IPodDeviceCatalogPlaylist> playlists;
    for (const auto& row : *containers) {
        const auto pid = integerColumn(row, "pid").value_or(0);
        const bool isPrimary = primary && pid == *primary;
        if (!isPrimary) {
            const auto kind = integerColumn(row, "distinguished_kind");
            const auto hidden = integerColumn(row, "is_hidden");
            if ((kind && *kind != 0) || (hidden && *hidden != 0)) continue;
        }
        IPodDeviceCatalogPlaylist playlist;
        playlist.persistentPlaylistID = std::to_string(pid);
        // The index counts playlists kept so far, not container rows, so skipped containers leave
        // no gaps.
        playlist.index = static_cast<std::int64_t>(playlists.size());
        playlist.name = textColumn(row, "name");
        // When db_info names no primary container, the first playlist kept becomes the master.
        // When it does name one and no container has that id, no playlist is marked and the device
        // name stays absent.
        playlist.isMasterPlaylist = primary ? isPrimary : playlist.index == 0;
        if (auto found = entries.find(pid); found != entries.end()) playlist.items = found->second;
        playlists.push_back(std::move(playlist));
    }
    return playlists;
}

// The tables of Library.itdb the reader uses; each must be a real table where it exists.
const std::vector<std::string> kLibraryTables = {"version_info",     "item",    "avformat_info",
                                                 "video_info",       "db_info", "container",
                                                 "item_to_container"};

// Reads the locations into the map; on a failure part way the rows read before it stay there.
CatalogResult<void> readLocationsInto(const ReadOnlySQLite& db,
                                      std::unordered_map<std::int64_t, std::string>& locations) {
    if (auto real = db.requireTables({"location", "base_location"}); !real) {
        return tl::unexpected(real.error());
    }
    auto done = db.forEachRow(kLocationsQuery, {}, [&locations](SQLiteRow&& row) {
        const auto item = integerColumn(row, "item_pid");
        // A row without an item id or a usable location is passed over, not treated as a fault.
        // Its track simply gets no path.
        if (!item) return;
        const auto* raw = row.text("location");
        if (raw == nullptr) return;
        auto location = text::trimWhitespaceAndNewlines(*raw);
        if (location.empty()) return;
        // Used when the left join found no base_location row, or when that row's path is blank.
        auto base = textColumn(row, "base_path").value_or("iPod_Control/Music");
        // Slashes come off both parts so that the join puts exactly one between them: base
        // "/iPod_Control/Music/" and location "/F00/ABCD.m4a" give
        // "iPod_Control/Music/F00/ABCD.m4a". A location that already starts with "iPod_Control/"
        // is complete and is used without the base. That test needs the leading slash to be gone
        // first.
        base = text::trimCharacter(base, '/');
        location = text::trimCharacter(location, '/');
        // When two rows name the same item, the first one's path is kept.
        locations.try_emplace(
            *item, location.starts_with("iPod_Control/") ? location : base + "/" + location);
    });
    if (!done) return tl::unexpected(done.error());
    return {};
}

// What went wrong in SQLite's own words, without the sentence around it.
std::string plainMessage(const IPodDeviceCatalogReadError& error) {
    if (const auto* failed = std::get_if<IPodDeviceCatalogReadError::ProbeFailed>(&error.value)) {
        return failed->message;
    }
    return error.description();
}

// SQLite's own check of a database's pages: empty when it finds nothing wrong, else its first
// finding (or the error that kept it from checking).
std::string pageCheckFinding(const ReadOnlySQLite& db) {
    // The argument 1 makes SQLite stop after its first finding, which is all that is reported. A
    // good database answers with one row holding "ok".
    auto rows = db.query("PRAGMA quick_check(1)");
    if (!rows) return plainMessage(rows.error());
    // Callers read an empty string as a pass, so a check that gave no answer must return words of
    // its own or it would count as a good result.
    if (rows->empty()) return "no answer from the page check";
    const auto* answer = rows->front().text("quick_check");
    if (answer != nullptr && *answer == "ok") return {};
    return answer != nullptr ? *answer : "no answer from the page check";
}

// Supplies the length of a skipped region that covers a whole file. A file that is missing or not
// a regular one gives 0, so building the damage report does not fail on it.
std::int64_t fileLength(const Volume& volume, const std::filesystem::path& file) {
    const auto status = volume.status(file);
    return status && status->regular ? status->size : 0;
}

// The master playlist's name (already trimmed, absent when empty).
std::optional<std::string> masterPlaylistName(
    const std::vector<IPodDeviceCatalogPlaylist>& playlists) {
    for (const auto& playlist : playlists) {
        // The search ends at the first master playlist even if it has no name; no other playlist's
        // name is used in its place.
        if (playlist.isMasterPlaylist) return playlist.name;
    }
    return std::nullopt;
}

// The library read whole from an open database whose tables have been checked.
CatalogResult<NanoLibrary> readLibraryFrom(
    const ReadOnlySQLite& db, const std::unordered_map<std::int64_t, std::string>& locations) {
    NanoLibrary library;
    auto version = readVersion(db);
    if (!version) return tl::unexpected(version.error());
    library.databaseVersion = *version;
    // All or nothing: tracks already read are dropped with the local library when a later step
    // fails. readDamagedLibrary is the counterpart that keeps them.
    if (auto tracks = readTracksInto(db, locations, library.tracks); !tracks) {
        return tl::unexpected(tracks.error());
    }
    auto playlists = readPlaylists(db);
    if (!playlists) return tl::unexpected(playlists.error());
    library.playlists = std::move(*playlists);
    library.deviceDisplayName = masterPlaylistName(library.playlists);
    return library;
}

// Each table of a damaged library on its own, each keeping the rows read before a fault: the
// items (in their stored order when the full statement fails), their bit rates, their video
// fields, then the playlists.
NanoLibrary readDamagedLibrary(const ReadOnlySQLite& db,
                               const std::unordered_map<std::int64_t, std::string>& locations) {
    NanoLibrary library;
    library.databaseVersion = readVersion(db).value_or(0);
    const auto whole = readTracksInto(db, locations, library.tracks);
    // The simpler statements run only when the full one failed before giving a single row. If it
    // failed after some rows, those are kept, and reading again here would add them a second time.
    if (!whole && library.tracks.empty()) {
        // Holds positions and not pointers, because the track vector reallocates as it grows. It
        // must be filled by the item pass before the next two passes, which use it to attach bit
        // rates and video fields. For a repeated id, the first track is the one they reach.
        std::unordered_map<std::int64_t, std::size_t> byID;
        (void)db.forEachRow(
            "SELECT pid, title, artist, album, total_time_ms, track_number, disc_number,\n"
            "       artwork_cache_id, media_kind\nFROM item",
            {}, [&](SQLiteRow&& row) {
                library.tracks.push_back(trackFromRow(row, locations));
                byID.try_emplace(library.tracks.back().itunesTrackID, library.tracks.size() - 1);
            });
        (void)db.forEachRow(
            "SELECT item_pid, bit_rate FROM avformat_info", {}, [&](SQLiteRow&& row) {
                const auto found = byID.find(integerColumn(row, "item_pid").value_or(0));
                if (found == byID.end()) return;
                auto& track = library.tracks[found->second];
                // The first bit rate found for an item stays, so further format rows cannot
                // overwrite it.
                if (!track.bitrateKbps) track.bitrateKbps = integerColumn(row, "bit_rate");
            });
        (void)db.forEachRow(
            "SELECT item_pid, series_name, season_number, episode_sort_id FROM video_info", {},
            [&](SQLiteRow&& row) {
                const auto found = byID.find(integerColumn(row, "item_pid").value_or(0));
                if (found == byID.end()) return;
                auto& track = library.tracks[found->second];
                track.showName = textColumn(row, "series_name");
                track.seasonNumber = positiveColumn(row, "season_number");
                track.episodeNumber = positiveColumn(row, "episode_sort_id");
            });
    }
    // A failure here leaves the playlists empty and keeps the tracks. The display name comes from
    // the playlists, so it is then absent as well.
    if (auto playlists = readPlaylists(db)) library.playlists = std::move(*playlists);
    library.deviceDisplayName = masterPlaylistName(library.playlists);
    return library;
}

// A damaged database's rows recovered from its pages into a database of the reader's own, opened;
// with what recovery could not bring back. Nothing when not even its list of tables reads.
struct Recovered {
    ReadOnlySQLite db;
    PageRecovery pages;
};

std::optional<Recovered> recoverPages(const std::filesystem::path& copy, const std::string& name,
                                      const PrivateDatabaseCopy& copies,
                                      std::span<const std::string_view> shapes) {
    // Recovery works on the raw bytes, so the entire copy is loaded into memory. The rebuilt
    // database is written beside it in the private folder under a ".recovered" name, which leaves
    // the damaged copy available for further reading.
    std::ifstream in(copy, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto into = copies.folder() / (name + ".recovered");
    auto pages = recoverDatabasePages(bytes, name, into, shapes);
    if (!pages) return std::nullopt;
    auto db = ReadOnlySQLite::openCopy(into.string());
    if (!db) return std::nullopt;
    return Recovered{std::move(*db), std::move(*pages)};
}

// The library read from recovered rows: whole when the rows make a whole library, else table by
// table.
NanoLibrary libraryFromRecovered(const ReadOnlySQLite& db,
                                 const std::unordered_map<std::int64_t, std::string>& locations) {
    if (auto whole = readLibraryFrom(db, locations)) return std::move(*whole);
    return readDamagedLibrary(db, locations);
}

// The listening history the nano keeps apart from its library, in Dynamic.itdb's item_stats
// (one row per item, by pid), merged into the tracks read. A missing file or table is no history;
// a damaged one gives none and a note, never a failed read.
void readItemStats(const Volume& volume, const std::filesystem::path& folder,
                   PrivateDatabaseCopy& copies, IPodDeviceCatalogReadResult& result) {
    const auto file = folder / "Dynamic.itdb";
    if (!volume.exists(file)) return;
    // Sets the note and returns nothing, so each failing step can report and leave in one
    // statement. The result keeps its tracks and playlists whatever happens here.
    auto noted = [&result](const std::string& finding) {
        result.historyNote = "Dynamic.itdb is damaged (" + finding +
                             "); the ratings and play counts it keeps are not known.";
    };
    auto copy = copies.copyIn(volume, file);
    if (!copy) return noted(copy.error().description());
    auto db = ReadOnlySQLite::openCopy(copy->string());
    if (!db) return noted(plainMessage(db.error()));
    if (auto finding = pageCheckFinding(*db); !finding.empty()) return noted(finding);
    auto table = db->query(kTableExistsQuery, {"item_stats"});
    if (!table) return noted(plainMessage(table.error()));
    if (table->empty()) return;
    if (auto real = db->requireTables({"item_stats"}); !real)
        return noted(plainMessage(real.error()));

    // Maps ids to positions in result.tracks, so this function must run after the tracks have been
    // moved into the result, and the list must not change while the rows are read. Where two
    // tracks share an id, the first one gets the history.
    std::unordered_map<std::int64_t, std::size_t> trackByID;
    trackByID.reserve(result.tracks.size());
    for (std::size_t i = 0; i < result.tracks.size(); ++i) {
        trackByID.try_emplace(result.tracks[i].itunesTrackID, i);
    }
    history::DeviceClock clock;
    // Selecting every column lets a table that lacks some of them still be read, whereas naming a
    // missing one would fail the whole statement. Rows for items not in the track list are
    // ignored.
    auto read = db->forEachRow("SELECT * FROM item_stats", {}, [&](SQLiteRow&& row) {
        const auto found = trackByID.find(integerColumn(row, "item_pid").value_or(0));
        if (found == trackByID.end()) return;
        TrackHistory history;
        auto positive = [&row](const char* column) { return positiveColumn(row, column); };
        auto time = [&row, &clock](const char* column) -> std::optional<std::int64_t> {
            const auto value = integerColumn(row, column);
            return value ? clock.fromNanoTime(*value) : std::nullopt;
        };
        // Accepts 1 to 100. A stored 0 gives no rating, and a value such as 120 is dropped, not
        // clamped.
        if (auto rating = positive("user_rating"); rating && *rating <= 100)
            history.rating = rating;
        history.playCount = positive("play_count_user");
        history.skipCount = positive("skip_count_user");
        history.lastPlayed = time("date_played");
        history.lastSkipped = time("date_skipped");
        history.bookmarkMs = positive("bookmark_time_ms");
        auto& track = result.tracks[found->second];
        // A row with nothing usable in it leaves the track without a history, so a present history
        // has at least one field set.
        track.history = history.empty() ? std::nullopt : std::optional(history);
    });
    if (!read) {
        // Rows read before the failure may already have set some histories. They are cleared
        // because a partly filled list would make the remaining tracks look as if they had never
        // been played.
        for (auto& track : result.tracks) track.history.reset();
        noted(plainMessage(read.error()));
    }
}

// Reads as much as possible from both databases and describes the gaps in the result's damage
// record. Trouble with Locations costs only paths. The call fails only when Library.itdb cannot be
// copied, or when it cannot be used through SQLite and its pages give nothing either.
CatalogResult<IPodDeviceCatalogReadResult> readDamagedNano(const Volume& volume,
                                                           const std::filesystem::path& folder,
                                                           PrivateDatabaseCopy& copies) {
    CatalogDamage damage;
    std::unordered_map<std::int64_t, std::string> locations;
    const auto locationsFile = folder / "Locations.itdb";
    std::string locationsFinding;
    auto locationsCopy = copies.copyIn(volume, locationsFile);
    // A failed copy passes through and_then, so locationsDB holds the error of whichever step
    // failed. locationsCopy itself stays intact and is tested again before page recovery, which
    // needs a file to work on.
    auto locationsDB = locationsCopy.and_then(
        [](const std::filesystem::path& copy) { return ReadOnlySQLite::openCopy(copy.string()); });
    if (!locationsDB) {
        locationsFinding = plainMessage(locationsDB.error());
    } else {
        locationsFinding = pageCheckFinding(*locationsDB);
        // The rows are read even if the page check found a fault, since some may still come
        // through. The earlier finding is kept as the reason, and a read error is used only when
        // there was none.
        if (auto read = readLocationsInto(*locationsDB, locations);
            !read && locationsFinding.empty()) {
            locationsFinding = plainMessage(read.error());
        }
    }
    // Where SQLite stops, the pages may still say where the other files lie.
    if (!locationsFinding.empty() && locationsCopy) {
        if (auto recovered =
                recoverPages(*locationsCopy, "Locations.itdb", copies, kLocationsShapes)) {
            std::unordered_map<std::int64_t, std::string> more;
            (void)readLocationsInto(recovered->db, more);
            // merge leaves existing keys alone, so a path SQLite read itself wins over one
            // recovered from pages, and recovery only fills gaps.
            locations.merge(more);
        }
    }

    auto libraryCopy = copies.copyIn(volume, folder / "Library.itdb");
    if (!libraryCopy) return tl::unexpected(libraryCopy.error());
    auto db = ReadOnlySQLite::openCopy(libraryCopy->string());
    std::string libraryProblem;
    if (!db) {
        libraryProblem = plainMessage(db.error());
    } else if (auto real = db->requireTables(kLibraryTables); !real) {
        // Not a list of tables SQLite can read, or not the tables it should be: only the pages
        // are read (recovery makes tables of its own, never a view).
        libraryProblem = plainMessage(real.error());
        // Replacing the database with the error makes the later tests of db skip SQLite's own
        // reading, and keeps the error to return if recovery fails too. The message has to be
        // taken first, because the error is moved from here.
        db = tl::unexpected(std::move(real.error()));
    } else {
        libraryProblem = pageCheckFinding(*db);
    }
    NanoLibrary library;
    if (libraryProblem.empty()) {
        auto whole = readLibraryFrom(*db, locations);
        if (whole) {
            library = std::move(*whole);
        } else {
            // A database can pass the page check and still fail to read, for instance when an
            // expected column is absent. It then takes the same recovery path as one with bad
            // pages.
            libraryProblem = plainMessage(whole.error());
        }
    }
    std::vector<CatalogSkippedRegion> libraryLost;
    if (!libraryProblem.empty()) {
        if (db) {
            // Asks the damaged database how many tracks it should have, so the loss can be shown:
            // a count of 500 with 480 rows recovered gives 500 declared and 480 read. If the count
            // fails or is 0, the number actually read is used further down.
            auto count = db->query("SELECT count(*) AS n FROM item");
            if (count && !count->empty()) {
                damage.declaredTracks = integerColumn(count->front(), "n").value_or(0);
            }
        }
        // The pages read on their own give every row that checks out, where SQLite may stop at
        // the first bad page or take a half-zeroed row for a track; SQLite's own reading, table
        // by table, is the way only when the pages give nothing.
        if (auto recovered = recoverPages(*libraryCopy, "Library.itdb", copies, kLibraryShapes)) {
            library = libraryFromRecovered(recovered->db, locations);
            for (const auto& lost : recovered->pages.lost) {
                libraryLost.push_back({lost.offset, lost.length, lost.reason});
            }
        } else if (db) {
            library = readDamagedLibrary(*db, locations);
        } else {
            return tl::unexpected(db.error());
        }
    }
    if (damage.declaredTracks == 0)
        damage.declaredTracks = static_cast<std::int64_t>(library.tracks.size());

    std::int64_t unknown = 0;
    if (!locationsFinding.empty()) {
        for (auto& track : library.tracks) {
            // A track without a path is marked unknown only when Locations is damaged. With an
            // intact Locations database, a missing path just means no location was recorded.
            if (track.normalizedRelativePath) continue;
            track.locationUnknown = true;
            ++unknown;
        }
        damage.skippedRegions.push_back(
            {0, fileLength(volume, locationsFile),
             "Locations.itdb is damaged (" + locationsFinding + "): where " +
                 std::to_string(unknown) +
                 (unknown == 1 ? " track's file lies" : " tracks' files lie") + " is not known."});
    }
    if (!libraryProblem.empty()) {
        const auto reason = "Library.itdb is damaged (" + libraryProblem + ").";
        // With no list of lost pages, the region covers the whole file from offset 0. Otherwise
        // each lost stretch is its own region, and the overall reason is put in front of the first
        // one's text so that it appears once.
        if (libraryLost.empty()) {
            damage.skippedRegions.push_back(
                {0, fileLength(volume, folder / "Library.itdb"), reason});
        } else {
            // Where recovery could say which pages were lost, those are the regions.
            libraryLost.front().reason = reason + " " + libraryLost.front().reason;
            damage.skippedRegions.insert(damage.skippedRegions.end(), libraryLost.begin(),
                                         libraryLost.end());
        }
    }

    IPodDeviceCatalogReadResult result;
    result.catalogArtifactPath = "iPod_Control/iTunes/iTunes Library.itlp";
    result.databaseVersion = library.databaseVersion;
    // Counted before the tracks are moved out, since the moved-from vector could no longer give
    // the number.
    damage.readTracks = static_cast<std::int64_t>(library.tracks.size());
    result.tracks = std::move(library.tracks);
    result.playlists = std::move(library.playlists);
    result.deviceDisplayName = std::move(library.deviceDisplayName);
    // If neither database turned out to have a problem, the damage record is left off and the
    // result looks like that of a normal read.
    if (!damage.skippedRegions.empty()) result.damage = std::move(damage);
    readItemStats(volume, folder, copies, result);
    return result;
}

}  // namespace

// Returns a complete map or an error, never a partial map. It does not check the pages itself;
// readNano7GCatalog does that before passing its copy in.
CatalogResult<std::unordered_map<std::int64_t, std::string>> readLocations(
    const std::filesystem::path& locationsDatabase) {
    auto db = ReadOnlySQLite::openCopy(locationsDatabase.string());
    if (!db) return tl::unexpected(db.error());
    std::unordered_map<std::int64_t, std::string> locations;
    if (auto read = readLocationsInto(*db, locations); !read) return tl::unexpected(read.error());
    return locations;
}

// The locations must already be loaded, since paths are attached as the tracks are read. The
// tables are verified here, but the page check is left to the caller.
CatalogResult<NanoLibrary> readLibrary(
    const std::filesystem::path& libraryDatabase,
    const std::unordered_map<std::int64_t, std::string>& locations) {
    auto db = ReadOnlySQLite::openCopy(libraryDatabase.string());
    if (!db) return tl::unexpected(db.error());
    if (auto real = db->requireTables(kLibraryTables); !real) return tl::unexpected(real.error());
    return readLibraryFrom(*db, locations);
}

// With damaged set, everything goes to readDamagedNano, which tolerates faults. Otherwise the
// first problem in Locations or Library ends the read with an error and no partial catalog is
// returned.
CatalogResult<IPodDeviceCatalogReadResult> readNano7GCatalog(const Volume& volume,
                                                             const DeviceProfile& profile,
                                                             bool damaged) {
    const auto folder = appendingRelativePath(volume.root(), profile.catalog.relativePath);
    auto copies = PrivateDatabaseCopy::create();
    if (!copies) return tl::unexpected(copies.error());
    if (damaged) return readDamagedNano(volume, folder, *copies);
    // Each database's pages are checked before it is read: a damaged page would otherwise pass
    // as rows that are simply not there (tracks reported missing, ids that never existed).
    auto checked =
        [&](const std::filesystem::path& database) -> CatalogResult<std::filesystem::path> {
        auto copy = copies->copyIn(volume, database);
        if (!copy) return copy;
        auto db = ReadOnlySQLite::openCopy(copy->string());
        if (!db) return tl::unexpected(db.error());
        // A file SQLite cannot take for a database at all is said in SQLite's own words; only one
        // it reads is checked page by page.
        if (auto refused = db->notADatabase()) return tl::unexpected(std::move(*refused));
        if (auto finding = pageCheckFinding(*db); !finding.empty()) {
            return tl::unexpected(
                IPodDeviceCatalogReadError::databaseDamaged(database.string(), finding));
        }
        return copy;
    };
    auto locationsCopy = checked(folder / "Locations.itdb");
    if (!locationsCopy) return tl::unexpected(locationsCopy.error());
    auto locations = readLocations(*locationsCopy);
    if (!locations) return tl::unexpected(locations.error());
    auto libraryCopy = checked(folder / "Library.itdb");
    if (!libraryCopy) return tl::unexpected(libraryCopy.error());
    auto library = readLibrary(*libraryCopy, *locations);
    if (!library) return tl::unexpected(library.error());
    IPodDeviceCatalogReadResult result;
    result.catalogArtifactPath = "iPod_Control/iTunes/iTunes Library.itlp";
    result.databaseVersion = library->databaseVersion;
    result.tracks = std::move(library->tracks);
    result.playlists = std::move(library->playlists);
    result.deviceDisplayName = std::move(library->deviceDisplayName);
    // Comes last because it matches rows against result.tracks. It cannot turn a good read into a
    // failure: trouble in Dynamic.itdb ends up only in historyNote.
    readItemStats(volume, folder, *copies, result);
    return result;
}

// The span points at a constant array with static storage, so callers may keep it for the life of
// the program.
std::span<const std::string_view> libraryTableShapes() {
    return kLibraryShapes;
}

}  // namespace lumenor
