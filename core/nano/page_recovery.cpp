// Page-level recovery of an SQLite database file.
#include "core/nano/page_recovery.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <variant>

#include "core/io/byte_reader.hpp"

namespace lumenor {
namespace {

constexpr std::uint8_t kTableInterior = 0x05;
constexpr std::uint8_t kTableLeaf = 0x0D;

// A varint of the file format at p, within end: its value and length, or nothing past the end.
bool readVarint(const std::uint8_t* p, const std::uint8_t* end, std::uint64_t& value,
                std::size_t& length) {
    value = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        if (p + i >= end) return false;
        if (i == 8) {
            value = (value << 8) | p[i];
            length = 9;
            return true;
        }
        value = (value << 7) | (p[i] & 0x7F);
        if ((p[i] & 0x80) == 0) {
            length = i + 1;
            return true;
        }
    }
    return false;
}

// One value of a record: NULL, an integer, a real, text (in the database's encoding) or a blob.
struct Null {};
struct Text {
    std::string bytes;
};
struct Blob {
    std::string bytes;
};
using Value = std::variant<Null, std::int64_t, double, Text, Blob>;

struct Row {
    std::int64_t rowid = 0;
    std::vector<Value> values;
    // Found by looking through the page's cell area rather than through its cell pointers
    // (which damage took): kept only where its shape fits its table.
    bool carved = false;
};

// The values of a record; nothing when it does not decode or its values do not fill the payload
// to its last byte, as every record SQLite writes does.
std::optional<std::vector<Value>> decodeRecord(const std::string& payload) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(payload.data());
    const auto* end = begin + payload.size();
    std::uint64_t headerSize = 0;
    std::size_t used = 0;
    if (!readVarint(begin, end, headerSize, used) || headerSize < used ||
        headerSize > payload.size()) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> types;
    for (const auto* p = begin + used; p < begin + headerSize;) {
        std::uint64_t type = 0;
        std::size_t length = 0;
        if (!readVarint(p, begin + headerSize, type, length)) return std::nullopt;
        if (type == 10 || type == 11) return std::nullopt;
        types.push_back(type);
        p += length;
    }
    std::vector<Value> values;
    values.reserve(types.size());
    const auto* body = begin + headerSize;
    for (const auto type : types) {
        static constexpr std::size_t kIntegerSizes[] = {0, 1, 2, 3, 4, 6, 8};
        std::size_t size = 0;
        if (type <= 6) {
            size = kIntegerSizes[type];
        } else if (type == 7) {
            size = 8;
        } else if (type >= 12) {
            size = static_cast<std::size_t>((type - (type % 2 == 0 ? 12 : 13)) / 2);
        }
        if (size > static_cast<std::size_t>(end - body)) return std::nullopt;
        if (type == 0) {
            values.emplace_back(Null{});
        } else if (type <= 6) {
            std::uint64_t bits = (body[0] & 0x80) != 0 ? ~std::uint64_t{0} : 0;
            for (std::size_t i = 0; i < size; ++i) bits = (bits << 8) | body[i];
            values.emplace_back(static_cast<std::int64_t>(bits));
        } else if (type == 7) {
            std::uint64_t bits = 0;
            for (std::size_t i = 0; i < 8; ++i) bits = (bits << 8) | body[i];
            double real = 0;
            std::memcpy(&real, &bits, sizeof real);
            values.emplace_back(real);
        } else if (type == 8 || type == 9) {
            values.emplace_back(static_cast<std::int64_t>(type - 8));
        } else if (type % 2 == 0) {
            values.emplace_back(Blob{std::string(reinterpret_cast<const char*>(body), size)});
        } else {
            // Text never holds a NUL byte: one that does was zeroed where it lay.
            if (std::memchr(body, 0, size) != nullptr) return std::nullopt;
            values.emplace_back(Text{std::string(reinterpret_cast<const char*>(body), size)});
        }
        body += size;
    }
    if (body != end) return std::nullopt;
    return values;
}

// A table as its CREATE statement declares it.
struct Table {
    std::string name;
    std::uint32_t root = 0;
    std::vector<std::string> columns;
    std::vector<char> affinity;  // 'i'nteger, 't'ext, 'r'eal, 'n'umeric, 'b'lob (none)
    int rowidColumn = -1;        // the INTEGER PRIMARY KEY column, stored as the row's key
    std::vector<Row> rows;
    std::unordered_set<std::int64_t> rowids;
    bool incomplete = false;  // its walk met a page it could not read
};

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The affinity SQLite gives a declared type.
char affinityOf(const std::string& declared) {
    const auto type = lowered(declared);
    if (type.find("int") != std::string::npos) return 'i';
    if (type.find("char") != std::string::npos || type.find("clob") != std::string::npos ||
        type.find("text") != std::string::npos) {
        return 't';
    }
    if (type.empty() || type.find("blob") != std::string::npos) return 'b';
    if (type.find("real") != std::string::npos || type.find("floa") != std::string::npos ||
        type.find("doub") != std::string::npos) {
        return 'r';
    }
    return 'n';
}

