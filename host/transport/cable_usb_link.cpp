/*
 * Runs the cable's mux over the bulk endpoints of a USB accessory, using libusb's asynchronous
 * transfers. LibusbBulkPipes finds the endpoints, claims the interface and submits transfers,
 * whose callback reports the result to the caller's Done. CableUsbLink puts a bulk reader and
 * writer on the pipes, the mux on those, and a loopback port on the mux. Closing goes from the
 * port down to the pipes, where transfers in flight are cancelled and waited for. Each transfer
 * shares ownership of the device, so a late one can still complete after the pipes are gone.
 */
#include "host/transport/cable_usb_link.h"

#include <libusb.h>

#include <chrono>
#include <set>

namespace parvolan::cable {

// The claimed accessory and its transfers in flight. Each transfer holds the device, so the
// handle is closed only after the last completion, whichever thread delivers it.
struct LibusbBulkPipes::Device {
    Device(libusb_device_handle* handle, std::shared_ptr<void> library, std::uint8_t in, std::uint8_t out)
        : library(std::move(library)), handle(handle), in(in), out(out) {}
    ~Device() {
        libusb_release_interface(handle, 0);
        libusb_close(handle);
    }
    libusb_context* context() const { return static_cast<libusb_context*>(library.get()); }

    std::shared_ptr<void> library; // goes after the handle is closed
    libusb_device_handle* const handle;
    const std::uint8_t in;
    const std::uint8_t out;
    std::mutex lock; // guards `flying` and `destroyed`
    // Transfers submitted whose callback has not yet finished; destroy() cancels these and waits
    // for the set to empty.
    std::set<libusb_transfer*> flying;
    bool destroyed = false;
};

namespace {

// A destroyed link waits this long for its cancelled transfers to come back.
constexpr auto kCancelWait = std::chrono::seconds(2);

// Made for each transfer and carried as its user data. completed() deletes it, or queue() does
// when the submit fails.
struct Pending {
    std::shared_ptr<LibusbBulkPipes::Device> device;
    UsbBulkPipes::Done done;
};

// Turns a transfer's outcome into a libusb error code, so 0 means success as it does for libusb's
// own calls. A general error or an unknown status becomes LIBUSB_ERROR_IO.
int statusOf(libusb_transfer_status status) {
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return 0;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_CANCELLED:
        return LIBUSB_ERROR_INTERRUPTED;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    case LIBUSB_TRANSFER_ERROR:
        break;
    }
    return LIBUSB_ERROR_IO;
}

void LIBUSB_CALL completed(libusb_transfer* transfer) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(transfer->user_data));
    // Called without the device lock, so the callback may queue the next transfer, which takes
    // that lock.
    pending->done(statusOf(transfer->status), transfer->actual_length);
    {
        // The transfer leaves the set before it is freed, so destroy() cannot cancel freed memory.
        std::lock_guard guard(pending->device->lock);
        pending->device->flying.erase(transfer);
    }
    libusb_free_transfer(transfer);
}

} // namespace

// Takes over the handle: every failure closes it, and on success the Device does so later. Only
// the first alternate setting of the first interface is searched.
std::shared_ptr<LibusbBulkPipes> LibusbBulkPipes::open(libusb_device_handle* handle, std::shared_ptr<void> library,
                                                       QString* why) {
    const auto fail = [&](const QString& text) -> std::shared_ptr<LibusbBulkPipes> {
        if (why)
            *why = text;
        libusb_close(handle);
        return nullptr;
    };
    libusb_config_descriptor* config = nullptr;
    if (const int status = libusb_get_active_config_descriptor(libusb_get_device(handle), &config); status != 0)
        return fail(QString::fromUtf8(libusb_error_name(status)));
    int in = -1;
    int out = -1;
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& interface = config->interface[0].altsetting[0];
        for (int i = 0; i < interface.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& endpoint = interface.endpoint[i];
            // The low two bits of the attributes give the transfer type; endpoints of other types
            // are skipped.
            if ((endpoint.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK)
                continue;
            // The top bit of the address is the direction: 0x81 goes to `in` and 0x02 to `out`.
            // The first endpoint found for each direction is kept.
            int& slot = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? in : out;
            if (slot < 0)
                slot = endpoint.bEndpointAddress;
        }
    }
    libusb_free_config_descriptor(config);
    if (in < 0 || out < 0)
        return fail(QStringLiteral("the accessory has no bulk pipes"));
    // Set before the claim, so that a kernel driver bound to the interface is detached by it where
    // the platform supports this.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (const int status = libusb_claim_interface(handle, 0); status != 0)
        return fail(QString::fromUtf8(libusb_error_name(status)));
    return std::shared_ptr<LibusbBulkPipes>(new LibusbBulkPipes(
        std::make_shared<Device>(handle, std::move(library), std::uint8_t(in), std::uint8_t(out))));
}

LibusbBulkPipes::~LibusbBulkPipes() { destroy(); }

