#include "core/history/history_time.hpp"

#include <ctime>

namespace lumenor::history {
namespace {

constexpr std::int64_t kQuarterHour = 900;
constexpr std::int64_t kDay = 86400;

std::int64_t floorDivide(std::int64_t seconds, std::int64_t unit) {
    return seconds >= 0 ? seconds / unit : (seconds - unit + 1) / unit;
}

// The zone's offset for local wall-clock seconds since 1970, as the C library gives it (in the
// hour a clock change skips or repeats, its choice).
std::int64_t askOffsetOfWallClock(std::int64_t wall) {
    const std::time_t asUTC = static_cast<std::time_t>(wall);
    std::tm fields{};
    if (gmtime_r(&asUTC, &fields) == nullptr) return 0;
    fields.tm_isdst = -1;
    const std::time_t local = mktime(&fields);
    if (local == static_cast<std::time_t>(-1)) return 0;
    return wall - static_cast<std::int64_t>(local);
}

std::int64_t askOffsetOfUnixTime(std::int64_t unix) {
    const std::time_t at = static_cast<std::time_t>(unix);
    std::tm fields{};
    if (localtime_r(&at, &fields) == nullptr) return 0;
    return fields.tm_gmtoff;
}

// Days since 1970-01-01 as a proleptic Gregorian date (H. Hinnant's civil_from_days).
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// value in at least width decimal digits at out; the end of what was written.
char* putDigits(char* out, std::int64_t value, int width) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 20);
    for (int k = n; k < width; ++k) *out++ = '0';
    while (n > 0) *out++ = digits[--n];
    return out;
}

}  // namespace

DeviceClock::DeviceClock() {
    tzset();
    dates_.fill({INT64_MIN, {}, 0});
}

std::int64_t DeviceClock::offsetOn(Days& days, std::int64_t seconds, Ask ask) {
    const auto day = floorDivide(seconds, kDay);
    auto& recent = days.recent[static_cast<std::size_t>(day) % days.recent.size()];
    if (recent.day != day) {
        auto found = days.known.find(day);
        if (found == days.known.end()) {
            found = days.known.emplace(day, Day{ask(day * kDay), ask(day * kDay + kDay - 1)}).first;
        }
        recent = {day, found->second};
    }
    if (recent.offsets.start == recent.offsets.end) return recent.offsets.start;
    return ask(floorDivide(seconds, kQuarterHour) * kQuarterHour);
}

std::optional<std::int64_t> DeviceClock::fromMacTime(std::int64_t macSeconds) {
    if (macSeconds <= 0) return std::nullopt;
    const auto wall = macSeconds - kMacEpochOffset;
    return wall - offsetOn(wallDays_, wall, askOffsetOfWallClock);
}

std::optional<std::int64_t> DeviceClock::fromNanoTime(std::int64_t nanoSeconds) {
    if (nanoSeconds <= 0) return std::nullopt;
    const auto wall = nanoSeconds + kNanoEpochOffset;
    return wall - offsetOn(wallDays_, wall, askOffsetOfWallClock);
}

void DeviceClock::appendRFC3339(std::string& out, std::int64_t unixSeconds) {
    const auto offset = offsetOn(unixDays_, unixSeconds, askOffsetOfUnixTime);
    const auto local = unixSeconds + offset;
    const auto days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const auto secondOfDay = local - days * 86400;
    auto& date = dates_[static_cast<std::size_t>(days) % dates_.size()];
    if (date.day != days) {
        std::int64_t year = 0;
        unsigned month = 0, day = 0;
        civilFromDays(days, year, month, day);
        char* end = putDigits(date.text.data(), year, 4);
        *end++ = '-';
        end = putDigits(end, month, 2);
        *end++ = '-';
        end = putDigits(end, day, 2);
        date.day = days;
        date.size = static_cast<std::size_t>(end - date.text.data());
    }
    const auto minutes = (offset < 0 ? -offset : offset) / 60;
    char text[24];
    char* end = text;
    *end++ = 'T';
    end = putDigits(end, secondOfDay / 3600, 2);
    *end++ = ':';
    end = putDigits(end, secondOfDay / 60 % 60, 2);
    *end++ = ':';
    end = putDigits(end, secondOfDay % 60, 2);
    *end++ = offset < 0 ? '-' : '+';
    end = putDigits(end, minutes / 60, 2);
    *end++ = ':';
    end = putDigits(end, minutes % 60, 2);
    out.append(date.text.data(), date.size);
    out.append(text, end);
}

std::string DeviceClock::rfc3339(std::int64_t unixSeconds) {
    std::string out;
    appendRFC3339(out, unixSeconds);
    return out;
}

std::optional<std::int64_t> unixTimeFromMacTime(std::int64_t macSeconds) {
    return DeviceClock().fromMacTime(macSeconds);
}

std::optional<std::int64_t> unixTimeFromNanoTime(std::int64_t nanoSeconds) {
    return DeviceClock().fromNanoTime(nanoSeconds);
}

std::string rfc3339(std::int64_t unixSeconds) { return DeviceClock().rfc3339(unixSeconds); }

}  // namespace lumenor::history
