// Read-only access to an SQLite database file: open without creating anything, run a statement
// with text parameters, get every row back as a map from column name to a typed value. Failures
// are catalog read errors, so they reach the user worded like every other read failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
class ReadOnlySQLite {
public:
    // missingCatalogArtifact when no file exists at path; probeFailed with SQLite's message when
    // it cannot be opened. Opened read-only and serialized (flags 0x10001), never created.
    [[nodiscard]] static tl::expected<ReadOnlySQLite, IPodDeviceCatalogReadError> open(
        const std::string& path);

    // Runs one statement, binding each text to the parameter of the same position (from 1).
    // The statement is finalized on every path.
    [[nodiscard]] tl::expected<std::vector<SQLiteRow>, IPodDeviceCatalogReadError> query(
        const std::string& sql, const std::vector<std::string>& bindings = {}) const;

    // The same, handing each row to onRow as it is stepped instead of collecting the rows, so a
    // large result is never held twice. A failure after some rows still fails the whole query.
    [[nodiscard]] tl::expected<void, IPodDeviceCatalogReadError> forEachRow(
        const std::string& sql, const std::vector<std::string>& bindings,
        const std::function<void(SQLiteRow&&)>& onRow) const;

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    explicit ReadOnlySQLite(sqlite3* db) : db_(db) {}
    std::unique_ptr<sqlite3, Close> db_;
};

}  // namespace lumenor
