#pragma once

#include "host/transport/cable_mux.h"
#include "host/transport/cable_usb_link.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

struct libusb_context;
struct libusb_device;

namespace parvolan::cable {

// Which phones in their normal mode are switched into accessory mode: a phone that never
// greeted over its link is switched at most once per run; one that did is switched every time
// it comes in its normal mode. A phone without a serial number counts by its model.
class AccessorySwitches {
public:
    struct Seen {
        std::uint16_t vendor = 0;
        std::uint16_t product = 0;
        std::optional<QString> serial;
    };
    // The key to switch the phone under, or nothing when it is not switched now.
    std::optional<QString> decide(const Seen& device, const std::function<bool(const QString&)>& remembered);

private:
    std::set<QString> m_tried;
};

// Watches USB: switches Android phones into accessory mode, and hands every phone that comes
// back as an accessory to `accessory` with its bulk pipes. Threads "cable-usb" (libusb's events)
// and "cable-usb-work" (opening devices and their control requests, which libusb does not allow
// inside its arrival callback).
class CableUsbWatch {
public:
    struct Hooks {
        std::function<void(QString name)> switched; // the phone now waits for its user to allow
        std::function<void(std::shared_ptr<UsbBulkPipes> pipes, QString key)> accessory;
        std::function<bool(const QString& serial)> remembered;
        CableMux::Log log;
    };

    // Nothing when USB cannot be watched here (no USB support, or no arrival notices).
    static std::unique_ptr<CableUsbWatch> start(Hooks hooks);
    ~CableUsbWatch();
    CableUsbWatch(const CableUsbWatch&) = delete;
    CableUsbWatch& operator=(const CableUsbWatch&) = delete;

private:
    CableUsbWatch(libusb_context* context, Hooks hooks);
    static int arrived(libusb_context* context, libusb_device* device, int event, void* self);
    void work();
    void look(libusb_device* device);
    void log(const QString& text) const;

    libusb_context* m_context;
    // Ends libusb when the watch and every accessory's pipes have let go of it.
    std::shared_ptr<void> m_library;
    const Hooks m_hooks;
    int m_callback = 0;
    AccessorySwitches m_switches; // only on the work thread

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<libusb_device*> m_arrivals; // each holds a reference
    bool m_stopping = false;
    std::thread m_events;
    std::thread m_worker;
};

} // namespace parvolan::cable
