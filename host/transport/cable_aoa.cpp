/*
 * Checks whether a phone knows accessory mode and moves it there over its default control pipe.
 * start() sends its requests in a fixed order through the pipe it is given, and the first one that
 * fails ends the switch. The two id checks work on USB ids alone and need no opened device.
 */
#include "host/transport/cable_aoa.h"

#include <libusb.h>

#include <algorithm>

namespace parvolan::cable {

LibusbControlPipe::LibusbControlPipe(libusb_device_handle* handle, unsigned timeoutMs)
    : m_handle(handle), m_timeoutMs(timeoutMs) {}

int LibusbControlPipe::control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                               std::uint16_t index, unsigned char* data, std::uint16_t length) {
    return libusb_control_transfer(m_handle, requestType, request, value, index, data, length, m_timeoutMs);
}

const std::array<QByteArray, 6>& CableAoa::strings() {
    static const std::array<QByteArray, 6> values = {
        QByteArrayLiteral("Kemtal"),
        QByteArrayLiteral("Parvolan Link"),
        QByteArrayLiteral("Parvolan over USB"),
        QByteArrayLiteral("1"),
        // The product's site is a setting elsewhere; a name that never resolves is safe to send.
        QByteArrayLiteral("https://parvolan.invalid"),
        QByteArrayLiteral("ParvolanMac"),
    };
    return values;
}

bool CableAoa::start(UsbControlPipe& pipe) {
    unsigned char version[2] = {0, 0};
    // An answer of no bytes leaves both zeroes in place and so counts as version 0.
    if (pipe.control(kVendorIn, kGetProtocol, 0, 0, version, 2) < 0)
        return false;
    // Version 0: the phone has no accessory mode.
    if (version[0] == 0 && version[1] == 0)
        return false;
    for (std::uint16_t index = 0; index < strings().size(); ++index) {
        // Each string goes with its terminating zero byte.
        QByteArray data = strings()[index];
        // `data` is a copy, so the shared table keeps its strings as they are; "1" goes out as 2
        // bytes.
        data.append('\0');
        if (pipe.control(kVendorOut, kSendString, 0, index, reinterpret_cast<unsigned char*>(data.data()),
                         std::uint16_t(data.size())) < 0)
            return false;
    }
    // This request carries no data, so success is 0 bytes moved and the test has to be >= 0.
    return pipe.control(kVendorOut, kStart, 0, 0, nullptr, 0) >= 0;
}

bool CableAoa::isPhoneVendor(std::uint16_t vendor) {
    static constexpr std::array<std::uint16_t, 25> vendors = {
        0x18D1, 0x04E8, 0x2717, 0x2A70, 0x22D9, 0x2D95, 0x22B8, 0x1004, 0x0FCE, 0x12D1, 0x0BB4, 0x19D2, 0x17EF,
        0x0B05, 0x2E04, 0x2AE5, 0x2B4C, 0x05C6, 0x1EBF, 0x0E8D, 0x109B, 0x2A45, 0x1BBB, 0x413C, 0x0489,
    };
    return std::find(vendors.begin(), vendors.end(), vendor) != vendors.end();
}

bool CableAoa::isAccessory(std::uint16_t vendor, std::uint16_t product) {
    // 0x18D1 is in the phone list as well, so the product id is what tells a switched phone from
    // one in normal mode.
    return vendor == kAccessoryVendor && (product == 0x2D00 || product == 0x2D01);
}

} // namespace parvolan::cable
