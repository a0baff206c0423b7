// Model detection.
#include "core/device/detection.hpp"

#include "core/catalog/device_profile.hpp"
#include "core/device/model_tables.hpp"
#include "core/text/text.hpp"

namespace lumenor {
namespace {

// One piece of evidence that named a model.
struct Finding {
    // Becomes the detection's evidence for the leading finding, and opens the "... says ..." note
    // for a later one that disagrees.
    std::string evidence;
    // Absent when the model is recognised but has no profile to read it with.
    std::optional<std::string> profileID;
    std::optional<std::string> orderNumber;
    std::string generation;
    // False when the model is read through the profile of another one; detectModel then clears
    // readingVerified and adds a note.
    bool profileVerified = true;
    // A bare number as text, to which recognisedHardware adds the unit; empty when the evidence
    // does not tell it.
    std::string capacityGB;
};

// The initializer follows the order of Finding's fields, so reordering them means changing it too.
std::optional<Finding> fromOrderNumber(const std::string& evidence,
                                       const std::string& orderNumber) {
    const auto facts = DeviceModelTables::byOrderNumber(orderNumber);
    if (!facts) return std::nullopt;
    return Finding{evidence,          facts->profileID,       facts->orderNumber,
                   facts->generation, facts->profileVerified, facts->capacityGB};
}

}  // namespace

std::string_view textForm(DetectionConfidence confidence) {
    switch (confidence) {
        case DetectionConfidence::certain:
            return "certain";
        case DetectionConfidence::likely:
            return "likely";
        case DetectionConfidence::guessed:
            return "guessed";
    }
    return {};
}

// The generation is required: a capacity alone gives nothing, while a capacity of "30" adds ", 30
// GB" to the generation.
std::optional<std::string> recognisedHardware(const ModelDetection& detection) {
    if (!detection.generation) return std::nullopt;
    auto text = *detection.generation;
    if (detection.capacityGB) text += ", " + *detection.capacityGB + " GB";
    return text;
}

// Gathers findings in the order serial number, SysInfo model number, USB product id, and that
// order is the precedence: the first finding fills the result, later ones can only add notes and
// lower its confidence. The catalog files are consulted only when none of the three gave a
// finding.
ModelDetection detectModel(const DeviceEvidence& evidence) {
    ModelDetection detection;
    detection.notes = evidence.problems;
    std::vector<std::pair<Finding, DetectionConfidence>> findings;

    if (evidence.serialNumber) {
        const auto serial = text::toUpper(text::trimWhitespaceAndNewlines(*evidence.serialNumber));
        // A shorter serial number is passed over without a finding or a note; the check also keeps
        // the subtraction below from wrapping around.
        if (serial.size() >= 3) {
            const auto suffix = serial.substr(serial.size() - 3);
            // The lookup takes two steps, suffix to order number and order number to facts; a miss
            // in either one ends in the same note.
            const auto order = DeviceModelTables::orderNumberForSerialSuffix(suffix);
            auto found = order ? fromOrderNumber("serial number", *order) : std::nullopt;
            if (found) {
                findings.emplace_back(*found, DetectionConfidence::certain);
            } else {
                detection.notes.push_back("unknown serial number suffix " + suffix);
            }
        }
    }
    if (evidence.modelNumber) {
        const auto written = text::toUpper(text::trimWhitespaceAndNewlines(*evidence.modelNumber));
        // "MA147" is looked up as "A147", then as written.
        std::optional<Finding> found;
        if (written.size() > 1) found = fromOrderNumber("SysInfo model number", written.substr(1));
        // This second try serves values stored without the leading letter: "A147" is first looked
        // up as "147", then as "A147".
        if (!found && !written.empty()) found = fromOrderNumber("SysInfo model number", written);
        if (found) {
            findings.emplace_back(*found, DetectionConfidence::likely);
        } else if (!written.empty()) {
            detection.notes.push_back("unknown SysInfo model number " + written);
        }
    }
    if (evidence.usbProductID) {
        if (const auto product = DeviceModelTables::byUSBProductID(*evidence.usbProductID)) {
            // A product id gives no order number, and the capacity is left empty.
            findings.emplace_back(Finding{"USB product id", product->profileID, std::nullopt,
                                          product->generation, product->profileVerified},
                                  DetectionConfidence::likely);
        } else {
            detection.notes.push_back("unknown USB product id " + *evidence.usbProductID);
        }
    }
    if (findings.empty()) {
        // The catalog on disk says little: a nano library means a nano of the 5th generation or
        // later (only the 7th is read from it); a database alone names no model.
        if (evidence.hasNanoLibrary) {
            // The empty generation leaves detection.generation unset, so recognisedHardware has no
            // text for this guess.
            const auto& nano = DeviceProfile::firstReading(CatalogReader::nano7G);
            findings.emplace_back(Finding{"catalog files", nano.id, std::nullopt, ""},
                                  DetectionConfidence::guessed);
        } else {
            return detection;
        }
    }

    // These are references into the vector, so findings must not grow from here on.
    const auto& [first, confidence] = findings.front();
    detection.evidence = first.evidence;
    detection.profileID = first.profileID;
    detection.orderNumber = first.orderNumber;
    if (!first.generation.empty()) detection.generation = first.generation;
    if (!first.capacityGB.empty()) detection.capacityGB = first.capacityGB;
    detection.confidence = confidence;
    // Testing for the absent id first is what allows the next branch to dereference it.
    if (!first.profileID) {
        detection.notes.push_back(first.generation + " is not a model this tool reads");
    } else if (!first.profileVerified) {
        detection.readingVerified = false;
        // The note falls back to the raw id when no supported profile carries it.
        const auto profile = DeviceProfile::supportedProfile(*first.profileID);
        detection.notes.push_back(first.generation + " is read as the " +
                                  (profile ? profile->displayName : *first.profileID) +
                                  ", whose library it shares; reading this model is not "
                                  "hardware-verified");
    }
    // Evidence that names another model lowers the confidence by one step.
    for (std::size_t k = 1; k < findings.size(); ++k) {
        const auto& other = findings[k].first;
        // Findings are compared by profile, so two generations read through the same profile do
        // not count as a conflict.
        if (other.profileID == first.profileID) continue;
        detection.notes.push_back(
            other.evidence + " says " +
            (other.generation.empty() ? std::string("another model") : other.generation));
        // Each conflict costs one step: a certain serial number contradicted by both SysInfo and
        // USB goes to likely, then to guessed, where it stays.
        if (*detection.confidence == DetectionConfidence::certain) {
            detection.confidence = DetectionConfidence::likely;
        } else {
            detection.confidence = DetectionConfidence::guessed;
        }
    }
    // Done last because the loop above dereferences the confidence. Without a profile the
    // generation and evidence are kept, but no confidence is reported.
    if (!detection.profileID) detection.confidence.reset();
    return detection;
}

}  // namespace lumenor
