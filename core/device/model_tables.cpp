// The model tables, parsed once from their compiled-in text.
#include "core/device/model_tables.hpp"

#include <set>

#include <unordered_map>
#include <vector>

namespace lumenor {
namespace device_data {
// Splits three compiled-in texts into rows and keeps them in hash maps, which the lookups search
// by exact key, returning copies of what they find and nullopt for a missing key. All three maps
// are built together on the first lookup of either kind, so no call order is needed. A serial
// suffix yields just an order number, which has to go through byOrderNumber to reach a generation
// and profile, while a USB product id yields those two directly.
extern const char* const kDeviceModels;
extern const char* const kSerialSuffixes;
extern const char* const kUSBProductIDs;
}  // namespace device_data

namespace {

// The rows of a tab-separated table, its header line left out.
std::vector<std::vector<std::string>> rowsOf(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    bool header = true;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        // npos + 1 wraps to 0, so without this test a last line that has no newline would be read
        // again forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank lines are dropped before the header test, so one at the top is not mistaken for
        // the header.
        if (line.empty()) continue;
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> cells;
        // Empty cells are kept, so columns hold their positions: "a\t\tb" gives "a", "" and "b".
        while (true) {
            const auto tab = line.find('\t');
            cells.emplace_back(line.substr(0, tab));
            if (tab == std::string_view::npos) break;
            line.remove_prefix(tab + 1);
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

// A profile cell: "none", a profile id, or a profile id and " unverified" for a model read by
// another model's profile without having been tried on the hardware.
struct ProfileCell {
    std::optional<std::string> profileID;
    bool verified = true;
};

// Splits at the first space; a second word other than "unverified" leaves the profile verified.
ProfileCell profileOf(const std::string& cell) {
    if (cell.empty() || cell == "none") return {};
    const auto space = cell.find(' ');
    if (space == std::string::npos) return {cell, true};
    return {cell.substr(0, space), cell.substr(space + 1) != "unverified"};
}

struct Tables {
    std::unordered_map<std::string, DeviceModelFacts> models;
    std::unordered_map<std::string, std::string> serials;
    std::unordered_map<std::string, DeviceModelTables::USBProduct> products;

    Tables() {
        for (const auto& row : rowsOf(device_data::kDeviceModels)) {
            // Guards row[4], the profile column; row[3] is not read.
            if (row.size() < 5) continue;
            const auto profile = profileOf(row[4]);
            // try_emplace keeps the first row when a key occurs twice.
            models.try_emplace(row[0], DeviceModelFacts{row[0], row[1], row[2], profile.profileID,
                                                        profile.verified});
        }
        for (const auto& row : rowsOf(device_data::kSerialSuffixes)) {
            if (row.size() >= 2) serials.try_emplace(row[0], row[1]);
        }
        for (const auto& row : rowsOf(device_data::kUSBProductIDs)) {
            if (row.size() < 3) continue;
            const auto profile = profileOf(row[2]);
            products.try_emplace(
                row[0], DeviceModelTables::USBProduct{row[1], profile.profileID, profile.verified});
        }
    }
};

const Tables& tables() {
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const Tables built;
    return built;
}

}  // namespace

namespace DeviceModelTables {

std::optional<DeviceModelFacts> byOrderNumber(std::string_view orderNumber) {
    const auto& models = tables().models;
    const auto found = models.find(std::string(orderNumber));
    if (found == models.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> orderNumberForSerialSuffix(std::string_view suffix) {
    const auto& serials = tables().serials;
    const auto found = serials.find(std::string(suffix));
    if (found == serials.end()) return std::nullopt;
    return found->second;
}

std::optional<USBProduct> byUSBProductID(std::string_view productID) {
    const auto& products = tables().products;
    const auto found = products.find(std::string(productID));
    if (found == products.end()) return std::nullopt;
    return found->second;
}

std::vector<std::string> namedProfileIDs() {
    // The set removes duplicates and sorts; the maps iterate in no defined order.
    std::set<std::string> ids;
    for (const auto& [number, facts] : tables().models) {
        if (facts.profileID) ids.insert(*facts.profileID);
    }
    for (const auto& [id, product] : tables().products) {
        if (product.profileID) ids.insert(*product.profileID);
    }
    return {ids.begin(), ids.end()};
}

}  // namespace DeviceModelTables
}  // namespace lumenor
