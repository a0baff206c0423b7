// The records of a copy run: the progress snapshots and the result that leave the engine, and the
// engine's own plan records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/catalog/catalog_model.hpp"

namespace lumenor {

// Which per-category counter a successful copy increments.
enum class RescueItemCategory { music, video, audiobook, podcast };

// retrying: a read of the current item failed and is tried again; unreadable: the current item
// could not be read off the device (the second event of such an item).
enum class RescueCopyPhase {
    preparing,
    copying,
    alreadyPresent,
    missing,
    writingPlaylists,
    retrying,
    unreadable,
};

std::string_view textForm(RescueCopyPhase phase);
// Accepts exactly the text forms, case-sensitively.
std::optional<RescueCopyPhase> rescueCopyPhaseFromText(std::string_view text);

struct RescueCopyProgress {
    RescueCopyPhase phase = RescueCopyPhase::preparing;
    std::int64_t completed = 0;  // units of the current group finished before this event
    std::int64_t total = 0;      // tracks, or playlist files for writingPlaylists
    std::string currentTitle;
    std::string currentRelativePath;
    std::optional<std::int64_t> retryAttempt;  // 1, 2 or 3, on retrying events only
    // On the copying events sent while one item takes longer than a second (at most one a
    // second): how much of the current file is copied so far, and its size.
    std::optional<std::int64_t> bytesCopied;
    std::optional<std::int64_t> bytesTotal;
    bool operator==(const RescueCopyProgress&) const = default;
};

// The bytes of a whole run: those copied off the device so far and those the run planned to copy
// (the sizes of the files it found to copy). Told to screens that estimate the time left; not
// part of the progress documents.
struct RescueByteProgress {
    std::int64_t copied = 0;
    std::int64_t total = 0;
    bool operator==(const RescueByteProgress&) const = default;
};

// How many times a failing read is tried again before its item counts as unreadable.
inline constexpr std::int64_t kRescueReadRetries = 3;

// An item whose file could not be read off the device.
struct RescueUnreadableItem {
    std::int64_t itunesTrackID = 0;
    std::string title;
    std::string sourceRelativePath;  // on the device
    std::string destinationRelativePath;
    std::string error;  // the system's message
    // With salvage: where the copy with its unreadable parts zero-filled went, and how many
    // bytes those parts held.
    std::optional<std::string> salvagedRelativePath;
    std::optional<std::int64_t> bytesLost;
    // Read from a disk image whose rescue map says part of the file never came off the disk:
    // how many of its bytes.
    std::optional<std::int64_t> bytesNeverRead;
    bool operator==(const RescueUnreadableItem&) const = default;
};

// What a run did with one track it was handed.
enum class RescueItemOutcome { copied, alreadyPresent, missing, unreadable };

std::string_view textForm(RescueItemOutcome outcome);

// One track a run handled, for receipts: where the database says its file lies on the device
// (empty when nowhere) and where its copy is or would have gone in the destination.
struct RescueItemReceipt {
    std::int64_t itunesTrackID = 0;
    std::string title;
    RescueItemOutcome outcome = RescueItemOutcome::copied;
    std::string sourceRelativePath;
    std::string destinationRelativePath;
    // Why a missing track is missing, when it is not plainly absent ("its folder on the iPod
    // could not be read"); the report's "reason".
    std::optional<std::string> missingReason;
    bool operator==(const RescueItemReceipt&) const = default;
};

// The outcome of a run that completed. copiedCount is the sum of the four per-category counts;
// copied + alreadyPresent + missing + unreadable is the number of tracks handed to the run.
struct RescueCopyResult {
    std::int64_t copiedCount = 0;
    std::int64_t alreadyPresentCount = 0;
    std::int64_t missingCount = 0;
    std::int64_t writtenPlaylistCount = 0;
    std::string destinationPath;  // absolute, standardized, no trailing "/"
    std::int64_t copiedMusicCount = 0;
    std::int64_t copiedVideoCount = 0;
    std::int64_t copiedAudiobookCount = 0;
    std::int64_t copiedPodcastCount = 0;
    std::vector<RescueUnreadableItem> unreadableItems;  // in track order
    // Every track handled, in track order, for screens and receipts that list them; not part of
    // the result document.
    std::vector<RescueItemReceipt> items;
    // The playlist files written, relative to the destination; not part of the result document.
    std::vector<std::string> writtenPlaylistPaths;
    // With the listening history asked for: how many of the rescued tracks (copied or already
    // there) had history to save, and the History files written this time (not part of the
    // result document).
    std::optional<std::int64_t> historyTrackCount;
    std::vector<std::string> writtenHistoryPaths;
    // The library file for other music players, when one was written: where it lies (relative to
    // the destination) and how many tracks it describes.
    std::optional<std::string> libraryFilePath;
    std::optional<std::int64_t> libraryTrackCount;
    // With history tags asked for, every copy (copied or already there) is told once: tagged
    // this run (a new copy, or an earlier rescue's untagged copy tagged now), already tagged by
    // an earlier run, or untagged, with why.
    std::optional<std::int64_t> taggedCopyCount;
    std::optional<std::int64_t> untaggedCopyCount;
    std::int64_t alreadyTaggedCopyCount = 0;
    struct UntaggedReasons {
        std::int64_t noHistory = 0;       // no rating or play count to write
        std::int64_t otherFormat = 0;     // a format whose tags are not written
        std::int64_t unreadableTags = 0;  // the file does not read as its format
        std::int64_t notWritten = 0;      // writing the tags failed; the copy is as the device's
        bool operator==(const UntaggedReasons&) const = default;
        // The copies that had history their file could not carry.
        std::int64_t couldNotCarry() const { return otherFormat + unreadableTags + notWritten; }
        std::int64_t total() const { return noHistory + couldNotCarry(); }
    };
    UntaggedReasons untaggedReasons;
    // With covers asked for: the cover.jpg files written, those files, and the pictures that
    // could not be read (one sentence each).
    std::optional<std::int64_t> writtenCoverCount;
    std::vector<std::string> writtenCoverPaths;
    std::vector<std::string> coverNotes;
    // With photos, voice memos or notes asked for: the pictures written (a picture in several
    // albums counts once), the voice memos copied, and the notes, contacts and calendars copied,
    // this time; and what of them could not be read, one sentence each.
    std::optional<std::int64_t> writtenPhotoCount;
    std::optional<std::int64_t> copiedRecordingCount;
    std::optional<std::int64_t> copiedNoteCount;
    std::vector<std::string> keepsakeNotes;
    // The extras that could not be written (a cover, the History files, the record of tagged
    // copies, a photo, a voice memo), one sentence each: they never cost the rescue, whose items
    // are all told above.
    std::vector<std::string> extraFailures;
    // With the history kept: what could not be read of it (the Play Counts file, the nano's
    // history database), as the catalog's read said.
    std::optional<std::string> playCountsNote;
    std::optional<std::string> historyNote;
    // What the catalog's read of a damaged database passed over (as read-catalog says it): the
    // records lost with it.
    std::optional<CatalogDamage> damage;
    // The folders of the volume that could not be read (the tracks in them are missing, or a
    // read of the files' own tags could not list them), and what else the source says of itself
    // (a disk image cut short, a rescue map of another size): one sentence each.
    std::int64_t unreadableFolderCount = 0;
    std::vector<std::string> notes;
    bool operator==(const RescueCopyResult&) const = default;

