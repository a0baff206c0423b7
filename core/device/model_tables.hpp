// The facts for recognising an iPod model: order numbers, serial-number suffixes and USB product
// ids, each leading to one of the supported profiles (or to none, for devices this tool does not
// read). Built once from the compiled-in tables, read-only afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenor {

struct DeviceModelFacts {
    std::string orderNumber;               // without its one-letter prefix, e.g. "A147"
    std::string generation;                // e.g. "iPod nano 3rd generation (video)"
    std::string capacityGB;                // as the table writes it ("160", "0.5"), or empty
    std::optional<std::string> profileID;  // none for models this tool does not read
    // False where the model is read by another model's profile (the nano of the 6th generation
    // keeps the same library as the 7th) and that reading was never tried on the hardware.
    bool profileVerified = true;
};

namespace DeviceModelTables {

// The model behind an order number, exactly as the tables spell it ("A147", "9282").
std::optional<DeviceModelFacts> byOrderNumber(std::string_view orderNumber);
// The order number behind the last three characters of a serial number.
std::optional<std::string> orderNumberForSerialSuffix(std::string_view suffix);

struct USBProduct {
    std::string generation;
    std::optional<std::string> profileID;
    bool profileVerified = true;
};
// By a product id of Apple's vendor id, written as in the tables ("0x1267").
std::optional<USBProduct> byUSBProductID(std::string_view productID);

// Every profile id the tables name (order numbers and USB product ids), each once, sorted.
std::vector<std::string> namedProfileIDs();

}  // namespace DeviceModelTables
}  // namespace lumenor
