#pragma once

#include "host/transport/cable_bulk_transfers.h"
#include "host/transport/cable_mux.h"
#include "host/transport/cable_stream.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

struct libusb_device_handle;

namespace parvolan::cable {

// The bulk pipes of an opened accessory, over libusb's asynchronous transfers. Completions run
// on the thread that handles libusb's events (the USB watch's "cable-usb").
class LibusbBulkPipes : public UsbBulkPipes {
public:
    // Claims interface 0 and finds its first bulk IN and OUT endpoints; nullptr when it cannot,
    // and then the handle is closed. Takes the handle in every case. `library` is libusb's
    // context, kept alive for as long as the pipes are, which may be after the watch that opened them.
    static std::shared_ptr<LibusbBulkPipes> open(libusb_device_handle* handle, std::shared_ptr<void> library,
                                                 QString* why);
    ~LibusbBulkPipes() override;
    std::optional<QString> queueRead(unsigned char* into, int size, Done done) override;
    std::optional<QString> queueWrite(const unsigned char* from, int size, Done done) override;
    void destroy() override;

    struct Device;

private:
    explicit LibusbBulkPipes(std::shared_ptr<Device> device) : m_device(std::move(device)) {}
    std::optional<QString> queue(std::uint8_t endpoint, unsigned char* buffer, int size, Done done);

    const std::shared_ptr<Device> m_device;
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
    // Stops the port, closes the mux with "closed", fails the reader and the writer with
    // "closed" and ends the transfers in flight; only the first call acts. Never called on the
    // pipes' event thread.
    void close();

private:
    CableUsbLink() = default;

    std::shared_ptr<UsbBulkPipes> m_pipes;
    std::shared_ptr<CableBulkReader> m_reader;
    std::shared_ptr<CableBulkWriter> m_writer;
    std::shared_ptr<CableMux> m_mux;
    std::unique_ptr<CablePort> m_port;
    std::mutex m_lock;
    bool m_closed = false;
};

} // namespace parvolan::cable
