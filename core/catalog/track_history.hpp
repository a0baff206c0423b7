// What the device remembers of a track's listening: rating, plays, skips, when it was last
// played and skipped, when it was added, and where a long item was left off.
#pragma once

#include <cstdint>
#include <optional>

namespace lumenor {

// Each field is present only when it carries something (a count above zero, a time the device
// set). Times are Unix seconds, converted from the device's own clock by the reader.
struct TrackHistory {
    std::optional<std::int64_t> rating;  // 1–100 as stored, stars × 20
    // Every play the device knows of: the database's count plus the plays since the last sync.
    std::optional<std::int64_t> playCount;
    // The plays the device counted since it was last synced (not yet in the database's count).
    std::optional<std::int64_t> playsSinceSync;
    std::optional<std::int64_t> skipCount;
    std::optional<std::int64_t> lastPlayed;
    std::optional<std::int64_t> lastSkipped;
    std::optional<std::int64_t> dateAdded;
    std::optional<std::int64_t> bookmarkMs;

    bool operator==(const TrackHistory&) const = default;

    bool empty() const { return *this == TrackHistory{}; }
    // The rating as whole stars, 1–5 (rounded to the nearest star); absent without a rating.
    std::optional<std::int64_t> stars() const {
        if (!rating || *rating <= 0) return std::nullopt;
        const auto s = (*rating + 10) / 20;
        return s < 1 ? 1 : (s > 5 ? 5 : s);
    }
};

}  // namespace lumenor
