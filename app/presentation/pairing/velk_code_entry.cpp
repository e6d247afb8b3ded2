/*
 * Turns a pasted link or a picture holding a QR code into a connect action. Pasted text goes
 * straight to `enter`, while picture files and clipboard images are first decoded in a worker by
 * `readWith`, which passes the text it finds on to `enter`. There the parsed code picks the path:
 * an invitation or shared address goes to a detached task while the sheet steps aside, a browser
 * session is followed with status texts, and the rest wait for their outcome. Error and busy text
 * change together in `setState`, and a non-empty busy text blocks further submits and picture
 * reads.
 */
#include "app/presentation/pairing/velk_code_entry.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/log/logging_service.h"
#include "app/core/store/web_host.h"
#include "app/presentation/pairing/pairing_context.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QUrl>

// The text of a result as UTF-8, the form the library is moving to.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace parvolan {

namespace {

const QString kVelkCodeEntryTag = QStringLiteral("VelkCodeEntry");
// A picture larger than this is not a screenshot of a code; reading it would only cost memory.
constexpr qint64 kMaxPictureBytes = 32 * 1024 * 1024;
constexpr int kMaxPictureSide = 8192;

// Runs in the worker, so it works from the path alone and touches no object state. A missing or
// undecodable file gives a null image, which `readQr` turns into no result.
std::optional<QString> readPictureFile(QString path) {
    if (QFileInfo(path).size() > kMaxPictureBytes)
        return std::nullopt;
    QImageReader reader(path);
    // The size comes from the reader before the pixels are decoded, so an oversized picture is
    // refused without allocating it. Formats that cannot tell their size up front report an
    // invalid one and are decoded anyway.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide))
        return std::nullopt;
    return VelkCodeEntry::readQr(reader.read());
}

// Acts on a code whose screen outlives this sheet: the opener is the context it is shown in.
Task<void> handOver(VelkConnectDispatcher* dispatcher, QPointer<QObject> opener, VelkConnectCode code,
                    VelkConnectSource source) {
    // Everything used here is a parameter held by the coroutine, because the sheet that started it
    // may be gone before `handle` returns. The opener may go as well, so it is checked again
    // before the outcome is reported to it.
    const VelkConnectDispatcher::StatusCallback noStatus;
    const VelkConnectOutcome outcome = co_await dispatcher->handle(opener.data(), code, source, noStatus);
    if (opener)
        dispatcher->report(opener.data(), outcome);
}

} // namespace

VelkCodeEntry::VelkCodeEntry(QObject* parent)
    : VelkCodeEntry(PairingContext::current().connectDispatcher, parvolanWebHost(*PairingContext::current().settings), parent) {}

VelkCodeEntry::VelkCodeEntry(VelkConnectDispatcher* dispatcher, QString webHost, QObject* parent)
    : QObject(parent)
    , m_dispatcher(dispatcher)
    , m_webHost(std::move(webHost)) {}

// Coroutines and status callbacks hold their own reference to this flag, so they can still read it
// once the object is gone.
VelkCodeEntry::~VelkCodeEntry() {
    *m_alive = false;
}

std::optional<QString> VelkCodeEntry::readQr(const QImage& image) {
    if (image.isNull())
        return std::nullopt;
    // The view refers to the pixels of `gray` without copying them, so `gray` has to stay alive
    // until decoding ends. The row length is passed along because QImage pads rows to four bytes:
    // a row 10 pixels wide takes 12 bytes.
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid())
        return std::nullopt;
    const QString text = QString::fromStdString(result.text());
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void VelkCodeEntry::submit() {
    if (busy())
        return;
    startDetached(enter(m_text, VelkConnectSource::paste), kVelkCodeEntryTag);
}

void VelkCodeEntry::readPicture(const QUrl& file) {
    if (busy())
        return;
    startDetached(readFile(file.toLocalFile()), kVelkCodeEntryTag);
}

void VelkCodeEntry::pasteFromClipboard() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    // Text wins over an image when the clipboard holds both. It just fills the field and waits for
    // `submit`, whereas an image is read and acted on right away.
    const QString text = clipboard->text().trimmed();
    if (!text.isEmpty()) {
        setText(text);
        return;
    }
    // A copied screenshot of a code reads like a picture file.
    const QImage image = clipboard->image();
    if (!image.isNull() && !busy())
        startDetached(readImage(image), kVelkCodeEntryTag);
}

