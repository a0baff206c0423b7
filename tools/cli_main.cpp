// lumenor-rescue-cli: the core's operations on the command line. Each command is one row of the
// command table (its operands, the options it takes, its handler); each answer is given in one of
// two forms chosen once, a summary for people at a terminal or a JSON document for programs.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/document/engine_document.hpp"
#include "core/engine/copy_choices.hpp"
#include "core/engine/copy_job.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/imager.hpp"
#include "core/rescue/rescue_model.hpp"
#include "tools/cli_text.hpp"

namespace {

namespace document = lumenor::RescueEngineDocument;
namespace engine = lumenor::engine;
using lumenor::CatalogReadMode;

// --- Answering ---------------------------------------------------------------------------------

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

void writeErr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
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

// --- The two forms of every answer ------------------------------------------------------------

// Each method writes one command's answer (people's failures go to standard error) and returns
// the exit status.
class Formatter {
public:
    virtual ~Formatter() = default;
    virtual int profiles() const = 0;
    virtual int detect(const std::vector<lumenor::DetectedIPod>& ipods,
                       bool foldersGiven) const = 0;
    virtual int catalog(const lumenor::IPodDeviceCatalogReadResult& catalog,
                        const lumenor::Volume& source, const std::string& mountRoot,
                        const std::string& profile) const = 0;
    virtual int history(const lumenor::IPodDeviceCatalogReadResult& catalog) const = 0;
    virtual int artwork(const std::string& folder,
                        const lumenor::covers::PictureExport& exported) const = 0;
    virtual int photos(const std::optional<lumenor::artwork::Database>& database) const = 0;
    virtual int copy(const engine::EngineResult<lumenor::RescueCopyResult>& outcome,
                     int status) const = 0;
    virtual int image(const engine::ImagingResult& result, int status) const = 0;
    virtual int failure(const std::string& description,
                        const std::optional<std::string>& suggestion, int status) const = 0;
};

// For a person at a terminal: short summaries; the device's own texts in them may hold control
// bytes, which are shown escaped.
class PeopleFormatter final : public Formatter {
public:
    int profiles() const override { return say(lumenor::cli::profilesText()); }
    int detect(const std::vector<lumenor::DetectedIPod>& ipods, bool foldersGiven) const override {
        return say(lumenor::cli::detectText(ipods, foldersGiven));
    }
    int catalog(const lumenor::IPodDeviceCatalogReadResult& catalog, const lumenor::Volume& source,
                const std::string& mountRoot, const std::string& profile) const override {
        return say(lumenor::cli::catalogText(catalog, mountRoot, profile,
                                             engine::missingTrackIDs(catalog, source)));
    }
    int history(const lumenor::IPodDeviceCatalogReadResult& catalog) const override {
        return say(lumenor::cli::historyText(catalog));
    }
    int artwork(const std::string& folder,
                const lumenor::covers::PictureExport& exported) const override {
        return say(lumenor::cli::artworkText(folder, exported));
    }
    int photos(const std::optional<lumenor::artwork::Database>& database) const override {
        return say(lumenor::cli::photosText(database));
    }
    int copy(const engine::EngineResult<lumenor::RescueCopyResult>& outcome,
             int status) const override {
        if (outcome) return say(lumenor::cli::copyText(*outcome), status);
        writeErr("lumenor-rescue-cli: " +
                 lumenor::cli::printable(lumenor::cli::copyStoppedText(outcome.error())));
        return status;
    }
    int image(const engine::ImagingResult& result, int status) const override {
        return say(lumenor::cli::imagingText(result), status);
    }
    int failure(const std::string& description, const std::optional<std::string>& suggestion,
                int status) const override {
        std::string text = "lumenor-rescue-cli: " + lumenor::cli::printable(description) + "\n";
        if (suggestion) text += *suggestion + "\n";
        writeErr(text);
        return status;
    }

private:
    // A summary already ending in a newline.
    static int say(const std::string& text, int status = 0) {
        writeOut(lumenor::cli::printable(text));
        return status;
    }
};

// For programs: one JSON document on standard output.
class JsonFormatter final : public Formatter {
public:
    int profiles() const override { return emit(document::profiles()); }
    int detect(const std::vector<lumenor::DetectedIPod>& ipods, bool) const override {
        return emit(document::detectDocument(ipods));
    }
    int catalog(const lumenor::IPodDeviceCatalogReadResult& catalog, const lumenor::Volume&,
                const std::string&, const std::string&) const override {
        document::writeCatalogDocument(catalog, writeOut);
        writeOut("\n");
        return 0;
    }
    int history(const lumenor::IPodDeviceCatalogReadResult& catalog) const override {
        document::writeHistoryDocument(catalog, writeOut);
        writeOut("\n");
        return 0;
    }
    int artwork(const std::string& folder,
                const lumenor::covers::PictureExport& exported) const override {
        return emit(document::artworkResultDocument(folder, exported));
    }
    int photos(const std::optional<lumenor::artwork::Database>& database) const override {
        return emit(document::photosDocument(database));
    }
    int copy(const engine::EngineResult<lumenor::RescueCopyResult>& outcome,
             int status) const override {
        const auto text = document::copyOutcomeDocument(outcome);
        if (!text) return emit(text.error(), status == 0 || status == 3 ? 1 : status);
        return emit(*text, status);
    }
    int image(const engine::ImagingResult& result, int status) const override {
        return emit(document::imagingResultDocument(result), status);
    }
    int failure(const std::string& description, const std::optional<std::string>& suggestion,
                int status) const override {
        return emit(document::errorDocument(description, suggestion), status);
    }

private:
    static int emit(const std::string& text, int status = 0) {
        writeOut(text);
        writeOut("\n");
        return status;
    }
    static int emit(const document::EncodedDocument& text) {
        return emit(text ? *text : text.error(), text ? 0 : 1);
    }
};

// Chosen once, before any command runs: people when standard output is a terminal and --json was
// not given.
const Formatter* formatter = nullptr;

// Takes the answer, has the formatter write it and ends the process with its status.
template <typename Write>
[[noreturn]] void answer(Write write) {
    takeTheAnswer();
    finish(write(*formatter));
}

[[noreturn]] void fail(const std::string& description,
                       const std::optional<std::string>& suggestion = std::nullopt,
                       int status = 1) {
    answer([&](const Formatter& f) { return f.failure(description, suggestion, status); });
}

// A failed read of the volume's catalog, with what to try.
[[noreturn]] void failRead(const engine::EngineError& error, CatalogReadMode mode) {
    fail(error.description(), lumenor::cli::suggestion(engine::readRemedy(error, mode)));
}

// --- The command table ------------------------------------------------------------------------

// What a command was given: its operands (a copy's own options among them) and the options every
// command may take.
struct Invocation {
    std::vector<std::string> operands;
    CatalogReadMode mode = CatalogReadMode::strict;
    std::optional<std::filesystem::path> map;
    // What the command reads, each opened once, with the map: its first operand (each of them
    // for detect).
    std::vector<lumenor::Volume> sources;
};

struct Command {
    std::string_view name;
    // As the usage names them; their count is what the command takes, unless it takes any.
    std::string_view operands;
    // The usage's options after the operands.
    std::string_view options;
    bool anyOperands = false;
    bool takesDamaged = false;
    bool takesFromFiles = false;
    // Its first operand may be a disk image, read with --map; or each of them.
    bool readsImage = false;
    bool everyOperandAnImage = false;
    // Its --map is a map it writes (of the image it makes), not one to read a source with.
    bool writesMap = false;
    // It reads a whole catalog, which a large iPod makes large (see preferHugePages).
    bool readsLargeCatalog = false;
    // Returns only with a usage error's status; every other answer ends the process.
    int (*run)(const Invocation&) = nullptr;

