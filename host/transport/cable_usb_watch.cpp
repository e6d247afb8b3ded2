/*
 * Listens for USB arrivals through libusb's hotplug notices and sorts each device into an
 * accessory, a phone to switch, or something to ignore. The event thread runs the arrival
 * callback, which just queues a referenced device under the lock; the work thread takes devices
 * off that queue, opens them and sends the control requests. A phone that has been switched is
 * expected to arrive again as an accessory, and then its pipes go to the accessory hook. One flag
 * stops both threads, and they are joined before the rest of the queue is released.
 */
#include "host/transport/cable_usb_watch.h"

#include "host/transport/cable_aoa.h"

#include <QUuid>

#include <libusb.h>
#include <pthread.h>

namespace parvolan::cable {

// The key is the serial, or vendor and product in decimal when the serial is missing or empty:
// 4660 and 22136 give "4660:22136". Two such phones of one model therefore share one entry.
std::optional<QString> AccessorySwitches::decide(const Seen& device,
                                                 const std::function<bool(const QString&)>& remembered) {
    if (!CableAoa::isPhoneVendor(device.vendor) || CableAoa::isAccessory(device.vendor, device.product))
        return std::nullopt;
    const QString serial = device.serial && !device.serial->isEmpty()
                               ? *device.serial
                               : QStringLiteral("%1:%2").arg(device.vendor).arg(device.product);
    const bool known = remembered && remembered(serial);
    if (!known && m_tried.contains(serial))
        return std::nullopt;
    // The key is entered before the switch is attempted, so a failed attempt also uses up an
    // unknown phone's one try.
    m_tried.insert(serial);
    return serial;
}

namespace {

std::optional<QString> stringOf(libusb_device_handle* handle, std::uint8_t index) {
    // Index 0 in a USB descriptor means that the device has no such string.
    if (index == 0)
        return std::nullopt;
    unsigned char text[256];
    const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
    if (n <= 0)
        return std::nullopt;
    return QString::fromLatin1(reinterpret_cast<const char*>(text), n);
}

} // namespace

std::unique_ptr<CableUsbWatch> CableUsbWatch::start(Hooks hooks) {
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return nullptr;
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0)
        return nullptr;
    // The watch owns the context from here on, so a later failure only has to return: m_library
    // then ends libusb.
    std::unique_ptr<CableUsbWatch> watch(new CableUsbWatch(context, std::move(hooks)));
    // Devices already plugged in are announced at once.
    const libusb_hotplug_callback_fn notice = [](libusb_context* c, libusb_device* d, libusb_hotplug_event e, void* self) {
        return CableUsbWatch::arrived(c, d, int(e), self);
    };
    // With the enumerate flag the callback can run inside this call, before either thread exists.
    // Those devices wait in m_arrivals, and the worker finds them because its wait tests the queue
    // first.
    const int status = libusb_hotplug_register_callback(
        context, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, notice, watch.get(), &watch->m_callback);
    if (status != 0)
        return nullptr;
    CableUsbWatch* raw = watch.get();
    watch->m_events = std::thread([raw] {
        pthread_setname_np(pthread_self(), "cable-usb");
        for (;;) {
            {
                std::lock_guard guard(raw->m_lock);
                if (raw->m_stopping)
                    return;
            }
            // m_wake does not reach this thread, so the 200 ms limit bounds how long a stop
            // request goes unread.
            timeval wait{0, 200'000};
            libusb_handle_events_timeout_completed(raw->m_context, &wait, nullptr);
        }
    });
    watch->m_worker = std::thread([raw] {
        pthread_setname_np(pthread_self(), "cable-usb-work");
        raw->work();
    });
    return watch;
}

CableUsbWatch::CableUsbWatch(libusb_context* context, Hooks hooks)
    : m_context(context), m_library(context, [](void* library) { libusb_exit(static_cast<libusb_context*>(library)); })
    , m_hooks(std::move(hooks)) {}

CableUsbWatch::~CableUsbWatch() {
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_events.joinable())
        m_events.join();
    // This waits for a look in progress, hooks included, so a hook must not destroy the watch.
    if (m_worker.joinable())
        m_worker.join();
    if (m_callback)
        libusb_hotplug_deregister_callback(m_context, m_callback);
    // Devices still queued hold a reference each. They are given back before the members go,
    // because releasing m_library may end libusb.
    for (libusb_device* device : m_arrivals)
        libusb_unref_device(device);
}

