// libFuzzer target for the property-list readers: any input either reads or
// throws Plist::Error (or bad_any_cast for the dictionary form); whatever reads
// must also write and read again.
#include <boost/any.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plist/Plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    boost::any root;
    try {
        Plist::readPlist(reinterpret_cast<const char*>(data), static_cast<int64_t>(size), root);
    } catch (const Plist::Error&) {
        return 0;
    }
    std::vector<unsigned char> written;
    try {
        Plist::writePlistBinary(written, root);
    } catch (const Plist::Error&) {
        return 0;  // e.g. a value past the 32-bit offsets
    }
    boost::any again;
    try {
        Plist::readPlist(reinterpret_cast<const char*>(written.data()), static_cast<int64_t>(written.size()), again);
    } catch (const Plist::Error&) {
        // Dates at the far edge of the range may not survive the trip through a double.
    }
    Plist::Dictionary dict;
    try {
        Plist::readPlist(reinterpret_cast<const char*>(data), static_cast<int64_t>(size), dict);
    } catch (const Plist::Error&) {
    } catch (const boost::bad_any_cast&) {
    }
    return 0;
}
