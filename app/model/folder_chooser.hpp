// The one user-interface call the session makes itself: asking for a folder (or a file). The
// screens pass a chooser that opens a native folder dialog; tests pass one that answers at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumenor {

class FolderChooser {
public:
    struct Request {
        std::string prompt;   // the accept button, e.g. "Choose iPod"
        std::string message;  // the explanation shown with the panel
        bool canCreateFolders = false;
        // Where the panel opens, when there is a good place to start.
        std::optional<std::filesystem::path> startIn;
        // An existing file is chosen instead of a folder, among those the filters name
        // ("Disk images (*.img)").
        bool file = false;
        std::vector<std::string> filters;
        // The panel's title, short ("Open Disk Image"); the prompt when empty. The message is
        // the instruction inside it.
        std::string title;
    };

    virtual ~FolderChooser() = default;
    // The chosen folder, or nothing when the user cancels.
    virtual std::optional<std::filesystem::path> chooseFolder(const Request& request) = 0;
};

}  // namespace lumenor
