// The sample-iPod writer.
#include "tools/sample_ipod.hpp"

#include <fstream>
#include <optional>

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <random>

#include "tools/builders/artwork_builder.hpp"
#include "tools/builders/itunesdb_builder.hpp"
#include "tools/builders/media_builder.hpp"
#include "tools/builders/nano_builder.hpp"

namespace lumenor::sample {
namespace {

using namespace lumenor::testing;

// Builds one list of made-up tracks and writes it out as a mounted iPod volume: media files, a
// database in the chosen form, and optional history, covers and personal files. makeTracks draws
// the list from the seed; addHistory and addCovers then fill in more fields of the same records,
// so they must run before the database writers copy those fields. The media and database writers
// build their paths from the same folder and file members, which keeps the database and the disk
// in step. Damage comes last, because it rewrites or removes a finished database.
struct SampleTrack {
    std::uint32_t id = 0;
    std::string title, artist, album, show;
    std::uint32_t mediaKind = 1;  // the iTunesDB media kind
    std::uint32_t trackNumber = 0, season = 0, episode = 0;
    std::string folder, file;  // "F03", "ABCD.mp3"
    bool fileMissing = false;
    // What the device remembers of its listening (with Options::history); times are local
    // wall-clock seconds since 1970, converted to each database's epoch as it is written.
    std::uint32_t rating = 0, playCount = 0, skipCount = 0, bookmarkMs = 0;
    // Zero stands for no date; macTime and nanoTime pass it through as 0 instead of shifting it.
    std::int64_t lastPlayed = 0, lastSkipped = 0, dateAdded = 0;
    std::uint32_t artworkID = 0;  // the picture it links to (with Options::covers)
    // Stays 0 unless addCovers ran; writeITunesDB takes a nonzero value as the sign to write the
    // longer track header.
    std::uint64_t databaseID = 0;
    // The plays since the last sync, for the Play Counts file.
    std::uint32_t playsSinceSync = 0;
    // Kept apart from lastPlayed, which goes into the database: this one reaches the volume only
    // through writePlayCounts.
    std::int64_t lastPlayedSinceSync = 0;
};

// Seconds from 1904-01-01, where Mac time starts, to 1970-01-01.
constexpr std::int64_t kMacEpochOffset = 2082844800;
// Seconds from 1970-01-01 to 2001-01-01, where the nano's times start.
constexpr std::int64_t kNanoEpochOffset = 978307200;
// 2009-06-01 12:00 on the device's clock.
constexpr std::int64_t kSampleEpoch = 1243857600;

// Zero has to stay zero, or a track without a date would seem to be dated 1970. Otherwise the
// offset is added: kSampleEpoch, 1243857600, becomes 3326702400, which needs the unsigned type
// because it is past the signed 32-bit range.
std::uint32_t macTime(std::int64_t wall) {
    return wall == 0 ? 0 : static_cast<std::uint32_t>(wall + kMacEpochOffset);
}
// The nano's epoch is later than 1970, so the offset is subtracted: kSampleEpoch becomes
// 265550400. Zero again means no date and is kept.
std::int64_t nanoTime(std::int64_t wall) {
    return wall == 0 ? 0 : wall - kNanoEpochOffset;
}

// A used iPod's memory of its tracks: ratings on most, plays and skips on many, a few tracks
// played again since the last sync, bookmarks in the audiobooks and podcasts.
void addHistory(std::vector<SampleTrack>& tracks) {
    // Every value comes from the track's index and not from the random generator, so turning
    // history on leaves titles, file names and albums as makeTracks drew them.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        auto& t = tracks[i];
        const auto n = static_cast<std::int64_t>(i);
        // Ratings count 20 to a star: indices 0 to 5 get 0, 20, 40, 60, 80 and 100, then the cycle
        // repeats, so every sixth track is unrated.
        t.rating = static_cast<std::uint32_t>(i % 6) * 20;
        // From 400 days before the sample epoch (index 0) up to one day before it (index 399),
        // then over again, so a track is added before its first possible play.
        t.dateAdded = kSampleEpoch - 86400 * (400 - n % 400);
        // Spreads the counts over 0 to 22: indices 0 to 4 get 0, 7, 14, 21 and 5. Multiples of 23
        // get 0 and so keep lastPlayed at 0; a count and its date must agree.
        t.playCount = static_cast<std::uint32_t>((i * 7) % 23);
        if (t.playCount > 0) t.lastPlayed = kSampleEpoch + 3600 * 5 * n;
        t.skipCount = static_cast<std::uint32_t>(i % 4 == 3 ? 2 : 0);
        if (t.skipCount > 0) t.lastSkipped = kSampleEpoch + 3600 * 7 * n;
        // Bookmarks start at one minute and differ by track: index 7, the first podcast, gets
        // 67000 ms.
        if (t.mediaKind == 4 || t.mediaKind == 8)
            t.bookmarkMs = static_cast<std::uint32_t>(60000 + 1000 * i);
        // Indices 1, 6, 11 and so on were played after the sync: index 1 twice, index 6 once,
        // index 11 three times. These plays are not added to playCount, since the database does
        // not know of them yet.
        if (i % 5 == 1) {
            t.playsSinceSync = static_cast<std::uint32_t>(1 + i % 3);
            t.lastPlayedSinceSync = kSampleEpoch + 86400 * 30 + 3600 * n;
        }
    }
}

// One picture per album, linked from its tracks; the first track's picture is found by its
// database id instead of a link.
void addCovers(const std::filesystem::path& root, std::vector<SampleTrack>& tracks,
               const std::vector<ArtworkFormatSpec>& formats) {
    // albums and pictures grow together, so an album's position in one is the position of its
    // picture in the other.
    std::vector<std::string> albums;
    std::vector<ArtworkPictureSpec> pictures;
    for (auto& t : tracks) {
        // Unique, as the track ids are, and nonzero for every track: id 100 gives 0x1000000064.
        t.databaseID = 0x1000000000ull + t.id;
        const auto found = std::find(albums.begin(), albums.end(), t.album);
        // For an album not seen yet this is the current length of the list, which is the position
        // it is about to get. It is worked out before push_back, which may invalidate the
        // iterator.
        const auto index = static_cast<std::uint32_t>(found - albums.begin());
        if (found == albums.end()) {
            albums.push_back(t.album);
            pictures.push_back({.imageID = 200 + index});
        }
        t.artworkID = 200 + index;
    }
    // Clearing the link leaves the song id in picture 300 as the only way from the first track to
    // its cover. makeTracks uses at most five album names, so album pictures end at 204 and do not
    // reach 300.
    if (!tracks.empty()) {
        tracks[0].artworkID = 0;
        pictures.push_back({.imageID = 300, .songID = tracks[0].databaseID});
    }
    writeArtwork(root, pictures, formats);
}

// The Play Counts file: one entry per track, in the order of the track list.
void writePlayCounts(const std::filesystem::path& root, const std::vector<SampleTrack>& tracks,
                     std::uint32_t entryLength) {
    std::vector<PlayCountsSpec> entries;
    for (const auto& t : tracks) {
        // Tracks without new plays still get an entry, because an entry is matched to its track by
        // position alone. A rating is given only where there are new plays and the database has
        // none: index 6, with rating 0 and one play, gets 100, while index 1, already rated 20,
        // gets 0.
        entries.push_back({.plays = t.playsSinceSync,
                           .lastPlayedMac = macTime(t.lastPlayedSinceSync),
                           .rating = t.playsSinceSync > 0 && t.rating == 0 ? 100u : 0u});
    }
    writeFile(root / "iPod_Control/iTunes/Play Counts", playCountsFile(entries, entryLength));
}

// Two of the names hold letters outside ASCII, so the text in tags and databases is not plain
// ASCII.
constexpr std::array kArtists = {"Velvet Harbor", "\u00C5sa Lindqvist", "Kiko Ram\u00EDrez",
                                 "Static Orchard", "The Paper Lanterns"};
// One name holds a slash and a question mark, which a FAT file name cannot. That does no harm
// here, since album names go into tags and databases while media paths are made of letters and
// digits.
constexpr std::array kAlbums = {"Night Ferries", "Salt & Cedar", "Rock/Pop?", "Quiet Engines"};
constexpr std::array kWords = {"Harbor", "Lights", "Cedar", "Morning", "Signal", "Paper",
                               "River",  "Static", "Glass", "Orchard", "Ferry",  "Echo"};

// Makes the list from the seed and the index. Each track takes eight draws whatever its kind: two
// title words, an artist, an album and four letters. An extra draw in one case of the switch would
// change the names of every track after it.
std::vector<SampleTrack> makeTracks(const Options& options) {
    std::mt19937 random(options.seed);
    // The remainder is taken straight from the generator, whose sequence the C++ standard fixes;
    // the standard distributions may give other values with another library. n must not be 0.
    auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::vector<SampleTrack> tracks;
    for (std::size_t i = 0; i < options.tracks; ++i) {
        SampleTrack t;
        // Ids start at 100, so an id is not the same as an index: index 5 has id 105. The
        // On-The-Go files use indices, the playlists ids.
        t.id = static_cast<std::uint32_t>(100 + i);
        t.title = std::string(kWords[pick(kWords.size())]) + " " + kWords[pick(kWords.size())];
        t.artist = kArtists[pick(kArtists.size())];
        t.album = kAlbums[pick(kAlbums.size())];
        t.trackNumber = static_cast<std::uint32_t>(1 + i % 14);
        std::string extension = ".mp3";
        // In each twelve tracks, indices 0 to 6 are songs and 7 to 11 one each of the other kinds.
        // The default 24 tracks give two of each, and a list shorter than 8 has only songs.
        switch (i % 12) {
            case 7:
                t.mediaKind = 4;
                // Replaces the album drawn above, so all podcast episodes share one album and,
                // with covers, one picture.
                t.album = "The Lumenor Podcast";
                t.title = "Episode " + std::to_string(i);
                break;
            case 8:
                t.mediaKind = 8;
                extension = ".m4b";
                t.title = "Chapter Book " + std::to_string(i);
                break;
            case 9:
                t.mediaKind = 2;
                extension = ".m4v";
                t.title = "Short Film " + std::to_string(i);
                break;
            case 10:
                t.mediaKind = 32;
                extension = ".m4v";
                break;
            case 11:
                t.mediaKind = 64;
                extension = ".m4v";
                t.show = "Harbor Stories";
                t.season = 1;
                // One episode in each twelve tracks: index 11 is episode 1, index 23 episode 2.
                t.episode = static_cast<std::uint32_t>(1 + i / 12);
                break;
            default:
                extension = i % 3 == 0 ? ".m4a" : ".mp3";
                break;
        }
        // The index after the four letters keeps names unique even when the letters repeat. The
        // folder follows the last digit of the index, F00 to F09, so track 13 goes to F03 under a
        // name such as QWER13.mp3.
        std::string name;
        for (int k = 0; k < 4; ++k) name += static_cast<char>('A' + pick(26));
        t.folder = "F" + std::string(i % 10 < 10 ? "0" : "") + std::to_string(i % 10);
        t.file = name + std::to_string(i) + extension;
        tracks.push_back(std::move(t));
    }
    // Two songs that name the same destination, and two files the device has lost.
    if (tracks.size() > 2) {
        // Only the descriptive fields are copied. The id, folder and file stay different, so the
        // database still holds two tracks with two files. addCovers runs later and, as the albums
        // now match, links both to one picture.
        tracks[2].title = tracks[1].title;
        tracks[2].artist = tracks[1].artist;
        tracks[2].album = tracks[1].album;
        tracks[2].trackNumber = tracks[1].trackNumber;
        tracks[2].mediaKind = tracks[1].mediaKind;
    }
    // Both indices are songs. The tracks stay in the list, and so in the database and the
    // playlists; only the media writers skip them. A list of 10 tracks loses one file, a list of 5
    // none.
    for (const std::size_t lost : {std::size_t{5}, std::size_t{13}}) {
        if (lost < tracks.size()) tracks[lost].fileMissing = true;
    }
    return tracks;
}

// Real media files tagged as the database describes them: MP3 with ID3v2, MP4 with atoms.
void writeTaggedMedia(const std::filesystem::path& root, const std::vector<SampleTrack>& tracks) {
    for (const auto& t : tracks) {
        if (t.fileMissing) continue;
        MediaTags tags{.title = t.title,
                       .artist = t.artist,
                       .album = t.album,
                       .trackNumber = t.trackNumber,
                       .podcastFrame = t.mediaKind == 4};
        // The container follows the extension, so the bytes match the name; .m4a and .m4b both end
        // up as MP4 audio.
        const bool mp3 = t.file.ends_with(".mp3");
        const bool video = t.file.ends_with(".m4v");
        // MP4 tags number the media kinds differently from the iTunesDB: 8 becomes 2, 32 becomes 6
        // and 64 becomes 10. Other kinds keep the default of MediaTags.
        switch (t.mediaKind) {
            case 8:
                tags.mp4MediaKind = 2;
                break;
            case 32:
                tags.mp4MediaKind = 6;
                break;
            case 64:
                tags.mp4MediaKind = 10;
                break;
            default:
                break;
        }
        writeMediaFile(root / "iPod_Control/Music" / t.folder / t.file,
                       mp3     ? MediaContainer::mp3
                       : video ? MediaContainer::mp4Video
                               : MediaContainer::mp4Audio,
                       tags);
    }
}

// Fills each file with lines of text under a media extension, so it can be copied and compared but
// not played or tagged. Whole lines are added until 4096 bytes are reached: the title "Harbor
// Lights" makes lines of 36 bytes, and 114 of them give 4104.
void writeMedia(const std::filesystem::path& root, const std::vector<SampleTrack>& tracks) {
    for (const auto& t : tracks) {
        if (t.fileMissing) continue;
        std::string content;
        while (content.size() < 4096) content += "Lumenor sample media: " + t.title + "\n";
        writeFile(root / "iPod_Control/Music" / t.folder / t.file,
                  Bytes(content.begin(), content.end()));
    }
}

// Gives ids, not indices: with 24 tracks, n = 5 and offset = 2 it returns 102, 107, 112, 117 and
// 122. An offset past the end gives an empty list; n must not be 0, or the loop would not end.
std::vector<std::uint32_t> everyNth(const std::vector<SampleTrack>& tracks, std::size_t n,
                                    std::size_t offset) {
    std::vector<std::uint32_t> ids;
    for (std::size_t i = offset; i < tracks.size(); i += n) ids.push_back(tracks[i].id);
    return ids;
}

void writeITunesDB(const std::filesystem::path& root, const std::vector<SampleTrack>& tracks,
                   bool compressed) {
    std::vector<TrackSpec> specs;
    for (const auto& t : tracks) {
        TrackSpec s;
        s.id = t.id;
        s.title = t.title;
        s.artist = t.artist;
        s.album = t.album;
        // Colons separate the folders and the path starts at the volume root. It has to name the
        // same folder and file as the media writers use, or the track would count as missing.
        s.location = ":iPod_Control:Music:" + t.folder + ":" + t.file;
        if (!t.show.empty()) s.show = t.show;
        // Made up from the id, so lengths differ: id 100 lasts 280000 ms. writeNano uses the same
        // formula, so the forms agree on a track.
        s.durationMs = 180000 + t.id * 1000;
        s.trackNumber = t.trackNumber;
        s.discNumber = 1;
        s.bitrateKbps = 256;
        s.mediaType = t.mediaKind;
        s.seasonNumber = t.season;
        s.episodeNumber = t.episode;
        s.rating = static_cast<std::uint8_t>(t.rating);
        s.playCount = t.playCount;
        s.lastPlayedMac = macTime(t.lastPlayed);
        s.dateAddedMac = macTime(t.dateAdded);
        s.bookmarkMs = t.bookmarkMs;
        s.skipCount = t.skipCount;
        s.lastSkippedMac = macTime(t.lastSkipped);
        // Podcasts carry a played mark here, 1 for played and 2 for not yet; the other kinds keep
        // the default of TrackSpec.
        if (t.mediaKind == 4) s.hasBeenPlayed = t.playCount > 0 ? 1 : 2;
        s.artworkLinkID = t.artworkID;
        s.databaseID = t.databaseID;
        // Devices with artwork keep longer track headers, which reach the artwork link.
        if (t.databaseID != 0) s.headerLength = 584;
        specs.push_back(std::move(s));
    }
    // The number beside each id runs against the stored order: three ids get 3, 2 and 1. A reader
    // that ignores the numbers therefore lists the tracks in the wrong order.
    auto items = [](const std::vector<std::uint32_t>& ids) {
        std::vector<PlaylistItemSpec> list;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            list.push_back(
                {ids[i], static_cast<std::uint32_t>(ids.size() - i)});  // stored backwards
        }
        return list;
    };
    std::vector<std::uint32_t> all;
    for (const auto& t : tracks) all.push_back(t.id);
    std::vector<std::uint32_t> podcasts;
    for (const auto& t : tracks) {
        if (t.mediaKind == 4) podcasts.push_back(t.id);
    }
    // The master list holds every track, missing files included. Two lists are named Mix and one
    // has no name, so only the persistent id tells lists apart and must stay unique. The podcast
    // list is empty when there are fewer than 8 tracks.
    const std::vector<PlaylistSpec> playlists = {
        {.name = "Lumenor Sample iPod", .master = true, .persistentID = 0x10, .items = items(all)},
        {.name = "Road Trip", .persistentID = 0x11, .items = items(everyNth(tracks, 3, 0))},
        {.name = "Mix", .persistentID = 0x12, .items = items(everyNth(tracks, 4, 1))},
        {.name = "Mix", .persistentID = 0x13, .items = items(everyNth(tracks, 5, 2))},
        {.persistentID = 0x14, .items = items(everyNth(tracks, 2, 1))},
        {.name = "Podcasts", .podcasts = true, .persistentID = 0x15, .items = items(podcasts)},
    };
    const auto image = database(specs, playlists).bytes();
    // The compressed form needs both files: the plain name exists but is empty, and the data is in
    // iTunesCDB. Code that looks for the database by name has to allow for the empty one.
    if (compressed) {
        // The layout of devices that keep a compressed database.
        writeFile(root / "iPod_Control/iTunes/iTunesDB", {});
        writeFile(root / "iPod_Control/iTunes/iTunesCDB", compressDatabase(image));
    } else {
        writeFile(root / "iPod_Control/iTunes/iTunesDB", image);
    }
}

