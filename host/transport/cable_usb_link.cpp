#include "host/transport/cable_usb_link.h"

#include <libusb.h>

#include <unistd.h>

namespace parvolan::cable {

namespace {

constexpr unsigned kReadWaitMs = 200;
constexpr unsigned kWriteWaitMs = 1000;
constexpr int kChunk = 65'536;

std::string statusText(const char* what, int status) {
    return QString::asprintf("%s 0x%08x", what, unsigned(status)).toStdString();
}

} // namespace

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
            if ((endpoint.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK)
                continue;
            int& slot = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? in : out;
            if (slot < 0)
                slot = endpoint.bEndpointAddress;
        }
    }
    libusb_free_config_descriptor(config);
    if (in < 0 || out < 0)
        return fail(QStringLiteral("the accessory has no bulk pipes"));
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (const int status = libusb_claim_interface(handle, 0); status != 0)
        return fail(QString::fromUtf8(libusb_error_name(status)));
    return std::shared_ptr<LibusbBulkPipes>(
        new LibusbBulkPipes(handle, std::move(library), std::uint8_t(in), std::uint8_t(out)));
}

LibusbBulkPipes::~LibusbBulkPipes() {
    libusb_release_interface(m_handle, 0);
    libusb_close(m_handle);
}

int LibusbBulkPipes::read(unsigned char* into, int size) {
    int moved = 0;
    const int status = libusb_bulk_transfer(m_handle, m_in, into, size, &moved, kReadWaitMs);
    if (status == 0 || status == LIBUSB_ERROR_TIMEOUT)
        return moved;
    return status;
}

int LibusbBulkPipes::write(const unsigned char* from, int size) {
    int moved = 0;
    const int status =
        libusb_bulk_transfer(m_handle, m_out, const_cast<unsigned char*>(from), size, &moved, kWriteWaitMs);
    if (status == 0 || status == LIBUSB_ERROR_TIMEOUT)
        return moved;
    return status;
}

std::shared_ptr<CableUsbLink> CableUsbLink::make(std::shared_ptr<UsbBulkPipes> pipes, CableMux::ConnectLocal connectLocal,
                                                 CableMux::Options options) {
    std::shared_ptr<CableUsbLink> link(new CableUsbLink());
    const std::shared_ptr<std::atomic<bool>> closing = link->m_closing;
    auto read = [pipes, closing]() -> QByteArray {
        // A closed link ends its reading thread within one short wait.
        if (closing->load())
            throw CableError(0, "closed");
        QByteArray chunk(kChunk, Qt::Uninitialized);
        const int n = pipes->read(reinterpret_cast<unsigned char*>(chunk.data()), kChunk);
        if (n < 0)
            throw CableError(n, statusText("read", n));
        chunk.truncate(n);
        return chunk;
    };
    auto write = [pipes, closing](const QByteArray& bytes) {
        const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes.constData());
        int left = int(bytes.size());
        while (left > 0) {
            if (closing->load())
                throw CableError(0, "closed");
            const int n = pipes->write(at, left);
            if (n < 0)
                throw CableError(n, statusText("write", n));
            at += n;
            left -= n;
        }
    };
    link->m_mux = CableMux::create(std::move(read), std::move(write), false, std::move(connectLocal), std::move(options));
    link->m_port = CablePort::carrying(link->m_mux);
    if (!link->m_port)
        return nullptr;
    return link;
}

CableUsbLink::~CableUsbLink() { close(); }

void CableUsbLink::close() {
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return;
        m_closed = true;
    }
    m_closing->store(true);
    if (m_port)
        m_port->close();
    m_mux->close(QStringLiteral("closed"));
}

} // namespace parvolan::cable
