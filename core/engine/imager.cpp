// The careful imaging of a failing disk.
#include "core/engine/imager.hpp"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "core/catalog/device_profile.hpp"
#include "core/catalog/locations.hpp"
#include "core/device/mounts.hpp"
#include "core/device/output_guard.hpp"
#include "core/engine/engine.hpp"
#include "core/image/disk_image.hpp"
#include "core/image/rescue_map.hpp"
#include "core/io/destination_file.hpp"
#include "core/io/disk_reader.hpp"
#include "core/rescue/file_copy.hpp"
#include "core/text/text.hpp"

namespace lumenor::engine {
namespace {

using Status = image::ImagingMap::Status;
using Phase = image::ImagingMap::Phase;
using SteadyClock = std::chrono::steady_clock;

// What a first pass reads at once; a failure there costs the skip that follows it.
constexpr std::int64_t kChunk = 1 << 20;
// The partition map and what follows it up to the first partition of any iPod: an MBR, an Apple
// partition map of up to 63 entries in blocks of up to 2048 bytes, a GPT.
constexpr std::int64_t kPartitionMapBytes = 128 << 10;
constexpr std::string_view kPartitionMap = "the partition map";
constexpr std::string_view kStructures = "the file system's structures";
constexpr std::string_view kDatabase = "the iPod's database";
constexpr std::string_view kRestOfDisk = "the rest of the disk";
constexpr std::string_view kFileSystemNotFound =
    "The file system could not be found in what was read of the disk";

std::string errnoText(int code) {
    return std::generic_category().message(code);
}

// What the run reads for, in the order it reads it.
struct Need {
    DiskRange range;
    std::string path;  // a file of the volume, or empty
    std::string part;  // else the part of the disk
    ImagingPhase phase = ImagingPhase::partitionMap;
};

// Whether a path of the volume lies below one of the folders (names compared as FAT does).
bool below(const std::string& path, std::string_view folder) {
    if (path.size() <= folder.size() || path[folder.size()] != '/') return false;
    return text::caseFoldedComposed(path.substr(0, folder.size())) ==
           text::caseFoldedComposed(std::string(folder));
}

bool is(const std::string& path, std::string_view name) {
    return text::caseFoldedComposed(path) == text::caseFoldedComposed(std::string(name));
}

}  // namespace

std::string_view phaseName(ImagingPhase phase) {
    switch (phase) {
        case ImagingPhase::partitionMap:
            return "partitionMap";
        case ImagingPhase::fileSystem:
            return "fileSystem";
        case ImagingPhase::database:
            return "database";
        case ImagingPhase::tracks:
            return "tracks";
        case ImagingPhase::keepsakes:
            return "keepsakes";
        case ImagingPhase::restOfDisk:
            return "restOfDisk";
        case ImagingPhase::trimming:
            return "trimming";
        case ImagingPhase::scraping:
            return "scraping";
        case ImagingPhase::retrying:
            return "retrying";
    }
    return {};
}

std::string_view phaseWords(ImagingPhase phase) {
    switch (phase) {
        case ImagingPhase::partitionMap:
            return "Reading the partition map";
        case ImagingPhase::fileSystem:
            return "Reading the file system";
        case ImagingPhase::database:
            return "Reading the database";
        case ImagingPhase::tracks:
            return "Reading the tracks";
        case ImagingPhase::keepsakes:
            return "Reading artwork, photos, voice memos and notes";
        case ImagingPhase::restOfDisk:
            return "Reading the rest of the disk";
        case ImagingPhase::trimming:
            return "Trimming failed areas";
        case ImagingPhase::scraping:
            return "Scraping failed areas";
        case ImagingPhase::retrying:
            return "Retrying bad sectors";
    }
    return {};
}

// Everything of one run: the disk, the image, the map and what the rescue needs of the disk.
struct ImagingJob::Run {
    Run(DiskReader disk, destination::ImageFile file, image::ImagingMap read)
        : source(std::move(disk)),
          image(std::move(file)),
          map(std::move(read)),
          needed(map.size()) {}