// The column definitions of "CREATE TABLE name (...)": names, declared types and the INTEGER
// PRIMARY KEY column; nothing for a statement this reading does not understand (or a table
// without row ids, whose pages hold no rows of this kind).
std::optional<Table> parseCreateTable(const std::string& sql) {
    const auto open = sql.find('(');
    const auto close = sql.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close <= open)
        return std::nullopt;
    if (lowered(sql.substr(close)).find("without") != std::string::npos) return std::nullopt;
    std::vector<std::string> parts;
    std::string current;
    int depth = 0;
    char quote = 0;
    for (std::size_t i = open + 1; i < close; ++i) {
        const char c = sql[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'' || c == '`' || c == '[') {
            quote = c == '[' ? ']' : c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == ',' && depth == 0) {
            parts.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    parts.push_back(current);
    Table table;
    for (auto part : parts) {
        const auto first = part.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) return std::nullopt;
        part = part.substr(first);
        const auto lower = lowered(part);
        bool constraint = false;
        for (const char* keyword : {"constraint", "primary", "unique", "check", "foreign"}) {
            const auto length = std::strlen(keyword);
            if (lower.compare(0, length, keyword) == 0 &&
                (lower.size() == length ||
                 (!std::isalnum(static_cast<unsigned char>(lower[length])) &&
                  lower[length] != '_'))) {
                constraint = true;
            }
        }
        if (constraint) continue;
        std::string name;
        std::size_t rest = 0;
        if (part[0] == '"' || part[0] == '`' || part[0] == '[') {
            const char end = part[0] == '[' ? ']' : part[0];
            const auto closing = part.find(end, 1);
            if (closing == std::string::npos) return std::nullopt;
            name = part.substr(1, closing - 1);
            rest = closing + 1;
        } else {
            rest = part.find_first_of(" \t\r\n");
            name = part.substr(0, rest);
            if (rest == std::string::npos) rest = part.size();
        }
        const auto tail = lowered(part.substr(rest));
        // The declared type: the words before the first constraint.
        std::string declared = tail;
        for (const char* keyword :
             {" primary", " not", " null", " unique", " default", " check", " references",
              " collate", " constraint", " generated", " as"}) {
            const auto at = (" " + declared).find(keyword);
            if (at != std::string::npos) declared = declared.substr(0, at == 0 ? 0 : at - 1);
        }
        const auto affinity = affinityOf(declared);
        const auto start = declared.find_first_not_of(" \t\r\n");
        const auto stop = declared.find_last_not_of(" \t\r\n");
        const auto type =
            start == std::string::npos ? std::string() : declared.substr(start, stop - start + 1);
        // Only a column declared exactly INTEGER PRIMARY KEY is the row's key.
        if (type == "integer" && tail.find("primary key") != std::string::npos) {
            table.rowidColumn = static_cast<int>(table.columns.size());
        }
        table.columns.push_back(name);
        table.affinity.push_back(affinity);
    }
    if (table.columns.empty()) return std::nullopt;
    return table;
}

class PageFile {
public:
    PageFile(std::span<const std::uint8_t> bytes, std::uint32_t pageSize, std::uint32_t usable)
        : bytes_(bytes), pageSize_(pageSize), usable_(usable) {}

    std::uint32_t pageCount() const {
        return static_cast<std::uint32_t>((bytes_.size() + pageSize_ - 1) / pageSize_);
    }
    // The page's bytes, or nothing when the file does not hold all of it.
    const std::uint8_t* page(std::uint32_t number) const {
        if (number < 1) return nullptr;
        const auto start = static_cast<std::size_t>(number - 1) * pageSize_;
        if (start + pageSize_ > bytes_.size()) return nullptr;
        return bytes_.data() + start;
    }
    // Where the b-tree header of a page starts (after the file header on page 1).
    static std::size_t headerOffset(std::uint32_t number) { return number == 1 ? 100 : 0; }
    std::uint8_t pageType(std::uint32_t number) const {
        const auto* p = page(number);
        return p == nullptr ? 0 : p[headerOffset(number)];
    }

