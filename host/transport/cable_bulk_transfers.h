#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace parvolan::cable {

// The two bulk endpoints of an accessory's interface 0 as queued transfers: what the cable's
// reader and writer need of USB, so they can be checked without a device.
class UsbBulkPipes {
public:
    // status 0: `length` bytes moved; anything else: the transfer failed with that status (a
    // negative libusb error code).
    using Done = std::function<void(int status, int length)>;

    virtual ~UsbBulkPipes() = default;
    // Queue one transfer with no completion timeout. `done` runs exactly once, later and never
    // inside the queuing call, on the pipes' event thread; completions run one at a time, in the
    // order the transfers complete. The buffer stays the caller's and must live until `done`.
    // An error text when the transfer cannot be queued, and then `done` never runs.
    virtual std::optional<QString> queueRead(unsigned char* into, int size, Done done) = 0;
    virtual std::optional<QString> queueWrite(const unsigned char* from, int size, Done done) = 0;
    // Ends every transfer in flight (each `done` runs with a failure) and lets go of the device;
    // queuing fails from then on. Only the first call acts; never called on the event thread.
    virtual void destroy() = 0;
};

// The cable multiplexer's read pipe over a bulk IN pipe. A phone writes in bursts, so several
// reads stay queued at all times and each completed buffer is queued again at once, before its
// bytes are handed on: the phone never waits for this side to ask again.
class CableBulkReader {
public:
    static constexpr int kReads = 8;
    static constexpr int kReadSize = 65'536;

    explicit CableBulkReader(std::shared_ptr<UsbBulkPipes> pipes);
    CableBulkReader(const CableBulkReader&) = delete;
    CableBulkReader& operator=(const CableBulkReader&) = delete;

    // The next chunk in the order the reads completed (possibly empty). The first call queues
    // the reads. Once the pipe failed, the chunks that came before are still handed out, and
    // then every call throws CableError with the failure's text.
    QByteArray read();
    // Sets the failure unless one is set, and wakes every waiting read.
    void fail(const QString& why);
    // Runs `gone` once, before the failure is handed out, when a transfer finds the device off
    // the bus. Given before the first read.
    void whenUnplugged(std::function<void()> gone);

private:
    struct State {
        std::mutex ready;
        std::function<void()> gone;
        std::condition_variable wake;
        std::deque<QByteArray> chunks;
        std::optional<QString> failure;
        bool started = false;
        std::array<std::vector<unsigned char>, kReads> buffers;
    };
    static void queue(const std::shared_ptr<State>& state, const std::weak_ptr<UsbBulkPipes>& pipes, int index,
                      std::optional<QString>* why);
    static void done(const std::shared_ptr<State>& state, const std::weak_ptr<UsbBulkPipes>& pipes, int index,
                     int status, int length);

    const std::shared_ptr<UsbBulkPipes> m_pipes;
    const std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The cable multiplexer's write pipe over a bulk OUT pipe. A write returns once its transfer is
// queued; the multiplexer's writer is held back only while kSlots transfers are still in flight.
class CableBulkWriter {
public:
    static constexpr int kSlots = 4;

    explicit CableBulkWriter(std::shared_ptr<UsbBulkPipes> pipes);
    CableBulkWriter(const CableBulkWriter&) = delete;
    CableBulkWriter& operator=(const CableBulkWriter&) = delete;

    // Copies the bytes and queues them; throws CableError once the pipe failed or was closed.
    void write(const QByteArray& bytes);
    // Sets the failure unless one is set; a writer waiting for a slot throws it.
    void fail(const QString& why);
    // As the reader's: runs `gone` once when a write finds the device off the bus.
    void whenUnplugged(std::function<void()> gone);

private:
    struct State {
        std::mutex lock;
        std::function<void()> gone;
        std::condition_variable freed;
        int freeSlots = kSlots;
        std::optional<QString> failure;
    };

    const std::shared_ptr<UsbBulkPipes> m_pipes;
    const std::shared_ptr<State> m_state = std::make_shared<State>();
};

// What a transfer reports when its device has left the bus (libusb's "no device").
constexpr int kTransferNoDevice = -4;

// "read 0x%08x" / "write 0x%08x" with a transfer's status.
QString transferFailure(const char* direction, int status);

} // namespace parvolan::cable
