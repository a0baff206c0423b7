#include "core/history/history_time.hpp"

#include <algorithm>
#include <cstring>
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

// A value of 0 to 99 in two digits at out.
char* putTwoDigits(char* out, std::int64_t value) {
    *out++ = static_cast<char>('0' + value / 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

}  // namespace

// H. Hinnant's civil_from_days.
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

DeviceClock::DeviceClock() {
    tzset();
}

DeviceClock::Day DeviceClock::offsetsOf(std::int64_t day, Ask ask) {
    // When the zone's offset is the same a day before the day and two days after it, it holds
    // for the whole of it, in wall-clock and Unix seconds alike (no zone is a day from UTC). That
    // is asked of the conversion from Unix time, which uses the zone as read; the conversion
    // from the wall clock reads the zone's file again each time.
    const auto before = askOffsetOfUnixTime((day - 1) * kDay);
    if (before == askOffsetOfUnixTime((day + 2) * kDay)) return {before, before};
    return {ask(day * kDay), ask(day * kDay + kDay - 1)};
}

std::int64_t DeviceClock::offsetOn(Days& days, std::int64_t seconds, Ask ask) {
    const auto day = floorDivide(seconds, kDay);
    auto& recent = days.recent[static_cast<std::size_t>(day) % days.recent.size()];
    if (recent.day != day) {
        auto found = days.known.find(day);
        if (found == days.known.end()) found = days.known.emplace(day, offsetsOf(day, ask)).first;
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

std::int64_t DeviceClock::toMacTime(std::int64_t unixSeconds) {
    return unixSeconds + offsetOn(unixDays_, unixSeconds, askOffsetOfUnixTime) + kMacEpochOffset;
}

std::optional<std::int64_t> DeviceClock::fromNanoTime(std::int64_t nanoSeconds) {
    // A nano's database holds 64-bit times; one past the year 9999 (a day short of it, so that
    // every zone's date still has four digits) is no date the device wrote, and would not fit
    // the arithmetic or RFC 3339.
    constexpr std::int64_t kLastTime = 253402300799 - kDay - kNanoEpochOffset;
    if (nanoSeconds <= 0 || nanoSeconds > kLastTime) return std::nullopt;
    const auto wall = nanoSeconds + kNanoEpochOffset;
    return wall - offsetOn(wallDays_, wall, askOffsetOfWallClock);
}

char* DeviceClock::putRFC3339(char* out, std::int64_t unixSeconds) {
    // The device's times all fall in four-digit years; anything else is held to the first and
    // last days RFC 3339 can write (a day inside them, for every zone), so that the text always
    // fits its room.
    constexpr std::int64_t kFirst = -62135596800 + kDay;  // 0001-01-02T00:00:00Z
    constexpr std::int64_t kLast = 253402300799 - kDay;   // 9999-12-30T23:59:59Z
    unixSeconds = std::clamp(unixSeconds, kFirst, kLast);
    const auto offset = offsetOn(unixDays_, unixSeconds, askOffsetOfUnixTime);
    const auto local = unixSeconds + offset;
    const auto days = floorDivide(local, kDay);
    const auto secondOfDay = local - days * kDay;
    auto& date = dates_[static_cast<std::size_t>(days) % dates_.size()];
    if (date.day != days) {
        std::int64_t year = 0;
        unsigned month = 0, day = 0;
        civilFromDays(days, year, month, day);
        char* end = putDigits(date.text.data(), year, 4);
        *end++ = '-';
        end = putTwoDigits(end, month);
        *end++ = '-';
        end = putTwoDigits(end, day);
        date.day = days;
        date.size = static_cast<std::size_t>(end - date.text.data());
    }
    std::memcpy(out, date.text.data(), date.size);
    out += date.size;
    const auto minutes = (offset < 0 ? -offset : offset) / 60;
    *out++ = 'T';
    out = putTwoDigits(out, secondOfDay / 3600);
    *out++ = ':';
    out = putTwoDigits(out, secondOfDay / 60 % 60);
    *out++ = ':';
    out = putTwoDigits(out, secondOfDay % 60);
    *out++ = offset < 0 ? '-' : '+';
    out = putTwoDigits(out, minutes / 60);
    *out++ = ':';
    return putTwoDigits(out, minutes % 60);
}

void DeviceClock::appendRFC3339(std::string& out, std::int64_t unixSeconds) {
    char text[kMaxRFC3339Bytes];
    out.append(text, putRFC3339(text, unixSeconds));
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

std::string rfc3339(std::int64_t unixSeconds) {
    return DeviceClock().rfc3339(unixSeconds);
}

}  // namespace lumenor::history