    // The rows of a table leaf page; overflow pages used are added to overflow.
    std::vector<Row> leafRows(std::uint32_t number, std::set<std::uint32_t>& overflow) const {
        std::vector<Row> rows;
        const auto* p = page(number);
        if (p == nullptr || p[headerOffset(number)] != kTableLeaf) return rows;
        const auto* header = p + headerOffset(number);
        const auto cells = bytes::uint16BE(header + 3);
        const auto* end = p + usable_;
        const auto pointersEnd = static_cast<std::uint32_t>(headerOffset(number) + 8 + 2 * cells);
        // The byte ranges of the cells read, to look between them when pointers were lost.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> read;
        bool pointersLost = false;
        for (std::uint32_t i = 0; i < cells; ++i) {
            const auto* pointer = header + 8 + 2 * i;
            if (end - pointer < 2) break;
            const std::uint32_t offset = bytes::uint16BE(pointer);
            if (offset < pointersEnd || offset >= usable_) {
                pointersLost = true;
                continue;
            }
            auto cell = cellAt(p, offset, false, overflow);
            if (!cell) {
                pointersLost = true;
                continue;
            }
            read.emplace_back(offset, offset + cell->second);
            rows.push_back(std::move(cell->first));
        }
        if (!pointersLost) return rows;
        // Each stretch of the cell area no pointer led to is looked through, byte by byte, for
        // cells that decode exactly.
        std::sort(read.begin(), read.end());
        std::uint32_t at = std::max<std::uint32_t>(pointersEnd, 1);
        for (const auto& [start, stop] : read) {
            if (start > at) carveBetween(p, at, start, overflow, rows);
            at = std::max(at, stop);
        }
        carveBetween(p, at, usable_, overflow, rows);
        return rows;
    }

    // The rows of whole cells found by looking through page number from offset from to its end,
    // for a page whose header is gone.
    std::vector<Row> carvedRows(std::uint32_t number, std::uint32_t from,
                                std::set<std::uint32_t>& overflow) const {
        std::vector<Row> rows;
        if (const auto* p = page(number)) carveBetween(p, from, usable_, overflow, rows);
        return rows;
    }

    // The child pages of a table interior page.
    std::vector<std::uint32_t> children(std::uint32_t number) const {
        std::vector<std::uint32_t> pages;
        const auto* p = page(number);
        if (p == nullptr || p[headerOffset(number)] != kTableInterior) return pages;
        const auto* header = p + headerOffset(number);
        const auto cells = bytes::uint16BE(header + 3);
        const auto* end = p + usable_;
        for (std::uint32_t i = 0; i < cells; ++i) {
            const auto* pointer = header + 12 + 2 * i;
            if (end - pointer < 2) break;
            const std::uint32_t offset = bytes::uint16BE(pointer);
            if (offset + 4 > usable_) continue;
            pages.push_back(bytes::uint32BE(p + offset));
        }
        pages.push_back(bytes::uint32BE(header + 8));
        return pages;
    }

private:
    // Adds the rows of the cells that lie whole between from and limit of page p and decode
    // exactly, found byte by byte.
    void carveBetween(const std::uint8_t* p, std::uint32_t from, std::uint32_t limit,
                      std::set<std::uint32_t>& overflow, std::vector<Row>& rows) const {
        for (std::uint32_t at = from; at < limit;) {
            if (auto cell = cellAt(p, at, true, overflow); cell && at + cell->second <= limit) {
                cell->first.carved = true;
                rows.push_back(std::move(cell->first));
                at += cell->second;
            } else {
                ++at;
            }
        }
    }

    // The row in the cell at offset of page p and the cell's length on the page; with exact,
    // only a cell held whole on the page whose record fills its payload exactly.
    std::optional<std::pair<Row, std::uint32_t>> cellAt(const std::uint8_t* p, std::uint32_t offset,
                                                        bool exact,
                                                        std::set<std::uint32_t>& overflow) const {
        const auto* cell = p + offset;
        const auto* end = p + usable_;
        std::uint64_t payloadSize = 0, rowid = 0;
        std::size_t a = 0, b = 0;
        if (!readVarint(cell, end, payloadSize, a) || !readVarint(cell + a, end, rowid, b))
            return std::nullopt;
        if (payloadSize == 0 || payloadSize > (std::uint64_t{1} << 30)) return std::nullopt;
        if (exact && payloadSize > usable_ - 35) return std::nullopt;
        std::set<std::uint32_t> used;
        std::uint64_t local = 0;
        auto payload = this->payload(cell + a + b, end, payloadSize, used, local);
        if (!payload) return std::nullopt;
        auto values = decodeRecord(*payload);
        if (!values) return std::nullopt;
        overflow.insert(used.begin(), used.end());
        const auto length =
            static_cast<std::uint32_t>(a + b + local + (local < payloadSize ? 4 : 0));
        return std::pair{Row{static_cast<std::int64_t>(rowid), std::move(*values)}, length};
    }

