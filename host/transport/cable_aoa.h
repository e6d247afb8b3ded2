#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <memory>

struct libusb_device_handle;

namespace parvolan::cable {

// The default control pipe of one USB device: what switching a phone into accessory mode needs,
// so the switch can be checked without a device.
class UsbControlPipe {
public:
    virtual ~UsbControlPipe() = default;
    // One control transfer; the number of bytes moved, or a negative number when it failed.
    virtual int control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                        unsigned char* data, std::uint16_t length) = 0;
};

// The control pipe of an opened libusb device. Each request gives up after `timeoutMs`, so a
// phone that never answers cannot hold the switch forever.
class LibusbControlPipe : public UsbControlPipe {
public:
    LibusbControlPipe(libusb_device_handle* handle, unsigned timeoutMs = 1000);
    int control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                unsigned char* data, std::uint16_t length) override;

private:
    libusb_device_handle* m_handle;
    unsigned m_timeoutMs;
};

// Switches an Android phone in its normal mode into accessory mode: it asks for the accessory
// protocol, sends this computer's six identity strings and asks the phone to start. The phone
// then leaves the bus and comes back as an accessory (vendor 0x18D1, product 0x2D00 or 0x2D01).
class CableAoa {
public:
    static constexpr std::uint8_t kGetProtocol = 51;
    static constexpr std::uint8_t kSendString = 52;
    static constexpr std::uint8_t kStart = 53;
    static constexpr std::uint8_t kVendorIn = 0xC0;  // device to host, vendor, device
    static constexpr std::uint8_t kVendorOut = 0x40; // host to device, vendor, device
    static constexpr std::uint16_t kAccessoryVendor = 0x18D1;

    // Manufacturer, model, description, version, address, serial number: the phone's companion
    // recognises this computer by them.
    static const std::array<QByteArray, 6>& strings();
    // True when the phone took the start request. No pause between requests and no retry.
    static bool start(UsbControlPipe& pipe);
    // Whether a device in its normal mode may be a phone that knows accessory mode.
    static bool isPhoneVendor(std::uint16_t vendor);
    static bool isAccessory(std::uint16_t vendor, std::uint16_t product);
};

} // namespace parvolan::cable
