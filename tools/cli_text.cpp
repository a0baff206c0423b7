// The command line's summaries for people.
#include "tools/cli_text.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_set>

#include "core/artwork/photo_database.hpp"
#include "core/catalog/device_profile.hpp"
#include "core/rescue/naming.hpp"

namespace lumenor::cli {
namespace {

// "1 track", "3 tracks".
std::string count(std::int64_t n, const std::string& one, const std::string& many) {
    // Zero takes the plural form, so an empty result reads "0 tracks". The two forms may be whole
    // phrases with their verb, as in "1 track has" and "3 tracks have", which lets callers keep
    // the grammar right without a test of their own.
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "a, b and c"; empty parts are left out.
std::string joined(const std::vector<std::string>& parts) {
    // The empty parts go first because the separator depends on which part is last. With {"3
    // songs", "", "1 video", ""} two parts are kept and the result is "3 songs and 1 video";
    // deciding on the unfiltered list would take an empty string for the last part.
    std::vector<std::string> kept;
    for (const auto& part : parts) {
        if (!part.empty()) kept.push_back(part);
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // One part gets no separator, two get " and ", and from three on the earlier gaps get a
        // comma. With no parts at all the result is empty, which callers test for before they add
        // brackets or a comma.
        if (i > 0) out += i + 1 == kept.size() ? " and " : ", ";
        out += kept[i];
    }
    return out;
}

// A list of at most kShown lines, and how many more there are.
constexpr std::size_t kShown = 20;

std::string titled(const std::string& title) {
    return title.empty() ? "(untitled)" : title;
}

// Makes a path fit for the "Next:" commands, which the user is meant to paste into a POSIX shell.
// It is for those commands, not for paths shown in running text.
std::string quoted(const std::string& path) {
    // A path with none of these characters stays bare, so /media/ipod prints as it is while
    // "/media/My iPod" becomes '/media/My iPod'. A character the shell treats specially has to be
    // in this set, or the path skips the quoting below.
    if (path.find_first_of(" '\"\\$`!&;|<>()*?[]#~") == std::string::npos) return path;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so an apostrophe closes the quotes, adds an
    // escaped one and opens them again: it's becomes 'it'\''s'. Both branches build a std::string
    // because the conditional needs one common type.
    for (const char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The four numbers share one type, so arguments in the wrong order compile and put counts under
// the wrong words. A zero becomes an empty part that joined drops: 12, 0, 1, 0 gives "12 songs and
// 1 audiobook", and four zeros give an empty string.
std::string categoryCounts(std::int64_t music, std::int64_t video, std::int64_t audiobook,
                           std::int64_t podcast) {
    return joined({music ? count(music, "song", "songs") : "",
                   video ? count(video, "video", "videos") : "",
                   audiobook ? count(audiobook, "audiobook", "audiobooks") : "",
                   podcast ? count(podcast, "podcast episode", "podcast episodes") : ""});
}

// Used for finished and for stopped copies, so that both report in the same form, for example "
// 12 items copied (10 songs and 2 videos), 3 already there and 1 missing on the iPod". The
// returned line carries its own newline.
std::string copiedLine(const RescueCopyResult& result) {
    std::string line = "  " + count(result.copiedCount, "item", "items") + " copied";
    // The kinds break down the copied items alone; items already there, missing or unreadable are
    // counted separately below and are not part of the bracket.
    const auto kinds = categoryCounts(result.copiedMusicCount, result.copiedVideoCount,
                                      result.copiedAudiobookCount, result.copiedPodcastCount);
    if (!kinds.empty()) line += " (" + kinds + ")";
    // These counts are built without a noun, since "items" earlier in the line covers them. Zeros
    // become empty strings, so a run without trouble ends right after the copied count.
    const std::vector<std::string> others = {
        result.alreadyPresentCount ? std::to_string(result.alreadyPresentCount) + " already there"
                                   : "",
        result.missingCount ? std::to_string(result.missingCount) + " missing on the iPod" : "",
        result.unreadableCount() ? std::to_string(result.unreadableCount()) + " unreadable" : ""};
    const auto rest = joined(others);
    if (!rest.empty()) line += ", " + rest;
    return line + "\n";
}

// Returns an empty string when nothing was missing or unreadable, so both callers append it
// without a check. The two sections are independent, and each has its own limit of kShown lines.
std::string itemLists(const RescueCopyResult& result) {
    std::string out;
    const auto missing = result.itemsWith(RescueItemOutcome::missing);
    if (!missing.empty()) {
        out += "Missing on the iPod (the database lists them, their files are not there):\n";
        // Both bounds are needed: a list may be shorter than kShown, and a longer one must stop
        // there.
        for (std::size_t i = 0; i < missing.size() && i < kShown; ++i) {
            out += "  - " + titled(missing[i].title);
            if (!missing[i].sourceRelativePath.empty())
                out += " (" + missing[i].sourceRelativePath + ")";
            out += "\n";
        }
        // The test also guards the subtraction, which is unsigned and would wrap for a shorter
        // list. With 23 missing items, 20 are listed and "and 3 more" follows; with exactly 20
        // there is no such line.
        if (missing.size() > kShown) {
            out += "  and " + std::to_string(missing.size() - kShown) +
                   " more (--report lists every one)\n";
        }
    }
    if (!result.unreadableItems.empty()) {
        out += "Could not be read off the iPod:\n";
        for (std::size_t i = 0; i < result.unreadableItems.size() && i < kShown; ++i) {
            const auto& item = result.unreadableItems[i];
            out += "  - " + titled(item.title) + ": " + item.error;
            // Present when part of the file was kept. The path is named on the item's own line
            // because the remains are stored apart from the good copies.
            if (item.salvagedRelativePath)
                out += " (what could be read is in " + *item.salvagedRelativePath + ")";
            out += "\n";
        }
        if (result.unreadableItems.size() > kShown) {
            out += "  and " + std::to_string(result.unreadableItems.size() - kShown) +
                   " more (--report lists every one)\n";
        }
        // This looks at the whole list, not just the lines shown, so a salvaged item in 25th place
        // counts too. A single one is enough, since it shows that salvaging was already on and
        // advising --salvage would be pointless.
        const bool salvaged =
            std::any_of(result.unreadableItems.begin(), result.unreadableItems.end(),
                        [](const auto& item) { return item.salvagedRelativePath.has_value(); });
        if (!salvaged)
            out +=
                "Run it again to retry them, or add --salvage to keep what can be read of each.\n";
    }
    return out;
}

}  // namespace

// Works byte by byte and leaves bytes from 0x80 up alone, so UTF-8 text comes through unchanged.
// Newline and tab are kept as they are. A backslash already in the text is not doubled, so the
// result is meant for reading and cannot be turned back into the original with certainty.
std::string printable(std::string_view text) {
    // A damaged database's text can hold control bytes (a NUL where a chunk type should be):
    // shown escaped, so that the terminal neither cuts the line nor obeys them.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Enough when nothing needs escaping, the usual case. An escaped byte takes four characters,
    // and the string then simply grows.
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative. Without the cast they would
        // compare as less than 0x20, so accented letters would be escaped, and the shift below
        // would give a negative index.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f) {
            out += "\\x";
            // The high half of the byte comes first, then the low half: 0x1b gives 1 and 11, so
            // the output is \x1b. Two digits are written even for small values, as in \x00.
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// Goes over the supported models twice, first to measure and then to print, because the column
// width has to be known before the first line is written.
std::string profilesText() {
    std::string out =
        "The supported models (give the id as <profile-id>, or auto to recognise it):\n";
    // The longest id in bytes. It lines the names up as long as ids are plain ASCII, where a byte
    // is a column.
    std::size_t width = 0;
    for (const auto& profile : DeviceProfile::supported())
        width = std::max(width, profile.id.size());
    for (const auto& profile : DeviceProfile::supported()) {
        // The unsigned subtraction cannot wrap, since width is the maximum over this same list. If
        // the longest id has 8 characters, it is followed by 2 spaces and an id of 5 characters by
        // 5, so the names start in one column.
        out += "  " + profile.id + std::string(width - profile.id.size() + 2, ' ') +
               profile.displayName + "\n";
    }
    return out;
}

// The flag matters just for the empty result: it tells a search of named folders that found
// nothing from a machine with no iPod mounted, which call for different advice.
std::string detectText(const std::vector<DetectedIPod>& ipods, bool foldersGiven) {
    if (ipods.empty()) {
        return foldersGiven
                   ? "No iPod there: no iPod_Control folder at or above the folders given.\n"
                   : "No iPod is mounted. Connect one and wait for it to appear, or name its "
                     "folder: lumenor-rescue-cli detect <folder>\n";
    }
    std::string out;
    for (const auto& ipod : ipods) {
        const auto& detection = ipod.detection;
        // Stays empty both when detection gave no id and when the lookup finds no supported
        // profile for it. Either way the iPod is still listed, under the fallback name, with
        // whatever else is known about it.
        const auto profile = detection.profileID
                                 ? DeviceProfile::supportedProfile(*detection.profileID)
                                 : std::nullopt;
        out += (profile ? profile->displayName : std::string("An iPod of unknown model")) + " at " +
               ipod.mountRoot + "\n";
        // The capacity is shown as an addition to the generation, so a capacity known without a
        // generation is not printed.
        if (detection.generation) {
            out += "  recognised as " + *detection.generation +
                   (detection.capacityGB ? ", " + *detection.capacityGB + " GB" : "") + "\n";
        }
        // Evidence and confidence are told together or not at all, since the line would be
        // incomplete with one of them.
        if (detection.evidence && detection.confidence) {
            out += "  from its " + *detection.evidence + " (" +
                   std::string(textForm(*detection.confidence)) + ")\n";
        }
        // A label is put in quotes so that it can't be mistaken for the words "without a label".
        // The file system and the read-only mark follow when known, as in: volume "IPOD", vfat,
        // read-only.
        out += "  volume " +
               (ipod.volumeLabel.empty() ? std::string("without a label")
                                         : "\"" + ipod.volumeLabel + "\"") +
               (ipod.fileSystem.empty() ? "" : ", " + ipod.fileSystem) +
               (ipod.readOnly ? ", read-only" : "") + "\n";
        out += "  database: " +
               (ipod.catalogs.empty() ? std::string("none found") : joined(ipod.catalogs)) + "\n";
        for (const auto& note : detection.notes) out += "  note: " + note + "\n";
        // Said after the detection's own notes and independent of them, so an iPod with no other
        // note still gets this one.
        if (!detection.readingVerified)
            out += "  note: reading this model is not hardware-verified\n";
    }
    // A next command can name one mount root. With several iPods the choice is the user's, so none
    // is printed.
    if (ipods.size() == 1) {
        const auto& only = ipods.front();
        // "auto" is offered when the detection is confident. Otherwise the placeholder stays in
        // the command, for the user to replace with an id from the profiles list.
        const auto model =
            only.detection.isConfident() ? std::string("auto") : std::string("<profile-id>");
        out +=
            "Next: lumenor-rescue-cli read-catalog " + quoted(only.mountRoot) + " " + model + "\n";
    }
    return out;
}

// The caller works out missingIDs; nothing here touches the disk. An empty list leaves out the
// section on missing files.
std::string catalogText(const IPodDeviceCatalogReadResult& catalog, const std::string& mountRoot,
                        const std::string& profileArgument,
                        const std::vector<std::int64_t>& missingIDs) {
    // The category's numeric value is the index, and the slots are later read as music, video,
    // audiobook and podcast. itemCategory must therefore yield 0 to 3 in exactly that order; a new
    // category needs a new slot here and a new argument to categoryCounts.
    std::int64_t kinds[4] = {0, 0, 0, 0};
    for (const auto& track : catalog.tracks) ++kinds[static_cast<int>(itemCategory(track))];
    const auto playlists = catalog.userPlaylists().size();
    std::string out =
        (catalog.deviceDisplayName ? *catalog.deviceDisplayName : std::string("The iPod")) +
        " at " + mountRoot + ": " +
        count(static_cast<std::int64_t>(catalog.tracks.size()), "track", "tracks");
    // Empty for a catalog without tracks, and then the brackets are left out: the line reads "0
    // tracks, 0 playlists."
    const auto byKind = categoryCounts(kinds[0], kinds[1], kinds[2], kinds[3]);
    if (!byKind.empty()) out += " (" + byKind + ")";
    out += ", " + count(static_cast<std::int64_t>(playlists), "playlist", "playlists") + ".\n";
    // The declared number is what the database claims to hold, so the gap between the two figures
    // is what the damage cost.
    if (catalog.damage) {
        out += "The database is damaged: " + std::to_string(catalog.damage->readTracks) + " of " +
               std::to_string(catalog.damage->declaredTracks) + " tracks could be read.\n";
    }
    for (const auto& note : catalog.notes) out += "Note: " + note + "\n";
    if (!missingIDs.empty()) {
        // The ids go into a set because the loop below walks the tracks, not the ids. That lists
        // the missing ones in catalog order with their titles and paths, and avoids searching the
        // id list again for each track.
        const std::unordered_set<std::int64_t> missing(missingIDs.begin(), missingIDs.end());
        out += count(static_cast<std::int64_t>(missingIDs.size()), "track's file is",
                     "tracks' files are") +
               " not on the iPod:\n";
        std::size_t shown = 0;
        for (const auto& track : catalog.tracks) {
            // The order of the two tests matters: shown is raised just for a track that is
            // missing, so tracks whose files are present do not use up the limit. Once kShown
            // lines are out, the remaining missing tracks are passed over.
            if (!missing.contains(track.itunesTrackID) || shown++ >= kShown) continue;
            out +=
                "  - " + titled(track.title.value_or("")) +
                (track.normalizedRelativePath ? " (" + *track.normalizedRelativePath + ")" : "") +
                "\n";
        }
        // This number comes from the id list rather than from the loop, so it matches the lines
        // above when the ids are distinct and each belongs to one track.
        if (missingIDs.size() > kShown)
            out += "  and " + std::to_string(missingIDs.size() - kShown) + " more\n";
    }
    // The profile argument is handed on from the caller, so the copy reads the iPod in the way
    // this catalog was read. It is quoted like the path; "auto" has no special characters and
    // stays bare.
    out += "Next: lumenor-rescue-cli copy " + quoted(mountRoot) + " <destination> " +
           quoted(profileArgument) + "\n(--json prints the whole catalog)\n";
    return out;
}

std::string historyText(const IPodDeviceCatalogReadResult& catalog) {
    // All three count over tracks that have a history. The total in the sentence below is the
    // whole catalog, so it can be much larger.
    std::int64_t withHistory = 0, playsSinceSync = 0, rated = 0;
    for (const auto& track : catalog.tracks) {
        if (!track.history) continue;
        ++withHistory;
        // A history without this figure adds nothing to the sum but still counts as a history.
        playsSinceSync += track.history->playsSinceSync.value_or(0);
        // No rating and a rating of zero stars are treated alike, as unrated.
        rated += track.history->stars().value_or(0) > 0 ? 1 : 0;
    }
    // "rated" is passed for both forms because the word does not change with the number. A result
    // may read "2 tracks have listening history, of 500 (1 rated, 3 plays since the last sync)."
    std::string out = count(withHistory, "track has", "tracks have") + " listening history, of " +
                      std::to_string(catalog.tracks.size()) + " (" +
                      count(rated, "rated", "rated") + ", " +
                      count(playsSinceSync, "play", "plays") + " since the last sync).\n";
    // Two separate notes, and both can appear. The figures above are printed either way, so a note
    // is the reader's sign that they may be incomplete.
    if (catalog.playCountsNote) out += "Note: " + *catalog.playCountsNote + "\n";
    if (catalog.historyNote) out += "Note: " + *catalog.historyNote + "\n";
    out +=
        "A rescue keeps it with copy --history (and --history-tags); --json prints each track's.\n";
    return out;
}

// No photo database and one without images get the same answer. The test for a value has to come
// first, since the database is dereferenced right after it.
std::string photosText(const std::optional<artwork::Database>& database) {
    if (!database || database->images.empty()) return "The iPod keeps no photos.\n";
    std::string out = count(static_cast<std::int64_t>(database->images.size()), "photo", "photos") +
                      " on the iPod\n";
    // A picture may belong to several albums, so the album counts can add up to more than the
    // total in the first line.
    for (const auto& album : artwork::albumsOf(*database)) {
        out += "  " + printable(album.name) + ": " +
               count(static_cast<std::int64_t>(album.imageIDs.size()), "photo", "photos") + "\n";
    }
    for (const auto& note : database->notes) out += "Note: " + note + "\n";
    return out + "Run \"copy ... --photos\" to write them into Photos/<album>/.\n";
}

// The two numbers answer different questions: how many pictures the export covers, and how many of
// them this run wrote. "40 pictures in covers (0 written now)" therefore does not mean that the
// folder is empty.
std::string artworkText(const std::string& folder, const covers::PictureExport& exported) {
    std::string out =
        count(static_cast<std::int64_t>(exported.pictures.size()), "picture", "pictures") + " in " +
        folder + " (" + std::to_string(exported.written) +
        " written now); artwork.json there says which tracks show each.\n";
    for (const auto& note : exported.notes) out += "Note: " + note + "\n";
    return out;
}

// Builds the summary from the top down: headline, counts, extras, notes and then the item lists.
// Most parts appear just when the result has something for them, so a plain copy stays a few lines
// long.
std::string copyText(const RescueCopyResult& result) {
    // A run again into the same folder: nothing new, said as such rather than as "0 copied".
    const bool nothingNew = result.copiedCount == 0 && result.writtenPlaylistCount == 0 &&
                            result.unreadableItems.empty() && result.alreadyPresentCount > 0;
    // The last condition keeps a run that found nothing at all from claiming that everything was
    // there. Missing items do not prevent this headline; they are still listed at the end. With
    // 120 items present and no copies, playlists or unreadable items, the short form is used.
    std::string out = nothingNew ? "Everything was already in " + result.destinationPath + ".\n"
                                 : "Rescued into " + result.destinationPath + ":\n";
    // Left out with the short headline, which has already said what this line would. The lines
    // after it are not tied to the headline, so extras added by a second run are still reported.
    if (!nothingNew) out += copiedLine(result);
    if (result.writtenPlaylistCount > 0) {
        out += "  " + count(result.writtenPlaylistCount, "playlist", "playlists") +
               " written in Playlists/\n";
    }
    // This and the similar tests below ask whether the optional holds a value, not whether it is
    // above zero. A count of zero is therefore printed, as "0 tracks", while an unset one leaves
    // no line.
    if (result.historyTrackCount) {
        out += "  listening history of " + count(*result.historyTrackCount, "track", "tracks") +
               " in History/\n";
    }
    if (result.taggedCopyCount) {
        out += "  " + count(*result.taggedCopyCount, "copy carries", "copies carry") +
               " its rating and play count in its tags\n";
    }
    if (result.writtenCoverCount) {
        out +=
            "  " + count(*result.writtenCoverCount, "cover.jpg", "cover.jpg files") + " written\n";
    }
    // The path decides whether the line appears. A missing track count is shown as 0 rather than
    // suppressing the file's name.
    if (result.libraryFilePath) {
        out += "  a library file for other music players, " + *result.libraryFilePath + " (" +
               count(result.libraryTrackCount.value_or(0), "track", "tracks") + ")\n";
    }
    if (result.writtenPhotoCount) {
        out += "  " + count(*result.writtenPhotoCount, "photo", "photos") + " written in Photos/\n";
    }
    if (result.copiedRecordingCount) {
        out += "  " + count(*result.copiedRecordingCount, "voice memo", "voice memos") +
               " copied to Recordings/\n";
    }
    // The phrases differ in more than an ending, "or" for one file and "and" for several, which is
    // why count takes both forms in full.
    if (result.copiedNoteCount) {
        out += "  " +
               count(*result.copiedNoteCount, "note, contact or calendar file",
                     "notes, contacts and calendar files") +
               " copied\n";
    }
    for (const auto& note : result.coverNotes) out += "Note: " + note + "\n";
    for (const auto& note : result.keepsakeNotes) out += "Note: " + note + "\n";
    // Extras that failed are worded apart from the notes, because something the user asked for is
    // absent from the destination.
    for (const auto& failure : result.extraFailures) out += "Not written: " + failure + "\n";
    if (result.playCountsNote) out += "Note: " + *result.playCountsNote + "\n";
    if (result.historyNote) out += "Note: " + *result.historyNote + "\n";
    // The lists come last because they can run to dozens of lines and would push the short facts
    // out of sight. They add nothing when no item was missing or unreadable.
    return out + itemLists(result);
}

// For a copy that ended with an error. The error's own description always comes first, and the
// account of what was done follows when there is one.
std::string copyStoppedText(const engine::EngineError& error) {
    std::string out = error.description() + "\n";
    // A null pointer means that the error carries no partial result. The advice to run the command
    // again is then left out too, since it speaks of files already copied.
    if (const auto* soFar = error.completedSoFar()) {
        out += "Before it stopped:\n" + copiedLine(*soFar) + itemLists(*soFar);
        out += "Run the same command again to go on: what is already copied is not copied twice.\n";
    }
    return out;
}

// An empty optional means that there is no advice to give, so the caller should print nothing
// rather than a blank line.
std::optional<std::string> suggestion(engine::ReadRemedy remedy) {
    // There is no default branch, so compilers that check switches over enums can point out a
    // remedy added later. The return after the switch serves values outside the enumerators.
    switch (remedy) {
        case engine::ReadRemedy::none:
            return std::nullopt;
        case engine::ReadRemedy::fromFiles:
            return "Try --from-files to describe the music files on the iPod by their own tags.";
        case engine::ReadRemedy::damagedOrFromFiles:
            return "Try --damaged to read what can be read of the database, or --from-files to "
                   "describe "
                   "the music files on the iPod by their own tags.";
    }
    return std::nullopt;
}

// Uses decimal units, where 1 kB is 1000 bytes, and keeps two or three significant digits in most
// cases: 1500 gives "1.5 kB" and 15300 gives "15 kB".
std::string sizeText(std::int64_t bytes) {
    // Below 1000 the exact number is printed. This also means that the scaling below starts with
    // at least one whole kB.
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    constexpr std::array<const char*, 5> kUnits = {"kB", "MB", "GB", "TB", "PB"};
    double value = double(bytes);
    std::size_t unit = 0;
    // The first division reaches kB, which is unit 0, and each further one moves up a unit. The
    // limit is 999.5 because "%.0f" would round from there to 1000: 999600 bytes are 999.6 kB and
    // come out as "1.0 MB". The second condition stops at PB, so the index stays inside the array.
    for (value /= 1000; value >= 999.5 && unit + 1 < kUnits.size(); value /= 1000) ++unit;
    char text[32];
    // The limit is 9.95 rather than 10 because one decimal would round values just above it to
    // "10.0"; 9.96 prints as "10" instead. The largest 64-bit size is about 9223 PB, so the buffer
    // has ample room.
    std::snprintf(text, sizeof text, value < 9.95 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
    return text;
}

namespace {

// Gives coarser units as the time grows, which suits an estimate that changes while it is shown.
std::string durationText(std::int64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + " s";
    // Adding 30 before the division rounds to the nearest minute: 89 seconds give 1 min and 90
    // give 2 min.
    if (seconds < 3600) return std::to_string((seconds + 30) / 60) + " min";
    // The operators work from left to right, so the remainder within the hour is taken first and
    // then cut to whole minutes: 5399 seconds leave 1799, which gives "1 h 29 min".
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

}  // namespace

// Returns one line without a newline, so the caller decides whether it replaces the line before or
// goes below it. A typical ending is "1.5 GB of 8.0 GB, 12 MB/s, 9 min left".
std::string imagingProgressLine(const engine::ImagingProgress& p) {
    std::string line(engine::phaseWords(p.phase));
    line += " " + sizeText(p.bytesFinished) + " of " + sizeText(p.bytesNeeded);
    // This part and the speed appear when they are above zero, so neither a disk without errors
    // nor a run with no measured speed shows an empty figure.
    if (p.bytesUnreadable > 0) line += ", " + sizeText(p.bytesUnreadable) + " unreadable";
    if (p.bytesPerSecond > 0) line += ", " + sizeText(std::int64_t(p.bytesPerSecond)) + "/s";
    // Tested for presence, not for zero: an estimate of 0 is shown as "0 s left", and without an
    // estimate nothing is said.
    if (p.secondsLeft) line += ", " + durationText(*p.secondsLeft) + " left";
    return line;
}

// Serves both finished and stopped runs; the first word and the advice on going on tell them
// apart.
std::string imagingText(const engine::ImagingResult& result) {
    std::string text;
    text += result.stopped ? "Stopped. " : "";
    // The bytes needed and the disk's size are both given because an image may be complete for a
    // rescue while much smaller than the disk.
    text += "The image " + result.image.string() + " holds " + sizeText(result.bytesFinished) +
            " of the " + sizeText(result.bytesNeeded) + " a rescue needs (the disk is " +
            sizeText(result.diskSize) + "); the map is " + result.map.string() + ".\n";
    if (result.bytesUnreadable > 0) {
        text += sizeText(result.bytesUnreadable) + " could not be read, in:\n";
        for (const auto& part : result.unreadable) {
            // The file's path is preferred, as it tells the user what is lost. Bytes with no path
            // are named by the part of the disk they lie in.
            text += "  " + (part.path.empty() ? part.part : part.path) + " (" +
                    sizeText(part.bytes) + ")\n";
        }
    }
    for (const auto& note : result.notes) text += note + "\n";
    // A run that reached its end with unreadable bytes also gets this advice, since another pass
    // may still read some of them. A complete image has nothing to go on with.
    if (result.stopped || result.bytesUnreadable > 0) {
        text +=
            "Running the same command again goes on from the map; GNU ddrescue can too:\n"
            "  ddrescue -d " +
            result.source.string() + " " + result.image.string() + " " + result.map.string() + "\n";
    }
    // Printed even after a stop, because a partial image can be rescued from. The map has to go
    // with it, so that the copy can tell bytes that were never read from real zeros.
    text += "To rescue from the image:\n  lumenor-rescue-cli copy " + result.image.string() +
            " <destination> auto --map " + result.map.string() + "\n";
    return text;
}

// Overload for the copy's phases; the imaging line uses the one in engine. It has no default
// branch, so a compiler can warn when a new phase lacks its words, and a value outside the
// enumerators gives an empty string.
std::string phaseWords(RescueCopyPhase phase) {
    switch (phase) {
        case RescueCopyPhase::preparing:
            return "Preparing";
        case RescueCopyPhase::copying:
            return "Copying";
        case RescueCopyPhase::alreadyPresent:
            return "Already there";
        case RescueCopyPhase::missing:
            return "Missing";
        case RescueCopyPhase::writingPlaylists:
            return "Writing playlists";
        case RescueCopyPhase::retrying:
            return "Retrying";
        case RescueCopyPhase::unreadable:
            return "Unreadable";
    }
    return {};
}

namespace {

// The compiler joins these pieces into one string, so a line of output ends at its \n and not at
// the end of a source line. Names in escaped quotes are keys of the JSON output, and the exit
// statuses are promises to scripts; change them together with the code that produces them.
const char* const kHelp =
    "Reads an iPod's own database and rescues its music, video, audiobooks and podcasts.\n"
    "On a terminal each command prints a short summary for people; through a pipe, or with\n"
    "--json, it prints one JSON document on standard output instead.\n"
    "\n"
    "  profiles        the supported iPod models; their \"id\" is the <profile-id> below\n"
    "  detect          the iPods mounted now (or at the folders given) and which model each is,\n"
    "                  with the evidence that decided and how sure it is: \"profileName\" is the\n"
    "                  name it is read by (as in profiles and the window), \"generation\" and\n"
    "                  \"capacityGB\" the hardware recognised\n"
    "  read-catalog    the tracks and playlists of the iPod mounted at <mount-root>\n"
    "  copy            copies the tracks into <destination> under readable names, sorted into\n"
    "                  Music, Videos, Audiobooks and Podcasts, with one .m3u file per playlist\n"
    "                  in Playlists; progress goes to standard error (while one file takes\n"
    "                  longer than a second, a \"copying\" event with \"bytesCopied\" and\n"
    "                  \"bytesTotal\" each second)\n"
    "    --tracks      only the tracks with these ids (an empty list copies nothing); an id the\n"
    "                  catalog does not hold is a usage error that names it\n"
    "    --no-playlists  write no playlist files\n"
    "    --report      also write a JSON receipt of the whole run to <file>: the result, every\n"
    "                  track with what became of it (copied, alreadyPresent, missing, unreadable)\n"
    "                  and its paths on the device and in <destination>, the playlist files\n"
    "                  written, and the error when the run did not finish\n"
    "    --history     also save the listening history of the rescued tracks in History/:\n"
    "                  \"Listening history.csv\" (path, title, artist, album, stars, plays, "
    "skips,\n"
    "                  last played, date added) and, when the iPod was played since its last\n"
    "                  sync, \"scrobbler.log\" (Audioscrobbler 1.1, for Last.fm and ListenBrainz\n"
    "                  importers; music, audiobooks and podcasts only, never video); the result\n"
    "                  adds \"historyTrackCount\"\n"
    "    --history-tags  write each copy's rating and play count into its own tags (MP3: ID3v2\n"
    "                  POPM and TXXX FMPS_Rating/FMPS_Playcount; MP4: FMPS_Rating and\n"
    "                  FMPS_Playcount atoms); the audio is left as it is, other formats are "
    "copied\n"
    "                  untouched; copies an earlier rescue made are tagged in place. The result\n"
    "                  tells every copy once: \"taggedCopyCount\", \"untaggedCopyCount\" with\n"
    "                  \"untaggedCopyReasons\", and \"alreadyTaggedCopyCount\"\n"
    "    --covers      write a cover.jpg from the iPod's own artwork into each album folder (and\n"
    "                  each podcast's and TV show's), the picture most of its tracks show, where "
    "no\n"
    "                  cover.jpg or folder.jpg is there yet; the result adds "
    "\"writtenCoverCount\"\n"
    "                  and, for pictures that could not be read, \"coverNotes\"\n"
    "    --photos      also write the iPod's photos into Photos/<album>/: each picture's original\n"
    "                  when the iPod keeps it, else its largest thumbnail as JPEG; a picture in\n"
    "                  several albums is written once and linked into the others where the\n"
    "                  destination allows it; the result adds \"writtenPhotoCount\"\n"
    "    --recordings  also copy the voice memos in Recordings/ as they are (those the database\n"
    "                  lists are copied with the tracks); the result adds "
    "\"copiedRecordingCount\"\n"
    "    --notes       also copy the Notes, Contacts and Calendars folders as they are; the\n"
    "                  result adds \"copiedNoteCount\"\n"
    "    --everything  --photos, --recordings and --notes together. What of them could not be\n"
    "                  read is told in \"keepsakeNotes\"; On-The-Go playlists made on the iPod\n"
    "                  are always written with the other playlists\n"
    "    --library-xml  also write \"iTunes Library.xml\" at the destination's root: the tracks\n"
    "                  there with every field the iPod keeps (ratings, play counts, dates, genre,\n"
    "                  year, composer, album artist, disc and track counts) and its playlists, an\n"
    "                  XML property list that MusicBee, Rekordbox, Traktor, Mixxx and the Music\n"
    "                  app import; a second run replaces it, someone else's file at that name is\n"
    "                  kept (the library takes the next number); the result adds\n"
    "                  \"libraryFilePath\" and \"libraryTrackCount\"\n"
    "  artwork         every picture of the iPod's artwork database once, at its largest size, as\n"
    "                  <image id>.jpg in <folder>, with artwork.json saying which tracks show "
    "each\n"
    "  photos          the albums and pictures of the iPod's photo database (Photos/Photo\n"
    "                  Database): each album's id, name, kind (1 the whole library, 2 your own)\n"
    "                  and pictures; each picture's id, stored sizes and, where the iPod keeps\n"
    "                  it, its full-resolution original. copy --photos writes them\n"
    "  history         the listening history of the iPod mounted at <mount-root>: per track that\n"
    "                  has any, its ids, names and path in a rescue, and \"rating\" (stars),\n"
    "                  \"playCount\", \"playsSinceSync\", \"skipCount\", \"lastPlayed\",\n"
    "                  \"lastSkipped\", \"dateAdded\" and \"bookmarkMs\" where they carry "
    "something;\n"
    "                  \"playCountsNote\" or \"historyNote\" when part of it could not be read.\n"
    "                  The iPod keeps local times: they are read in this computer's time zone\n"
    "                  (TZ) at each date and written in RFC 3339 with its offset\n"
    "  <profile-id> may be auto: the model detect recognises, when it is at least likely;\n"
    "                  else, beside a nano SQLite library, the 7th-generation nano (a "
    "6th-generation\n"
    "                  nano is read as one, not hardware-verified)\n"
    "\n"
    "When the database is damaged or gone (read-catalog, copy; history takes --damaged):\n"
    "    --damaged     read what can be read of a damaged database: every track and playlist\n"
    "                  entry that checks out; the catalog's \"damage\" says what was passed over\n"
    "    --from-files  leave the database aside and describe the files under iPod_Control/Music\n"
    "                  by their own tags (no playlists); any <profile-id> or auto will do\n"
    "    --salvage     keep what can be read of a file that stays unreadable, with the unreadable\n"
    "                  parts zero-filled, under Damaged/ in <destination> (from a disk image, a\n"
    "                  file whose allocation chain is broken is read on from its first cluster)\n"
    "\n"
    "A file the iPod cannot read is tried again three times, then skipped and listed in the\n"
    "result's \"unreadableItems\"; the rest of the rescue goes on. Ctrl+C stops a copy cleanly;\n"
    "a copy stopped part way adds \"completedSoFar\", the result so far, to its error document.\n"
    "\n"
    "An iPod that no longer mounts, or whose disk is failing, is read from a disk image of it\n"
    "(or its block device) in place of <mount-root>, read-only: a whole disk with its partition\n"
    "map (MBR, Apple or GPT, in sectors of 512 to 4096 bytes) or one partition, or a disk whose\n"
    "map is gone, searched for its file system; FAT16, FAT32, HFS+ and HFSX. detect says\n"
    "\"source\": \"image\" with its \"partitionScheme\", \"fileSystemVariant\" and "
    "\"sectorSize\",\n"
    "and \"repairs\" when a damaged boot sector, FAT or volume header was read from its copy or\n"
    "the file system was found without a partition map.\n"
    "Image a failing iPod first, then rescue from the image:\n"
    "    sudo lumenor-rescue-cli image /dev/sdX ipod.img --map ipod.map\n"
    "    lumenor-rescue-cli copy ipod.img ~/Rescued auto --map ipod.map --salvage\n"
    "  image           a careful image of a failing iPod's disk (or of a disk image) in\n"
    "                  <image-file>, read-only and each byte once: the partition map, the file\n"
    "                  system's structures and folders, the database, every track in the\n"
    "                  catalog's order, then artwork, photos, voice memos and notes. A first\n"
    "                  pass skips past a failing spot at once (as GNU ddrescue does); what it\n"
    "                  skipped is then trimmed from its edges, scraped sector by sector and\n"
    "                  retried. The image is sparse, at the disk's own offsets; beside it a GNU\n"
    "                  ddrescue map (saved at least every 30 seconds and at each phase, the one\n"
    "                  before kept as <map-file>.bak) says what was read, so that running the\n"
    "                  command again, or ddrescue with the same image and map, goes on from it.\n"
    "                  Progress goes to standard error: \"phase\", \"bytesFinished\" of\n"
    "                  \"bytesNeeded\", \"bytesUnreadable\", \"bytesPerSecond\", \"secondsLeft\".\n"
    "                  The result says \"bytesNeeded\", \"bytesFinished\", \"bytesUnreadable\",\n"
    "                  \"bytesRead\" (this run, every try), \"complete\", and in \"unreadable\"\n"
    "                  the files (\"path\") or parts of the disk (\"part\") the unread bytes\n"
    "                  belong to. An existing image is only gone on with with its map\n"
    "    --map         the map to write, or to go on from (default <image-file>.map)\n"
    "    --retries     passes over the bad sectors after scraping (default 1)\n"
    "    --whole-disk  also read the rest of the disk, last\n"
    "    --map         the GNU ddrescue map of the image: a track touching bytes it never read is\n"
    "                  unreadable, with \"bytesNeverRead\" in the result and --report (--salvage\n"
    "                  keeps the rest of it); a database touching them needs --damaged. It is\n"
    "                  read once, from a regular file, as ddrescue reads it: blocks with a gap\n"
    "                  between them are a usage error, what lies past its last block was never\n"
    "                  read; a map of another size than the image, or an image cut short, is\n"
    "                  told in \"notes\"\n"
    "\n"
    "Nothing a run writes may be what it reads: a destination or --report that is, or lies in a\n"
    "mount of, the iPod's volume, the disk image or device being rescued or a loop device of it,\n"
    "or that is the map, or a device, FIFO or socket, is refused before anything is written.\n"
    "\n"
    "A failed read of the database adds \"suggestion\" to its error document: --damaged or\n"
    "--from-files, whichever may still read it.\n"
    "\n"
    "The iPod is only ever read. Exit status: 0 for a result, 1 for an error document (or\n"
    "standard output or a --report file that cannot be written), 2 for a usage error (a track id\n"
    "the catalog does not hold among them), 3 for a result with extras that could not be written\n"
    "(a cover, the History files, the library file, a photo or a voice memo: \"extraFailures\"\n"
    "says which), for a result with items that could not be read, or records lost with a\n"
    "damaged database (\"damage\") or folders of the iPod that could not be read\n"
    "(\"unreadableFolderCount\", \"notes\"), or an image with bytes it needs that stay\n"
    "unreadable, 130 or 143 when a copy or an image was stopped by SIGINT or SIGTERM (in any\n"
    "phase; an image saves its map first, even while the disk holds a read).\n";

}  // namespace

// The text is a string literal that lives as long as the program, so the caller may keep the
// pointer and must not free it.
const char* helpText() {
    return kHelp;
}

}  // namespace lumenor::cli
