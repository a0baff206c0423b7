// Rows recovered from the pages of a damaged SQLite database file, for when SQLite itself cannot
// open it or walk a table (a file cut short, a zeroed sector in a table's inner pages). The file
// format is public: a header, fixed-size pages, each table a b-tree of pages whose leaves hold
// the rows as records. Recovery reads the schema from the first page, walks each table's tree as
// far as it goes, then looks at every leaf page no walk reached (a tree cut off from its root)
// and gives each of its rows to the one table whose shape it fits. What it finds goes into a new
// database of the reader's own, with the same tables, which the ordinary reader then reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace lumenor {

struct PageRecovery {
    // A range of the file that held rows no longer readable, and why.
    struct Lost {
        std::int64_t offset = 0;
        std::int64_t length = 0;
        std::string reason;
        bool operator==(const Lost&) const = default;
    };
    std::int64_t recoveredRows = 0;
    // Rows read from a page no table reached whose shape fitted no table (or more than one).
    std::int64_t unplacedRows = 0;
    std::vector<Lost> lost;  // in file order
};

// Recovers the rows of the database held in bytes (fileName names it in the findings) into a
// new database at into, which must not exist yet. When the first page is gone (the header and
// the list of tables), the page size is read from the pages themselves and the tables are those
// of knownTables ("CREATE TABLE name (...)" as the reader expects them) that no surviving part of
// the list names, each recognised by the shape of its rows. Fails, with the reason, when not
// even that gives a list of tables.
[[nodiscard]] tl::expected<PageRecovery, std::string> recoverDatabasePages(
    std::span<const std::uint8_t> bytes, const std::string& fileName,
    const std::filesystem::path& into, std::span<const std::string_view> knownTables = {});

}  // namespace lumenor
