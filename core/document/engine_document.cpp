// The JSON document interface.
#include "core/document/engine_document.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <numeric>

#include "core/artwork/photo_database.hpp"
#include "core/catalog/device_profile.hpp"
#include "core/document/record_json.hpp"
#include "core/history/history_time.hpp"
#include "core/text/text.hpp"

namespace lumenor::RescueEngineDocument {

using namespace std::string_view_literals;

const std::string_view fixedErrorText = R"({"error":"Could not encode the rescue document."})";

namespace {

using Json = nlohmann::json;

// A record's own ordered form read back as a generic (key-sorted) value, converted directly
// rather than through its text.
Json generic(const nlohmann::ordered_json& record) {
    switch (record.type()) {
        case nlohmann::ordered_json::value_t::object: {
            Json object = Json::object();
            for (const auto& [key, value] : record.items()) object.emplace(key, generic(value));
            return object;
        }
        case nlohmann::ordered_json::value_t::array: {
            Json array = Json::array();
            array.get_ref<Json::array_t&>().reserve(record.size());
            for (const auto& value : record) array.push_back(generic(value));
            return array;
        }
        case nlohmann::ordered_json::value_t::string:
            return record.get_ref<const std::string&>();
        case nlohmann::ordered_json::value_t::boolean:
            return record.get<bool>();
        case nlohmann::ordered_json::value_t::number_integer:
            return record.get<std::int64_t>();
        case nlohmann::ordered_json::value_t::number_unsigned:
            return record.get<std::uint64_t>();
        case nlohmann::ordered_json::value_t::number_float:
            return record.get<double>();
        default:
            return nullptr;
    }
}

// The bytes a string's text keeps as they are: printable ASCII but for " \\ and /.
constexpr auto kCopiedAsIs = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c)
        table[static_cast<std::size_t>(c)] = c != '"' && c != '\\' && c != '/';
    return table;
}();

// The bytes of eight that need more than a copy (a byte of a multi-byte character, a control
// character, or " \\ /), each marked by its high bit. The lowest mark is exact, as a borrow in
// these sums starts only at a byte that matches; marks above it may not be.
constexpr std::uint64_t bytesNeedingCare(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    auto zeroBytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    return (word & kHighs) | ((word - 0x20 * kOnes) & ~word & kHighs) |
           zeroBytes(word ^ ('"' * kOnes)) | zeroBytes(word ^ ('\\' * kOnes)) |
           zeroBytes(word ^ ('/' * kOnes));
}

// The escape of an ASCII byte that is not copied as it is (a control character, " \\ or /), at
// out: at most six bytes. The end of what was written.
char* putEscape(char* out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    *out++ = '\\';
    switch (c) {
        case '"':
            *out++ = '"';
            break;
        case '\\':
            *out++ = '\\';
            break;
        case '/':
            *out++ = '/';
            break;
        case '\b':
            *out++ = 'b';
            break;
        case '\f':
            *out++ = 'f';
            break;
        case '\n':
            *out++ = 'n';
            break;
        case '\r':
            *out++ = 'r';
            break;
        case '\t':
            *out++ = 't';
            break;
        default:  // the other control characters
            *out++ = 'u';
            *out++ = '0';
            *out++ = '0';
            *out++ = kHex[c >> 4];
            *out++ = kHex[c & 0xF];
    }
    return out;
}

// The run of non-ASCII bytes at text[i], i moved past it: the bytes as they are when they are
// valid UTF-8, and otherwise repaired by the text services' one policy into repaired (at most
// three bytes for each byte of the run).
std::string_view nonASCIIRun(std::string_view text, std::size_t& i, std::string& repaired) {
    std::size_t end = i + 1;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
    const auto run = text.substr(i, end - i);
    i = end;
    if (text::isValidUTF8(run)) return run;
    repaired = text::decodeUTF8Lossy(
        std::span(reinterpret_cast<const std::uint8_t*>(run.data()), run.size()));
    return repaired;
}

// The most a string's JSON text can take: its quotes and six bytes for each of its bytes.
std::size_t stringTextBound(std::string_view text) {
    return 2 + 6 * text.size();
}

