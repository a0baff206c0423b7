// The choices a copy takes besides its tracks, one row each: the one list the command line's
// flags, the window's remembered settings and its defaults are made from.
#pragma once

#include <array>
#include <string_view>

#include "core/rescue/file_copy.hpp"

namespace lumenor::engine {

enum class CopyChoice {
    salvage,
    covers,
    photos,
    recordings,
    notes,
    history,
    historyTags,
    libraryFile
};

struct CopyChoiceRow {
    CopyChoice choice;
    bool RescueCopyOptions::*field;
    // The command line's flag.
    std::string_view flag;
    // Where the window remembers the choice; empty when it is asked afresh in each session.
    std::string_view settingsKey;
    // The window's choice until the person makes another.
    bool windowDefault;
    // Something else the iPod holds besides its library: copied with a rescue of the whole device
    // only, and what the command line's --everything chooses.
    bool keepsake;
};

// In the order the window offers them.
inline constexpr std::array kCopyChoices = {
    CopyChoiceRow{CopyChoice::salvage, &RescueCopyOptions::salvage, "--salvage", "", false, false},
    CopyChoiceRow{CopyChoice::covers, &RescueCopyOptions::covers, "--covers", "rescue/saveCovers",
                  true, false},
    CopyChoiceRow{CopyChoice::photos, &RescueCopyOptions::photos, "--photos", "rescue/savePhotos",
                  true, true},
    CopyChoiceRow{CopyChoice::recordings, &RescueCopyOptions::recordings, "--recordings",
                  "rescue/saveRecordings", true, true},
    CopyChoiceRow{CopyChoice::notes, &RescueCopyOptions::notes, "--notes", "rescue/saveNotes", true,
                  true},
    CopyChoiceRow{CopyChoice::history, &RescueCopyOptions::history, "--history",
                  "rescue/saveHistory", false, false},
    CopyChoiceRow{CopyChoice::historyTags, &RescueCopyOptions::historyTags, "--history-tags",
                  "rescue/historyTags", false, false},
    CopyChoiceRow{CopyChoice::libraryFile, &RescueCopyOptions::libraryFile, "--library-xml",
                  "rescue/libraryFile", false, false},
};

constexpr const CopyChoiceRow& copyChoiceRow(CopyChoice choice) {
    for (const auto& row : kCopyChoices) {
        if (row.choice == choice) return row;
    }
    return kCopyChoices.front();  // every choice has its row
}

// The choices as the window starts with them.
inline RescueCopyOptions windowDefaultChoices() {
    RescueCopyOptions options;
    for (const auto& row : kCopyChoices) options.*row.field = row.windowDefault;
    return options;
}

}  // namespace lumenor::engine
