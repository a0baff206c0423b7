// The device's clocks. The iPod keeps local wall-clock times: seconds since 1904-01-01 in the
// database and play-count files, seconds since 2001-01-01 in the 7th-generation nano's
// databases. They are read as the computer's own time zone at that date, since the device was
// almost always synced in the zone it is rescued in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumenor::history {

// Seconds from 1904-01-01 to 1970-01-01, and from 1970-01-01 to 2001-01-01.
inline constexpr std::int64_t kMacEpochOffset = 2082844800;
inline constexpr std::int64_t kNanoEpochOffset = 978307200;

// A device time (seconds of local wall clock since its epoch) as Unix time; absent for 0, which
// the device writes for "never".
std::optional<std::int64_t> unixTimeFromMacTime(std::int64_t macSeconds);
std::optional<std::int64_t> unixTimeFromNanoTime(std::int64_t nanoSeconds);

// "2007-05-01T14:30:00+02:00": the time in the computer's time zone, with its offset.
std::string rfc3339(std::int64_t unixSeconds);

}  // namespace lumenor::history
