#pragma once

#include "host/transport/cable_mux.h"
#include "host/transport/cable_stream.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

struct libusb_device_handle;

namespace parvolan::cable {

// The two bulk endpoints of an accessory's interface 0: what the cable's multiplexer reads and
// writes, so the link can be checked without a device.
class UsbBulkPipes {
public:
    virtual ~UsbBulkPipes() = default;
    // Bytes read into `into`; 0 when nothing came within a short wait; a negative status on failure.
    virtual int read(unsigned char* into, int size) = 0;
    // Bytes written (possibly fewer than `size`); a negative status on failure.
    virtual int write(const unsigned char* from, int size) = 0;
};

// The bulk pipes of an opened accessory, over libusb. Reads wait at most 200 ms at a time, so a
// closed link's reading thread notices; writes wait at most a second at a time.
class LibusbBulkPipes : public UsbBulkPipes {
public:
    // Claims interface 0 and finds its first bulk IN and OUT endpoints; nullptr when it cannot,
    // and then the handle is closed. Takes the handle in every case. `library` keeps libusb's
    // context alive for as long as the pipes are, which may be after the watch that opened them.
    static std::shared_ptr<LibusbBulkPipes> open(libusb_device_handle* handle, std::shared_ptr<void> library,
                                                 QString* why);
    ~LibusbBulkPipes() override;
    int read(unsigned char* into, int size) override;
    int write(const unsigned char* from, int size) override;

private:
    LibusbBulkPipes(libusb_device_handle* handle, std::shared_ptr<void> library, std::uint8_t in, std::uint8_t out)
        : m_library(std::move(library)), m_handle(handle), m_in(in), m_out(out) {}
    std::shared_ptr<void> m_library; // goes after the handle is closed
    libusb_device_handle* m_handle;
    std::uint8_t m_in;
    std::uint8_t m_out;
};

// One cable to an Android phone in accessory mode: the multiplexer over the accessory's bulk
// pipes, and the loopback port whose connections become its streams. The mux is made but not
// started: the link service starts it with its hello.
class CableUsbLink {
public:
    // nullptr when the loopback port cannot be made.
    static std::shared_ptr<CableUsbLink> make(std::shared_ptr<UsbBulkPipes> pipes, CableMux::ConnectLocal connectLocal,
                                              CableMux::Options options);
    ~CableUsbLink();
    CableUsbLink(const CableUsbLink&) = delete;
    CableUsbLink& operator=(const CableUsbLink&) = delete;

    const std::shared_ptr<CableMux>& mux() const { return m_mux; }
    std::uint16_t port() const { return m_port->port(); }
    // Stops the port and closes the mux with "closed"; only the first call acts. The pipes go
    // when the mux's threads have let go of them.
    void close();

private:
    CableUsbLink() = default;

    std::shared_ptr<std::atomic<bool>> m_closing = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<CableMux> m_mux;
    std::unique_ptr<CablePort> m_port;
    std::mutex m_lock;
    bool m_closed = false;
};

} // namespace parvolan::cable