void writeNano(const std::filesystem::path& root, const std::vector<SampleTrack>& tracks,
               bool history) {
    NanoLibrarySpec shape;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto& t = tracks[i];
        NanoItem item;
        item.pid = t.id;
        item.title = t.title;
        item.artist = t.artist;
        item.album = t.album;
        item.totalTimeMs = 180000 + t.id * 1000;
        item.trackNumber = t.trackNumber;
        item.discNumber = 1;
        item.mediaKind = t.mediaKind == 64 ? 64 : t.mediaKind;
        item.bitRate = 256;
        if (!t.show.empty()) {
            item.seriesName = t.show;
            item.seasonNumber = t.season;
            item.episodeSortID = t.episode;
        }
        // The same order in which writePlayCounts writes its entries, as both walk the one track
        // list.
        item.physicalOrder = static_cast<std::int64_t>(i);
        // Relative to the music folder and with slashes, such as F03/QWER13.mp3, unlike the
        // iTunesDB's path from the volume root.
        item.location = t.folder + "/" + t.file;
        shape.items.push_back(std::move(item));
    }
    // Positions count up from 0 in stored order here, while the iTunesDB's run backwards from the
    // number of items.
    auto entries = [](const std::vector<std::uint32_t>& ids) {
        std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> list;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            list.emplace_back(ids[i], static_cast<std::int64_t>(i));
        }
        return list;
    };
    std::vector<std::uint32_t> all;
    for (const auto& t : tracks) all.push_back(t.id);
    // Containers take ids 1 to 5, clear of the tracks' ids from 100 on. Two again share the name
    // Mix, and the last has no entries.
    shape.containers = {
        {.pid = 1, .name = "Lumenor Sample nano", .nameOrder = 0, .entries = entries(all)},
        {.pid = 2, .name = "Road Trip", .nameOrder = 1, .entries = entries(everyNth(tracks, 3, 0))},
        {.pid = 3, .name = "Mix", .nameOrder = 2, .entries = entries(everyNth(tracks, 4, 1))},
        {.pid = 4, .name = "Mix", .nameOrder = 3, .entries = entries(everyNth(tracks, 5, 2))},
        {.pid = 5, .name = "On-The-Go", .distinguishedKind = 5, .nameOrder = 4},
    };
    // Must be the pid of the container above that holds all tracks.
    shape.primaryContainer = 1;
    writeNanoLibrary(root / "iPod_Control/iTunes/iTunes Library.itlp", shape);
    if (!history) return;
    std::vector<NanoItemStats> stats;
    for (const auto& t : tracks) {
        // Joined to the items by pid. Here 0 means not played, where the iTunesDB's podcast mark
        // uses 2.
        stats.push_back({.itemPID = t.id,
                         .playCount = t.playCount,
                         .skipCount = t.skipCount,
                         .datePlayed = nanoTime(t.lastPlayed),
                         .dateSkipped = nanoTime(t.lastSkipped),
                         .bookmarkMs = t.bookmarkMs,
                         .rating = t.rating,
                         .hasBeenPlayed = t.playCount > 0 ? 1 : 0});
    }
    writeNanoDynamic(root / "iPod_Control/iTunes/iTunes Library.itlp", stats);
}

