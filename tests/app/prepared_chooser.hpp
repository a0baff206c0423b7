// A folder chooser for tests: answers from a prepared list; an empty answer is a cancel.
#pragma once

#include <deque>
#include <vector>

#include "app/model/folder_chooser.hpp"

namespace lumenor::testing {

class PreparedChooser : public FolderChooser {
public:
    std::deque<std::optional<std::filesystem::path>> answers;
    std::vector<Request> requests;

    std::optional<std::filesystem::path> chooseFolder(const Request& request) override {
        requests.push_back(request);
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace lumenor::testing
