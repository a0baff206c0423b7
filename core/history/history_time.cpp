#include "core/history/history_time.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <ctime>
#include <unordered_map>

namespace lumenor::history {
namespace {

// The zone's offset from UTC for local wall-clock seconds since 1970, as the C library gives it
// (in the hour a clock change skips or repeats, its choice).
std::int64_t offsetOfWallClock(std::int64_t wall) {
    const std::time_t asUTC = static_cast<std::time_t>(wall);
    std::tm fields{};
    if (gmtime_r(&asUTC, &fields) == nullptr) return 0;
    fields.tm_isdst = -1;
    const std::time_t local = mktime(&fields);
    if (local == static_cast<std::time_t>(-1)) return 0;
    return wall - static_cast<std::int64_t>(local);
}

// Local wall-clock seconds since 1970 as the Unix time they name in the computer's zone. Zones
// change their offset on the quarter hour, so one look-up serves every time of a quarter hour: a
// library of tens of thousands of tracks asks the C library a few thousand times, not once a
// time.
std::int64_t unixTimeOfWallClock(std::int64_t wall) {
    constexpr std::int64_t kQuarterHour = 900;
    thread_local std::unordered_map<std::int64_t, std::int64_t> offsets;
    thread_local std::string zone;
    const char* current = std::getenv("TZ");
    if (zone != (current == nullptr ? "\n" : current)) {  // the zone was changed meanwhile
        offsets.clear();
        zone = current == nullptr ? "\n" : current;
    }
    const auto bucket = wall >= 0 ? wall / kQuarterHour : (wall - kQuarterHour + 1) / kQuarterHour;
    auto found = offsets.find(bucket);
    if (found == offsets.end()) {
        found = offsets.emplace(bucket, offsetOfWallClock(bucket * kQuarterHour)).first;
    }
    return wall - found->second;
}

}  // namespace

std::optional<std::int64_t> unixTimeFromMacTime(std::int64_t macSeconds) {
    if (macSeconds <= 0) return std::nullopt;
    return unixTimeOfWallClock(macSeconds - kMacEpochOffset);
}

std::optional<std::int64_t> unixTimeFromNanoTime(std::int64_t nanoSeconds) {
    if (nanoSeconds <= 0) return std::nullopt;
    return unixTimeOfWallClock(nanoSeconds + kNanoEpochOffset);
}

std::string rfc3339(std::int64_t unixSeconds) {
    const std::time_t at = static_cast<std::time_t>(unixSeconds);
    std::tm fields{};
    if (localtime_r(&at, &fields) == nullptr) return {};
    const long offset = fields.tm_gmtoff;
    const int minutes = static_cast<int>((offset < 0 ? -offset : offset) / 60 % (24 * 60));
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                  fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                  fields.tm_min, fields.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

}  // namespace lumenor::history
