// lumenor-rescue-cli: the core's JSON document operations on the command line.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/document/engine_document.hpp"
#include "core/engine/engine.hpp"
#include "core/rescue/rescue_model.hpp"
#include "tools/cli_text.hpp"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  lumenor-rescue-cli profiles\n"
    "  lumenor-rescue-cli detect [<folder>...]\n"
    "  lumenor-rescue-cli read-catalog <mount-root> <profile-id> [--damaged | --from-files]\n"
    "  lumenor-rescue-cli copy <mount-root> <destination> <profile-id> [--tracks <id>[,<id>...]] "
    "[--no-playlists] [--salvage] [--report <file>]\n"
    "      [--history] [--history-tags] [--covers] [--everything | --photos --recordings "
    "--notes]\n"
    "      [--damaged | --from-files]\n"
    "  lumenor-rescue-cli history <mount-root> <profile-id> [--damaged]\n"
    "  lumenor-rescue-cli artwork <mount-root> <profile-id> <folder>\n"
    "  lumenor-rescue-cli photos <mount-root> <profile-id>\n"
    "  lumenor-rescue-cli --help | --version\n"
    "Every command also takes --json. A <mount-root> (or detect's <folder>) may be a disk image\n"
    "or block device instead, read with --map <file> when GNU ddrescue made it.\n";

constexpr const char* kHelp =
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
    "map (MBR, Apple or GPT) or one partition; FAT16, FAT32, HFS+ and HFSX. detect says\n"
    "\"source\": \"image\" with its \"partitionScheme\" and \"fileSystemVariant\", and\n"
    "\"repairs\" when a damaged boot sector, FAT or volume header was read from its copy.\n"
    "Image a failing iPod first, then rescue from the image:\n"
    "    ddrescue -d -r3 /dev/sdX ipod.img ipod.map\n"
    "    lumenor-rescue-cli copy ipod.img ~/Rescued auto --map ipod.map --salvage\n"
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
    "(a cover, the History files, a photo or a voice memo: \"extraFailures\" says which), for\n"
    "a result with items that could not be read, or records lost with a damaged database\n"
    "(\"damage\") or folders of the iPod that could not be read (\"unreadableFolderCount\",\n"
    "\"notes\"), 130 or 143 when a copy was stopped by SIGINT or SIGTERM (in any phase).\n";

int usageError(const std::string& message) {
    std::cerr << "lumenor-rescue-cli: " << message << "\n" << kUsage;
    return 2;
}

namespace document = lumenor::RescueEngineDocument;

// Answers are given once: the first thread to answer (the command's, or the one that answers a
// stop while the device holds the command) takes this for good, and the process ends with its
// answer.
std::recursive_mutex answering;

void takeTheAnswer() {
    answering.lock();  // never released: the answer ends the process
}

// Whether every write of the document to standard output went through.
bool outputFailed = false;

void writeOut(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) outputFailed = true;
}

// Ends the process once the document is out. Whatever the process still holds (a catalog of
// tens of thousands of tracks) is left to the system rather than freed piece by piece. A document
// that could not be written makes the exit status 1, whatever it said.
[[noreturn]] void finish(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) outputFailed = true;
    if (outputFailed) {
        std::fprintf(stderr,
                     "lumenor-rescue-cli: could not write the document to standard output: %s\n",
                     std::strerror(errno != 0 ? errno : EIO));
        status = 1;
    }
    std::fflush(stderr);
    std::_Exit(status);
}

// Set by SIGINT or SIGTERM while a copy runs: the copy stops at its next read; stopSignal tells
// which signal it was (0 while none came).
std::atomic<bool> cancelRequested{false};
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void requestStop(int signal) {
    stopSignal = signal;
    cancelRequested.store(true);
}

[[noreturn]] void emit(const std::string& text, int status) {
    takeTheAnswer();
    writeOut(text);
    writeOut("\n");
    finish(status);
}

// Whether the answer is for a person: standard output is a terminal and --json was not given.
bool forPeople = false;

