// The nano catalog writer.
#include "tools/builders/nano_builder.hpp"

#include <stdexcept>
#include <variant>

#include <sqlite3.h>

namespace lumenor::testing {
namespace {

// Writes the SQLite files of a nano catalog, Locations.itdb, Library.itdb and Dynamic.itdb, from
// plain descriptions of items, containers and play statistics. Database owns one connection for
// the length of a scope and turns SQLite errors into exceptions. The writers delete the old file,
// create the tables, then insert the rows inside one transaction and commit at the end; if a row
// fails, the exception closes the connection and the uncommitted rows are rolled back. Item pids
// tie the rows of the three files together. executeSQL runs further statements on a database by
// path.
class Database {
public:
    explicit Database(const std::filesystem::path& path) {
        if (sqlite3_open(path.string().c_str(), &db_) != SQLITE_OK) {
            throw std::runtime_error("cannot create " + path.string());
        }
    }
    ~Database() { sqlite3_close(db_); }
    // The destructor closes the handle, so a copy would close it a second time.
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            // SQLite allocated the message, so it is copied before being freed. The SQL may hold
            // several statements; they run in order and stop at the first that fails.
            std::string text = message != nullptr ? message : "unknown";
            sqlite3_free(message);
            throw std::runtime_error(text + " in " + sql);
        }
    }

    // Inserts one row; values are bound (optional ints and texts), so any text is safe.
    using Value = std::variant<std::monostate, std::int64_t, std::string>;
    void insert(const std::string& sql, const std::vector<Value>& values) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            // SQLite numbers parameters from 1: values[0] goes to the first question mark. The
            // order of the values must follow the order of the placeholders.
            const int index = static_cast<int>(i + 1);
            if (const auto* n = std::get_if<std::int64_t>(&values[i])) {
                sqlite3_bind_int64(statement, index, *n);
            } else if (const auto* t = std::get_if<std::string>(&values[i])) {
                // The length is taken from the string instead of searching for a terminator, and
                // SQLITE_TRANSIENT makes SQLite keep its own copy of the bytes.
                sqlite3_bind_text(statement, index, t->c_str(), static_cast<int>(t->size()),
                                  SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(statement, index);
            }
        }
        const int step = sqlite3_step(statement);
        // Finalized before the result is checked, so a failed row leaves no open statement behind;
        // sqlite3_close refuses to close a connection that still has one.
        sqlite3_finalize(statement);
        if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    }

private:
    sqlite3* db_ = nullptr;
};

// Turns an absent optional into SQL NULL. A present value is kept even when it is zero or empty:
// track number 0 is stored as 0, not as NULL.
template <typename T>
Database::Value value(const std::optional<T>& v) {
    if (!v) return std::monostate{};
    return *v;
}

}  // namespace

void executeSQL(const std::filesystem::path& database, const std::string& sql) {
    // SQLite creates the file if it does not exist. Without a BEGIN in the SQL, statements commit
    // one by one, so those before a failing one stay in effect.
    Database db(database);
    db.exec(sql);
}