// The buffer is filled after this call returns, so it must stay valid until `done` runs.
std::optional<QString> LibusbBulkPipes::queueRead(unsigned char* into, int size, Done done) {
    return queue(m_device->in, into, size, std::move(done));
}

std::optional<QString> LibusbBulkPipes::queueWrite(const unsigned char* from, int size, Done done) {
    // libusb only reads an OUT transfer's buffer.
    return queue(m_device->out, const_cast<unsigned char*>(from), size, std::move(done));
}

// An empty result means the transfer is under way and `done` will report it; a text means it never
// started and `done` is not called.
std::optional<QString> LibusbBulkPipes::queue(std::uint8_t endpoint, unsigned char* buffer, int size, Done done) {
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer)
        return QString::fromUtf8(libusb_strerror(LIBUSB_ERROR_NO_MEM));
    auto* pending = new Pending{m_device, std::move(done)};
    // No completion timeout: a phone may stay silent for as long as it likes.
    libusb_fill_bulk_transfer(transfer, m_device->handle, endpoint, buffer, size, completed, pending, 0);
    // Held over both submit and insert: the transfer may complete on another thread at once, and
    // its erase must come after the insert.
    std::lock_guard guard(m_device->lock);
    // Stays the result when the pipes are already destroyed, so the cleanup below also covers a
    // transfer that was never submitted.
    int status = LIBUSB_ERROR_NO_DEVICE;
    if (!m_device->destroyed)
        status = libusb_submit_transfer(transfer);
    if (status != 0) {
        delete pending;
        libusb_free_transfer(transfer);
        return QString::fromUtf8(libusb_strerror(status));
    }
    m_device->flying.insert(transfer);
    return std::nullopt;
}

void LibusbBulkPipes::destroy() {
    {
        // Under the lock, so no completion frees a transfer while it is cancelled.
        std::lock_guard guard(m_device->lock);
        if (m_device->destroyed)
            return;
        m_device->destroyed = true;
        for (libusb_transfer* transfer : m_device->flying)
            libusb_cancel_transfer(transfer);
    }
    // The cancelled transfers come back through libusb's events; handling them here as well
    // does not depend on the watch's event thread still running.
    const auto until = std::chrono::steady_clock::now() + kCancelWait;
    // Gives up after two seconds even if transfers are still out; each of those keeps the device
    // alive through its Pending.
    while (std::chrono::steady_clock::now() < until) {
        {
            // Released before events are handled, because completed() takes the same lock.
            std::lock_guard guard(m_device->lock);
            if (m_device->flying.empty())
                return;
        }
        // At most 100 ms per round, so the set and the deadline are checked again even when no
        // event comes.
        timeval wait{0, 100'000};
        libusb_handle_events_timeout_completed(m_device->context(), &wait, nullptr);
    }
}

std::shared_ptr<CableUsbLink> CableUsbLink::make(std::shared_ptr<UsbBulkPipes> pipes, CableMux::ConnectLocal connectLocal,
                                                 CableMux::Options options) {
    std::shared_ptr<CableUsbLink> link(new CableUsbLink());
    link->m_pipes = pipes;
    link->m_reader = std::make_shared<CableBulkReader>(pipes);
    link->m_writer = std::make_shared<CableBulkWriter>(pipes);
    auto read = [reader = link->m_reader]() { return reader->read(); };
    auto write = [writer = link->m_writer](const QByteArray& bytes) { writer->write(bytes); };
    link->m_mux = CableMux::create(std::move(read), std::move(write), false, std::move(connectLocal), std::move(options));
    // A phone pulled out ends its link as unplugged, not as a failed transfer.
    const auto unplugged = [mux = std::weak_ptr<CableMux>(link->m_mux)] {
        // The mux is held weakly because its pipes hold the reader and writer, which are given
        // this callback; a strong pointer would close a ring.
        if (const std::shared_ptr<CableMux> live = mux.lock())
            live->close(QStringLiteral("unplugged"));
    };
    link->m_reader->whenUnplugged(unplugged);
    link->m_writer->whenUnplugged(unplugged);
    link->m_port = CablePort::carrying(link->m_mux);
    if (!link->m_port)
        return nullptr; // the link's destructor lets go of the accessory
    return link;
}

CableUsbLink::~CableUsbLink() { close(); }

void CableUsbLink::close() {
    {
        std::lock_guard guard(m_lock);
        // Only the flag is guarded, so a second caller returns at once, perhaps before the first
        // has finished closing.
        if (m_closed)
            return;
        m_closed = true;
    }
    // There is no port when make() failed to open one and the destructor cleans up. Otherwise it
    // closes first, so no new connection reaches a closing mux.
    if (m_port)
        m_port->close();
    m_mux->close(QStringLiteral("closed"));
    const QString closed = QStringLiteral("closed");
    m_reader->fail(closed);
    m_writer->fail(closed);
    // Comes last, after the mux, reader and writer that use the pipes have been told to stop.
    m_pipes->destroy();
}

} // namespace parvolan::cable
