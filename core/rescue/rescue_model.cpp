// Text and JSON forms of the copy-run records.
#include "core/rescue/rescue_model.hpp"

#include <array>
#include <utility>

namespace lumenor {
namespace {

// Converts the phases and outcomes of a copy run to fixed strings, and phases back, and derives
// the phase to report for a planned item. Both phase lookups scan this one table, so a row serves
// both directions. Keep the array size equal to the row count: a spare slot would be zero-filled,
// and an empty text would then read back as preparing.
constexpr std::array<std::pair<RescueCopyPhase, std::string_view>, 7> kPhases = {{
    {RescueCopyPhase::preparing, "preparing"},
    {RescueCopyPhase::copying, "copying"},
    {RescueCopyPhase::alreadyPresent, "alreadyPresent"},
    {RescueCopyPhase::missing, "missing"},
    {RescueCopyPhase::writingPlaylists, "writingPlaylists"},
    {RescueCopyPhase::retrying, "retrying"},
    {RescueCopyPhase::unreadable, "unreadable"},
}};

}  // namespace

std::string_view textForm(RescueCopyPhase phase) {
    for (const auto& [value, text] : kPhases) {
        if (value == phase) return text;
    }
    // Reached only by a value without a row in kPhases.
    return {};
}

std::optional<RescueCopyPhase> rescueCopyPhaseFromText(std::string_view text) {
    for (const auto& [value, form] : kPhases) {
        if (form == text) return value;
    }
    return std::nullopt;
}

std::string_view textForm(RescueItemOutcome outcome) {
    switch (outcome) {
        case RescueItemOutcome::copied:
            return "copied";
        case RescueItemOutcome::alreadyPresent:
            return "alreadyPresent";
        case RescueItemOutcome::missing:
            return "missing";
        case RescueItemOutcome::unreadable:
            return "unreadable";
    }
    // No default case above, so a compiler can warn when a new outcome lacks its text.
    return {};
}

// Returns copies, so the chosen receipts stay valid after the result is gone.
std::vector<RescueItemReceipt> RescueCopyResult::itemsWith(RescueItemOutcome outcome) const {
    std::vector<RescueItemReceipt> chosen;
    for (const auto& item : items) {
        if (item.outcome == outcome) chosen.push_back(item);
    }
    return chosen;
}

RescueCopyPhase Disposition::phase() const {
    if (std::holds_alternative<Copy>(value)) return RescueCopyPhase::copying;
    if (std::holds_alternative<AlreadyPresent>(value)) return RescueCopyPhase::alreadyPresent;
    if (std::holds_alternative<LocationUnknown>(value)) return RescueCopyPhase::unreadable;
    // Missing has no test of its own: an alternative added to the variant would also be told as
    // missing until it gets a line above.
    return RescueCopyPhase::missing;
}

}  // namespace lumenor