    DiskReader source;
    destination::ImageFile image;
    // Guarded by lock: the run marks it, a stop may save it from another thread.
    image::ImagingMap map;
    std::mutex lock;
    std::filesystem::path mapPath;
    std::string commandLine;
    std::time_t started = 0;
    std::optional<std::string> lastSaved;

    // The run's own from here on.
    std::vector<Need> needs;
    // Where a need lies, as finished blocks of a map of its own.
    image::ImagingMap needed;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(std::size_t(kChunk));
    std::int64_t bytesRead = 0;
    std::int64_t initialSkip = 64 << 10, maxSkip = 64 << 10, skip = 64 << 10;
    ImagingPhase phase = ImagingPhase::partitionMap;
    // Who the reads made through the volume are for.
    Need fetching;
    std::optional<std::string> writeError;
    std::vector<std::string> notes;

    bool stopping(const ImagingJob& job) const { return job.cancelled() || writeError; }

    // Saves the map, the image flushed first, the map saved before kept beside it: 0, or errno.
    int save() {
        const std::lock_guard hold(lock);
        if (const int code = image.flush(); code != 0) return code;
        const auto text = map.text(commandLine, started, std::time(nullptr));
        if (lastSaved == text) return 0;
        if (lastSaved) {
            auto backup = mapPath;
            backup += ".bak";
            destination::writeThroughTemporary(backup, *lastSaved, true);
        }
        if (const int code = destination::writeThroughTemporary(mapPath, text, true); code != 0)
            return code;
        lastSaved = text;
        return 0;
    }

    void need(const DiskRange& range, const std::string& path, std::string_view part) {
        const auto start = std::max<std::int64_t>(range.offset, 0);
        const auto end = std::min(map.size(), range.end());
        if (start >= end) return;
        needs.push_back({{start, end - start}, path, std::string(part), phase});
        needed.mark(start, end - start, Status::finished);
    }

    // Reads [start, start + length) off the disk into the image; on a failure the range is
    // marked failed as told. Whether it was read.
    bool readBlock(std::int64_t start, std::int64_t length, Status failed) {
        bytesRead += length;
        const auto n = source.read(start, buffer.data(), std::size_t(length));
        const bool whole = n == length || (n >= 0 && start + n >= source.size());
        if (!whole) {
            const std::lock_guard hold(lock);
            map.mark(start, length, failed);
            map.position = start;
            return false;
        }
        if (n > 0) {
            if (const int code = image.writeAt(buffer.data(), std::size_t(n), start); code != 0) {
                writeError = "Cannot write the image " + image.path().string() + ": " +
                             errnoText(code) +
                             ". What was read until then is in the image and its map; make room "
                             "and run the same again to go on from there.";
                return false;
            }
        }
        const std::lock_guard hold(lock);
        map.mark(start, length, Status::finished);
        map.position = start + length;
        return true;
    }

    std::vector<image::ImagingMap::Block> blocksIn(const DiskRange& range) {
        const std::lock_guard hold(lock);
        return map.blocksIn(range.offset, range.length);
    }

    void setPhase(Phase now, int pass) {
        const std::lock_guard hold(lock);
        map.phase = now;
        map.pass = pass;
    }

    std::int64_t neededWith(Status status) {
        std::int64_t count = 0;
        const std::lock_guard hold(lock);
        for (const auto& block : needed.blocksIn(0, needed.size())) {
            if (block.status == Status::finished)
                count += map.bytesWith(status, block.start, block.size);
        }
        return count;
    }
};

ImagingJob::ImagingJob() : clock_([] { return std::chrono::steady_clock::now(); }) {}
ImagingJob::~ImagingJob() = default;

void ImagingJob::setClock(Clock clock) {
    clock_ = std::move(clock);
}

void ImagingJob::setSaveInterval(std::chrono::milliseconds interval) {
    saveInterval_ = interval;
}

int ImagingJob::saveNow() {
    const auto run = std::atomic_load(&run_);
    return run ? run->save() : 0;
}

namespace {

// The steps of one run, over its state: what is read for, and how.
class Imaging {
public:
    Imaging(ImagingJob::Run& run, const ImagingJob& job, const ImagingJob::Progress& progress,
            const ImagingJob::Clock& clock, std::chrono::milliseconds saveInterval,
            const ImagingRequest& request)
        : run_(run),
          job_(job),
          progress_(progress),
          clock_(clock),
          saveInterval_(saveInterval),
          request_(request),
          began_(clock()),
          lastReport_(began_),
          lastSave_(began_) {}