// A summary for people, already ending in a newline; the device's own texts in it may hold
// control bytes, which are shown escaped.
[[noreturn]] void say(const std::string& text, int status) {
    takeTheAnswer();
    writeOut(lumenor::cli::printable(text));
    finish(status);
}

// A failure: an error document, or for people the sentence (and what to try) on standard error.
[[noreturn]] void fail(const std::string& description, const std::optional<std::string>& suggestion,
                       int status = 1) {
    takeTheAnswer();
    if (!forPeople) emit(document::errorDocument(description, suggestion), status);
    std::string text = "lumenor-rescue-cli: " + lumenor::cli::printable(description) + "\n";
    if (suggestion) text += *suggestion + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    finish(status);
}

// A failed read of the volume's catalog.
[[noreturn]] void failRead(const lumenor::engine::EngineError& error,
                           lumenor::CatalogReadMode mode) {
    fail(error.description(), lumenor::cli::suggestion(lumenor::engine::readRemedy(error, mode)));
}

std::optional<std::vector<std::int64_t>> parseIDs(const std::string& text) {
    std::vector<std::int64_t> ids;
    if (text.empty()) return ids;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const auto end = comma == std::string::npos ? text.size() : comma;
        std::int64_t value = 0;
        const auto* first = text.data() + start;
        const auto* last = text.data() + end;
        const auto [ptr, ec] = std::from_chars(first, last, value);
        if (first == last || ec != std::errc() || ptr != last) return std::nullopt;
        ids.push_back(value);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return ids;
}

// One live line on a terminal: phase, "n of N", the current title and a bar.
class TerminalProgress {
public:
    void show(const lumenor::RescueCopyProgress& p) {
        if (p.phase == lumenor::RescueCopyPhase::retrying && p.retryAttempt) {
            const auto line = "\r\033[2KRetrying " + shortened(p.currentTitle) + " (" +
                              std::to_string(*p.retryAttempt) + " of " +
                              std::to_string(lumenor::kRescueReadRetries) + ")\u2026";
            std::fputs(line.c_str(), stderr);
            std::fflush(stderr);
            shown_ = true;
            return;
        }
        constexpr int kBar = 24;
        const int filled = p.total > 0 ? static_cast<int>(kBar * p.completed / p.total) : 0;
        std::string line = "\r\033[2K";
        line += lumenor::cli::phaseWords(p.phase);
        line += " " + std::to_string(p.completed) + " of " + std::to_string(p.total) + " [";
        line += std::string(static_cast<std::size_t>(filled), '#');
        line += std::string(static_cast<std::size_t>(kBar - filled), '-');
        line += "] ";
        line += shortened(p.currentTitle);
        // A large file says how far it has got.
        if (p.bytesCopied && p.bytesTotal && *p.bytesTotal > 0) {
            line += " " + std::to_string(*p.bytesCopied * 100 / *p.bytesTotal) + "%";
        }
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        shown_ = true;
    }
    // Ends the live line.
    void finish() {
        if (shown_) std::fputs("\n", stderr);
        shown_ = false;
    }

private:
    static std::string shortened(const std::string& title) {
        return title.size() > 60 ? title.substr(0, 57) + "..." : title;
    }
    bool shown_ = false;
};

// A large catalog is built from many small allocations, and a new process pays for faulting in
// every page of them. Backed by huge pages where the system offers them on request, the heap
// costs about half as much to fill; glibc reads that choice only from the environment when a
// program starts, so the tool starts itself again once with it set. A choice the caller made
// about it is kept, and when the new start fails the tool goes on as it is.
void preferHugePages(char** argv) {
    constexpr std::string_view kTunable = "glibc.malloc.hugetlb";
    const char* current = std::getenv("GLIBC_TUNABLES");
    if (current != nullptr && std::string_view(current).find(kTunable) != std::string_view::npos) {
        return;
    }
    std::string value;
    if (current != nullptr && *current != '\0') {
        value.append(current);
        value.push_back(':');
    }
    value.append(kTunable);
    value.append("=1");
    if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
    ::execv("/proc/self/exe", argv);
}