void VelkCodeEntry::setOpener(QObject* opener) {
    if (opener == m_opener)
        return;
    m_opener = opener;
    emit openerChanged();
}

void VelkCodeEntry::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
    // An error belongs to the text that caused it, so editing clears it; the busy text is passed
    // back unchanged so that work under way still counts as busy.
    if (!m_error.isEmpty())
        setState({}, m_busyText);
}

void VelkCodeEntry::setState(QString error, QString busyText) {
    m_error = std::move(error);
    m_busyText = std::move(busyText);
    emit stateChanged();
}

Task<void> VelkCodeEntry::readFile(QString path) {
    const std::function<std::optional<QString>()> work = [path] { return readPictureFile(path); };
    co_await readWith(work);
}

Task<void> VelkCodeEntry::readImage(QImage image) {
    const std::function<std::optional<QString>()> work = [image] { return readQr(image); };
    co_await readWith(work);
}

Task<void> VelkCodeEntry::readWith(std::function<std::optional<QString>()> work) {
    // The flag is copied while the object surely exists; after the wait, `this` may not be touched
    // until the copy has been checked.
    const std::shared_ptr<bool> alive = m_alive;
    setState({}, QStringLiteral("Reading the picture…"));
    std::optional<QString> text;
    try {
        text = co_await inWorker(work);
    } catch (...) {
        // A failed read leaves `text` empty, so the owner gets the same sentence as for a picture
        // without a code, and the cause goes to the log.
        LoggingService::warning(QStringLiteral("Could not read a picture"), kVelkCodeEntryTag,
                                LogError(std::current_exception()).text);
    }
    if (!*alive)
        co_return;
    if (!text) {
        setState(kNoCodeInPicture, {});
        co_return;
    }
    co_await enter(*text, VelkConnectSource::scan);
}

Task<void> VelkCodeEntry::enter(QString text, VelkConnectSource source) {
    const std::shared_ptr<bool> alive = m_alive;
    VelkConnectDispatcher* dispatcher = m_dispatcher;
    const VelkConnectCode code = VelkConnectCode::parse(text, m_webHost);
    if (code.as<PeerInviteCode>() || code.as<ShareAddressCode>()) {
        // Another screen takes over; this sheet goes first, then the code is acted on.
        setState({}, {});
        // The task is started before `handedOver` is emitted, since that signal closes the sheet.
        // Without an opener this object stands in for it, and if it is gone by the end, the
        // outcome is not reported.
        startDetached(
            handOver(dispatcher, QPointer<QObject>(m_opener ? m_opener.data() : this), code, source),
            kVelkCodeEntryTag);
        emit handedOver();
        co_return;
    }
    if (code.as<BrowserSessionCode>()) {
        setState({}, QStringLiteral("Connecting your browser…"));
        const VelkConnectDispatcher::StatusCallback onStatus = [this, alive](QString status) {
            // An empty status is skipped because an empty busy text would mean idle, and the sheet
            // would accept new input while the browser is still connecting.
            if (*alive && !status.isEmpty())
                setState({}, status);
        };
        const VelkConnectOutcome outcome = co_await dispatcher->handle(this, code, source, onStatus);
        if (!*alive)
            co_return;
        if (outcome.kind == VelkConnectOutcome::Kind::done) {
            setState({}, {});
            // Reported before `linked`, which closes the sheet, so this object is still there as
            // the context. A success without a message gets a default sentence.
            dispatcher->report(this, outcome.message.isEmpty() ? VelkConnectOutcome::done(QStringLiteral("Browser connected"))
                                                              : outcome);
            emit linked();
            co_return;
        }
        setState(outcome.message, {});
        co_return;
    }
    const VelkConnectDispatcher::StatusCallback noStatus;
    const VelkConnectOutcome outcome = co_await dispatcher->handle(this, code, source, noStatus);
    if (!*alive)
        co_return;
    // Failures and needed updates put their message on the sheet; other outcomes clear both texts,
    // including a busy text left over from reading a picture.
    const bool explained = outcome.kind == VelkConnectOutcome::Kind::failed ||
                           outcome.kind == VelkConnectOutcome::Kind::needsUpdate;
    setState(explained ? outcome.message : QString(), {});
}

} // namespace parvolan