// A string's JSON text at out, which has room for stringTextBound; the end of what was written.
char* putString(char* out, std::string_view text) {
    *out++ = '"';
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        if (size - i >= 8) {
            // Eight bytes are copied at once (the room holds them), and kept up to the first that
            // needs care: on a little-endian machine the lowest mark is the first in the text.
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            std::memcpy(out, &word, 8);
            const auto marks = bytesNeedingCare(word);
            if (marks == 0) {
                i += 8;
                out += 8;
                continue;
            }
            if constexpr (std::endian::native == std::endian::little) {
                const auto kept = static_cast<std::size_t>(std::countr_zero(marks) / 8);
                i += kept;
                out += kept;
            }
        }
        while (i < size && kCopiedAsIs[bytes[i]]) *out++ = static_cast<char>(bytes[i++]);
        if (i == size) break;
        if (bytes[i] < 0x80) {
            out = putEscape(out, bytes[i++]);
        } else {
            std::string repaired;
            const auto run = nonASCIIRun(text, i, repaired);
            std::memcpy(out, run.data(), run.size());
            out += run.size();
        }
    }
    *out++ = '"';
    return out;
}

// The same appended to a string, through the one string writer. The writers of a large
// catalog's text are flattened: each writes a few bytes at a time, and whether the compiler
// inlines the string appends into them otherwise varies from build to build (a tenth of a
// read-catalog's instructions when it does not).
[[gnu::flatten]] void writeString(std::string_view text, std::string& out) {
    const auto start = out.size();
    out.resize(start + stringTextBound(text));
    const auto* end = putString(out.data() + start, text);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

// Compact JSON text; the object's map already keeps its keys in byte order, which for UTF-8 is
// code-point order.
void writeValue(const Json& value, std::string& out) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                writeString(key, out);
                out += ':';
                writeValue(member, out);
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& member : value.get_ref<const Json::array_t&>()) {
                if (!first) out += ',';
                first = false;
                writeValue(member, out);
            }
            out += ']';
            break;
        }
        case Json::value_t::string:
            writeString(value.get_ref<const std::string&>(), out);
            break;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true"sv : "false"sv;
            break;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            break;
        case Json::value_t::number_float: {
            // No document holds a fraction today; the shortest text that reads back the same.
            char digits[32];
            const auto written =
                std::to_chars(std::begin(digits), std::end(digits), value.get<double>());
            out.append(digits, written.ptr);
            break;
        }
        default:  // null (binary and discarded values cannot arise from the records)
            out += "null"sv;
            break;
    }
}

}  // namespace

std::string write(const Json& document) {
    std::string out;
    writeValue(document, out);
    return out;
}

std::string errorDocument(const std::string& description) {
    try {
        return write(Json{{"error", description}});
    } catch (...) {
        return std::string(fixedErrorText);
    }
}

std::string errorDocument(const std::string& description,
                          const std::optional<std::string>& suggestion) {
    if (!suggestion) return errorDocument(description);
    try {
        return write(Json{{"error", description}, {"suggestion", *suggestion}});
    } catch (...) {
        return std::string(fixedErrorText);
    }
}

std::string progressDocument(const RescueCopyProgress& progress) {
    try {
        auto json = generic(toJson(progress));
        return write(json.is_object() ? json : Json::object());
    } catch (...) {
        return std::string(fixedErrorText);
    }
}

std::string imagingProgressDocument(const engine::ImagingProgress& progress) {
    try {
        Json json{{"phase", std::string(engine::phaseName(progress.phase))},
                  {"bytesFinished", progress.bytesFinished},
                  {"bytesNeeded", progress.bytesNeeded},
                  {"bytesUnreadable", progress.bytesUnreadable},
                  {"bytesPerSecond", std::int64_t(progress.bytesPerSecond)}};
        if (progress.secondsLeft) json["secondsLeft"] = *progress.secondsLeft;
        return write(json);
    } catch (...) {
        return std::string(fixedErrorText);
    }
}

