// Writes the SQLite catalog of a 7th-generation nano ("Locations.itdb" and "Library.itdb") for
// tests, benchmarks and the sample-iPod tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumenor::testing {

struct NanoItem {
    std::int64_t pid = 0;
    std::optional<std::string> title, artist, album;
    std::optional<std::int64_t> totalTimeMs, trackNumber, discNumber, artworkCacheID, mediaKind;
    std::optional<std::int64_t> bitRate;
    std::optional<std::string> seriesName;
    std::optional<std::int64_t> seasonNumber, episodeSortID;
    std::int64_t physicalOrder = 0;
    // The location row: a path relative to the base location (or beginning "iPod_Control/").
    std::optional<std::string> location;
    std::optional<std::int64_t> baseLocationID = 1;
};

struct NanoContainer {
    std::int64_t pid = 0;
    std::optional<std::string> name;
    std::int64_t distinguishedKind = 0;
    std::int64_t isHidden = 0;
    std::int64_t nameOrder = 0;
    // (item pid, physical order or none)
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> entries;
};

struct NanoLibrarySpec {
    std::vector<NanoItem> items;
    std::vector<NanoContainer> containers;
    std::optional<std::int64_t> primaryContainer;
    std::int64_t major = 1, minor = 12;
    bool withVideoInfo = true;
    bool withDistinguishedKind = true;
    bool withDbInfoRow = true;
    std::vector<std::pair<std::int64_t, std::string>> baseLocations = {{1, "iPod_Control/Music"}};
};

// Writes both databases into the catalog folder (created when missing).
void writeNanoLibrary(const std::filesystem::path& catalogFolder, const NanoLibrarySpec& shape);

// One row of the history database the nano keeps beside its library (Dynamic.itdb, table
// item_stats). Dates are the nano's: seconds since 2001-01-01, local time.
struct NanoItemStats {
    std::int64_t itemPID = 0;
    std::int64_t playCount = 0, skipCount = 0, datePlayed = 0, dateSkipped = 0;
    std::int64_t bookmarkMs = 0, rating = 0, hasBeenPlayed = 0;
};
void writeNanoDynamic(const std::filesystem::path& catalogFolder,
                      const std::vector<NanoItemStats>& stats);

// Runs SQL on a database file, creating it; for tests that shape a database by hand.
void executeSQL(const std::filesystem::path& database, const std::string& sql);

}  // namespace lumenor::testing