    void imageEverything() {
        bool wholeDisk = request_.wholeDisk;
        auto opened = discover();
        if (!stopping()) secondPass();
        trimScrapeAndRetry();
        // What failed of the file system at first may have come back in the later passes: what
        // it leads to is looked for again, and read as the rest was.
        if (!stopping() && (!opened || structuresFailedAtFirst_)) {
            opened = discover();
            if (!stopping()) secondPass();
            trimScrapeAndRetry();
            // Found at the second look: the first look's account of not finding it goes.
            if (opened)
                std::erase_if(run_.notes, [](const std::string& note) {
                    return note.starts_with(kFileSystemNotFound);
                });
        }
        // A sentence said by both looks is said once.
        std::vector<std::string> said;
        for (auto& note : run_.notes) {
            if (std::find(said.begin(), said.end(), note) == said.end())
                said.push_back(std::move(note));
        }
        run_.notes = std::move(said);
        if (!opened) wholeDisk = true;
        if (wholeDisk && !stopping()) {
            enter(ImagingPhase::restOfDisk);
            const DiskRange disk{0, run_.source.size()};
            run_.need(disk, {}, kRestOfDisk);
            copy(disk, true);
            if (!stopping()) secondPass();
            trimScrapeAndRetry();
        }
        if (!stopping()) {
            run_.setPhase(Phase::finished, 1);
            const std::lock_guard hold(run_.lock);
            run_.map.position = 0;
        }
        report();
    }

    bool stopping() const { return run_.stopping(job_); }

private:
    // The bytes needed that failed so far, at any stage.
    std::int64_t failedNeeded() {
        return run_.neededWith(Status::nonTrimmed) + run_.neededWith(Status::nonScraped) +
               run_.neededWith(Status::badSector);
    }

    // The partition map, the file system's structures and folders, the database, the tracks and
    // the keepsakes, each read as found. Whether the file system could be read.
    bool discover() {
        enter(ImagingPhase::partitionMap);
        const DiskRange partitionMap{0, std::min(run_.source.size(), kPartitionMapBytes)};
        run_.need(partitionMap, {}, kPartitionMap);
        copy(partitionMap, false);
        if (stopping()) return false;
        enter(ImagingPhase::fileSystem);
        run_.fetching = {{}, {}, std::string(kStructures), ImagingPhase::fileSystem};
        const auto failedBefore = failedNeeded();
        auto volume = image::openImageFetching(
            run_.image.path(),
            [this](std::int64_t offset, std::int64_t length) { return fetch(offset, length); });
        if (!volume) {
            run_.notes.push_back(std::string(kFileSystemNotFound) + " (" + volume.error() +
                                 "), so the whole disk is read, in order.");
            return false;
        }
        for (const auto& range : volume->structuresOnDisk()) {
            run_.need(range, {}, kStructures);
            copy(range, false);
        }
        const auto files = listEveryFile(*volume);
        structuresFailedAtFirst_ = structuresFailedAtFirst_ || failedNeeded() > failedBefore;
        if (stopping()) return true;
        enter(ImagingPhase::database);
        for (const auto& path : files) {
            if (below(path, "iPod_Control/iTunes") || below(path, "iPod_Control/Device") ||
                is(path, "iPod_Control/Artwork/ArtworkDB") || is(path, "Photos/Photo Database"))
                readFile(*volume, path, false);
        }
        run_.fetching = {{}, {}, std::string(kDatabase), ImagingPhase::database};
        const auto tracks = trackPaths(*volume);
        if (stopping()) return true;
        enter(ImagingPhase::tracks);
        std::set<std::string> done;
        for (const auto& path : tracks) {
            if (!done.insert(text::caseFoldedComposed(path)).second) continue;
            readFile(*volume, path, true);
        }
        // Files of the music folders the catalog does not name, for a rescue by their own tags.
        for (const auto& path : files) {
            if (below(path, "iPod_Control/Music") &&
                done.insert(text::caseFoldedComposed(path)).second)
                readFile(*volume, path, true);
        }
        if (stopping()) return true;
        enter(ImagingPhase::keepsakes);
        for (const auto& path : files) {
            if (below(path, "iPod_Control/Artwork") || below(path, "Photos") ||
                below(path, "Recordings") || below(path, "Notes") || below(path, "Contacts") ||
                below(path, "Calendars"))
                readFile(*volume, path, true);
        }
        return true;
    }

