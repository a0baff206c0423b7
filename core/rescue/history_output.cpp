#include "core/rescue/history_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "core/catalog/locations.hpp"
#include "core/io/destination_file.hpp"
#include "core/rescue/item_copy.hpp"
#include "core/rescue/naming.hpp"

namespace lumenor::history_output {
namespace {

std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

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
        if (fields.size() != 5 || fields[0].empty()) continue;
        const auto size = number(fields[1]), seconds = number(fields[2]),
                   nanoseconds = number(fields[3]), copySize = number(fields[4]);
        if (!size || !seconds || !nanoseconds || !copySize) continue;
        copies.copies_[std::string(fields[0])] = {*size, *seconds, *nanoseconds, *copySize};
    }
    return copies;
}

const TaggedCopy* TaggedCopies::find(const std::string& relativePath) const {
    const auto found = copies_.find(relativePath);
    return found == copies_.end() ? nullptr : &found->second;
}

bool TaggedCopies::holdsCopy(const std::string& relativePath, std::int64_t sourceSize,
                             std::int64_t modifiedSeconds, std::int64_t modifiedNanoseconds,
                             std::int64_t fileSize, std::int64_t fileModifiedSeconds,
                             std::int64_t fileModifiedNanoseconds) const {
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

tl::expected<std::vector<std::string>, RescueCopyError> writeHistoryFiles(
    const std::filesystem::path& destination, const std::vector<history::RescuedTrack>& tracks) {
    const std::pair<std::string_view, std::string> files[] = {
        {history::kHistoryTableName, history::historyTable(tracks)},
        {history::kScrobblerLogName,
         history::scrobblerLog(tracks, "Lumenor Rescue " LUMENOR_VERSION)},
    };
    std::vector<std::string> written;
    UsedRelativePaths used;
    for (const auto& file : files) {
        const auto& text = file.second;
        if (text.empty()) continue;
        const auto candidate = std::string(history::kHistoryFolder) + "/" + std::string(file.first);
        const auto claimed = claimRelativePath(candidate, used, [&](const std::string& path) {
            return item_copy::textSlotAt(destination, path, text);
        });
        if (claimed.alreadyHeld) continue;
        const auto target = appendingRelativePath(destination, claimed.path);
        if (auto reached = item_copy::ensureDestinationFolder(destination, target.parent_path());
            !reached) {
            return tl::unexpected(reached.error());
        }
        if (auto done = item_copy::writeFileNoReplace(target, text); !done) {
            return tl::unexpected(done.error());
        }
        written.push_back(claimed.path);
    }
    if (!written.empty()) destination::syncFolder(destination / history::kHistoryFolder);
    return written;
}

}  // namespace lumenor::history_output
