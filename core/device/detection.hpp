// Which model a mounted iPod is, from what it and the system say, in a fixed order of trust:
// the serial number's suffix, the SysInfo order number, the USB product id, then the kinds of
// catalog on its disk. The evidence that decided is named; disagreeing evidence lowers the
// confidence and is reported.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumenor {

enum class DetectionConfidence { certain, likely, guessed };
std::string_view textForm(DetectionConfidence confidence);

// What a volume offers as evidence; each absent piece simply is not there.
struct DeviceEvidence {
    std::optional<std::string> serialNumber;  // SysInfoExtended's SerialNumber
    std::optional<std::string> modelNumber;   // SysInfo's ModelNumStr, as written
    std::optional<std::string> usbProductID;  // "0x1267", for Apple's vendor id only
    bool hasITunesDB = false;
    bool hasITunesCDB = false;
    bool hasNanoLibrary = false;  // an "iTunes Library.itlp" folder
    // Why a piece of evidence could not be read ("SysInfo is empty", ...).
    std::vector<std::string> problems;
};

struct ModelDetection {
    std::optional<std::string> profileID;  // absent: not recognised
    // "serial number", "SysInfo model number", "USB product id" or "catalog files".
    std::optional<std::string> evidence;
    std::optional<DetectionConfidence> confidence;
    std::optional<std::string> orderNumber;
    std::optional<std::string> generation;
    std::optional<std::string> capacityGB;  // "160", known from an order number only
    // Disagreements, unknown numbers and unreadable files, in the order they were met.
    std::vector<std::string> notes;
    // False when the model is read by another model's profile that was never tried on it.
    bool readingVerified = true;
    bool operator==(const ModelDetection&) const = default;

    // At least likely: good enough to read the device with.
    bool isConfident() const {
        return profileID && confidence && *confidence != DetectionConfidence::guessed;
    }
};

ModelDetection detectModel(const DeviceEvidence& evidence);

// The hardware recognised, in words: "iPod classic 6th generation (2007), 160 GB"; absent when
// nothing named it.
std::optional<std::string> recognisedHardware(const ModelDetection& detection);

}  // namespace lumenor