void CableUsbWatch::log(const QString& text) const {
    if (m_hooks.log)
        m_hooks.log(text);
}

int CableUsbWatch::arrived(libusb_context*, libusb_device* device, int, void* self) {
    auto* watch = static_cast<CableUsbWatch*>(self);
    {
        std::lock_guard guard(watch->m_lock);
        if (watch->m_stopping)
            return 0;
        // libusb only lends the device for the length of the callback; the reference keeps it
        // valid until the worker has looked at it.
        watch->m_arrivals.push_back(libusb_ref_device(device));
    }
    watch->m_wake.notify_all();
    return 0; // keep watching
}

void CableUsbWatch::work() {
    for (;;) {
        libusb_device* device = nullptr;
        {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [&] { return m_stopping || !m_arrivals.empty(); });
            if (m_stopping)
                return;
            device = m_arrivals.front();
            m_arrivals.pop_front();
        }
        // The lock is free during this call, so new arrivals can be queued while a phone is being
        // opened.
        look(device);
        libusb_unref_device(device);
    }
}

void CableUsbWatch::look(libusb_device* device) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0)
        return;
    const bool accessory = CableAoa::isAccessory(descriptor.idVendor, descriptor.idProduct);
    if (!accessory && !CableAoa::isPhoneVendor(descriptor.idVendor))
        return;
    libusb_device_handle* handle = nullptr;
    if (const int error = libusb_open(device, &handle); error != 0) {
        // No access to the device (often its node's permissions): an accessory says why.
        if (accessory)
            log(QStringLiteral("VelkCable: could not open the accessory: ") + QString::fromUtf8(libusb_strerror(error)));
        return;
    }
    const std::optional<QString> serial = stringOf(handle, descriptor.iSerialNumber);
    if (accessory) {
        // Without a serial each arrival gets a fresh random key, so the same phone plugged in
        // twice comes with two keys.
        const QString key = serial && !serial->isEmpty() ? *serial : QUuid::createUuid().toString(QUuid::WithoutBraces);
        QString why;
        // The handle belongs to open from here, even when it fails, so neither way out of this
        // branch closes it.
        std::shared_ptr<LibusbBulkPipes> pipes = LibusbBulkPipes::open(handle, m_library, &why);
        if (!pipes) {
            log(why == QLatin1String("the accessory has no bulk pipes")
                    ? QStringLiteral("VelkCable: the accessory has no bulk pipes")
                    : QStringLiteral("VelkCable: could not open the accessory: ") + why);
            return;
        }
        if (m_hooks.accessory)
            m_hooks.accessory(std::move(pipes), key);
        return;
    }
    const std::optional<QString> key =
        m_switches.decide({descriptor.idVendor, descriptor.idProduct, serial}, m_hooks.remembered);
    if (!key) {
        libusb_close(handle);
        return;
    }
    const QString name = stringOf(handle, descriptor.iProduct).value_or(QStringLiteral("Phone"));
    LibusbControlPipe pipe(handle);
    const bool ok = CableAoa::start(pipe);
    // On this path the handle is still ours, and it is closed whether or not the switch worked.
    libusb_close(handle);
    log(QStringLiteral("VelkCable: %1 (%2) as an accessory: %3").arg(name, *key, ok ? "true" : "false"));
    if (ok && m_hooks.switched)
        m_hooks.switched(name);
}

} // namespace parvolan::cable
