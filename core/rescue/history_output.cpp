#include "core/rescue/history_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "core/catalog/locations.hpp"
#include "core/io/destination_file.hpp"
#include "core/rescue/item_copy.hpp"
#include "core/rescue/naming.hpp"

namespace lumenor::history_output {
namespace {

// Accepts only a whole, non-negative decimal number. from_chars stops at the first character it
// cannot use, so "12x" ends short of the text and gives nullopt, as do an empty field, "-1" and a
// value beyond 64 bits.
std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// The order of the fields must stay the one load() reads back by index, with the path first.
std::string recordLine(const std::string& path, const TaggedCopy& copy) {
    return path + '\t' + std::to_string(copy.sourceSize) + '\t' +
           std::to_string(copy.modifiedSeconds) + '\t' + std::to_string(copy.modifiedNanoseconds) +
           '\t' + std::to_string(copy.copySize) + '\n';
}

}  // namespace

TaggedCopies TaggedCopies::load(const std::filesystem::path& destination) {
    TaggedCopies copies;
    copies.destination_ = destination;
    std::ifstream in(destination / kTaggedCopiesName, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string_view> fields;
        std::string_view rest = line;
        for (std::size_t tab; (tab = rest.find('\t')) != std::string_view::npos;) {
            fields.push_back(rest.substr(0, tab));
            rest.remove_prefix(tab + 1);
        }
        fields.push_back(rest);
        // A line with a field too few or too many is dropped by itself; the lines after it still
        // count.
        if (fields.size() != 5 || fields[0].empty()) continue;
        const auto size = number(fields[1]), seconds = number(fields[2]),
                   nanoseconds = number(fields[3]), copySize = number(fields[4]);
        if (!size || !seconds || !nanoseconds || !copySize) continue;
        // Assigning replaces an earlier entry for the same path, where emplace would keep the old
        // one.
        copies.copies_[std::string(fields[0])] = {*size, *seconds, *nanoseconds, *copySize};
    }
    return copies;
}

// The pointer leads into the map, so it is good only as long as this object and the entry are.
const TaggedCopy* TaggedCopies::find(const std::string& relativePath) const {
    const auto found = copies_.find(relativePath);
    return found == copies_.end() ? nullptr : &found->second;
}

bool TaggedCopies::holdsCopy(const std::string& relativePath, std::int64_t sourceSize,
                             std::int64_t modifiedSeconds, std::int64_t modifiedNanoseconds,
                             std::int64_t fileSize, std::int64_t fileModifiedSeconds,
                             std::int64_t fileModifiedNanoseconds) const {
    // The file is held against copySize, not sourceSize: for a 1000-byte source whose tagged copy
    // has 1200 bytes, a 1000-byte file at the path does not match.
    const auto* copy = find(relativePath);
    return copy != nullptr && copy->sourceSize == sourceSize &&
           copy->modifiedSeconds == modifiedSeconds &&
           copy->modifiedNanoseconds == modifiedNanoseconds && copy->copySize == fileSize &&
           fileModifiedSeconds == modifiedSeconds && fileModifiedNanoseconds == modifiedNanoseconds;
}

void TaggedCopies::record(const std::string& relativePath, const TaggedCopy& copy) {
    // A path the record's lines cannot hold is left out: its copy is made again next time.
    if (relativePath.find_first_of("\t\n\r") != std::string::npos) return;
    copies_[relativePath] = copy;
    changed_ = true;
    // Each copy is added to the record's file as soon as it is tagged, so that a run killed
    // outright loses no line (a later line for the same path wins when it is read back); the
    // whole record is written anew when the run ends. A line for a copy that never reached its
    // name matches no file, and is harmless.
    if (destination_.empty()) return;
    // One write of a short line: appended whole, or not at all where it matters.
    (void)destination::appendLine(destination_ / kTaggedCopiesName, recordLine(relativePath, copy));
}

tl::expected<void, RescueCopyError> TaggedCopies::save(
    const std::filesystem::path& destination) const {
    std::string text;
    for (const auto& [path, copy] : copies_) text += recordLine(path, copy);
    return item_copy::writeFileReplacing(destination / kTaggedCopiesName, text);
}

namespace {

// The records of a file of ours, after its header: a table's rows (RFC 4180, a quoted field may
// hold line breaks), each with its path, the first field; or a log's lines, each its own key.
struct Record {
    std::string text;  // as written, its line ending included
    std::string key;
};

std::vector<Record> tableRows(std::string_view text) {
    std::vector<Record> rows;
    std::size_t at = 0;
    while (at < text.size()) {
        Record row;
        bool quoted = false;
        bool firstField = true;
        std::size_t end = at;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            if (c == '"') {
                quoted = !quoted;
                if (firstField) row.key += '"';
            } else if (!quoted && c == '\n') {
                ++end;
                break;
            } else {
                if (!quoted && c == ',') firstField = false;
                if (firstField) row.key += c;
            }
        }
        row.text = std::string(text.substr(at, end - at));
        rows.push_back(std::move(row));
        at = end;
    }
    return rows;
}

std::vector<Record> logLines(std::string_view text) {
    std::vector<Record> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const auto line = std::string(text.substr(at, end - at));
        lines.push_back({line, line});
        at = end;
    }
    return lines;
}

