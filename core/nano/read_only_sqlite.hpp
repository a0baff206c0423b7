// Read-only access to an SQLite database file: open without creating anything, run a statement
// with text parameters, get every row back as a map from column name to a typed value. Failures
// are catalog read errors, so they reach the user worded like every other read failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/catalog/catalog_model.hpp"

struct sqlite3;

namespace lumenor {

struct SQLiteNull {
    bool operator==(const SQLiteNull&) const = default;
};

// integer for INTEGER cells, text for TEXT cells, null for NULL, REAL and BLOB cells.
using SQLiteValue = std::variant<std::int64_t, std::string, SQLiteNull>;

struct SQLiteRow {
    std::unordered_map<std::string, SQLiteValue> columns;
    bool operator==(const SQLiteRow&) const = default;

    // The integer or text in the named column, or nothing when it is absent or of another kind.
    const std::int64_t* integer(const std::string& name) const;
    const std::string* text(const std::string& name) const;
};

// One open connection, closed when the object goes away. Move-only: a connection belongs to the
// one reading step that opened it.
//
// Every statement runs under a work budget (SQLite's virtual-machine steps) and keeps its
// temporary tables in memory, within a process-wide cap on SQLite's memory, so that a crafted
// database (a recursive view, a huge sort) fails fast instead of running for long or filling the
// temporary folder.
class ReadOnlySQLite {
public:
    // missingCatalogArtifact when no file exists at path; probeFailed with SQLite's message when
    // it cannot be opened. Opened read-only and serialized (flags 0x10001), never created.
    [[nodiscard]] static tl::expected<ReadOnlySQLite, IPodDeviceCatalogReadError> open(
        const std::string& path);

    // A private copy of a database, opened so that SQLite may bring the copy up to date (roll
    // back a hot journal, read a write-ahead log beside it), while no statement may change it.
    [[nodiscard]] static tl::expected<ReadOnlySQLite, IPodDeviceCatalogReadError> openCopy(
        const std::string& path);

    // Lowers (or raises) the step budget of the statements that follow.
    void setStepBudget(std::int64_t steps) { stepBudget_ = steps; }

    // probeFailed unless each named table, where it exists, is a real table: a view of that
    // name (which could make any query arbitrarily expensive) is refused.
    [[nodiscard]] tl::expected<void, IPodDeviceCatalogReadError> requireTables(
        const std::vector<std::string>& names) const;

    // SQLite's refusal of the whole file (SQLITE_NOTADB: no database header, or one it cannot
    // take), as its own error; nothing when SQLite reads the file as a database, damaged or not.
    [[nodiscard]] std::optional<IPodDeviceCatalogReadError> notADatabase() const;

    // Runs one statement, binding each text to the parameter of the same position (from 1).
    // The statement is finalized on every path.
    [[nodiscard]] tl::expected<std::vector<SQLiteRow>, IPodDeviceCatalogReadError> query(
        const std::string& sql, const std::vector<std::string>& bindings = {}) const;

    // The same, handing each row to onRow as it is stepped instead of collecting the rows, so a
    // large result is never held twice. A failure after some rows still fails the whole query.
    [[nodiscard]] tl::expected<void, IPodDeviceCatalogReadError> forEachRow(
        const std::string& sql, const std::vector<std::string>& bindings,
        const std::function<void(SQLiteRow&&)>& onRow) const;

    // The budget of virtual-machine steps each statement may take (reading a 50,000-track library
    // takes about 3 million in its largest statement), and the cap on all of SQLite's memory in
    // this process.
    static constexpr std::int64_t kStepBudget = 200'000'000;
    static constexpr std::int64_t kMemoryCap = std::int64_t{512} << 20;

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    // Counted by SQLite's progress handler; kept apart so that its address survives moves.
    struct Work {
        std::int64_t stepsLeft = 0;
        bool exhausted = false;
    };
    static constexpr int kStepsPerCall = 10'000;
    static int countWork(void* context);
    static tl::expected<ReadOnlySQLite, IPodDeviceCatalogReadError> openWith(
        const std::string& path, int flags);
    explicit ReadOnlySQLite(sqlite3* db) : db_(db), work_(std::make_unique<Work>()) {}
    std::unique_ptr<sqlite3, Close> db_;
    std::unique_ptr<Work> work_;
    std::int64_t stepBudget_ = kStepBudget;
};

}  // namespace lumenor