    // A cell's whole payload, its local part followed by its overflow pages.
    std::optional<std::string> payload(const std::uint8_t* local, const std::uint8_t* end,
                                       std::uint64_t size, std::set<std::uint32_t>& overflow,
                                       std::uint64_t& localSize) const {
        const std::uint64_t maxLocal = usable_ - 35;
        localSize = size;
        if (size > maxLocal) {
            const std::uint64_t minLocal = (usable_ - 12) * 32 / 255 - 23;
            const std::uint64_t k = minLocal + (size - minLocal) % (usable_ - 4);
            localSize = k <= maxLocal ? k : minLocal;
        }
        if (local + localSize > end) return std::nullopt;
        std::string bytes(reinterpret_cast<const char*>(local),
                          static_cast<std::size_t>(localSize));
        if (localSize == size) return bytes;
        if (local + localSize + 4 > end) return std::nullopt;
        auto next = bytes::uint32BE(local + localSize);
        std::set<std::uint32_t> seen;
        while (bytes.size() < size) {
            const auto* p = page(next);
            if (p == nullptr || !seen.insert(next).second) return std::nullopt;
            overflow.insert(next);
            const auto take = std::min<std::uint64_t>(usable_ - 4, size - bytes.size());
            bytes.append(reinterpret_cast<const char*>(p + 4), static_cast<std::size_t>(take));
            next = bytes::uint32BE(p);
        }
        return bytes;
    }

    std::span<const std::uint8_t> bytes_;
    std::uint32_t pageSize_;
    std::uint32_t usable_;
};

// Whether a row's values fit a table's columns: as many values (a table that gained columns
// later keeps shorter records), each of a kind its column's affinity stores.
bool fits(const Row& row, const Table& table) {
    if (row.values.empty() || row.values.size() > table.columns.size()) return false;
    if (row.values.size() + 3 < table.columns.size()) return false;
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        const auto& value = row.values[i];
        if (std::holds_alternative<Null>(value)) continue;
        switch (table.affinity[i]) {
            case 'i':
                if (!std::holds_alternative<std::int64_t>(value) &&
                    !std::holds_alternative<double>(value)) {
                    return false;
                }
                break;
            case 't':
                if (!std::holds_alternative<Text>(value) && !std::holds_alternative<Blob>(value))
                    return false;
                break;
            case 'r':
                if (std::holds_alternative<Text>(value)) return false;
                break;
            default:
                break;
        }
    }
    if (table.rowidColumn >= 0 && static_cast<std::size_t>(table.rowidColumn) < row.values.size() &&
        !std::holds_alternative<Null>(row.values[static_cast<std::size_t>(table.rowidColumn)])) {
        return false;  // the key column is stored as the row's key, its own place left NULL
    }
    return true;
}

std::string quoted(const std::string& identifier) {
    std::string text = "\"";
    for (const char c : identifier) {
        text += c;
        if (c == '"') text += '"';
    }
    return text + "\"";
}

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// Writes the tables and their rows into a new database at into.
tl::expected<void, std::string> writeRecovered(const std::vector<Table>& tables,
                                               const std::filesystem::path& into) {
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(into.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (opened != SQLITE_OK) return tl::unexpected(std::string(sqlite3_errstr(opened)));
    auto exec = [&](const std::string& sql) -> tl::expected<void, std::string> {
        if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            return tl::unexpected(std::string(sqlite3_errmsg(db.get())));
        }
        return {};
    };
    if (auto done = exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN"); !done)
        return done;
    for (const auto& table : tables) {
        static constexpr const char* kTypes[] = {"INTEGER", "TEXT", "REAL", "NUMERIC", ""};
        std::string create = "CREATE TABLE " + quoted(table.name) + " (";
        std::string insert = "INSERT OR IGNORE INTO " + quoted(table.name) + " VALUES (";
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (i > 0) {
                create += ", ";
                insert += ", ";
            }
            const auto kind = std::string_view("itrnb").find(table.affinity[i]);
            create +=
                quoted(table.columns[i]) + " " + kTypes[kind == std::string_view::npos ? 4 : kind];
            if (static_cast<int>(i) == table.rowidColumn) create += " PRIMARY KEY";
            insert += "?";
        }
        if (auto done = exec(create + ")"); !done) return done;
        sqlite3_stmt* prepared = nullptr;
        if (sqlite3_prepare_v2(db.get(), (insert + ")").c_str(), -1, &prepared, nullptr) !=
            SQLITE_OK) {
            return tl::unexpected(std::string(sqlite3_errmsg(db.get())));
        }
        std::unique_ptr<sqlite3_stmt, Closer> statement(prepared);
        for (const auto& row : table.rows) {
            sqlite3_reset(statement.get());
            sqlite3_clear_bindings(statement.get());
            for (std::size_t i = 0; i < row.values.size(); ++i) {
                const int at = static_cast<int>(i) + 1;
                if (static_cast<int>(i) == table.rowidColumn) {
                    sqlite3_bind_int64(statement.get(), at, row.rowid);
                    continue;
                }
                std::visit(
                    [&](const auto& value) {
                        using T = std::decay_t<decltype(value)>;
                        if constexpr (std::is_same_v<T, std::int64_t>) {
                            sqlite3_bind_int64(statement.get(), at, value);
                        } else if constexpr (std::is_same_v<T, double>) {
                            sqlite3_bind_double(statement.get(), at, value);
                        } else if constexpr (std::is_same_v<T, Text>) {
                            sqlite3_bind_text(statement.get(), at, value.bytes.data(),
                                              static_cast<int>(value.bytes.size()),
                                              SQLITE_TRANSIENT);
                        } else if constexpr (std::is_same_v<T, Blob>) {
                            sqlite3_bind_blob(statement.get(), at, value.bytes.data(),
                                              static_cast<int>(value.bytes.size()),
                                              SQLITE_TRANSIENT);
                        }
                    },
                    row.values[i]);
            }
            if (table.rowidColumn >= static_cast<int>(row.values.size())) {
                sqlite3_bind_int64(statement.get(), table.rowidColumn + 1, row.rowid);
            }
            const int stepped = sqlite3_step(statement.get());
            if (stepped != SQLITE_DONE)
                return tl::unexpected(std::string(sqlite3_errmsg(db.get())));
        }
    }
    return exec("COMMIT");
}

