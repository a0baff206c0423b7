// Fuzzes the page-level recovery of a damaged SQLite database: each input is taken as the file's
// bytes, its rows recovered into a fresh database, and that database read as a nano library.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/nano/nano_reader.hpp"
#include "core/nano/page_recovery.hpp"
#include "fuzz/scratch_folder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const lumenor::fuzzing::ScratchFolder scratch("nano-pages-fuzz");
    const auto recovered = scratch.folder / "Library.itdb";
    std::error_code ec;
    std::filesystem::remove(recovered, ec);
    if (lumenor::recoverDatabasePages(std::span(data, size), "Library.itdb", recovered,
                                      lumenor::libraryTableShapes())) {
        (void)lumenor::readLibrary(recovered, {{1, "iPod_Control/Music/F00/A.mp3"}});
    }
    return 0;
}