std::string imagingResultDocument(const engine::ImagingResult& result) {
    try {
        Json json{{"image", result.image.string()},
                  {"map", result.map.string()},
                  {"diskSize", result.diskSize},
                  {"sectorSize", result.sectorSize},
                  {"bytesNeeded", result.bytesNeeded},
                  {"bytesFinished", result.bytesFinished},
                  {"bytesUnreadable", result.bytesUnreadable},
                  {"bytesRead", result.bytesRead},
                  {"complete", result.complete()}};
        if (result.resumed) json["resumed"] = true;
        if (result.stopped) json["stopped"] = true;
        if (!result.unreadable.empty()) {
            auto parts = Json::array();
            for (const auto& part : result.unreadable) {
                Json object{{"bytes", part.bytes}};
                if (!part.path.empty()) object["path"] = part.path;
                if (!part.part.empty()) object["part"] = part.part;
                parts.push_back(std::move(object));
            }
            json["unreadable"] = std::move(parts);
        }
        if (!result.notes.empty()) json["notes"] = result.notes;
        return write(json);
    } catch (...) {
        return std::string(fixedErrorText);
    }
}

EncodedDocument profiles() {
    try {
        auto array = Json::array();
        for (const auto& profile : DeviceProfile::supported()) {
            Json object;
            try {
                object = generic(toJson(profile));
            } catch (...) {
                object = Json::object();
            }
            if (!object.is_object()) object = Json::object();
            object["imageName"] = profile.imageName();
            object["catalogRelativePath"] = profile.catalog.relativePath;
            array.push_back(std::move(object));
        }
        return write(array);
    } catch (...) {
        return tl::unexpected(std::string(fixedErrorText));
    }
}

