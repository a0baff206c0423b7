// The read-only SQLite layer.
#include "core/nano/read_only_sqlite.hpp"

#include <filesystem>
#include <mutex>

#include <sqlite3.h>

namespace lumenor {
namespace {

using Error = IPodDeviceCatalogReadError;

// Opens SQLite databases and runs statements on them under a memory cap and a work budget. open()
// and openCopy() differ in their flags and share openWith(), which installs the progress handler.
// query() and requireTables() go through forEachRow(), which prepares, binds, steps and turns each
// result into an SQLiteRow. That method refills the work counter which countWork() draws down
// while SQLite runs, so the counter belongs to the connection and not to a single statement.
struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

tl::unexpected<Error> sqliteFailure(sqlite3* db) {
    return tl::unexpected(Error::probeFailed(sqlite3_errmsg(db)));
}

}  // namespace

// Null means either that the column is absent or that it holds another type, NULL included. The
// pointer refers into this row and lasts no longer than it.
const std::int64_t* SQLiteRow::integer(const std::string& name) const {
    const auto found = columns.find(name);
    return found == columns.end() ? nullptr : std::get_if<std::int64_t>(&found->second);
}

const std::string* SQLiteRow::text(const std::string& name) const {
    const auto found = columns.find(name);
    return found == columns.end() ? nullptr : std::get_if<std::string>(&found->second);
}

void ReadOnlySQLite::Close::operator()(sqlite3* db) const {
    // sqlite3_close refuses while statements are unfinalized, so the methods here finalize their
    // own before they return.
    sqlite3_close(db);
}

int ReadOnlySQLite::countWork(void* context) {
    auto* work = static_cast<Work*>(context);
    // SQLite calls this about once per kStepsPerCall virtual machine steps. With a budget of 2500
    // and 1000 steps per call, the counter goes to 1500, 500 and -500, and the third call stops
    // the statement.
    work->stepsLeft -= kStepsPerCall;
    if (work->stepsLeft > 0) return 0;
    work->exhausted = true;
    return 1;  // interrupts the statement
}

tl::expected<ReadOnlySQLite, IPodDeviceCatalogReadError> ReadOnlySQLite::open(
    const std::string& path) {
    return openWith(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX);
}

// Opened read-write so that SQLite can roll back a leftover journal or recover a write-ahead log.
// This can change the files, so path must name a disposable copy.
tl::expected<ReadOnlySQLite, IPodDeviceCatalogReadError> ReadOnlySQLite::openCopy(
    const std::string& path) {
    auto connection = openWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX);
    if (!connection) return connection;
    // Recovery happens below the statements; statements themselves may not write.
    if (auto readOnly = connection->query("PRAGMA query_only = 1"); !readOnly) {
        return tl::unexpected(readOnly.error());
    }
    return connection;
}

tl::expected<ReadOnlySQLite, IPodDeviceCatalogReadError> ReadOnlySQLite::openWith(
    const std::string& path, int flags) {
    std::error_code ec;
    // Gives a missing file its own error instead of SQLite's general one. A path that cannot be
    // examined also counts as missing.
    if (!std::filesystem::exists(std::filesystem::path(path), ec)) {
        return tl::unexpected(Error::missingCatalogArtifact(path));
    }
    static std::once_flag capped;
    // The limit covers all SQLite use in the process, so it is set once and not per connection.
    std::call_once(capped, [] { sqlite3_hard_heap_limit64(kMemoryCap); });
    sqlite3* db = nullptr;
    const int status = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (status != SQLITE_OK || db == nullptr) {
        if (db == nullptr) {
            return tl::unexpected(Error::probeFailed("SQLite could not open " + path + "."));
        }
        // A failed open can still return a handle. Its message must be read before the close, and
        // the handle must be closed or it leaks.
        auto failure = Error::probeFailed(sqlite3_errmsg(db));
        sqlite3_close(db);
        return tl::unexpected(std::move(failure));
    }
    ReadOnlySQLite connection(db);
    // SQLite keeps this raw pointer, so the counter must stay at the same address when the
    // connection is moved to the caller.
    sqlite3_progress_handler(db, kStepsPerCall, &ReadOnlySQLite::countWork, connection.work_.get());
    // Keeps temporary tables and sorting in memory, under the heap limit, instead of in files on
    // disk.
    if (auto memory = connection.query("PRAGMA temp_store = MEMORY"); !memory) {
        return tl::unexpected(memory.error());
    }
    return connection;
}

