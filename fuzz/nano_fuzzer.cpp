// Fuzzes the nano reader over mutated database files: each input is written as a database file
// in a private folder and read both as the library and as the locations database.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/nano/nano_reader.hpp"
#include "fuzz/scratch_folder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const lumenor::fuzzing::ScratchFolder scratch("nano-fuzz");
    const auto database = scratch.folder / "Library.itdb";
    {
        std::ofstream out(database, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    (void)lumenor::readLibrary(database, {{1, "iPod_Control/Music/F00/A.mp3"}});
    (void)lumenor::readLocations(database);
    return 0;
}