    // Every file below the root, folders first read (and so imaged) as they are listed.
    std::vector<std::string> listEveryFile(const Volume& volume) {
        std::vector<std::string> files;
        std::vector<std::pair<std::string, int>> folders = {{"", 0}};
        while (!folders.empty() && !stopping()) {
            const auto [folder, depth] = folders.back();
            folders.pop_back();
            std::vector<std::string> inside;
            volume.forEachEntry(folder, [&](const DeviceFolderEntry& entry) {
                const auto path = folder.empty() ? entry.name : folder + "/" + entry.name;
                if (entry.type == std::filesystem::file_type::directory) {
                    if (depth < 32) inside.push_back(path);
                } else {
                    files.push_back(path);
                }
                return true;
            });
            for (auto at = inside.rbegin(); at != inside.rend(); ++at)
                folders.emplace_back(*at, depth + 1);
        }
        return files;
    }

    // The tracks' files in the catalog's order (read from the image as it is being made).
    std::vector<std::string> trackPaths(const Volume& volume) {
        // A model that cannot be told matters little here: any model whose database is there
        // names the tracks' files; a damaged database is read for what checks out of it.
        auto catalog = readCatalogOfVolume(volume, "auto", CatalogReadMode::strict);
        for (const auto mode : {CatalogReadMode::strict, CatalogReadMode::damaged}) {
            if (catalog) break;
            if (mode == CatalogReadMode::damaged) {
                if (auto read = readCatalogOfVolume(volume, "auto", mode))
                    catalog = std::move(read);
            }
            for (const auto& profile : DeviceProfile::supported()) {
                if (catalog) break;
                if (auto read = readCatalogOfVolume(volume, profile.id, mode))
                    catalog = std::move(read);
            }
        }
        std::vector<std::string> paths;
        if (!catalog) {
            run_.notes.push_back("The iPod's database could not be read (" +
                                 catalog.error().description() +
                                 "); the music folders are read in the order they list.");
            return paths;
        }
        for (const auto& track : catalog->tracks) {
            if (track.normalizedRelativePath) paths.push_back(*track.normalizedRelativePath);
        }
        return paths;
    }

    void readFile(const Volume& volume, const std::string& path, bool skipping) {
        if (stopping()) return;
        const auto place = volume.placeOnDisk(path);
        if (!place) return;
        for (const auto& range : *place) {
            run_.need(range, path, {});
            copy(range, skipping);
            if (stopping()) return;
        }
    }

    // A read the volume makes while it is found: its bytes read first, each chunk once (a
    // failed chunk sector by sector at once, so that a folder with one bad sector still lists
    // the entries of the others). The read fails only when none of it could be read: what is
    // found is all the imaging looks for, and the map keeps what stays unread.
    int fetch(std::int64_t offset, std::int64_t length) {
        const DiskRange range{offset, length};
        run_.need(range, run_.fetching.path, run_.fetching.part);
        copy(range, false);
        if (stopping()) return EINTR;
        for (const auto& block : run_.blocksIn(range)) {
            if (block.status == Status::nonTrimmed) sectorBySector(block);
        }
        for (const auto& block : run_.blocksIn(range)) {
            if (block.status == Status::finished) return 0;
        }
        return EIO;
    }

    // Reads what was never tried of range, a chunk at a time; with skipping, a failure is
    // passed over by a skip that grows while failures follow each other, as ddrescue does.
    void copy(const DiskRange& range, bool skipping) {
        for (const auto& block : run_.blocksIn(range)) {
            if (block.status != Status::nonTried) continue;
            auto at = block.start;
            while (at < block.end() && !stopping()) {
                const auto next = std::min(block.end(), (at / kChunk + 1) * kChunk);
                const bool read = run_.readBlock(at, next - at, Status::nonTrimmed);
                at = next;
                if (read) {
                    run_.skip = run_.initialSkip;
                } else if (skipping) {
                    const auto sector = run_.source.sectorSize();
                    at = std::min(block.end(), (at + run_.skip) / sector * sector);
                    run_.skip = std::min(run_.skip * 2, run_.maxSkip);
                }
                tick();
            }
            if (stopping()) return;
        }
    }

