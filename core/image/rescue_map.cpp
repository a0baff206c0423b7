// The rescue map reader.
#include "core/image/rescue_map.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>

namespace lumenor::image {
namespace {

constexpr std::size_t kLargestMap = 64 << 20;

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
        const auto start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') ++at;
        if (at > start) parts.push_back(line.substr(start, at - start));
    }
    return parts;
}

// A position or size as ddrescue writes it: decimal, or hexadecimal after "0x".
std::optional<std::int64_t> number(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0 || digit >= base) return std::nullopt;
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

bool isStatus(std::string_view text) {
    return text.size() == 1 && std::string_view("?*/-+").find(text[0]) != std::string_view::npos;
}

// The phase of the run the status line names: copying, trimming, scraping, retrying, filling,
// generating, finished.
bool isPhase(std::string_view text) {
    return text.size() == 1 && std::string_view("?*/-FG+").find(text[0]) != std::string_view::npos;
}

}  // namespace

tl::expected<RescueMap, std::string> RescueMap::parse(std::string_view text) {
    RescueMap map;
    bool sawStatusLine = false;
    std::optional<std::int64_t> blocksEnd;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (const auto comment = line.find('#'); comment != std::string_view::npos)
            line = line.substr(0, comment);
        const auto parts = fields(line);
        if (parts.empty()) continue;
        auto wrong = [&](const char* what) {
            return tl::unexpected("line " + std::to_string(lineNumber) + " " + what);
        };
        if (!sawStatusLine) {
            // The current position, the current phase and, from ddrescue 1.21, the pass.
            if (parts.size() < 2 || parts.size() > 3 || !number(parts[0]) || !isPhase(parts[1]) ||
                (parts.size() == 3 && !number(parts[2]))) {
                return wrong("is not the status line a rescue map starts with");
            }
            sawStatusLine = true;
            continue;
        }
        if (parts.size() != 3) return wrong("does not hold a position, a size and a status");
        const auto start = number(parts[0]);
        const auto size = number(parts[1]);
        if (!start || !size) return wrong("holds a position or size that is not a number");
        if (!isStatus(parts[2])) return wrong("holds a status that is none of ? * / - +");
        if (*size > std::numeric_limits<std::int64_t>::max() - *start)
            return wrong("runs past the largest position there is");
        // Each block starts where the one before it ends: what lies between two blocks was
        // never described, and ddrescue itself refuses such a map.
        if (blocksEnd && *start != *blocksEnd)
            return wrong(
                "does not start where the block before it ends (blocks are not contiguous)");
        // What lies before the first block was never tried.
        if (!blocksEnd && *start > 0) map.unread_.push_back({0, *start});
        blocksEnd = *start + *size;
        if (parts[2] != "+" && *size > 0) map.unread_.push_back({*start, *size});
    }
    if (!sawStatusLine) return tl::unexpected(std::string("it holds no status line"));
    // What lies past the last block was never tried either.
    map.extent_ = blocksEnd.value_or(0);
    map.unread_.push_back({map.extent_, std::numeric_limits<std::int64_t>::max() - map.extent_});
    std::vector<Range> merged;
    for (const auto& range : map.unread_) {
        if (!merged.empty() && range.start <= merged.back().end()) {
            merged.back().size = std::max(merged.back().end(), range.end()) - merged.back().start;
        } else {
            merged.push_back(range);
        }
    }
    map.unread_ = std::move(merged);
    return map;
}

tl::expected<RescueMap, std::string> RescueMap::read(const std::filesystem::path& file) {
    auto refuse = [&](const std::string& why) {
        return tl::unexpected("The rescue map " + file.string() + " cannot be used: " + why + ".");
    };
    // Opened without waiting (a FIFO named by mistake would wait for a writer), and read only
    // when it is a regular file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return refuse(std::generic_category().message(errno));
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return refuse(std::generic_category().message(errno));
    if (!S_ISREG(info.st_mode)) return refuse("it is not a regular file");
    if (info.st_size > static_cast<off_t>(kLargestMap))
        return refuse("it is larger than any rescue map");
    std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const auto n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(std::generic_category().message(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    if (text.size() > kLargestMap) return refuse("it is larger than any rescue map");
    auto map = parse(text);
    if (!map) return refuse(map.error());
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(file, ec);
    map->file_ = ec ? file : absolute;
    return map;
}

void RescueMap::endAt(std::int64_t end) {
    std::erase_if(unread_, [end](const Range& range) { return range.start >= end; });
    if (!unread_.empty() && unread_.back().end() >= end) {
        unread_.back().size = std::numeric_limits<std::int64_t>::max() - unread_.back().start;
        return;
    }
    unread_.push_back({end, std::numeric_limits<std::int64_t>::max() - end});
}

std::int64_t RescueMap::unreadBytesIn(std::int64_t start, std::int64_t size) const {
    const auto end = start + size;
    auto at = std::upper_bound(unread_.begin(), unread_.end(), start,
                               [](std::int64_t p, const Range& r) { return p < r.end(); });
    std::int64_t count = 0;
    for (; at != unread_.end() && at->start < end; ++at)
        count += std::min(end, at->end()) - std::max(start, at->start);
    return count;
}

std::int64_t RescueMap::unreadUntil(std::int64_t position) const {
    const auto at = std::upper_bound(unread_.begin(), unread_.end(), position,
                                     [](std::int64_t p, const Range& r) { return p < r.end(); });
    return at != unread_.end() && at->start <= position ? at->end() : position;
}

std::int64_t RescueMap::firstUnreadIn(std::int64_t start, std::int64_t size) const {
    const auto at = std::upper_bound(unread_.begin(), unread_.end(), start,
                                     [](std::int64_t p, const Range& r) { return p < r.end(); });
    if (at == unread_.end() || at->start >= start + size) return start + size;
    return std::max(start, at->start);
}

}  // namespace lumenor::image
