// The listening history as files a person can take to another player: a table of every rescued
// track's history, and the plays since the last sync as a scrobbler log that Last.fm and
// ListenBrainz importers read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog_model.hpp"

namespace lumenor::history {

// The folder of the rescue the files go to, and their names in it.
inline constexpr std::string_view kHistoryFolder = "History";
inline constexpr std::string_view kHistoryTableName = "Listening history.csv";
inline constexpr std::string_view kScrobblerLogName = "scrobbler.log";

// A rescued track and where its copy is, relative to the rescue.
struct RescuedTrack {
    const IPodDeviceCatalogTrack* track = nullptr;
    std::string relativePath;
};

// RFC 4180: a header row, then one row per track that has history (path in the rescue, title,
// artist, album, stars, plays, skips, last played, date added; times in RFC 3339), lines ending
// in CR LF, UTF-8. Empty when no track has history.
std::string historyTable(const std::vector<RescuedTrack>& tracks);

// Whether a track's plays are listens a scrobbling service counts: music, audiobooks and audio
// podcasts; never a movie, music video, TV show or video podcast.
bool isListen(const IPodDeviceCatalogTrack& track);

// The Audioscrobbler 1.1 log of the plays since the last sync, oldest first; empty when there
// were none. A track played n times since the sync, with one last-played time, gives n lines
// spaced backwards from that time by the track's length (30 seconds when its length is not
// known). Plays without a last-played time cannot be placed and are left out.
std::string scrobblerLog(const std::vector<RescuedTrack>& tracks, std::string_view client);

// How many of the tracks have history the table holds.
std::int64_t tracksWithHistory(const std::vector<RescuedTrack>& tracks);

}  // namespace lumenor::history
