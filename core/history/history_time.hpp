// The device's clocks. The iPod keeps local wall-clock times: seconds since 1904-01-01 in the
// database and play-count files, seconds since 2001-01-01 in the 7th-generation nano's
// databases. They are read as the computer's own time zone at that date, since the device was
// almost always synced in the zone it is rescued in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumenor::history {

// Days since 1970-01-01 as a proleptic Gregorian date.
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);

// Seconds from 1904-01-01 to 1970-01-01, and from 1970-01-01 to 2001-01-01.
inline constexpr std::int64_t kMacEpochOffset = 2082844800;
inline constexpr std::int64_t kNanoEpochOffset = 978307200;

// Converts between the device's times, Unix time and RFC 3339 text in the computer's time zone
// as it is when the clock is made. The C library is asked for the offset at the start and the end
// of each day met, not once per time: a library of tens of thousands of tracks asks a few
// thousand times. Only on a day whose offset changes is it asked for the quarter hour itself
// (zones change on the quarter hour at most). One clock per read; not shared between threads.
class DeviceClock {
public:
    DeviceClock();

    // A device time (local wall-clock seconds since its epoch) as Unix time; absent for 0 (and
    // below), which the device writes for "never".
    std::optional<std::int64_t> fromMacTime(std::int64_t macSeconds);
    std::optional<std::int64_t> fromNanoTime(std::int64_t nanoSeconds);
    // Back: a Unix time as the computer's wall clock showed it, in seconds since 1904.
    std::int64_t toMacTime(std::int64_t unixSeconds);

    // "2007-05-01T14:30:00+02:00": the time in the computer's time zone, with its offset.
    std::string rfc3339(std::int64_t unixSeconds);
    void appendRFC3339(std::string& out, std::int64_t unixSeconds);
    // The same at out, which has room for kMaxRFC3339Bytes; the end of what was written.
    static constexpr std::size_t kMaxRFC3339Bytes = 32;
    char* putRFC3339(char* out, std::int64_t unixSeconds);

private:
    // A day's offsets (local minus UTC, in seconds) at its first and last second.
    struct Day {
        std::int64_t start, end;
    };
    // The days asked of, with the most recent by day number modulo their count in front: the
    // times of a library fall again and again on the days it was used, over some years.
    static constexpr std::size_t kRecentDays = 4096;
    struct RecentDay {
        std::int64_t day;
        Day offsets;
    };
    struct Days {
        std::unordered_map<std::int64_t, Day> known;
        std::vector<RecentDay> recent = std::vector<RecentDay>(kRecentDays, {INT64_MIN, {0, 0}});
    };
    // A local day's "YYYY-MM-DD".
    struct DateText {
        std::int64_t day;
        std::array<char, 24> text;
        std::size_t size;
    };
    using Ask = std::int64_t (*)(std::int64_t);
    static Day offsetsOf(std::int64_t day, Ask ask);
    static std::int64_t offsetOn(Days& days, std::int64_t seconds, Ask ask);
    Days wallDays_, unixDays_;
    std::vector<DateText> dates_ = std::vector<DateText>(kRecentDays, {INT64_MIN, {}, 0});
};

// The same for a single time, with a clock of its own.
std::optional<std::int64_t> unixTimeFromMacTime(std::int64_t macSeconds);
std::optional<std::int64_t> unixTimeFromNanoTime(std::int64_t nanoSeconds);
std::string rfc3339(std::int64_t unixSeconds);

}  // namespace lumenor::history