// Zeroes 512 bytes a third of the way into a file, or cuts it to that fraction of its length.
void damageFile(const std::filesystem::path& file, std::optional<double> cutTo) {
    std::ifstream in(file, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Closed before writeFile opens the same path for writing.
    in.close();
    if (cutTo) {
        // The fraction is rounded down: half of 1001 bytes leaves 500.
        bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * *cutTo));
    } else {
        // A file of 9000 bytes loses bytes 3000 to 3511 and keeps its length. The end is held to
        // the file's size, so one of 600 bytes is zeroed from 200 to its end and no further.
        const auto from = bytes.size() / 3;
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                  bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), from + 512)),
                  0);
    }
    writeFile(file, bytes);
}

// Picks the file that really holds the data in each form, as the compressed form's iTunesDB is
// empty. With Damage::none no branch is taken.
void damageDatabase(const std::filesystem::path& root, Form form, Damage damage) {
    const auto folder = root / "iPod_Control/iTunes";
    const auto file = form == Form::iTunesDB     ? folder / "iTunesDB"
                      : form == Form::compressed ? folder / "iTunesCDB"
                                                 : folder / "iTunes Library.itlp/Locations.itdb";
    if (damage == Damage::zeroedSector) {
        damageFile(file, form == Form::nano7G ? std::optional(0.5) : std::nullopt);
    } else if (damage == Damage::truncated) {
        damageFile(form == Form::nano7G ? folder / "iTunes Library.itlp/Library.itdb" : file, 0.6);
    } else if (damage == Damage::deleted) {
        // All three names are removed whatever the form; removing one that does not exist is not
        // an error. Play Counts and the On-The-Go files stay.
        std::filesystem::remove(folder / "iTunesDB");
        std::filesystem::remove(folder / "iTunesCDB");
        std::filesystem::remove_all(folder / "iTunes Library.itlp");
    }
}