    // What the first pass skipped, read now without skipping.
    void secondPass() {
        run_.setPhase(Phase::copying, 2);
        for (const auto& need : std::vector<Need>(run_.needs)) {
            if (stopping()) return;
            run_.phase = need.phase;
            copy(need.range, false);
        }
    }

    void trimScrapeAndRetry() {
        if (stopping()) return;
        enter(ImagingPhase::trimming);
        run_.setPhase(Phase::trimming, 1);
        forEachBlock(Status::nonTrimmed, [this](const auto& block) { trim(block); });
        if (stopping()) return;
        enter(ImagingPhase::scraping);
        run_.setPhase(Phase::scraping, 1);
        forEachBlock(Status::nonScraped, [this](const auto& block) { sectorBySector(block); });
        for (int pass = 1; pass <= request_.retries && !stopping(); ++pass) {
            enter(ImagingPhase::retrying);
            run_.setPhase(Phase::retrying, pass);
            forEachBlock(Status::badSector, [this](const auto& block) { sectorBySector(block); });
        }
    }

    template <class Step>
    void forEachBlock(Status status, const Step& step) {
        for (const auto& need : std::vector<Need>(run_.needs)) {
            for (const auto& block : run_.blocksIn(need.range)) {
                if (stopping()) return;
                if (block.status == status) step(block);
            }
        }
    }

    // A failed area read sector by sector from its start until a sector fails, then from its end
    // back; what lies between is left to scraping.
    void trim(const image::ImagingMap::Block& block) {
        const auto sector = run_.source.sectorSize();
        auto from = block.start;
        while (from < block.end() && !stopping()) {
            const auto length = std::min(sector, block.end() - from);
            const bool read = run_.readBlock(from, length, Status::badSector);
            tick();
            from += length;
            if (!read) break;
        }
        auto to = block.end();
        while (to > from && !stopping()) {
            const auto start = std::max(from, (to - 1) / sector * sector);
            const bool read = run_.readBlock(start, to - start, Status::badSector);
            tick();
            to = start;
            if (!read) break;
        }
        if (to > from) {
            const std::lock_guard hold(run_.lock);
            run_.map.mark(from, to - from, Status::nonScraped);
        }
    }

    void sectorBySector(const image::ImagingMap::Block& block) {
        const auto sector = run_.source.sectorSize();
        for (auto at = block.start; at < block.end() && !stopping();) {
            const auto next = std::min(block.end(), (at / sector + 1) * sector);
            run_.readBlock(at, next - at, Status::badSector);
            tick();
            at = next;
        }
    }

    void enter(ImagingPhase phase) {
        run_.phase = phase;
        if (phase <= ImagingPhase::restOfDisk) run_.setPhase(Phase::copying, 1);
        report();
        run_.save();
        lastSave_ = clock_();
    }

    void tick() {
        const auto now = clock_();
        if (now - lastSave_ >= saveInterval_) {
            run_.save();
            lastSave_ = now;
        }
        if (now - lastReport_ >= std::chrono::seconds(1)) report();
    }

    void report() {
        lastReport_ = clock_();
        if (!progress_) return;
        ImagingProgress p;
        p.phase = run_.phase;
        {
            const std::lock_guard hold(run_.lock);
            p.bytesNeeded = run_.needed.bytesWith(Status::finished);
        }
        p.bytesFinished = run_.neededWith(Status::finished);
        p.bytesUnreadable = run_.neededWith(Status::badSector) +
                            run_.neededWith(Status::nonTrimmed) +
                            run_.neededWith(Status::nonScraped);
        const auto elapsed = std::chrono::duration<double>(lastReport_ - began_).count();
        p.bytesPerSecond = elapsed > 0 ? double(run_.bytesRead) / elapsed : 0;
        if (p.bytesPerSecond > 0)
            p.secondsLeft = std::int64_t(
                double(p.bytesNeeded - p.bytesFinished - p.bytesUnreadable) / p.bytesPerSecond);
        progress_(p);
    }