    std::size_t operandCount() const {
        std::size_t count = 0;
        for (const char c : operands) count += c == '<' ? 1 : 0;
        return count;
    }
};

int profilesCommand(const Invocation&);
int detectCommand(const Invocation&);
int readCatalogCommand(const Invocation&);
int copyCommand(const Invocation&);
int historyCommand(const Invocation&);
int artworkCommand(const Invocation&);
int photosCommand(const Invocation&);
int imageCommand(const Invocation&);

// In the order the usage lists them.
constexpr std::array kCommands = {
    Command{.name = "profiles", .run = profilesCommand},
    Command{.name = "detect",
            .operands = "[<folder>...]",
            .anyOperands = true,
            .readsImage = true,
            .everyOperandAnImage = true,
            .run = detectCommand},
    Command{.name = "read-catalog",
            .operands = "<mount-root> <profile-id>",
            .options = "[--damaged | --from-files]",
            .takesDamaged = true,
            .takesFromFiles = true,
            .readsImage = true,
            .readsLargeCatalog = true,
            .run = readCatalogCommand},
    Command{.name = "copy",
            .operands = "<mount-root> <destination> <profile-id>",
            .options =
                "[--tracks <id>[,<id>...]] [--no-playlists] [--salvage] [--report <file>]\n"
                "      [--history] [--history-tags] [--covers] [--library-xml] [--everything | "
                "--photos --recordings --notes]\n"
                "      [--damaged | --from-files]",
            .anyOperands = true,  // its own options among them; it counts the rest itself
            .takesDamaged = true,
            .takesFromFiles = true,
            .readsImage = true,
            .readsLargeCatalog = true,
            .run = copyCommand},
    Command{.name = "history",
            .operands = "<mount-root> <profile-id>",
            .options = "[--damaged]",
            .takesDamaged = true,
            .readsImage = true,
            .readsLargeCatalog = true,
            .run = historyCommand},
    Command{.name = "artwork",
            .operands = "<mount-root> <profile-id> <folder>",
            .readsImage = true,
            .run = artworkCommand},
    Command{.name = "photos",
            .operands = "<mount-root> <profile-id>",
            .readsImage = true,
            .run = photosCommand},
    Command{.name = "image",
            .operands = "<device-or-image> <image-file>",
            .options = "[--map <map-file>] [--retries <n>] [--whole-disk]",
            .anyOperands = true,  // its own options among them
            .writesMap = true,
            .run = imageCommand},
};

const Command* findCommand(std::string_view name) {
    for (const auto& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

std::string usage() {
    std::string text = "usage:\n";
    for (const auto& command : kCommands) {
        text += "  lumenor-rescue-cli " + std::string(command.name);
        if (!command.operands.empty()) text += " " + std::string(command.operands);
        if (!command.options.empty()) text += " " + std::string(command.options);
        text += "\n";
    }
    text +=
        "  lumenor-rescue-cli --help | --version\n"
        "Every command also takes --json. A <mount-root> (or detect's <folder>) may be a disk "
        "image\n"
        "or block device instead, read with --map <file> when GNU ddrescue made it.\n";
    return text;
}

int usageError(const std::string& message) {
    std::cerr << "lumenor-rescue-cli: " << message << "\n" << usage();
    return 2;
}

// "read-catalog or copy": the commands that take both ways of reading a damaged database.
std::string commandsTakingEveryMode() {
    std::vector<std::string_view> names;
    for (const auto& command : kCommands) {
        if (command.takesDamaged && command.takesFromFiles) names.push_back(command.name);
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

// Takes --json, --map and the read modes out of the arguments after the command, as the command
// allows them; a sentence for a usage error.
std::optional<std::string> takeGlobalOptions(const std::vector<std::string>& args,
                                             const Command* command, Invocation& invocation,
                                             bool& json) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto& arg = args[i];
        if (arg == "--json") {
            json = true;
            continue;
        }
        if (arg == "--map" || arg.rfind("--map=", 0) == 0) {
            if (arg == "--map" && i + 1 >= args.size()) return "--map needs a rescue map file";
            invocation.map = arg == "--map" ? args[++i] : arg.substr(6);
            if (invocation.map->empty()) return "--map needs a rescue map file";
            continue;
        }
        const auto chosen = arg == "--damaged"      ? CatalogReadMode::damaged
                            : arg == "--from-files" ? CatalogReadMode::fromFiles
                                                    : CatalogReadMode::strict;
        if (chosen == CatalogReadMode::strict) {
            invocation.operands.push_back(arg);
            continue;
        }
        const bool takesAny =
            command != nullptr && (command->takesDamaged || command->takesFromFiles);
        const bool takes =
            command != nullptr &&
            (chosen == CatalogReadMode::damaged ? command->takesDamaged : command->takesFromFiles);
        if (!takes) {
            return arg + (takesAny ? " does not go with " + std::string(command->name)
                                   : " goes with " + commandsTakingEveryMode());
        }
        if (invocation.mode != CatalogReadMode::strict && invocation.mode != chosen)
            return "--damaged and --from-files cannot be used together";
        invocation.mode = chosen;
    }
    return std::nullopt;
}

// Opens what the command reads, with the map: its first operand (each of detect's). A sentence
// saying why the map cannot be used, for a usage error.
std::optional<std::string> openSources(const Command& command, Invocation& invocation) {
    const auto count = command.everyOperandAnImage ? invocation.operands.size() : std::size_t{1};
    for (std::size_t i = 0; i < count && i < invocation.operands.size(); ++i) {
        auto opened = engine::openSource(invocation.operands[i], invocation.map);
        if (!opened) return opened.error();
        invocation.sources.push_back(std::move(*opened));
    }
    return std::nullopt;
}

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

// --- The commands that read ---------------------------------------------------------------------

int profilesCommand(const Invocation&) {
    answer([](const Formatter& f) { return f.profiles(); });
}

int detectCommand(const Invocation& invocation) {
    const std::vector<std::filesystem::path> folders(invocation.operands.begin(),
                                                     invocation.operands.end());
    // Read with a map, each image is described as it was opened; else as detect finds them.
    auto ipods = invocation.map ? std::vector<lumenor::DetectedIPod>{} : engine::detect(folders);
    for (const auto& source : invocation.sources) {
        auto ipod = engine::detectOn(source);
        if (!ipod || std::any_of(ipods.begin(), ipods.end(), [&](const auto& found) {
                return found.mountRoot == ipod->mountRoot;
            })) {
            continue;
        }
        ipods.push_back(std::move(*ipod));
    }
    answer([&](const Formatter& f) { return f.detect(ipods, !folders.empty()); });
}

lumenor::IPodDeviceCatalogReadResult readCatalogOrFail(const lumenor::Volume& source,
                                                       const std::string& profile,
                                                       CatalogReadMode mode) {
    auto catalog = engine::readCatalogOfVolume(source, profile, mode);
    if (!catalog) failRead(catalog.error(), mode);
    return std::move(*catalog);
}

lumenor::IPodDeviceCatalogReadResult readCatalogOrFail(const Invocation& invocation) {
    return readCatalogOrFail(invocation.sources.front(), invocation.operands[1], invocation.mode);
}

int readCatalogCommand(const Invocation& invocation) {
    const auto catalog = readCatalogOrFail(invocation);
    answer([&](const Formatter& f) {
        return f.catalog(catalog, invocation.sources.front(), invocation.operands[0],
                         invocation.operands[1]);
    });
}

int historyCommand(const Invocation& invocation) {
    const auto catalog = readCatalogOrFail(invocation);
    answer([&](const Formatter& f) { return f.history(catalog); });
}

int artworkCommand(const Invocation& invocation) {
    const auto& operands = invocation.operands;
    const auto catalog = readCatalogOrFail(invocation);
    const auto& source = invocation.sources.front();
    const auto exported = engine::exportArtwork(source, catalog, operands[2]);
    if (!exported) fail(exported.error().description());
    const auto located = engine::absoluteLocation(operands[2]);
    if (!located) fail(located.error().description());
    const auto& folder = *located;
    const auto saved = engine::saveReport(folder / "artwork.json", source,
                                          document::artworkIndexDocument(*exported));
    if (!saved) fail(saved.error().description());
    answer([&](const Formatter& f) {
        return f.artwork(folder.lexically_normal().string(), *exported);
    });
}

int photosCommand(const Invocation& invocation) {
    const auto& operands = invocation.operands;
    if (operands[1] != "auto" && !lumenor::DeviceProfile::supportedProfile(operands[1])) {
        fail(lumenor::IPodDeviceCatalogReadError::unsupportedProfile(operands[1]).description());
    }
    const auto root = engine::absoluteLocation(operands[0]);
    if (!root) fail(root.error().description());
    const auto photos = engine::readPhotos(invocation.sources.front());
    if (!photos) fail(photos.error());
    answer([&](const Formatter& f) { return f.photos(*photos); });
}

// --- The copy ---------------------------------------------------------------------------------

// What copy takes besides the options every command takes.
struct CopyArguments {
    std::vector<std::string> positional;
    std::optional<std::vector<std::int64_t>> trackIDs;
    bool writePlaylists = true;
    std::optional<std::filesystem::path> reportFile;
    lumenor::RescueCopyOptions options;
};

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

// The value of an option given as "--name value" or "--name=value"; nullopt when the value is
// missing at the end of the arguments.
std::optional<std::string> optionValue(const std::vector<std::string>& rest, std::size_t& i,
                                       std::string_view name) {
    if (rest[i] != name) return rest[i].substr(name.size() + 1);
    if (i + 1 >= rest.size()) return std::nullopt;
    return rest[++i];
}

bool isOption(const std::string& arg, std::string_view name) {
    return arg == name || arg.rfind(std::string(name) + "=", 0) == 0;
}

// A sentence for a usage error.
std::optional<std::string> parseCopyArguments(const std::vector<std::string>& rest,
                                              CopyArguments& copy) {
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto& arg = rest[i];
        const auto* choice = std::find_if(engine::kCopyChoices.begin(), engine::kCopyChoices.end(),
                                          [&](const auto& row) { return row.flag == arg; });
        if (choice != engine::kCopyChoices.end()) {
            copy.options.*choice->field = true;
        } else if (arg == "--no-playlists") {
            copy.writePlaylists = false;
        } else if (arg == "--everything") {
            for (const auto& row : engine::kCopyChoices) {
                if (row.keepsake) copy.options.*row.field = true;
            }
        } else if (isOption(arg, "--report")) {
            copy.reportFile = optionValue(rest, i, "--report");
            if (!copy.reportFile || copy.reportFile->empty()) return "--report needs a file";
        } else if (isOption(arg, "--tracks")) {
            const auto value = optionValue(rest, i, "--tracks");
            if (!value) return "--tracks needs a list of ids";
            copy.trackIDs = parseIDs(*value);
            if (!copy.trackIDs) return "--tracks takes ids separated by commas: " + *value;
        } else if (arg.rfind("--", 0) == 0) {
            return "unknown option " + arg;
        } else {
            copy.positional.push_back(arg);
        }
    }
    if (copy.positional.size() != 3) return "copy takes <mount-root> <destination> <profile-id>";
    return std::nullopt;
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

// The one copy of this process; lives until the process ends. The signal handler cancels it
// (an atomic store, safe there); stopSignal tells which signal came (0 while none did).
engine::CopyJob copyJob;
// The same for the one imaging.
engine::ImagingJob imagingJob;
volatile std::sig_atomic_t stopSignal = 0;
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void requestStop(int signal) {
    stopSignal = signal;
    copyJob.cancel();
    imagingJob.cancel();
}

// SIGINT and SIGTERM are taken by this thread alone from now on, and the work goes to a thread of
// its own: a signal taken by that thread would wait there until the device answers.
template <typename Work>
void runAnsweringStops(Work work) {
    struct sigaction stop {};
    stop.sa_handler = requestStop;
    ::sigemptyset(&stop.sa_mask);
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
    sigset_t stops;
    ::sigemptyset(&stops);
    ::sigaddset(&stops, SIGINT);
    ::sigaddset(&stops, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::thread(std::move(work)).detach();
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    while (stopSignal == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TerminalProgress live;

int copyStatus() {
    switch (copyJob.verdict()) {
        case engine::CopyVerdict::complete:
            return 0;
        case engine::CopyVerdict::incomplete:
            return 3;
        case engine::CopyVerdict::stopped:
            return 128 + static_cast<int>(stopSignal);
        case engine::CopyVerdict::failed:
            break;
    }
    return 1;
}

[[noreturn]] void answerCopy(const engine::EngineResult<lumenor::RescueCopyResult>& outcome,
                             int status) {
    takeTheAnswer();
    live.finish();
    answer([&](const Formatter& f) { return f.copy(outcome, status); });
}

// Everything from the first look at the source on: the map, the report's place, the catalog,
// the copy and its report. It runs on a thread of its own and answers when it ends.
[[noreturn]] void runCopy(const Invocation& invocation, const CopyArguments& copy) {
    auto opened = engine::openSource(copy.positional[0], invocation.map);
    if (!opened) {
        takeTheAnswer();
        std::_Exit(usageError(opened.error()));
    }
    const auto& source = *opened;
    // A report that could not be written is known before anything is copied.
    if (copy.reportFile) {
        if (auto fine = engine::checkReportTarget(*copy.reportFile, source); !fine)
            fail(fine.error().description());
    }
    const auto catalog = readCatalogOrFail(source, copy.positional[2], invocation.mode);
    // Ids the catalog does not hold are a mistake in the command, not an empty rescue.
    if (copy.trackIDs) {
        const auto unknown = engine::unknownTrackIDs(catalog, *copy.trackIDs);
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
    engine::CopyRequest request{copy.positional[0],
                                copy.positional[1],
                                engine::pickTracks(catalog, copy.trackIDs),
                                copy.writePlaylists
                                    ? catalog.userPlaylists()
                                    : std::vector<lumenor::IPodDeviceCatalogPlaylist>{},
                                copy.options,
                                catalog.playCountsNote,
                                catalog.historyNote};
    request.damage = catalog.damage;
    request.unreadableFolders = catalog.unreadableFolders;
    request.volume = &source;
    if (copy.options.libraryFile) engine::describeLibrary(request, catalog);
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    copyJob.run(std::move(request), {.progress = [terminal](const auto& progress) {
                    if (terminal) {
                        live.show(progress);
                        return;
                    }
                    std::fputs(document::progressDocument(progress).c_str(), stderr);
                    std::fputc('\n', stderr);
                    std::fflush(stderr);
                }});
    answerCopy(copyJob.outcome(), copyStatus());
}

int copyCommand(const Invocation& invocation) {
    CopyArguments copy;
    if (auto wrong = parseCopyArguments(invocation.operands, copy)) return usageError(*wrong);
    if (copy.reportFile) {
        copyJob.setReport({*copy.reportFile, copy.positional[0], invocation.map,
                           document::copyReportDocument, [](const std::string& why) {
                               std::fprintf(stderr, "lumenor-rescue-cli: %s\n", why.c_str());
                           }});
    }
    // The copy runs on a thread of its own, so that a signal is answered at once in every
    // phase, even while the iPod (or the file system holding its image) holds a call that does
    // not end: this thread answers the stop, and the process exits when the device lets go.
    runAnsweringStops([&invocation, copy] { runCopy(invocation, copy); });
    // A stop gives the run a moment to end by itself (the copy stops at its next read); past
    // that the device is holding it, and this thread answers with what was done.
    constexpr auto kStopGrace = std::chrono::milliseconds(300);
    constexpr auto kReportGrace = std::chrono::milliseconds(150);
    const auto stopped = copyJob.answerStop(kStopGrace, kReportGrace);
    takeTheAnswer();
    if (stopped.ended) answerCopy(stopped.outcome, copyStatus());
    live.finish();
    std::fputs(
        "lumenor-rescue-cli: the iPod did not answer the read under way; what was copied "
        "before it is in the destination, and running the copy again goes on from there.\n",
        stderr);
    answerCopy(stopped.outcome, 128 + static_cast<int>(stopSignal));
}

// --- The careful image ------------------------------------------------------------------------

// A sentence for a usage error.
std::optional<std::string> parseImageArguments(const Invocation& invocation,
                                               engine::ImagingRequest& request) {
    std::vector<std::string> positional;
    const auto& rest = invocation.operands;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto& arg = rest[i];
        if (arg == "--whole-disk") {
            request.wholeDisk = true;
        } else if (isOption(arg, "--retries")) {
            const auto value = optionValue(rest, i, "--retries");
            int count = -1;
            if (value) {
                const auto* last = value->data() + value->size();
                const auto [ptr, ec] = std::from_chars(value->data(), last, count);
                if (ec != std::errc() || ptr != last) count = -1;
            }
            if (count < 0 || count > 100) return "--retries takes a number from 0 to 100";
            request.retries = count;
        } else if (arg.rfind("--", 0) == 0) {
            return "unknown option " + arg;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return "image takes <device-or-image> <image-file>";
    request.source = positional[0];
    request.image = positional[1];
    if (request.image.empty()) return "image needs an image file";
    request.map = invocation.map ? *invocation.map : std::filesystem::path(positional[1] + ".map");
    return std::nullopt;
}

int imagingStatus(const engine::ImagingResult& result) {
    if (result.stopped) return 128 + static_cast<int>(stopSignal);
    return result.complete() ? 0 : 3;
}

[[noreturn]] void runImaging(const engine::ImagingRequest& request) {
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    bool shown = false;
    const auto outcome = imagingJob.run(request, [&](const engine::ImagingProgress& progress) {
        if (terminal) {
            std::fputs(("\r\033[2K" + lumenor::cli::imagingProgressLine(progress)).c_str(), stderr);
            shown = true;
        } else {
            std::fputs(document::imagingProgressDocument(progress).c_str(), stderr);
            std::fputc('\n', stderr);
        }
        std::fflush(stderr);
    });
    takeTheAnswer();
    if (shown) std::fputs("\n", stderr);
    if (!outcome) fail(outcome.error().message);
    answer([&](const Formatter& f) { return f.image(*outcome, imagingStatus(*outcome)); });
}

int imageCommand(const Invocation& invocation) {
    engine::ImagingRequest request;
    if (auto wrong = parseImageArguments(invocation, request)) return usageError(*wrong);
    request.commandLine = "lumenor-rescue-cli image " + request.source.string() + " " +
                          request.image.string() + " --map " + request.map.string();
    runAnsweringStops([request] { runImaging(request); });
    // The run stops at its next read and answers with its result; a disk that holds the read
    // under way is not waited for: the map is saved as it stands and the process ends.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!imagingJob.ended() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Ended: its thread is answering, and ends the process.
    while (imagingJob.ended()) std::this_thread::sleep_for(std::chrono::seconds(1));
    takeTheAnswer();
    const int saved = imagingJob.saveNow();
    std::fprintf(stderr,
                 "\nlumenor-rescue-cli: stopped while the disk held a read; %s Running the same "
                 "command again goes on from there.\n",
                 saved == 0 ? ("the map " + request.map.string() + " says what was read.").c_str()
                            : ("the map could not be saved (" +
                               std::generic_category().message(saved) + ").")
                                  .c_str());
    std::fflush(stderr);
    std::_Exit(128 + static_cast<int>(stopSignal));
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (a closed pipe) makes a write fail instead of ending the process;
    // standard error may be closed without harm to a copy.
    ::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usageError("missing command");
    const auto* command = findCommand(args[0]);
    if (command != nullptr && command->readsLargeCatalog) preferHugePages(argv);
    if (args[0] == "--help" || args[0] == "-h") {
        std::cout << usage() << "\n" << lumenor::cli::helpText();
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "lumenor-rescue-cli " << LUMENOR_VERSION << "\n";
        return 0;
    }
    Invocation invocation;
    bool json = false;
    if (auto wrong = takeGlobalOptions(args, command, invocation, json)) return usageError(*wrong);
    static const PeopleFormatter people;
    static const JsonFormatter documents;
    formatter =
        !json && ::isatty(STDOUT_FILENO) != 0 ? static_cast<const Formatter*>(&people) : &documents;
    const auto& operands = invocation.operands;
    if (invocation.map && (command == nullptr || !command->writesMap) &&
        (operands.empty() || operands[0].rfind("--", 0) == 0 ||
         (command != nullptr && !command->readsImage))) {
        return usageError("--map goes with a disk image the command reads");
    }
    if (command == nullptr) return usageError("unknown command " + args[0]);
    // A copy opens its source on its own thread, where a stop is answered even while the
    // image's file system holds the call. A map that cannot be used is a usage error first.
    const bool opensHere = command->readsImage && command->name != "copy";
    if (invocation.map && opensHere) {
        if (const auto refused = openSources(*command, invocation)) return usageError(*refused);
    }
    if (!command->anyOperands && operands.size() != command->operandCount()) {
        return usageError(std::string(command->name) + " takes " +
                          (command->operands.empty() ? std::string("no arguments")
                                                     : std::string(command->operands)));
    }
    if (!invocation.map && opensHere && !command->everyOperandAnImage && !operands.empty()) {
        if (const auto refused = openSources(*command, invocation)) return usageError(*refused);
    }
    return command->run(invocation);
}
