// Fuzzes the parsers of an iPod's identity files, SysInfo and SysInfoExtended, and the model
// detection over what they yield.
#include <cstdint>
#include <string_view>

#include "core/device/detection.hpp"
#include "core/device/sysinfo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    lumenor::DeviceEvidence evidence;
    if (const auto values = lumenor::parseSysInfo(text)) {
        if (const auto found = values->find("ModelNumStr"); found != values->end()) {
            evidence.modelNumber = found->second;
        }
    }
    if (const auto values = lumenor::parseSysInfoExtended(text)) {
        if (const auto found = values->find("SerialNumber"); found != values->end()) {
            evidence.serialNumber = found->second;
        }
    }
    (void)lumenor::detectModel(evidence);
    return 0;
}