    // Whether something of the iPod was lost without being an unreadable item: records of a
    // damaged database, or folders that could not be read.
    bool lostRecords() const { return damage.has_value() || unreadableFolderCount > 0; }

    std::int64_t unreadableCount() const {
        return static_cast<std::int64_t>(unreadableItems.size());
    }
    // The items with that outcome, in track order.
    std::vector<RescueItemReceipt> itemsWith(RescueItemOutcome outcome) const;
};

// What a run does with one planned item.
struct Disposition {
    struct Copy {
        std::string source;  // the path of the file on the volume
        std::int64_t size;   // as planning found it (set wherever a Copy is made)
        bool operator==(const Copy&) const = default;
    };
    struct AlreadyPresent {
        // The device file the copy there was made from, as planning found it (absent when
        // planning could not tell), so that a later step can treat the copy as the file's.
        std::optional<std::int64_t> sourceSize;
        std::int64_t sourceModifiedSeconds = 0, sourceModifiedNanoseconds = 0;
        bool operator==(const AlreadyPresent&) const = default;
    };
    struct Missing {
        // The folder that should hold the file, relative to the volume, when it could not be read
        // (a damaged folder of the volume): the file may be there, but nothing can say so.
        // Empty when the file is plainly absent.
        std::string unreadableFolder;
        // The file's name on the volume is a link that leads off the volume or nowhere: nothing
        // on the iPod is there to copy.
        bool linkLeadsOff = false;
        bool operator==(const Missing&) const = default;
    };
    // The database no longer says where the file lies (a damaged-mode read lost it): it cannot
    // be read, which is not the same as being absent.
    struct LocationUnknown {
        bool operator==(const LocationUnknown&) const = default;
    };
    std::variant<Copy, AlreadyPresent, Missing, LocationUnknown> value;
    bool operator==(const Disposition&) const = default;

    RescueCopyPhase phase() const;
};

// One per track handed to a run, in track order.
struct PlannedItem {
    std::int64_t trackID = 0;
    std::string title;  // as stored, empty when the track has none
    std::string destinationRelativePath;
    Disposition disposition;
    RescueItemCategory category = RescueItemCategory::music;
    bool operator==(const PlannedItem&) const = default;
};

// One playlist file to write.
struct PlaylistWrite {
    std::string name;  // the display name
    std::vector<std::string> itemPaths;
    std::string relativePath;  // under "Playlists/"
    bool operator==(const PlaylistWrite&) const = default;
};

}  // namespace lumenor