// An On-The-Go file: "mhpo", its header's length (0x14), the size of an entry (4), their number,
// then the entries, indices into the database's track list.
void writeOnTheGo(const std::filesystem::path& file, const std::vector<std::uint32_t>& indices) {
    std::vector<std::uint8_t> bytes = {'m', 'h', 'p', 'o'};
    auto put32 = [&bytes](std::uint32_t value) {
        // Lowest byte first, whatever the machine's own order: 0x14 is written as 14 00 00 00.
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
    };
    put32(0x14);
    put32(4);
    put32(static_cast<std::uint32_t>(indices.size()));
    // Fills the header up to the 20 bytes it declares: the four letters and four numbers. Without
    // it the first entry would be read as part of the header.
    put32(0);
    for (const auto index : indices) put32(index);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Binary mode keeps the line ends as given, which matters for the contact and the calendar with
// their CRLF lines.
void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

void writeKeepsakes(const std::filesystem::path& root, Form form) {
    if (form != Form::nano7G) {
        const auto itunes = root / "iPod_Control/iTunes";
        std::filesystem::create_directories(itunes);
        // Indices into the track list, in playing order: 2 is id 102, and 5 is a track whose file
        // is missing. The second list holds track 1 twice.
        writeOnTheGo(itunes / "OTGPlaylistInfo", {2, 0, 5});
        writeOnTheGo(itunes / "OTGPlaylistInfo_1", {1, 1, 3});
    }
    std::filesystem::create_directories(root / "Recordings");
    for (const auto* name : {"20070315 143015.wav", "20070402 091244.wav"}) {
        const auto file = root / "Recordings" / name;
        testing::writeMediaFile(file, testing::MediaContainer::wav, std::nullopt);
        // Set after the file is written, since writing would renew the time. It is 365 days before
        // the run, so it does not match the date in the name and changes from run to run.
        std::filesystem::last_write_time(
            file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    }
    writeText(root / "Notes/Shopping list.txt", "Strings\nPicks\nA new capo\n");
    writeText(root / "Notes/Ideas/Song ideas.txt", "A song about the harbour at dawn.\n");
    writeText(root / "Contacts/Ada Lovelace.vcf",
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada Lovelace\r\nN:Lovelace;Ada;;;\r\n"
              "END:VCARD\r\n");
    writeText(root / "Calendars/Birthdays.ics",
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Lumenor//Sample//EN\r\n"
              "BEGIN:VEVENT\r\nUID:1@sample\r\nDTSTART;VALUE=DATE:19701210\r\n"
              "SUMMARY:Ada\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    std::vector<testing::ArtworkPictureSpec> pictures;
    // Picture ids belong to the photo database and have nothing to do with track ids, though both
    // start at 100. The first three pictures get an original; the others have none.
    for (std::uint32_t id = 100; id < 106; ++id) pictures.push_back({id, 0, std::nullopt});
    pictures[0].original = ":Full Resolution:2007:03:15:IMG_0001.JPG";
    pictures[1].original = ":Full Resolution:2007:03:15:IMG_0002.JPG";
    pictures[2].original = ":Full Resolution:2007:04:02:IMG_0107.JPG";
    // The first album holds all six pictures. The other two pick from them by id, and picture 101
    // is in both.
    testing::writePhotoDatabase(
        root, pictures,
        form == Form::iTunesDB ? testing::classicPhotoFormats() : testing::nanoFormats(),
        {{1, 1, "Photo Library", {100, 101, 102, 103, 104, 105}},
         {2, 2, "Holiday", {100, 101, 103}},
         {3, 2, "Family", {101, 104}}});
}

}  // namespace

// Runs the steps in the order their data needs and returns what the caller prints. Errors from the
// file system calls that throw pass to the caller, with the files written so far left in place.
Written writeSampleIPod(const std::filesystem::path& root, const Options& options) {
    auto tracks = makeTracks(options);
    if (options.history) addHistory(tracks);
    if (options.covers && options.form != Form::nano7G) {
        using Formats = Options::CoverFormats;
        // A format asked for by name wins over the form; only byForm falls through to the last two
        // choices, so the compressed form can still get the classic's pictures.
        const auto formats = options.coverFormats == Formats::classic ? classicFormats()
                             : options.coverFormats == Formats::video ? videoFormats()
                             : options.coverFormats == Formats::nano  ? nanoFormats()
                             : options.form == Form::iTunesDB         ? classicFormats()
                                                                      : nanoFormats();
        addCovers(root, tracks, formats);
    }
    // Tags can only be written into real media files.
    if (options.damage == Damage::none && !options.history) {
        writeMedia(root, tracks);
    } else {
        writeTaggedMedia(root, tracks);
    }
    const auto device = root / "iPod_Control/Device";
    // The M is added here, so order number A147 is written as MA147. Each identity file makes the
    // folder itself, as either option may be given alone.
    if (options.sysInfoOrderNumber) {
        std::filesystem::create_directories(device);
        std::ofstream(device / "SysInfo")
            << "BoardHwName: iPod\nModelNumStr: M" << *options.sysInfoOrderNumber
            << "\nvisibleBuildID: 0x00000000\n";
    }
    if (options.serialNumber) {
        std::filesystem::create_directories(device);
        std::ofstream(device / "SysInfoExtended")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n<dict>\n"
               "\t<key>FamilyID</key>\n\t<integer>0</integer>\n"
               "\t<key>SerialNumber</key>\n\t<string>"
            << *options.serialNumber << "</string>\n</dict>\n</plist>\n";
    }
    Written written;
    switch (options.form) {
        case Form::iTunesDB:
            writeITunesDB(root, tracks, false);
            written.profileID = "apple.ipod-classic-a1238";
            break;
        case Form::compressed:
            writeITunesDB(root, tracks, true);
            written.profileID = "apple.ipod-nano-a1320";
            break;
        case Form::nano7G:
            writeNano(root, tracks, options.history);
            written.profileID = "apple.ipod-nano-a1446";
            break;
    }
    // The entry length depends on the form: 40 bytes for the nano and 28 for the other two.
    if (options.history) writePlayCounts(root, tracks, options.form == Form::nano7G ? 40 : 28);
    if (options.everything) writeKeepsakes(root, options.form);
    // Has to follow the database writers, which would otherwise put a whole database back.
    damageDatabase(root, options.form, options.damage);
    written.trackCount = tracks.size();
    // trackCount includes the tracks counted here, so the default 24 tracks report 24 and 2
    // missing.
    for (const auto& t : tracks) written.missingFiles += t.fileMissing ? 1 : 0;
    return written;
}

}  // namespace lumenor::sample