void writeNanoLibrary(const std::filesystem::path& folder, const NanoLibrarySpec& shape) {
    std::filesystem::create_directories(folder);
    // The tables are made with plain CREATE TABLE, which fails on a file that already has them.
    // Removing a file that is not there is no error.
    std::filesystem::remove(folder / "Locations.itdb");
    std::filesystem::remove(folder / "Library.itdb");
    {
        // The inner scope closes this connection before the library file is opened.
        Database locations(folder / "Locations.itdb");
        locations.exec(
            "CREATE TABLE base_location (id INTEGER PRIMARY KEY, path TEXT);"
            "CREATE TABLE location (item_pid INTEGER, sub_id INTEGER, base_location_id INTEGER,"
            " location TEXT, kind INTEGER);"
            "BEGIN;");
        for (const auto& [id, path] : shape.baseLocations) {
            locations.insert("INSERT INTO base_location VALUES (?, ?)", {id, path});
        }
        for (const auto& item : shape.items) {
            // An item without a location still gets its row in the item table below, which lets a
            // catalog hold a track that has no file entry.
            if (!item.location) continue;
            locations.insert("INSERT INTO location VALUES (?, 0, ?, ?, 1)",
                             {item.pid, value(item.baseLocationID), *item.location});
        }
        locations.exec("COMMIT;");
    }
    Database library(folder / "Library.itdb");
    library.exec(
        "CREATE TABLE version_info (id INTEGER PRIMARY KEY, major INTEGER, minor INTEGER);"
        "CREATE TABLE db_info (pid INTEGER PRIMARY KEY, primary_container_pid INTEGER);"
        "CREATE TABLE item (pid INTEGER PRIMARY KEY, title TEXT, artist TEXT, album TEXT,"
        " total_time_ms INTEGER, track_number INTEGER, disc_number INTEGER,"
        " artwork_cache_id INTEGER, media_kind INTEGER, physical_order INTEGER, rating REAL);"
        "CREATE TABLE avformat_info (item_pid INTEGER, bit_rate INTEGER);"
        "CREATE TABLE item_to_container (container_pid INTEGER, item_pid INTEGER,"
        " physical_order INTEGER);");
    // The rows below are inserted by position, without column names, so this choice and the
    // matching one in the container loop must change together: five columns with
    // distinguished_kind, four without.
    library.exec(shape.withDistinguishedKind
                     ? "CREATE TABLE container (pid INTEGER PRIMARY KEY, name TEXT,"
                       " distinguished_kind INTEGER, is_hidden INTEGER, name_order INTEGER);"
                     : "CREATE TABLE container (pid INTEGER PRIMARY KEY, name TEXT,"
                       " is_hidden INTEGER, name_order INTEGER);");
    if (shape.withVideoInfo) {
        library.exec(
            "CREATE TABLE video_info (item_pid INTEGER, series_name TEXT,"
            " season_number INTEGER, episode_sort_id INTEGER);");
    }
    library.exec("BEGIN;");
    library.insert("INSERT INTO version_info VALUES (1, ?, ?)", {shape.major, shape.minor});
    // Gives three cases to build: no row in db_info, a row whose primary container is NULL, and a
    // row that names one.
    if (shape.withDbInfoRow) {
        library.insert("INSERT INTO db_info VALUES (1, ?)", {value(shape.primaryContainer)});
    }
    for (const auto& item : shape.items) {
        // Ten bound values and a fixed rating fill the eleven columns in the order of the CREATE
        // TABLE. pid is the primary key, so a repeated pid throws.
        library.insert("INSERT INTO item VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 4.5)",
                       {item.pid, value(item.title), value(item.artist), value(item.album),
                        value(item.totalTimeMs), value(item.trackNumber), value(item.discNumber),
                        value(item.artworkCacheID), value(item.mediaKind), item.physicalOrder});
        if (item.bitRate) {
            library.insert("INSERT INTO avformat_info VALUES (?, ?)", {item.pid, *item.bitRate});
        }
        // One of the three fields is enough for a row, the others becoming NULL. The flag is
        // tested as well because without it the table does not exist and the insert would throw.
        if (shape.withVideoInfo && (item.seriesName || item.seasonNumber || item.episodeSortID)) {
            library.insert("INSERT INTO video_info VALUES (?, ?, ?, ?)",
                           {item.pid, value(item.seriesName), value(item.seasonNumber),
                            value(item.episodeSortID)});
        }
    }
    for (const auto& container : shape.containers) {
        if (shape.withDistinguishedKind) {
            library.insert("INSERT INTO container VALUES (?, ?, ?, ?, ?)",
                           {container.pid, value(container.name), container.distinguishedKind,
                            container.isHidden, container.nameOrder});
        } else {
            library.insert(
                "INSERT INTO container VALUES (?, ?, ?, ?)",
                {container.pid, value(container.name), container.isHidden, container.nameOrder});
        }
        // The table has no key or foreign key, so an item may be listed twice in a container, and
        // an entry may name a pid that no item has.
        for (const auto& [item, order] : container.entries) {
            library.insert("INSERT INTO item_to_container VALUES (?, ?, ?)",
                           {container.pid, item, value(order)});
        }
    }
    library.exec("COMMIT;");
}

}  // namespace lumenor::testing

namespace lumenor::testing {

void writeNanoDynamic(const std::filesystem::path& catalogFolder,
                      const std::vector<NanoItemStats>& stats) {
    std::filesystem::create_directories(catalogFolder);
    const auto path = catalogFolder / "Dynamic.itdb";
    std::filesystem::remove(path);
    Database dynamic(path);
    // BEGIN comes before CREATE TABLE here, so a failing row undoes the table too. In
    // writeNanoLibrary the tables are created before the transaction and would remain.
    dynamic.exec(
        "BEGIN;"
        "CREATE TABLE item_stats (item_pid INTEGER PRIMARY KEY, has_been_played INTEGER,"
        " date_played INTEGER, play_count_user INTEGER, play_count_recent INTEGER,"
        " date_skipped INTEGER, skip_count_user INTEGER, skip_count_recent INTEGER,"
        " bookmark_time_ms INTEGER, bookmark_time_ms_common INTEGER, user_rating INTEGER,"
        " user_rating_common INTEGER);");
    for (const auto& row : stats) {
        // The columns are named because just eight of the twelve are filled. The two recent counts
        // and the two common columns stay NULL.
        dynamic.insert(
            "INSERT INTO item_stats (item_pid, has_been_played, date_played, play_count_user,"
            " date_skipped, skip_count_user, bookmark_time_ms, user_rating)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {row.itemPID, row.hasBeenPlayed, row.datePlayed, row.playCount, row.dateSkipped,
             row.skipCount, row.bookmarkMs, row.rating});
    }
    dynamic.exec("COMMIT;");
}

}  // namespace lumenor::testing
