#include "core/history/history_files.hpp"

#include <algorithm>
#include <tuple>

#include "core/history/history_time.hpp"

namespace lumenor::history {
namespace {

constexpr std::int64_t kUnknownLengthSeconds = 30;

// A field quoted when it holds a comma, a quote or a line break, its quotes doubled. A field
// that a spreadsheet would take for a formula (one beginning with =, +, -, @, a tab or a carriage
// return: a title such as =HYPERLINK(…) from a device) gets a leading ' so that it stays text.
void appendField(std::string& out, std::string_view text) {
    const bool formula =
        !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        if (formula) out += '\'';
        out += text;
        return;
    }
    out += '"';
    if (formula) out += '\'';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::string numberOrEmpty(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string();
}

std::string timeOrEmpty(DeviceClock& clock, const std::optional<std::int64_t>& value) {
    return value ? clock.rfc3339(*value) : std::string();
}

// A scrobbler log field: tabs and line breaks would end it, so they become spaces.
std::string logField(const std::optional<std::string>& text) {
    std::string field = text.value_or("");
    std::replace_if(
        field.begin(), field.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; },
        ' ');
    return field;
}

}  // namespace

std::int64_t tracksWithHistory(const std::vector<RescuedTrack>& tracks) {
    return std::count_if(tracks.begin(), tracks.end(),
                         [](const RescuedTrack& t) { return t.track->history.has_value(); });
}

std::string historyTable(const std::vector<RescuedTrack>& tracks) {
    if (tracksWithHistory(tracks) == 0) return {};
    std::string out = "Path,Title,Artist,Album,Stars,Plays,Skips,Last Played,Date Added\r\n";
    DeviceClock clock;
    for (const auto& rescued : tracks) {
        const auto& track = *rescued.track;
        if (!track.history) continue;
        const auto& history = *track.history;
        const std::string fields[] = {
            rescued.relativePath,
            track.title.value_or(""),
            track.artist.value_or(""),
            track.album.value_or(""),
            numberOrEmpty(history.stars()),
            numberOrEmpty(history.playCount),
            numberOrEmpty(history.skipCount),
            timeOrEmpty(clock, history.lastPlayed),
            timeOrEmpty(clock, history.dateAdded),
        };
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            if (i > 0) out += ',';
            appendField(out, fields[i]);
        }
        out += "\r\n";
    }
    return out;
}

bool isListen(const IPodDeviceCatalogTrack& track) {
    // The media type is a set of bits: the movie (0x02), music video (0x20) and TV show (0x40)
    // bits mark something watched, whatever else is set (a video podcast is 0x06).
    constexpr std::int64_t kVideoBits = 0x02 | 0x20 | 0x40;
    if (track.isVideo()) return false;
    return !track.mediaTypeRaw || (*track.mediaTypeRaw & kVideoBits) == 0;
}

std::string scrobblerLog(const std::vector<RescuedTrack>& tracks, std::string_view client) {
    // (time, track, which of its plays): sorted, the plays come out oldest first.
    std::vector<std::tuple<std::int64_t, std::size_t>> plays;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (!isListen(*tracks[i].track)) continue;
        const auto& history = tracks[i].track->history;
        if (!history || !history->playsSinceSync || !history->lastPlayed) continue;
        const auto duration = tracks[i].track->durationMs.value_or(0);
        const std::int64_t spacing =
            duration >= 1000 ? (duration + 500) / 1000 : kUnknownLengthSeconds;
        for (std::int64_t k = 0; k < *history->playsSinceSync; ++k) {
            plays.emplace_back(*history->lastPlayed - k * spacing, i);
        }
    }
    if (plays.empty()) return {};
    std::stable_sort(plays.begin(), plays.end());
    std::string out = "#AUDIOSCROBBLER/1.1\n#TZ/UTC\n#CLIENT/";
    out += client;
    out += '\n';
    for (const auto& [at, index] : plays) {
        const auto& track = *tracks[index].track;
        out += logField(track.artist) + '\t' + logField(track.album) + '\t' +
               logField(track.title) + '\t' +
               (track.trackNumber && *track.trackNumber > 0 ? std::to_string(*track.trackNumber)
                                                            : std::string()) +
               '\t' + std::to_string((track.durationMs.value_or(0) + 500) / 1000) + "\tL\t" +
               std::to_string(at) + "\t\n";
    }
    return out;
}

}  // namespace lumenor::history