// Answers a copy with its outcome: the result or the stopped run's document, or for people its
// summary (a stopped run's sentence on standard error).
[[noreturn]] void answerCopy(
    const lumenor::engine::EngineResult<lumenor::RescueCopyResult>& outcome, int status) {
    takeTheAnswer();
    if (forPeople) {
        if (outcome) say(lumenor::cli::copyText(*outcome), status);
        const auto told = "lumenor-rescue-cli: " +
                          lumenor::cli::printable(lumenor::cli::copyStoppedText(outcome.error()));
        std::fwrite(told.data(), 1, told.size(), stderr);
        finish(status);
    }
    const auto text = document::copyOutcomeDocument(outcome);
    if (!text) emit(text.error(), status == 0 || status == 3 ? 1 : status);
    emit(*text, status);
}

// Reads the map of the disk image the command reads: its first operand (each of detect's). A
// sentence saying why not, for a usage error.
std::optional<std::string> useMap(const std::string& command, const std::vector<std::string>& rest,
                                  const std::filesystem::path& map) {
    const auto images = command == "detect" ? rest : std::vector<std::string>{rest[0]};
    for (const auto& image : images) {
        if (auto refused = lumenor::engine::useRescueMap(image, map)) return refused;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (a closed pipe) makes a write fail instead of ending the process;
    // standard error may be closed without harm to a copy.
    ::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usageError("missing command");
    const auto& command = args[0];
    if (command == "read-catalog" || command == "copy" || command == "history")
        preferHugePages(argv);
    if (command == "--help" || command == "-h") {
        std::cout << kUsage << "\n" << kHelp;
        return 0;
    }
    if (command == "--version") {
        std::cout << "lumenor-rescue-cli " << LUMENOR_VERSION << "\n";
        return 0;
    }
    // --damaged or --from-files, taken out of the arguments; at most one of them. --json goes
    // with every command.
    lumenor::CatalogReadMode mode = lumenor::CatalogReadMode::strict;
    std::vector<std::string> rest;
    bool json = false;
    std::optional<std::filesystem::path> map;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json") {
            json = true;
            continue;
        }
        if (args[i] == "--map" || args[i].rfind("--map=", 0) == 0) {
            if (args[i] == "--map" && i + 1 >= args.size())
                return usageError("--map needs a rescue map file");
            map = args[i] == "--map" ? args[++i] : args[i].substr(6);
            if (map->empty()) return usageError("--map needs a rescue map file");
            continue;
        }
        const auto chosen = args[i] == "--damaged"      ? lumenor::CatalogReadMode::damaged
                            : args[i] == "--from-files" ? lumenor::CatalogReadMode::fromFiles
                                                        : lumenor::CatalogReadMode::strict;
        if (chosen == lumenor::CatalogReadMode::strict) {
            rest.push_back(args[i]);
            continue;
        }
        const bool takesMode =
            command == "read-catalog" || command == "copy" ||
            (command == "history" && chosen == lumenor::CatalogReadMode::damaged);
        if (!takesMode) {
            return usageError(args[i] + (command == "history" ? " does not go with history"
                                                              : " goes with read-catalog or copy"));
        }
        if (mode != lumenor::CatalogReadMode::strict && mode != chosen) {
            return usageError("--damaged and --from-files cannot be used together");
        }
        mode = chosen;
    }
    forPeople = !json && ::isatty(STDOUT_FILENO) != 0;
    if (map && (command == "profiles" || rest.empty() || rest[0].rfind("--", 0) == 0))
        return usageError("--map goes with a disk image the command reads");
    // A copy reads the map on its own thread, where a stop is answered even while the image's
    // file system holds the call.
    if (map && command != "copy") {
        if (const auto refused = useMap(command, rest, *map)) return usageError(*refused);
    }
    if (command == "profiles") {
        if (rest.size() != 0) return usageError("profiles takes no arguments");
        if (forPeople) say(lumenor::cli::profilesText(), 0);
        const auto profiles = document::profiles();
        emit(profiles ? *profiles : profiles.error(), profiles ? 0 : 1);
    }
    if (command == "detect") {
        const std::vector<std::filesystem::path> folders(rest.begin(), rest.end());
        const auto ipods = lumenor::engine::detect(folders);
        if (forPeople) say(lumenor::cli::detectText(ipods, !folders.empty()), 0);
        const auto text = document::detectDocument(ipods);
        emit(text ? *text : text.error(), text ? 0 : 1);
    }
    if (command == "read-catalog") {
        if (rest.size() != 2) return usageError("read-catalog takes <mount-root> <profile-id>");
        const auto catalog = lumenor::engine::readCatalogOfVolume(rest[0], rest[1], mode);
        if (!catalog) failRead(catalog.error(), mode);
        if (forPeople) {
            say(lumenor::cli::catalogText(*catalog, rest[0], rest[1],
                                          lumenor::engine::missingTrackIDs(*catalog, rest[0])),
                0);
        }
        document::writeCatalogDocument(*catalog, writeOut);
        writeOut("\n");
        finish(0);
    }
    if (command == "history") {
        if (rest.size() != 2) return usageError("history takes <mount-root> <profile-id>");
        const auto catalog = lumenor::engine::readCatalogOfVolume(rest[0], rest[1], mode);
        if (!catalog) failRead(catalog.error(), mode);
        if (forPeople) say(lumenor::cli::historyText(*catalog), 0);
        document::writeHistoryDocument(*catalog, writeOut);
        writeOut("\n");
        finish(0);
    }
    if (command == "artwork") {
        if (rest.size() != 3) return usageError("artwork takes <mount-root> <profile-id> <folder>");
        const auto catalog = lumenor::engine::readCatalogOfVolume(rest[0], rest[1], mode);
        if (!catalog) failRead(catalog.error(), mode);
        const auto exported = lumenor::engine::exportArtwork(rest[0], *catalog, rest[2]);
        if (!exported) fail(exported.error().description(), std::nullopt);
        const auto located = lumenor::engine::absoluteLocation(rest[2]);
        if (!located) fail(located.error().description(), std::nullopt);
        const auto& folder = *located;
        const auto saved = lumenor::engine::saveReport(folder / "artwork.json", rest[0],
                                                       document::artworkIndexDocument(*exported));
        if (!saved) fail(saved.error().description(), std::nullopt);
        if (forPeople)
            say(lumenor::cli::artworkText(folder.lexically_normal().string(), *exported), 0);
        emit(document::artworkResultDocument(folder.lexically_normal().string(), *exported), 0);
    }
    if (command == "photos") {
        if (rest.size() != 2) return usageError("photos takes <mount-root> <profile-id>");
        if (rest[1] != "auto" && !lumenor::DeviceProfile::supportedProfile(rest[1])) {
            fail(lumenor::IPodDeviceCatalogReadError::unsupportedProfile(rest[1]).description(),
                 std::nullopt);
        }
        const auto root = lumenor::engine::absoluteLocation(rest[0]);
        if (!root) fail(root.error().description(), std::nullopt);
        const auto photos = lumenor::engine::readPhotos(*root);
        if (!photos) fail(photos.error(), std::nullopt);
        if (forPeople) say(lumenor::cli::photosText(*photos), 0);
        emit(document::photosDocument(*photos), 0);
    }
    if (command == "copy") {
        std::vector<std::string> positional;
        std::optional<std::vector<std::int64_t>> trackIDs;
        bool writePlaylists = true;
        std::optional<std::filesystem::path> reportFile;
        lumenor::RescueCopyOptions options;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == "--no-playlists") {
                writePlaylists = false;
            } else if (rest[i] == "--salvage") {
                options.salvage = true;
            } else if (rest[i] == "--history") {
                options.history = true;
            } else if (rest[i] == "--history-tags") {
                options.historyTags = true;
            } else if (rest[i] == "--covers") {
                options.covers = true;
            } else if (rest[i] == "--photos") {
                options.photos = true;
            } else if (rest[i] == "--recordings") {
                options.recordings = true;
            } else if (rest[i] == "--notes") {
                options.notes = true;
            } else if (rest[i] == "--everything") {
                options.photos = options.recordings = options.notes = true;
            } else if (rest[i] == "--report" || rest[i].rfind("--report=", 0) == 0) {
                if (rest[i] == "--report") {
                    if (i + 1 >= rest.size()) return usageError("--report needs a file");
                    reportFile = rest[++i];
                } else {
                    reportFile = rest[i].substr(9);
                }
                if (reportFile->empty()) return usageError("--report needs a file");
            } else if (rest[i] == "--tracks" || rest[i].rfind("--tracks=", 0) == 0) {
                std::string value;
                if (rest[i] == "--tracks") {
                    if (i + 1 >= rest.size()) return usageError("--tracks needs a list of ids");
                    value = rest[++i];
                } else {
                    value = rest[i].substr(9);
                }
                trackIDs = parseIDs(value);
                if (!trackIDs)
                    return usageError("--tracks takes ids separated by commas: " + value);
            } else if (rest[i].rfind("--", 0) == 0) {
                return usageError("unknown option " + rest[i]);
            } else {
                positional.push_back(rest[i]);
            }
        }
        if (positional.size() != 3) {
            return usageError("copy takes <mount-root> <destination> <profile-id>");
        }
        // Everything from the first look at the source on runs on a thread of its own, so that a
        // signal is answered at once in every phase, even while the iPod (or the file system
        // holding its image) holds a call that does not end: this thread answers the stop, and
        // the process exits when the device lets go.
        struct sigaction stop {};
        stop.sa_handler = requestStop;
        ::sigemptyset(&stop.sa_mask);
        ::sigaction(SIGINT, &stop, nullptr);
        ::sigaction(SIGTERM, &stop, nullptr);
        options.cancelled = &cancelRequested;
        // What the copy did, once it has ended, for an answer given while the report is written.
        std::mutex state;
        std::optional<lumenor::RescueCopyResult> doneSoFar;
        TerminalProgress live;
        // The signals go to this thread alone: one taken by the command's thread would wait
        // there until the device answers.
        sigset_t stops;
        ::sigemptyset(&stops);
        ::sigaddset(&stops, SIGINT);
        ::sigaddset(&stops, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
        std::thread worker([&] {
            if (map) {
                if (const auto refused = useMap(command, rest, *map)) {
                    takeTheAnswer();
                    std::_Exit(usageError(*refused));
                }
            }
            // A report that could not be written is known before anything is copied.
            if (reportFile) {
                if (auto fine = lumenor::engine::checkReportTarget(*reportFile, positional[0]);
                    !fine) {
                    fail(fine.error().description(), std::nullopt);
                }
            }
            const auto catalog =
                lumenor::engine::readCatalogOfVolume(positional[0], positional[2], mode);
            if (!catalog) failRead(catalog.error(), mode);
            // Ids the catalog does not hold are a mistake in the command, not an empty rescue.
            if (trackIDs) {
                const auto unknown = lumenor::engine::unknownTrackIDs(*catalog, *trackIDs);
                if (!unknown.empty()) {
                    std::string listed;
                    for (const auto id : unknown)
                        listed += (listed.empty() ? "" : ", ") + std::to_string(id);
                    fail((unknown.size() == 1 ? "The catalog holds no track with the id "
                                              : "The catalog holds no tracks with the ids ") +
                             listed + ". read-catalog lists the ids of the tracks it holds.",
                         std::nullopt, 2);
                }
            }
            const bool terminal = ::isatty(STDERR_FILENO) != 0;
            lumenor::engine::CopyRequest request{
                positional[0],
                positional[1],
                lumenor::engine::pickTracks(*catalog, trackIDs),
                writePlaylists ? catalog->userPlaylists()
                               : std::vector<lumenor::IPodDeviceCatalogPlaylist>{},
                options,
                catalog->playCountsNote,
                catalog->historyNote};
            request.damage = catalog->damage;
            request.unreadableFolders = catalog->unreadableFolders;
            auto result =
                lumenor::engine::copy(request, [&](const lumenor::RescueCopyProgress& progress) {
                    if (terminal) {
                        live.show(progress);
                    } else {
                        std::fputs(document::progressDocument(progress).c_str(), stderr);
                        std::fputc('\n', stderr);
                        std::fflush(stderr);
                    }
                });
            {
                const std::lock_guard lock(state);
                if (result) {
                    doneSoFar = *result;
                } else if (const auto* done = result.error().completedSoFar()) {
                    doneSoFar = *done;
                }
            }
            // The receipt goes out whatever became of the run; failing to write it fails the
            // command, after the document has said what the run did.
            bool reportFailed = false;
            if (reportFile) {
                const auto saved = lumenor::engine::saveReport(
                    *reportFile, positional[0], document::copyReportDocument(result));
                if (!saved) {
                    std::fprintf(stderr, "lumenor-rescue-cli: %s\n",
                                 saved.error().description().c_str());
                    reportFailed = true;
                }
            }
            takeTheAnswer();
            live.finish();
            // A run stopped after its copy (in its report) is a stopped run all the same.
            auto outcome = std::move(result);
            if (outcome && stopSignal != 0) {
                outcome = tl::unexpected(lumenor::engine::EngineError{lumenor::RescueCopyError{
                    {}, "", "", lumenor::RescueCopyError::Reason::cancelled, *outcome}});
            }
            const int status = !outcome && stopSignal != 0 ? 128 + static_cast<int>(stopSignal)
                               : !outcome || reportFailed  ? 1
                               : outcome->unreadableItems.empty() &&
                                       outcome->extraFailures.empty() && !outcome->lostRecords()
                                   ? 0
                                   : 3;
            answerCopy(outcome, status);
        });
        ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
        worker.detach();
        // The command's thread ends the process with its answer. A stop gets kStopGrace to end
        // the run by itself (the copy stops at its next read); past that the device is holding
        // it, and this thread answers with what was done.
        constexpr auto kStopGrace = std::chrono::milliseconds(300);
        std::optional<std::chrono::steady_clock::time_point> stopAsked;
        while (!stopAsked || std::chrono::steady_clock::now() - *stopAsked < kStopGrace) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (stopSignal != 0 && !stopAsked) stopAsked = std::chrono::steady_clock::now();
        }
        // Every file copied so far is complete at its name; the one being read is only a
        // temporary file, which the next run removes.
        lumenor::RescueCopyError stoppedRun{
            {}, "", "", lumenor::RescueCopyError::Reason::cancelled, std::nullopt};
        {
            const std::lock_guard lock(state);
            stoppedRun.completedSoFar = doneSoFar;
        }
        const lumenor::engine::EngineResult<lumenor::RescueCopyResult> outcome =
            tl::unexpected(lumenor::engine::EngineError{std::move(stoppedRun)});
        // The receipt says so too, written aside: a report folder on a hung file system never
        // holds the answer beyond kReportGrace.
        if (reportFile) {
            constexpr auto kReportGrace = std::chrono::milliseconds(150);
            auto written = std::make_shared<std::promise<void>>();
            auto done = written->get_future();
            std::thread([written, file = *reportFile, source = positional[0],
                         text = document::copyReportDocument(outcome)] {
                if (const auto saved = lumenor::engine::saveReport(file, source, text); !saved) {
                    std::fprintf(stderr, "lumenor-rescue-cli: %s\n",
                                 saved.error().description().c_str());
                }
                written->set_value();
            }).detach();
            done.wait_for(kReportGrace);
        }
        takeTheAnswer();
        live.finish();
        std::fputs(
            "lumenor-rescue-cli: the iPod did not answer the read under way; what was copied "
            "before it is in the destination, and running the copy again goes on from there.\n",
            stderr);
        answerCopy(outcome, 128 + static_cast<int>(stopSignal));
    }
    return usageError("unknown command " + command);
}