// A row of the list of tables: "table", name, root page, CREATE statement.
std::optional<Table> schemaTable(const Row& row) {
    if (row.values.size() != 5) return std::nullopt;
    const auto* type = std::get_if<Text>(&row.values[0]);
    const auto* name = std::get_if<Text>(&row.values[1]);
    const auto* root = std::get_if<std::int64_t>(&row.values[3]);
    const auto* sql = std::get_if<Text>(&row.values[4]);
    if (type == nullptr || type->bytes != "table" || name == nullptr || root == nullptr ||
        sql == nullptr || *root < 2 || name->bytes.rfind("sqlite_", 0) == 0) {
        return std::nullopt;
    }
    auto table = parseCreateTable(sql->bytes);
    if (!table) return std::nullopt;
    table->name = name->bytes;
    table->root = static_cast<std::uint32_t>(*root);
    return table;
}

// Whether a row is one of the list of tables' own (of any kind), which no table of the reader's
// holds.
bool isSchemaRow(const Row& row) {
    if (row.values.size() != 5) return false;
    const auto* type = std::get_if<Text>(&row.values[0]);
    const auto* sql = std::get_if<Text>(&row.values[4]);
    return type != nullptr && sql != nullptr &&
           (type->bytes == "table" || type->bytes == "index" || type->bytes == "view" ||
            type->bytes == "trigger") &&
           lowered(sql->bytes.substr(0, 7)) == "create ";
}

// Whether the page at offset of bytes, read as a b-tree page of pageSize bytes, has a header and
// cell pointers that hold together.
bool looksLikeBTreePage(std::span<const std::uint8_t> bytes, std::size_t offset,
                        std::uint32_t pageSize) {
    if (offset + pageSize > bytes.size()) return false;
    const auto* p = bytes.data() + offset;
    const auto type = p[0];
    if (type != 0x02 && type != kTableInterior && type != 0x0A && type != kTableLeaf) return false;
    const std::uint32_t header = type == kTableLeaf || type == 0x0A ? 8 : 12;
    const std::uint32_t cells = bytes::uint16BE(p + 3);
    std::uint32_t content = bytes::uint16BE(p + 5);
    if (content == 0) content = 65536;
    if (cells == 0 || header + 2 * cells > content || content > pageSize) return false;
    // Cells are written from the page's end: some lie in its second half, where a page read at
    // twice its true size has none.
    std::uint32_t highest = 0;
    for (std::uint32_t i = 0; i < cells; ++i) {
        const std::uint32_t cell = bytes::uint16BE(p + header + 2 * i);
        if (cell < content || cell >= pageSize) return false;
        highest = std::max(highest, cell);
    }
    return highest >= pageSize / 2;
}

// The page size of a file whose header is gone: the size at which the most of the file lies in
// pages that look like b-tree pages; nothing when no size finds pages.
std::uint32_t guessPageSize(std::span<const std::uint8_t> bytes) {
    std::uint32_t best = 0;
    std::uint64_t bestCovered = 0;
    for (std::uint32_t size = 512; size <= 65536; size *= 2) {
        std::uint64_t covered = 0;
        for (std::size_t offset = size; offset + size <= bytes.size(); offset += size) {
            if (looksLikeBTreePage(bytes, offset, size)) covered += size;
        }
        if (covered > bestCovered) {
            best = size;
            bestCovered = covered;
        }
    }
    return best;
}