tl::expected<void, IPodDeviceCatalogReadError> ReadOnlySQLite::requireTables(
    const std::vector<std::string>& names) const {
    for (const auto& name : names) {
        // A name the schema lacks gives no rows and passes; only a view or other non-table of that
        // name is refused.
        auto rows = query("SELECT type FROM sqlite_master WHERE name = ? COLLATE NOCASE", {name});
        if (!rows) return tl::unexpected(rows.error());
        for (const auto& row : *rows) {
            const auto* type = row.text("type");
            if (type != nullptr && *type != "table") {
                return tl::unexpected(Error::probeFailed("The database's " + name + " is a " +
                                                         *type + ", not a table."));
            }
        }
    }
    return {};
}

tl::expected<std::vector<SQLiteRow>, IPodDeviceCatalogReadError> ReadOnlySQLite::query(
    const std::string& sql, const std::vector<std::string>& bindings) const {
    std::vector<SQLiteRow> rows;
    // Rows gathered before a failure are dropped, so callers get the full result or an error.
    auto done =
        forEachRow(sql, bindings, [&rows](SQLiteRow&& row) { rows.push_back(std::move(row)); });
    if (!done) return tl::unexpected(done.error());
    return rows;
}

std::optional<IPodDeviceCatalogReadError> ReadOnlySQLite::notADatabase() const {
    if (!db_) return std::nullopt;
    static constexpr std::string_view kList = "SELECT 1 FROM sqlite_master LIMIT 1";
    sqlite3_stmt* raw = nullptr;
    const int prepared =
        sqlite3_prepare_v2(db_.get(), kList.data(), static_cast<int>(kList.size()), &raw, nullptr);
    const Statement statement(raw);
    // Opening reads little of the file, so a wrong header shows only once a statement needs the
    // schema, in either prepare or step.
    const int code = prepared == SQLITE_OK && raw != nullptr ? sqlite3_step(raw) : prepared;
    // The low byte is the primary result code, so extended codes match too.
    if ((code & 0xff) != SQLITE_NOTADB) return std::nullopt;
    return Error::probeFailed(sqlite3_errmsg(db_.get()));
}

tl::expected<void, IPodDeviceCatalogReadError> ReadOnlySQLite::forEachRow(
    const std::string& sql, const std::vector<std::string>& bindings,
    const std::function<void(SQLiteRow&&)>& onRow) const {
    if (!db_) return tl::unexpected(Error::probeFailed("SQLite connection is closed."));
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
            SQLITE_OK ||
        raw == nullptr) {
        // raw is null after a failed prepare or for SQL with no statement, and finalizing null
        // does nothing.
        sqlite3_finalize(raw);
        return sqliteFailure(db_.get());
    }
    const Statement statement(raw);
    // Each statement starts with a full budget. A query run from inside onRow on this connection
    // would refill the outer one's counter too.
    work_->stepsLeft = stepBudget_;
    work_->exhausted = false;
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        // SQLITE_TRANSIENT: SQLite copies the text before the call returns.
        if (sqlite3_bind_text(raw, static_cast<int>(i + 1), bindings[i].c_str(),
                              static_cast<int>(bindings[i].size()),
                              SQLITE_TRANSIENT) != SQLITE_OK) {
            return sqliteFailure(db_.get());
        }
    }
    const int columnCount = sqlite3_column_count(raw);
    while (true) {
        const int step = sqlite3_step(raw);
        if (step == SQLITE_DONE) return {};
        // The flag tells a spent budget from an interrupt with another cause, which is reported
        // with SQLite's own message.
        if (step == SQLITE_INTERRUPT && work_->exhausted) {
            return tl::unexpected(Error::probeFailed(
                "A query of the database took more work than any real iPod database needs."));
        }
        if (step != SQLITE_ROW) return sqliteFailure(db_.get());
        SQLiteRow row;
        row.columns.reserve(static_cast<std::size_t>(columnCount));
        for (int c = 0; c < columnCount; ++c) {
            const char* name = sqlite3_column_name(raw, c);
            if (name == nullptr) continue;
            // Floating-point and blob values keep this null, since the switch converts only
            // integers and text.
            SQLiteValue value = SQLiteNull{};
            switch (sqlite3_column_type(raw, c)) {
                case SQLITE_INTEGER:
                    value = static_cast<std::int64_t>(sqlite3_column_int64(raw, c));
                    break;
                case SQLITE_TEXT:
                    if (const auto* text = sqlite3_column_text(raw, c)) {
                        // The byte count is asked for after the text, so it measures the UTF-8
                        // form, and text with embedded zero bytes keeps its full length.
                        value = std::string(reinterpret_cast<const char*>(text),
                                            static_cast<std::size_t>(sqlite3_column_bytes(raw, c)));
                    }
                    break;
                default:
                    break;
            }
            // A later column of the same name replaces the earlier one.
            row.columns.insert_or_assign(name, std::move(value));
        }
        onRow(std::move(row));
    }
}

}  // namespace lumenor