    ImagingJob::Run& run_;
    const ImagingJob& job_;
    const ImagingJob::Progress& progress_;
    const ImagingJob::Clock& clock_;
    std::chrono::milliseconds saveInterval_;
    const ImagingRequest& request_;
    SteadyClock::time_point began_, lastReport_, lastSave_;
    bool structuresFailedAtFirst_ = false;
};

// The bytes that stay unreadable, by what they belong to, in the order they were needed.
std::vector<UnreadablePart> unreadableParts(ImagingJob::Run& run) {
    std::vector<UnreadablePart> parts;
    image::ImagingMap counted(run.map.size());
    const std::lock_guard hold(run.lock);
    // Files first: a read of the file system's structures may have taken in a file's bytes.
    std::vector<const Need*> needs;
    for (const auto& need : run.needs) {
        if (!need.path.empty()) needs.push_back(&need);
    }
    for (const auto& need : run.needs) {
        if (need.path.empty()) needs.push_back(&need);
    }
    for (const auto* each : needs) {
        const auto& need = *each;
        std::int64_t bytes = 0;
        for (const auto& block : run.map.blocksIn(need.range.offset, need.range.length)) {
            if (block.status == Status::finished || block.status == Status::nonTried) continue;
            // Counted once, for the first that needed it.
            bytes += block.size - counted.bytesWith(Status::finished, block.start, block.size);
            counted.mark(block.start, block.size, Status::finished);
        }
        if (bytes == 0) continue;
        auto same = std::find_if(parts.begin(), parts.end(), [&](const UnreadablePart& part) {
            return part.path == need.path && part.part == need.part;
        });
        if (same == parts.end()) {
            parts.push_back({need.path, need.part, bytes});
        } else {
            same->bytes += bytes;
        }
    }
    return parts;
}

// The disk to read, opened read-only.
tl::expected<DiskReader, ImagingError> openDisk(const ImagingRequest& request) {
    auto disk = request.sourceDescriptor
                    ? DiskReader::adopt(*request.sourceDescriptor, request.source)
                    : DiskReader::open(request.source);
    if (disk) return std::move(*disk);
    if (disk.error() == ENODEV) {
        std::error_code ec;
        if (std::filesystem::is_directory(request.source, ec)) {
            const auto device = wholeDiskOf(request.source);
            return tl::unexpected(ImagingError{
                request.source.string() + " is a folder; an image is made of the whole disk" +
                (device ? ", " + *device + " here." : " it is mounted from (its block device).")});
        }
        return tl::unexpected(
            ImagingError{request.source.string() + " is neither a disk nor a disk image."});
    }
    return tl::unexpected(ImagingError{"Cannot read " + request.source.string() + ": " +
                                       errnoText(disk.error()) + "."});
}

std::optional<ImagingError> refusedOutput(const ImagingRequest& request) {
    const RunInputs inputs{standardizedLocation(request.source), {}};
    for (const auto& path : {request.image, request.map}) {
        if (const auto conflict = outputConflict(path, OutputKind::file, inputs))
            return ImagingError{RescueCopyError::refused(path, *conflict).description()};
    }
    if (standardizedLocation(request.image) == standardizedLocation(request.map))
        return ImagingError{"The image and its map must be two files."};
    return std::nullopt;
}

// The image and the map to go on with, or new ones.
tl::expected<std::pair<destination::ImageFile, image::ImagingMap>, ImagingError> openOutputs(
    const ImagingRequest& request, std::int64_t size, bool& resumed) {
    std::error_code ec;
    const bool haveImage =
        std::filesystem::exists(std::filesystem::symlink_status(request.image, ec));
    const bool haveMap = std::filesystem::exists(std::filesystem::symlink_status(request.map, ec));
    if (haveImage && !haveMap) {
        return tl::unexpected(ImagingError{
            request.image.string() + " already exists, and without the map made with it (" +
            request.map.string() +
            " is not there) nothing says which of its bytes were read. Give its map, or "
            "name a new image file."});
    }
    if (haveMap && !haveImage) {
        return tl::unexpected(
            ImagingError{request.map.string() + " already exists, but the image it describes (" +
                         request.image.string() +
                         ") is not there. Give the image made with it, or name a new map file."});
    }
    if (!haveImage) {
        auto file = destination::ImageFile::create(request.image, size);
        if (!file)
            return tl::unexpected(ImagingError{"Cannot create the image " + request.image.string() +
                                               ": " + errnoText(file.error()) + "."});
        return std::pair{std::move(*file), image::ImagingMap(size)};
    }
    resumed = true;
    const auto read = image::RescueMap::read(request.map);
    if (!read) return tl::unexpected(ImagingError{read.error()});
    std::string text;
    {
        // Read again as text for its statuses (the rescue map keeps only what was not read).
        std::ifstream in(request.map);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto map = image::ImagingMap::parse(text, size);
    if (!map) {
        return tl::unexpected(ImagingError{"The rescue map " + request.map.string() +
                                           " cannot be used: " + map.error() + "."});
    }
    auto file = destination::ImageFile::resume(request.image, size);
    if (!file) {
        return tl::unexpected(ImagingError{"Cannot go on with the image " + request.image.string() +
                                           ": " + errnoText(file.error()) + "."});
    }
    return std::pair{std::move(*file), std::move(*map)};
}

}  // namespace

tl::expected<ImagingResult, ImagingError> ImagingJob::run(const ImagingRequest& request,
                                                          const Progress& progress) {
    struct Ended {
        std::atomic<bool>& ended;
        ~Ended() { ended.store(true); }
    } ended{ended_};
    if (request.sourceDescriptor && request.source.empty())
        return tl::unexpected(ImagingError{"The disk has no name."});
    if (const auto refused = refusedOutput(request)) return tl::unexpected(*refused);
    auto disk = openDisk(request);
    if (!disk) return tl::unexpected(disk.error());
    bool resumed = false;
    auto outputs = openOutputs(request, disk->size(), resumed);
    if (!outputs) return tl::unexpected(outputs.error());
    auto run = std::make_shared<Run>(std::move(*disk), std::move(outputs->first),
                                     std::move(outputs->second));
    run->mapPath = request.map;
    // The map a run goes on from is the one kept beside the first it saves.
    if (resumed) {
        std::ifstream in(request.map);
        run->lastSaved.emplace(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
    }
    run->commandLine = request.commandLine;
    run->started = std::time(nullptr);
    // ddrescue's rule for the skip after a failure: from a hundred-thousandth of the disk (at
    // least 64 KiB), doubling while failures follow, up to a hundredth of it.
    run->initialSkip = std::max<std::int64_t>(64 << 10, run->source.size() / 100'000);
    run->initialSkip = run->initialSkip / run->source.sectorSize() * run->source.sectorSize();
    run->skip = run->initialSkip;
    run->maxSkip = std::max(run->initialSkip, run->source.size() / 100);
    std::atomic_store(&run_, run);
    Imaging imaging(*run, *this, progress, clock_, saveInterval_, request);
    imaging.imageEverything();
    const int saved = run->save();

    ImagingResult result;
    result.source = request.source;
    result.image = request.image;
    result.map = request.map;
    result.diskSize = run->source.size();
    result.sectorSize = run->source.sectorSize();
    {
        const std::lock_guard hold(run->lock);
        result.bytesNeeded = run->needed.bytesWith(Status::finished);
    }
    result.bytesFinished = run->neededWith(Status::finished);
    result.bytesUnreadable = run->neededWith(Status::badSector) +
                             run->neededWith(Status::nonTrimmed) +
                             run->neededWith(Status::nonScraped);
    result.bytesRead = run->bytesRead;
    result.resumed = resumed;
    result.stopped = cancelled();
    result.unreadable = unreadableParts(*run);
    result.notes = run->notes;
    if (run->writeError) return tl::unexpected(ImagingError{*run->writeError});
    if (saved != 0) {
        return tl::unexpected(ImagingError{"Cannot save the map " + request.map.string() + ": " +
                                           errnoText(saved) + "."});
    }
    return result;
}

}  // namespace lumenor::engine