// Gives the tables whose root is not known (root 0) the trees of pages no walk reached: the leaves
// under each top page go together to the one such table every row of theirs fits (a table whose
// key column every row leaves empty before one without), a table taking the largest tree that
// fits it. Rows of trees no table takes are counted unplaced.
template <typename Unreached>
void placeTrees(const PageFile& file, std::vector<Table>& tables, const Unreached& unreached,
                std::set<std::uint32_t>& overflow, PageRecovery& recovery) {
    const auto pageCount = file.pageCount();
    std::map<std::uint32_t, std::uint32_t> parent;
    for (std::uint32_t number = 2; number <= pageCount; ++number) {
        if (!unreached(number) || file.pageType(number) != kTableInterior) continue;
        for (const auto child : file.children(number)) {
            if (child != number) parent.emplace(child, number);
        }
    }
    std::map<std::uint32_t, std::vector<Row>> trees;
    for (std::uint32_t number = 2; number <= pageCount; ++number) {
        if (!unreached(number) || file.pageType(number) != kTableLeaf) continue;
        auto top = number;
        std::set<std::uint32_t> seen = {top};
        for (auto up = parent.find(top); up != parent.end() && seen.insert(up->second).second;
             up = parent.find(top)) {
            top = up->second;
        }
        auto rows = file.leafRows(number, overflow);
        auto& tree = trees[top];
        std::move(rows.begin(), rows.end(), std::back_inserter(tree));
    }
    std::map<Table*, std::vector<Row>*> chosen;
    for (auto& [top, rows] : trees) {
        Table* home = nullptr;
        int homes = 0;
        int bestKeyed = -1;
        for (auto& table : tables) {
            if (table.root != 0) continue;
            const bool all = std::all_of(rows.begin(), rows.end(), [&](const Row& row) {
                return row.carved ||
                       (row.values.size() == table.columns.size() && fits(row, table));
            });
            if (!all ||
                std::all_of(rows.begin(), rows.end(), [](const Row& row) { return row.carved; })) {
                continue;
            }
            const int keyed = table.rowidColumn >= 0 ? 1 : 0;
            if (keyed > bestKeyed) {
                bestKeyed = keyed;
                home = &table;
                homes = 1;
            } else if (keyed == bestKeyed) {
                ++homes;
            }
        }
        if (homes != 1) {
            recovery.unplacedRows += static_cast<std::int64_t>(rows.size());
            continue;
        }
        auto& kept = chosen[home];
        if (kept != nullptr && kept->size() >= rows.size()) {
            recovery.unplacedRows += static_cast<std::int64_t>(rows.size());
            continue;
        }
        if (kept != nullptr) recovery.unplacedRows += static_cast<std::int64_t>(kept->size());
        kept = &rows;
    }
    for (auto& [table, rows] : chosen) {
        for (auto& row : *rows) {
            if (row.carved && (row.values.size() != table->columns.size() || !fits(row, *table)))
                continue;
            if (table->rowids.insert(row.rowid).second) table->rows.push_back(std::move(row));
        }
    }
}

// How the file's pages are laid out, from its header or, when that is gone, from the pages
// themselves.
struct PageLayout {
    bool headerGone = false;
    std::uint32_t pageSize = 0;
    std::uint32_t reserved = 0;
};

tl::expected<PageLayout, std::string> readLayout(std::span<const std::uint8_t> bytes,
                                                 std::span<const std::string_view> knownTables) {
    static constexpr char kMagic[] = "SQLite format 3";
    PageLayout layout;
    layout.headerGone = bytes.size() < 512 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0;
    if (layout.headerGone) {
        // Without its header the file's tables are known only by the shapes the reader expects.
        if (knownTables.empty() || bytes.size() < 1024)
            return tl::unexpected(std::string("its header is gone"));
        layout.pageSize = guessPageSize(bytes);
        if (layout.pageSize == 0) {
            return tl::unexpected(
                std::string("its header is gone and no page of it can be told apart"));
        }
        return layout;
    }
    layout.pageSize = bytes::uint16BE(bytes.data() + 16);
    if (layout.pageSize == 1) layout.pageSize = 65536;
    if (layout.pageSize < 512 || (layout.pageSize & (layout.pageSize - 1)) != 0)
        return tl::unexpected(std::string("its header names no valid page size"));
    layout.reserved = bytes[20];
    if (layout.pageSize - layout.reserved < 480)
        return tl::unexpected(std::string("its header names no valid page size"));
    // Text is read as UTF-8, the encoding the device writes (0 where the header lost it).
    if (const auto encoding = bytes::uint32BE(bytes.data() + 56); encoding > 1)
        return tl::unexpected(std::string("its text is not UTF-8"));
    return layout;
}

// The walks of the file's b-trees, and what they found of its pages.
struct PageWalks {
    const PageFile& file;
    std::set<std::uint32_t> claimed;     // pages some walk reached
    std::set<std::uint32_t> overflow;    // pages holding the rest of a large row
    std::set<std::uint32_t> unreadable;  // pages a walk needed and could not read
    std::set<std::uint32_t> freePages;   // on the free list: deleted rows, not brought back