namespace {

// A track's own ordered form with the derived keys added.
nlohmann::ordered_json orderedTrackDocument(const IPodDeviceCatalogTrack& track) {
    auto json = toJson(track);
    forEachDerivedTrackMember(track, [&json](std::string_view key, const auto& value) {
        json[std::string(key)] = value;
    });
    return json;
}

[[gnu::flatten]] void appendInteger(std::string& out, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// Where the writers put text: a string, handed on in pieces of about 64 KiB when a sink is
// given, so that a large catalog's text is never held whole.
class Output {
public:
    explicit Output(std::string& buffer, const DocumentSink* sink = nullptr)
        : text(buffer), sink_(sink) {}
    void flushIfFull() {
        if (sink_ != nullptr && text.size() >= kChunk) flush();
    }
    void flush() {
        if (sink_ != nullptr && !text.empty()) (*sink_)(text);
        if (sink_ != nullptr) text.clear();
    }
    std::string& text;

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    const DocumentSink* sink_;
};

// Where a writer puts text through a pointer: room is made ahead for the most the next piece can
// take, and the text is handed on in pieces of about 64 KiB.
class DirectOutput {
public:
    explicit DirectOutput(const DocumentSink& sink) : sink_(sink), buffer_(2 * kChunk, '\0') {}
    // Where the next bytes go, with room for at least count of them.
    char* room(std::size_t count) {
        if (used_ + count > buffer_.size()) {
            flush();
            if (count > buffer_.size()) buffer_.resize(count);
        }
        return buffer_.data() + used_;
    }
    // The text up to end, which is within the room last made, is written.
    void wrote(const char* end) {
        used_ = static_cast<std::size_t>(end - buffer_.data());
        if (used_ >= kChunk) flush();
    }
    void flush() {
        if (used_ > 0) sink_(std::string_view(buffer_.data(), used_));
        used_ = 0;
    }

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    const DocumentSink& sink_;
    std::string buffer_;
    std::size_t used_ = 0;
};

// The key-sorted text of a playlist and of a track document, written straight from the records
// for speed; the tests hold them equal to the text of the generic documents.
[[gnu::flatten]] void writePlaylist(const IPodDeviceCatalogPlaylist& p, Output& output) {
    auto& out = output.text;
    out += "{\"index\":" + std::to_string(p.index);
    out += p.isMasterPlaylist ? ",\"isMasterPlaylist\":true" : ",\"isMasterPlaylist\":false";
    if (p.isOnTheGo) out += ",\"isOnTheGo\":true"sv;
    out += p.isPodcastsPlaylist ? ",\"isPodcastsPlaylist\":true" : ",\"isPodcastsPlaylist\":false";
    out += ",\"items\":["sv;
    for (std::size_t i = 0; i < p.items.size(); ++i) {
        const auto& item = p.items[i];
        if (i > 0) out += ',';
        out += "{\"itunesTrackID\":"sv;
        appendInteger(out, item.itunesTrackID);
        out += ",\"occurrenceIndex\":"sv;
        appendInteger(out, item.occurrenceIndex);
        out += ",\"position\":"sv;
        appendInteger(out, item.position);
        out += '}';
        output.flushIfFull();
    }
    out += ']';
    if (p.name) {
        out += ",\"name\":"sv;
        writeString(*p.name, out);
    }
    if (p.persistentPlaylistID) {
        out += ",\"persistentPlaylistID\":"sv;
        writeString(*p.persistentPlaylistID, out);
    }
    out += '}';
}

// The playlists, or with userOnly those userPlaylists() keeps, without copying them.
void writePlaylists(const std::vector<IPodDeviceCatalogPlaylist>& playlists, Output& output,
                    bool userOnly = false) {
    output.text += '[';
    bool first = true;
    for (const auto& playlist : playlists) {
        if (userOnly && (playlist.isMasterPlaylist || playlist.isPodcastsPlaylist)) continue;
        if (!first) output.text += ',';
        first = false;
        writePlaylist(playlist, output);
    }
    output.text += ']';
}

// Appends a member's value text; false when an optional value is absent.
bool appendValue(std::string& out, std::int64_t value) {
    appendInteger(out, value);
    return true;
}
bool appendValue(std::string& out, bool value) {
    out += value ? "true"sv : "false"sv;
    return true;
}
bool appendValue(std::string& out, const std::string& value) {
    writeString(value, out);
    return true;
}
template <typename T>
bool appendValue(std::string& out, const std::optional<T>& value) {
    return value && appendValue(out, *value);
}

template <typename Visit>
void forEachTrackDocumentMember(const IPodDeviceCatalogTrack& track, Visit&& visit) {
    forEachTrackMember(track, visit);
    forEachDerivedTrackMember(track, visit);
}

// The members of a track document are visited in one fixed order; this is that order sorted by
// key, worked out once from the key names themselves.
struct TrackKeyOrder {
    std::vector<std::string_view> keys;  // in visiting order
    std::vector<std::size_t> sorted;     // visiting positions, by key
};

const TrackKeyOrder& trackKeyOrder() {
    static const TrackKeyOrder order = [] {
        TrackKeyOrder o;
        forEachTrackDocumentMember(
            IPodDeviceCatalogTrack{},
            [&o](std::string_view key, const auto&) { o.keys.push_back(key); });
        o.sorted.resize(o.keys.size());
        std::iota(o.sorted.begin(), o.sorted.end(), std::size_t{0});
        std::sort(o.sorted.begin(), o.sorted.end(),
                  [&o](std::size_t a, std::size_t b) { return o.keys[a] < o.keys[b]; });
        return o;
    }();
    return order;
}

// Each member's value text is written once, in visiting order, into one scratch text; the
// members are then emitted in key order. An absent member has an empty range. The writer of a
// document keeps one for all its tracks, so that its buffers are made once.
struct TrackScratch {
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    std::vector<Range> ranges;
    std::string values;
};

[[gnu::flatten]] void writeTrack(const IPodDeviceCatalogTrack& t, std::string& out,
                                 TrackScratch& scratch) {
    const auto& order = trackKeyOrder();
    auto& ranges = scratch.ranges;
    auto& values = scratch.values;
    ranges.assign(order.keys.size(), TrackScratch::Range{});
    values.clear();
    std::size_t position = 0;
    forEachTrackDocumentMember(t, [&](std::string_view, const auto& value) {
        const auto begin = values.size();
        if (appendValue(values, value)) ranges[position] = {begin, values.size()};
        ++position;
    });
    bool first = true;
    for (const auto index : order.sorted) {
        const auto range = ranges[index];
        if (range.end == range.begin) continue;
        out += first ? "{\""sv : ",\""sv;
        first = false;
        out += order.keys[index];
        out += "\":"sv;
        out.append(values, range.begin, range.end - range.begin);
    }
    out += '}';
}

}  // namespace

Json trackDocument(const IPodDeviceCatalogTrack& track) {
    return generic(orderedTrackDocument(track));
}

EncodedDocument detectDocument(const std::vector<DetectedIPod>& ipods) {
    try {
        auto array = Json::array();
        for (const auto& ipod : ipods) array.push_back(generic(toJson(ipod)));
        return write(array);
    } catch (...) {
        return tl::unexpected(std::string(fixedErrorText));
    }
}

namespace {

// At most this many skipped regions are listed; "skippedRegionsNotListed" counts the rest.
constexpr std::size_t kListedRegions = 100;

void writeDamage(const CatalogDamage& damage, std::string& out) {
    out += "{\"declaredTracks\":"sv;
    appendInteger(out, damage.declaredTracks);
    if (damage.otherDatabasePath) {
        out += ",\"otherDatabase\":{\"path\":"sv;
        writeString(*damage.otherDatabasePath, out);
        out += ",\"readTracks\":"sv;
        appendInteger(out, damage.otherDatabaseReadTracks.value_or(0));
        out += '}';
    }
    out += ",\"readTracks\":"sv;
    appendInteger(out, damage.readTracks);
    out += ",\"skippedRegions\":["sv;
    const auto listed = std::min(damage.skippedRegions.size(), kListedRegions);
    for (std::size_t i = 0; i < listed; ++i) {
        const auto& region = damage.skippedRegions[i];
        if (i > 0) out += ',';
        out += "{\"length\":"sv;
        appendInteger(out, region.length);
        out += ",\"offset\":"sv;
        appendInteger(out, region.offset);
        out += ",\"reason\":"sv;
        writeString(region.reason, out);
        out += '}';
    }
    out += ']';
    if (damage.skippedRegions.size() > listed) {
        out += ",\"skippedRegionsNotListed\":"sv;
        appendInteger(out, static_cast<std::int64_t>(damage.skippedRegions.size() - listed));
    }
    out += '}';
}

}  // namespace

void writeCatalogDocument(const IPodDeviceCatalogReadResult& catalog, const DocumentSink& sink) {
    std::string text;
    text.reserve(72 * 1024);
    Output out(text, &sink);
    // The six keys (with "damage" and "notes" when there are any) in code-point order.
    text += "{\"catalogArtifactPath\":"sv;
    writeString(catalog.catalogArtifactPath, text);
    if (catalog.damage) {
        text += ",\"damage\":"sv;
        writeDamage(*catalog.damage, text);
    }
    text += ",\"databaseVersion\":" + std::to_string(catalog.databaseVersion);
    text += ",\"deviceDisplayName\":"sv;
    if (catalog.deviceDisplayName) {
        writeString(*catalog.deviceDisplayName, text);
    } else {
        text += "null"sv;
    }
    if (!catalog.notes.empty() || !catalog.unreadableFolders.empty()) {
        text += ",\"notes\":["sv;
        bool first = true;
        for (const auto* notes : {&catalog.notes, &catalog.unreadableFolders}) {
            for (const auto& note : *notes) {
                if (!first) text += ',';
                first = false;
                writeString(note, text);
            }
        }
        text += ']';
    }
    text += ",\"playlists\":"sv;
    writePlaylists(catalog.playlists, out);
    text += ",\"tracks\":["sv;
    TrackScratch scratch;
    for (std::size_t i = 0; i < catalog.tracks.size(); ++i) {
        if (i > 0) text += ',';
        writeTrack(catalog.tracks[i], text, scratch);
        out.flushIfFull();
    }
    text += "],\"userPlaylists\":"sv;
    writePlaylists(catalog.playlists, out, /*userOnly=*/true);
    text += '}';
    out.flush();
}

void writeHistoryDocument(const IPodDeviceCatalogReadResult& catalog, const DocumentSink& sink) {
    DirectOutput out(sink);
    auto put = [](char* at, std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    };
    // Keys in code-point order throughout.
    char* at = put(out.room(1), "{");
    auto note = [&](std::string_view key, const std::optional<std::string>& text) {
        if (!text) return;
        at = put(out.room(key.size() + stringTextBound(*text) + 1), key);
        at = putString(at, *text);
        *at++ = ',';
        out.wrote(at);
    };
    out.wrote(at);
    note("\"historyNote\":", catalog.historyNote);
    note("\"playCountsNote\":", catalog.playCountsNote);
    out.wrote(put(out.room(10), "\"tracks\":["));
    // Every track takes its name, in order, whether it is listed or not.
    engine::RescuePathNamer namer(catalog.tracks);
    history::DeviceClock clock;
    bool first = true;
    for (const auto& track : catalog.tracks) {
        const auto& path = namer.next();
        if (!track.history) continue;
        const auto& history = *track.history;
        auto textBound = [](const std::optional<std::string>& text) {
            return text ? stringTextBound(*text) : 0;
        };
        // The keys and numbers take under 512 bytes.
        at = out.room(512 + textBound(track.album) + textBound(track.artist) +
                      textBound(track.title) + stringTextBound(path));
        if (!first) *at++ = ',';
        first = false;
        char separator = '{';
        auto key = [&](std::string_view name) {
            *at++ = separator;
            separator = ',';
            at = put(at, name);
        };
        auto number = [&](std::string_view name, const std::optional<std::int64_t>& value) {
            if (!value) return;
            key(name);
            at = std::to_chars(at, at + 20, *value).ptr;
        };
        auto string = [&](std::string_view name, const std::optional<std::string>& value) {
            if (!value) return;
            key(name);
            at = putString(at, *value);
        };
        auto time = [&](std::string_view name, const std::optional<std::int64_t>& value) {
            if (!value) return;
            key(name);
            *at++ = '"';
            at = clock.putRFC3339(at, *value);
            *at++ = '"';
        };
        string("\"album\":", track.album);
        string("\"artist\":", track.artist);
        number("\"bookmarkMs\":", history.bookmarkMs);
        time("\"dateAdded\":", history.dateAdded);
        key("\"destinationRelativePath\":");
        at = putString(at, path);
        number("\"itunesTrackID\":", track.itunesTrackID);
        time("\"lastPlayed\":", history.lastPlayed);
        time("\"lastSkipped\":", history.lastSkipped);
        number("\"playCount\":", history.playCount);
        number("\"playsSinceSync\":", history.playsSinceSync);
        number("\"rating\":", history.stars());
        number("\"skipCount\":", history.skipCount);
        string("\"title\":", track.title);
        *at++ = '}';
        out.wrote(at);
    }
    out.wrote(put(out.room(2), "]}"));
    out.flush();
}

std::string historyDocument(const IPodDeviceCatalogReadResult& catalog) {
    try {
        std::string document;
        writeHistoryDocument(catalog, [&document](std::string_view piece) { document += piece; });
        return document;
    } catch (...) {
        return std::string(fixedErrorText);
    }
}

std::string artworkIndexDocument(const covers::PictureExport& exported) {
    try {
        Json images = Json::array();
        for (const auto& picture : exported.pictures) {
            images.push_back({{"file", picture.file},
                              {"height", picture.height},
                              {"imageID", picture.imageID},
                              {"itunesTrackIDs", picture.itunesTrackIDs},
                              {"width", picture.width}});
        }
        Json document = {{"images", std::move(images)}};
        if (!exported.notes.empty()) document["notes"] = exported.notes;
        return write(document);
    } catch (...) {
        return std::string(fixedErrorText);
    }
}

std::string artworkResultDocument(const std::string& folder,
                                  const covers::PictureExport& exported) {
    try {
        Json document = {{"folder", folder},
                         {"imageCount", static_cast<std::int64_t>(exported.pictures.size())},
                         {"writtenImageCount", exported.written}};
        if (!exported.notes.empty()) document["notes"] = exported.notes;
        return write(document);
    } catch (...) {
        return std::string(fixedErrorText);
    }
}

std::string photosDocument(const std::optional<artwork::Database>& database) {
    try {
        Json albums = Json::array();
        Json pictures = Json::array();
        Json document;
        if (database) {
            for (const auto& album : artwork::albumsOf(*database)) {
                albums.push_back({{"albumID", album.albumID},
                                  {"imageIDs", album.imageIDs},
                                  {"name", album.name},
                                  {"type", album.type}});
            }
            for (const auto& image : database->images) {
                Json thumbnails = Json::array();
                for (const auto& t : image.thumbnails) {
                    thumbnails.push_back({{"file", t.file},
                                          {"formatID", t.formatID},
                                          {"height", t.height},
                                          {"width", t.width}});
                }
                Json picture = {{"imageID", image.imageID}, {"thumbnails", thumbnails}};
                if (image.original) picture["original"] = *image.original;
                pictures.push_back(std::move(picture));
            }
            if (!database->notes.empty()) document["notes"] = database->notes;
        }
        document["albums"] = std::move(albums);
        document["pictures"] = std::move(pictures);
        return write(document);
    } catch (...) {
        return std::string(fixedErrorText);
    }
}

std::string readCatalog(const std::string& mountRootPath, const std::string& profileID,
                        CatalogReadMode mode) {
    const auto catalog = engine::readCatalog(mountRootPath, profileID, mode);
    if (!catalog) return errorDocument(catalog.error().description());
    try {
        std::string document;
        document.reserve(catalog->tracks.size() * 600 + 4096);
        writeCatalogDocument(*catalog, [&document](std::string_view piece) { document += piece; });
        return document;
    } catch (...) {
        return std::string(fixedErrorText);
    }
}

namespace {

// The result as its document holds it: with the damage of the database it was read from told as
// read-catalog tells it.
Json resultJson(const RescueCopyResult& result) {
    auto json = generic(toJson(result));
    if (!json.is_object()) json = Json::object();
    if (result.damage) {
        std::string damage;
        writeDamage(*result.damage, damage);
        json["damage"] = Json::parse(damage);
    }
    return json;
}

std::string resultObjectText(const RescueCopyResult& result) {
    return write(resultJson(result));
}

}  // namespace

EncodedDocument copyOutcomeDocument(const engine::EngineResult<RescueCopyResult>& outcome) {
    try {
        if (outcome) return resultObjectText(*outcome);
        const auto* done = outcome.error().completedSoFar();
        const bool handledAny = done != nullptr && done->copiedCount + done->alreadyPresentCount +
                                                           done->missingCount +
                                                           done->unreadableCount() >
                                                       0;
        if (!handledAny) return errorDocument(outcome.error().description());
        // {"completedSoFar":{...},"error":"..."}: the keys in code-point order.
        std::string text = "{\"completedSoFar\":" + resultObjectText(*done) + ",\"error\":";
        writeString(outcome.error().description(), text);
        text += '}';
        return text;
    } catch (...) {
        return tl::unexpected(std::string(fixedErrorText));
    }
}

std::string copyReportDocument(const engine::EngineResult<RescueCopyResult>& outcome) {
    try {
        const RescueCopyResult* result = outcome ? &*outcome : outcome.error().completedSoFar();
        Json report = Json::object();
        if (result != nullptr) {
            report = resultJson(*result);
            // The unreadable items come in track order, as the items do.
            auto unreadable = result->unreadableItems.begin();
            Json items = Json::array();
            items.get_ref<Json::array_t&>().reserve(result->items.size());
            for (const auto& item : result->items) {
                Json entry = {{"itunesTrackID", item.itunesTrackID},
                              {"title", item.title},
                              {"outcome", std::string(textForm(item.outcome))},
                              {"sourceRelativePath", item.sourceRelativePath},
                              {"destinationRelativePath", item.destinationRelativePath}};
                if (item.missingReason) entry["reason"] = *item.missingReason;
                if (item.outcome == RescueItemOutcome::unreadable &&
                    unreadable != result->unreadableItems.end()) {
                    entry["error"] = unreadable->error;
                    if (unreadable->salvagedRelativePath) {
                        entry["salvagedRelativePath"] = *unreadable->salvagedRelativePath;
                    }
                    if (unreadable->bytesLost) entry["bytesLost"] = *unreadable->bytesLost;
                    if (unreadable->bytesNeverRead)
                        entry["bytesNeverRead"] = *unreadable->bytesNeverRead;
                    ++unreadable;
                }
                items.push_back(std::move(entry));
            }
            report["items"] = std::move(items);
            report["playlistPaths"] = result->writtenPlaylistPaths;
        }
        if (!outcome) report["error"] = outcome.error().description();
        return write(report);
    } catch (...) {
        return std::string(fixedErrorText);
    }
}

std::string trackDocumentText(const IPodDeviceCatalogTrack& track) {
    std::string out;
    TrackScratch scratch;
    writeTrack(track, out, scratch);
    return out;
}

std::string playlistDocumentText(const IPodDeviceCatalogPlaylist& playlist) {
    std::string text;
    Output out(text);
    writePlaylist(playlist, out);
    return text;
}

}  // namespace lumenor::RescueEngineDocument