// How a history file of ours is told apart and merged with what this run writes.
struct HistoryFile {
    std::string_view name;
    std::string text;
    std::string_view header;  // what every file of ours starts with
    std::vector<Record> (*records)(std::string_view);
    // A table's row stands for its track (the newer replaces it); a log's line is one play, kept.
    bool replaceByKey;
};

// The header's lines, and where the records start.
std::size_t headerEnd(std::string_view text, const HistoryFile& file) {
    if (!text.starts_with(file.header)) return std::string::npos;
    const auto end = text.find('\n', file.header.size() - 1);
    if (file.replaceByKey) return end == std::string::npos ? text.size() : end + 1;
    // The log's three header lines: the client's line names the version that wrote it.
    std::size_t at = 0;
    for (int line = 0; line < 3 && at != std::string::npos; ++line) {
        at = text.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    return at == std::string::npos ? text.size() : at;
}

// An earlier file of ours merged with this run's records: a log keeps every play once, a table
// every track once (this run's row where it has one); nothing when it holds them all already.
std::optional<std::string> mergedText(const std::string& earlier, const HistoryFile& file) {
    const auto earlierStart = headerEnd(earlier, file);
    const auto freshStart = headerEnd(file.text, file);
    auto old = file.records(std::string_view(earlier).substr(earlierStart));
    const auto fresh = file.records(std::string_view(file.text).substr(freshStart));
    std::unordered_map<std::string, std::size_t> byKey;
    for (std::size_t k = 0; k < old.size(); ++k) byKey.try_emplace(old[k].key, k);
    bool changed = false;
    for (const auto& record : fresh) {
        const auto found = byKey.find(record.key);
        if (found == byKey.end()) {
            byKey.emplace(record.key, old.size());
            old.push_back(record);
            changed = true;
        } else if (file.replaceByKey && old[found->second].text != record.text) {
            old[found->second].text = record.text;
            changed = true;
        }
    }
    if (!changed) return std::nullopt;
    std::string merged = earlier.substr(0, earlierStart);
    if (!merged.empty() && merged.back() != '\n') merged += '\n';
    for (const auto& record : old) merged += record.text;
    return merged;
}

// The text of a file at the destination when it is one of ours.
std::optional<std::string> oursAt(const std::filesystem::path& path, const HistoryFile& file) {
    auto opened = DeviceFile::open(path, {.nonBlocking = true, .noFollow = true});
    if (!opened) return std::nullopt;
    const auto status = opened->status();
    if (!status || !status->regular) return std::nullopt;
    auto text = opened->readWhole(std::size_t{256} << 20);
    if (!text || headerEnd(*text, file) == std::string::npos) return std::nullopt;
    return std::move(*text);
}

}  // namespace

tl::expected<std::vector<std::string>, RescueCopyError> writeHistoryFiles(
    const std::filesystem::path& destination, const std::vector<history::RescuedTrack>& tracks) {
    const HistoryFile files[] = {
        {history::kHistoryTableName, history::historyTable(tracks),
         "Path,Title,Artist,Album,Stars,Plays,Skips,Last Played,Date Added\r\n", tableRows, true},
        {history::kScrobblerLogName,
         history::scrobblerLog(tracks, "Lumenor Rescue " LUMENOR_VERSION),
         "#AUDIOSCROBBLER/1.1\n#TZ/UTC\n#CLIENT/Lumenor Rescue ", logLines, false},
    };
    std::vector<std::string> written;
    UsedRelativePaths used;
    for (const auto& file : files) {
        if (file.text.empty()) continue;
        const auto candidate = std::string(history::kHistoryFolder) + "/" + std::string(file.name);
        // A file of ours at the name is the same history, added to; anything else there keeps
        // its name and this run's file takes the next number.
        std::optional<std::string> earlier;
        const auto claimed = claimRelativePath(candidate, used, [&](const std::string& path) {
            earlier.reset();
            const auto there = appendingRelativePath(destination, path);
            const auto slot = destination::holdingAt(there, {.text = file.text});
            if (slot != DestinationSlot::taken) return slot;
            earlier = oursAt(there, file);
            return earlier ? DestinationSlot::alreadyHolds : DestinationSlot::taken;
        });
        std::optional<std::string> text = file.text;
        if (claimed.alreadyHeld) {
            // Its exact text, or one of ours that may lack some of this run's records.
            text = earlier ? mergedText(*earlier, file) : std::nullopt;
            if (!text) continue;
        }
        const auto target = appendingRelativePath(destination, claimed.path);
        if (auto reached = item_copy::ensureDestinationFolder(destination, target.parent_path());
            !reached) {
            return tl::unexpected(reached.error());
        }
        auto done = claimed.alreadyHeld ? item_copy::writeFileReplacing(target, *text)
                                        : item_copy::writeFileNoReplace(target, *text);
        if (!done) return tl::unexpected(done.error());
        written.push_back(claimed.path);
    }
    if (!written.empty()) destination::syncFolder(destination / history::kHistoryFolder);
    return written;
}

}  // namespace lumenor::history_output