    // The rows of the tree at root into rows; for a table, only carved rows that fit it.
    void walk(std::uint32_t root, Table* table, std::vector<Row>& rows) {
        const auto pageCount = file.pageCount();
        std::vector<std::uint32_t> pending = {root};
        while (!pending.empty()) {
            const auto number = pending.back();
            pending.pop_back();
            if (number < 1 || number > pageCount) {
                // A pointer damage took, or one past the end of a file cut short.
                if (number > pageCount) unreadable.insert(number);
                if (table != nullptr) table->incomplete = true;
                continue;
            }
            if (!claimed.insert(number).second) continue;
            const auto type = file.pageType(number);
            if (type == kTableLeaf) {
                for (auto& row : file.leafRows(number, overflow)) {
                    if (row.carved && (table == nullptr || !fits(row, *table))) continue;
                    rows.push_back(std::move(row));
                }
            } else if (type == kTableInterior) {
                for (const auto child : file.children(number)) pending.push_back(child);
            } else {
                unreadable.insert(number);
                if (table != nullptr) table->incomplete = true;
            }
        }
    }
    bool unreached(std::uint32_t number) const {
        return !claimed.contains(number) && !overflow.contains(number) &&
               !freePages.contains(number);
    }
};

void addSchemaRows(const std::vector<Row>& rows, std::vector<Table>& tables) {
    for (const auto& row : rows) {
        if (auto table = schemaTable(row)) tables.push_back(std::move(*table));
    }
}

// What is left of the list of tables when the first page is gone: rows of it still whole at the
// end of the first page, and any of its leaf pages that lay elsewhere. Every other table is
// recognised by the shape the reader expects of it.
std::vector<Table> survivingSchema(PageWalks& walks,
                                   std::span<const std::string_view> knownTables) {
    const auto& file = walks.file;
    std::vector<Table> tables;
    walks.claimed.insert(1);
    addSchemaRows(file.carvedRows(1, 100, walks.overflow), tables);
    for (std::uint32_t number = 2; number <= file.pageCount(); ++number) {
        if (file.pageType(number) != kTableLeaf) continue;
        auto rows = file.leafRows(number, walks.overflow);
        if (rows.empty() || !std::all_of(rows.begin(), rows.end(), isSchemaRow)) continue;
        walks.claimed.insert(number);
        addSchemaRows(rows, tables);
    }
    for (const auto& sql : knownTables) {
        auto table = parseCreateTable(std::string(sql));
        const auto named = sql.find("TABLE ");
        if (!table || named == std::string_view::npos) continue;
        const auto start = named + 6;
        const auto end = sql.find_first_of(" (", start);
        table->name = std::string(sql.substr(start, end - start));
        if (std::any_of(tables.begin(), tables.end(), [&](const Table& found) {
                return found.root != 0 && found.name == table->name;
            })) {
            continue;
        }
        // Root 0: its tree is found by the shape of its rows. One name may come in several
        // shapes (a column some libraries lack): the shape that takes the most rows stays.
        table->incomplete = true;
        tables.push_back(std::move(*table));
    }
    return tables;
}

// The pages of the free list, which hold deleted rows.
void readFreeList(std::span<const std::uint8_t> bytes, const PageLayout& layout, PageWalks& walks) {
    for (auto trunk = layout.headerGone ? 0 : bytes::uint32BE(bytes.data() + 32);
         trunk != 0 && walks.freePages.insert(trunk).second;) {
        const auto* p = walks.file.page(trunk);
        if (p == nullptr) break;
        const auto leaves =
            std::min<std::uint32_t>(bytes::uint32BE(p + 4), (layout.pageSize - 8) / 4);
        for (std::uint32_t i = 0; i < leaves; ++i)
            walks.freePages.insert(bytes::uint32BE(p + 8 + 4 * i));
        trunk = bytes::uint32BE(p);
    }
}

// Of the shapes one table's name came in, the one that took the most rows.
void keepBestShapes(std::vector<Table>& tables) {
    std::map<std::string, std::size_t> best;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        auto [at, added] = best.try_emplace(tables[i].name, i);
        if (!added && tables[i].rows.size() > tables[at->second].rows.size()) at->second = i;
    }
    std::vector<Table> kept;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (best[tables[i].name] == i) kept.push_back(std::move(tables[i]));
    }
    tables = std::move(kept);
}

