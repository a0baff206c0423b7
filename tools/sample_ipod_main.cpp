// lumenor-sample-ipod: writes a sample iPod volume to try the rescue without a device.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/sample_image.hpp"
#include "tools/sample_ipod.hpp"

namespace {

// Turns the command line into sample options and writes the sample either as a folder or, through
// a temporary folder, as a disk image. main reads all arguments before anything is written, so a
// wrong one leaves the disk untouched. After that the library's exceptions are caught in main and
// become a message. The exit code is 0 for success or help, 1 for a failed write and 2 for wrong
// usage.
constexpr const char* kUsage =
    "usage: lumenor-sample-ipod <out-dir> [--form itunesdb|compressed|nano7g] [--tracks N] "
    "[--seed S] [--sysinfo <order number>] [--serial <serial number>]\n"
    "  [--damage zeroed-sector|truncated|deleted]\n"
    "                                     a damaged, cut short or deleted database, with real\n"
    "                                     tagged media files to rescue by --damaged or "
    "--from-files\n"
    "  [--history]                        a used iPod's listening history: ratings, play counts,\n"
    "                                     skips and bookmarks, plays since the last sync in\n"
    "                                     \"Play Counts\" (the nano: also Dynamic.itdb), and real\n"
    "                                     media files whose copies can carry tags\n"
    "  [--covers[=classic|video|nano]]    album covers in the artwork database, in those models'\n"
    "                                     formats (by default the classic's for itunesdb, a "
    "nano's\n"
    "                                     for compressed)\n"
    "  [--everything]                     everything else a used iPod holds: On-The-Go lists,\n"
    "                                     voice memos, notes, a contact, a calendar and a photo\n"
    "                                     database with albums, thumbnails and originals\n"
    "  [--image fat32|hfsplus|hfsx]       <out-dir> names a disk image file instead: a whole disk\n"
    "                                     as Windows formats an iPod (an MBR and a FAT32\n"
    "                                     partition; needs dosfstools, mtools and fdisk) or as a\n"
    "                                     Mac does (an Apple partition map, a firmware partition\n"
    "                                     and an HFS+ or case-sensitive HFSX volume)\n"
    "  [--bad-ranges]                     with --image: 1 KiB inside the database and inside "
    "three\n"
    "                                     tracks left as zeros and marked never read in a GNU\n"
    "                                     ddrescue map, <image>.map\n";

// Accepts the text only if all of it is a number that fits T: "24" passes, while "24x", an empty
// text, a leading space and, for unsigned types, "-5" fail. value may already be changed when the
// result is false ("24x" leaves 24), so callers must give up then.
template <typename T>
bool parseNumber(const std::string& text, T& value) {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// Returns the exit code so that main can report and leave in one statement.
int usageError(const std::string& message) {
    std::cerr << "lumenor-sample-ipod: " << message << "\n" << kUsage;
    return 2;
}

// The sample volume written in a folder of its own, packed into a disk image at out, the folder
// removed.
int writeImage(const std::filesystem::path& out, const lumenor::sample::Options& options,
               lumenor::sample::ImageKind kind, bool badRanges) {
    // += adds to the name itself, with no separator: disk.img gives disk.img.volume, a folder
    // beside the image and not inside it.
    auto volume = out;
    volume += ".volume";
    // Clears what an interrupted run may have left, so that old files do not get into the new
    // image.
    std::filesystem::remove_all(volume);
    lumenor::sample::ImageOptions image;
    image.kind = kind;
    // A run that fails leaves nothing behind: no folder, no partial image, no map.
    struct Cleanup {
        // References, so the destructor sees the map path that is set further down. cleanup is
        // declared after the objects it refers to and is therefore destroyed before them.
        const std::filesystem::path& volume;
        const std::filesystem::path& out;
        const lumenor::sample::ImageOptions& image;
        bool done = false;
        // Runs on success and while an exception is passing. It uses the overloads with an error
        // code because an exception thrown from here would end the program. The folder goes in
        // both cases, the image and the map only if done was not reached.
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(volume, ec);
            if (done) return;
            std::filesystem::remove(out, ec);
            if (!image.map.empty()) std::filesystem::remove(image.map, ec);
        }
    } cleanup{volume, out, image};
    const auto written = lumenor::sample::writeSampleIPod(volume, options);
    // Measures the finished folder, so it must come after the sample is written and before the
    // image is made.
    image.sizeMiB = lumenor::sample::diskSizeFor(volume);
    if (badRanges) {
        image.map = out.string() + ".map";
        // The database, and the first three tracks (in path order) long enough to lose a KiB
        // inside.
        const auto need = image.unreadOffset + image.unreadLength;
        // Takes the first database that exists and has at least 2048 bytes, with the default
        // offset and length. iTunesCDB comes before iTunesDB, and the size test also passes over
        // the empty iTunesDB of the compressed form. With the database deleted, none is marked.
        for (const char* database :
             {"iPod_Control/iTunes/iTunesCDB", "iPod_Control/iTunes/iTunesDB",
              "iPod_Control/iTunes/iTunes Library.itlp/Library.itdb"}) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(volume / database, ec);
            // The error must be tested first: for a file that is not there file_size returns the
            // largest possible number, which would pass the size test.
            if (!ec && size >= std::uintmax_t(need)) {
                image.unreadFiles.emplace_back(database);
                break;
            }
        }
        std::vector<std::string> tracks;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(volume / "iPod_Control/Music")) {
            // Paths are stored relative to the volume root and with forward slashes, as
            // ImageOptions expects them.
            if (entry.is_regular_file() && entry.file_size() >= std::uintmax_t(need))
                tracks.push_back(entry.path().lexically_relative(volume).generic_string());
        }
        // A directory is listed in no fixed order; sorting makes the same sample lose the same
        // three tracks each time.
        std::sort(tracks.begin(), tracks.end());
        // Only ever shortens: resizing a list of two to three would add an empty file name.
        if (tracks.size() > 3) tracks.resize(3);
        image.unreadFiles.insert(image.unreadFiles.end(), tracks.begin(), tracks.end());
    }
    lumenor::sample::writeDiskImage(volume, out, image);
    // Set only once the image is complete; if writeDiskImage throws, this is skipped and the
    // destructor removes the partial files.
    cleanup.done = true;
    std::cout << "Wrote a disk image of a sample iPod with " << written.trackCount << " tracks to "
              << out.string() << "\n";
    for (const auto& file : image.unreadFiles) std::cout << "Never read: " << file << "\n";
    std::cout << "Read it with the profile " << written.profileID << ":\n"
              << "  lumenor-rescue-cli read-catalog '" << out.string() << "' " << written.profileID
              << (badRanges ? " --map '" + image.map.string() + "'" : "") << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using lumenor::sample::Form;
    lumenor::sample::Options options;
    std::string out;
    bool image = false, badRanges = false;
    auto imageKind = lumenor::sample::ImageKind::fat32;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i on, so the loop does not read
        // it again as an option. At the end of the line it returns nothing and leaves i alone.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--form") {
            const auto form = value();
            // An empty optional equals none of the texts, so a missing value ends in the same
            // error as an unknown one. --damage and --image rely on this too.
            if (form == "itunesdb")
                options.form = Form::iTunesDB;
            else if (form == "compressed")
                options.form = Form::compressed;
            else if (form == "nano7g")
                options.form = Form::nano7G;
            else
                return usageError("--form takes itunesdb, compressed or nano7g");
        } else if (arg == "--tracks") {
            const auto n = value();
            // The order matters: the limit is tested only after the number has been read.
            if (!n || !parseNumber(*n, options.tracks) || options.tracks > 100'000) {
                return usageError("--tracks takes a number up to 100000");
            }
        } else if (arg == "--seed") {
            const auto s = value();
            if (!s || !parseNumber(*s, options.seed)) return usageError("--seed takes a number");
        } else if (arg == "--sysinfo") {
            options.sysInfoOrderNumber = value();
            if (!options.sysInfoOrderNumber)
                return usageError("--sysinfo takes an order number, e.g. A147");
        } else if (arg == "--serial") {
            options.serialNumber = value();
            if (!options.serialNumber) return usageError("--serial takes a serial number");
        } else if (arg == "--damage") {
            const auto damage = value();
            if (damage == "zeroed-sector")
                options.damage = lumenor::sample::Damage::zeroedSector;
            else if (damage == "truncated")
                options.damage = lumenor::sample::Damage::truncated;
            else if (damage == "deleted")
                options.damage = lumenor::sample::Damage::deleted;
            else
                return usageError("--damage takes zeroed-sector, truncated or deleted");
        } else if (arg == "--history") {
            options.history = true;
        } else if (arg == "--everything") {
            options.everything = true;
        } else if (arg == "--covers" || arg.rfind("--covers=", 0) == 0) {
            options.covers = true;
            using Formats = lumenor::sample::Options::CoverFormats;
            // The prefix "--covers=" has 9 characters, so "--covers=nano" gives "nano", while
            // "--covers" and "--covers=" give an empty text and leave the choice to the form. The
            // value is joined by an equals sign because a separate word could be the output
            // folder.
            const auto which = arg.size() > 9 ? arg.substr(9) : std::string();
            if (which == "classic")
                options.coverFormats = Formats::classic;
            else if (which == "video")
                options.coverFormats = Formats::video;
            else if (which == "nano")
                options.coverFormats = Formats::nano;
            else if (!which.empty())
                return usageError("--covers takes classic, video or nano");
        } else if (arg == "--image") {
            const auto kind = value();
            if (kind == "fat32")
                imageKind = lumenor::sample::ImageKind::fat32;
            else if (kind == "hfsplus")
                imageKind = lumenor::sample::ImageKind::hfsplus;
            else if (kind == "hfsx")
                imageKind = lumenor::sample::ImageKind::hfsx;
            else
                return usageError("--image takes fat32, hfsplus or hfsx");
            image = true;
        } else if (arg == "--bad-ranges") {
            badRanges = true;
        } else if (arg.rfind("--", 0) == 0) {
            // Reached only when no known option matched, so new options must be tested above it. A
            // word with a single dash, other than -h, is taken as the output path.
            return usageError("unknown option " + arg);
        } else if (out.empty()) {
            out = arg;
        } else {
            return usageError("one output folder only");
        }
    }
    if (out.empty()) return usageError("missing <out-dir>");
    // Checked after the loop, so the two options may come in either order.
    if (badRanges && !image) return usageError("--bad-ranges goes with --image");
    std::error_code ec;
    // Keeps a sample from being mixed into a volume that is already there; an image is replaced
    // instead. The error code version makes a path that can't be examined count as absent rather
    // than throw outside the try blocks. The right side is spelled as a path because out is a
    // plain string.
    if (!image && std::filesystem::exists(out / std::filesystem::path("iPod_Control"), ec)) {
        return usageError(out + " already holds an iPod_Control folder");
    }
    if (image) {
        try {
            // By the time the handler below runs, writeImage's cleanup has already removed its
            // files.
            return writeImage(out, options, imageKind, badRanges);
        } catch (const std::exception& error) {
            std::cerr << "lumenor-sample-ipod: " << error.what() << "\n";
            return 1;
        }
    }
    try {
        // The printed command depends on the damage: a deleted database needs --from-files, a
        // zeroed or cut one --damaged, and a healthy one no extra option.
        const auto written = lumenor::sample::writeSampleIPod(out, options);
        std::cout << "Wrote a sample iPod with " << written.trackCount << " tracks ("
                  << written.missingFiles << " of their files missing on purpose) to " << out
                  << "\nRead it with the profile " << written.profileID << ":\n"
                  << "  lumenor-rescue-cli read-catalog '" << out << "' " << written.profileID
                  << (options.damage == lumenor::sample::Damage::deleted ? " --from-files"
                      : options.damage != lumenor::sample::Damage::none  ? " --damaged"
                                                                         : "")
                  << "\n";
    } catch (const std::exception& error) {
        std::cerr << "lumenor-sample-ipod: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