// Leaf pages no walk reached: each row goes to the one cut-off table it fits.
void placeStrayLeaves(PageWalks& walks, std::vector<Table>& tables, PageRecovery& recovery) {
    const auto& file = walks.file;
    for (std::uint32_t number = 2; number <= file.pageCount(); ++number) {
        if (!walks.unreached(number) || file.pageType(number) != kTableLeaf) continue;
        for (auto& row : file.leafRows(number, walks.overflow)) {
            // A table whose records have exactly the row's length comes first; one that gained
            // columns later (and keeps shorter records) only when no such table fits.
            Table* home = nullptr;
            int homes = 0;
            for (const bool exactLength : {true, false}) {
                for (auto& table : tables) {
                    if (table.incomplete &&
                        (table.columns.size() == row.values.size()) == exactLength &&
                        fits(row, table)) {
                        home = &table;
                        ++homes;
                    }
                }
                if (homes > 0) break;
            }
            if (homes != 1) {
                ++recovery.unplacedRows;
                continue;
            }
            if (home->rowids.insert(row.rowid).second) home->rows.push_back(std::move(row));
        }
    }
}

// What was lost: the pages inside the file the walks could not read, in runs, and the rest of a
// file cut short (from its first incomplete page).
void tellLost(std::span<const std::uint8_t> bytes, const PageLayout& layout, const PageWalks& walks,
              const std::string& fileName, PageRecovery& recovery) {
    const auto pageSize = layout.pageSize;
    const auto& unreadable = walks.unreadable;
    const auto wholePages = static_cast<std::uint32_t>(bytes.size() / pageSize);
    for (auto it = unreadable.begin(); it != unreadable.end() && *it <= wholePages;) {
        const auto first = *it;
        auto last = first;
        while (++it != unreadable.end() && *it == last + 1 && *it <= wholePages) last = *it;
        recovery.lost.push_back({static_cast<std::int64_t>(first - 1) * pageSize,
                                 static_cast<std::int64_t>(last - first + 1) * pageSize,
                                 fileName + ": " +
                                     (first == last ? "page " + std::to_string(first)
                                                    : "pages " + std::to_string(first) + "\u2013" +
                                                          std::to_string(last)) +
                                     " could not be read; the rows on them are lost."});
    }
    if (layout.headerGone) {
        recovery.lost.insert(
            recovery.lost.begin(),
            {0, pageSize,
             fileName + ": its first page (its header and list of tables) is gone; its tables "
                        "were recognised by the shape of their rows."});
    }
    const auto fileEnd = static_cast<std::int64_t>(bytes.size());
    const auto expected =
        layout.headerGone
            ? 0
            : static_cast<std::int64_t>(bytes::uint32BE(bytes.data() + 28)) * pageSize;
    if (expected > fileEnd || (!unreadable.empty() && *unreadable.rbegin() > wholePages)) {
        const auto cut = static_cast<std::int64_t>(wholePages) * pageSize;
        recovery.lost.push_back({cut, std::max<std::int64_t>(expected, fileEnd) - cut,
                                 fileName + " ends after " + std::to_string(fileEnd) + " bytes" +
                                     (expected > fileEnd ? " of " + std::to_string(expected) : "") +
                                     "; the rows that lay beyond are lost."});
    }
}

}  // namespace

tl::expected<PageRecovery, std::string> recoverDatabasePages(
    std::span<const std::uint8_t> bytes, const std::string& fileName,
    const std::filesystem::path& into, std::span<const std::string_view> knownTables) {
    const auto layout = readLayout(bytes, knownTables);
    if (!layout) return tl::unexpected(layout.error());
    const PageFile file(bytes, layout->pageSize, layout->pageSize - layout->reserved);
    PageWalks walks{.file = file};
    PageRecovery recovery;

    // The schema: every ordinary table with its root page and columns.
    std::vector<Table> tables;
    if (!layout->headerGone) {
        std::vector<Row> schemaRows;
        walks.walk(1, nullptr, schemaRows);
        addSchemaRows(schemaRows, tables);
    } else {
        tables = survivingSchema(walks, knownTables);
    }
    if (tables.empty()) return tl::unexpected(std::string("its list of tables cannot be read"));
    readFreeList(bytes, *layout, walks);

    for (auto& table : tables) {
        if (table.root != 0) walks.walk(table.root, &table, table.rows);
        for (const auto& row : table.rows) table.rowids.insert(row.rowid);
    }
    if (layout->headerGone) {
        placeTrees(
            file, tables, [&walks](std::uint32_t number) { return walks.unreached(number); },
            walks.overflow, recovery);
        keepBestShapes(tables);
    } else {
        placeStrayLeaves(walks, tables, recovery);
    }
    for (const auto& table : tables)
        recovery.recoveredRows += static_cast<std::int64_t>(table.rows.size());
    tellLost(bytes, *layout, walks, fileName, recovery);
    if (auto written = writeRecovered(tables, into); !written)
        return tl::unexpected(written.error());
    return recovery;
}

}  // namespace lumenor
