/*
 * Keeps the list of floating windows and tells the host how to treat each one. show() creates a
 * window titled with a fresh token, records it and sends its style; the later requests name the
 * window by that token. close() only marks the record and queues the deletion, and the window's
 * destroyed signal then leads to forget(), which removes the record. Lookups go through find(),
 * which passes over closing records, so one key can briefly have two records with different
 * tokens.
 */
#include "app/platform/velk_windows.h"

#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"

namespace parvolan {

namespace {

const QString kWindowsChannel = QStringLiteral("parvolan/windows");
const QString kVelkWindowsTag = QStringLiteral("VelkWindows");

QVariantList pair(double first, double second) {
    return QVariantList{first, second};
}

QVariantMap tokenArgument(const QString& token) {
    return QVariantMap{{QStringLiteral("token"), token}};
}

QVariantMap styleArgument(const VelkFloat& record, const VelkWindows::Options& options, const QString& besideToken) {
    QVariantMap style{
        {QStringLiteral("token"), record.token},
        {QStringLiteral("title"), record.title},
        {QStringLiteral("onTop"), false},
        {QStringLiteral("chrome"),
         options.chrome == VelkFloatChrome::Window ? QStringLiteral("window") : QStringLiteral("shape")},
        {QStringLiteral("minSize"),
         pair(options.minimumSize.width(), options.minimumSize.height())},
        {QStringLiteral("place"),
         options.place == VelkFloatPlace::BesideFloat ? QStringLiteral("besideFloat") : QStringLiteral("besideApp")},
    };
    // QRgb is unsigned: opaque black, 0xFF000000, is 4278190080 and does not fit a signed 32-bit
    // int, so it travels as 64 bits.
    if (options.background)
        style.insert(QStringLiteral("background"), qint64(options.background->rgba()));
    // A ratio of 1.5 goes out as the pair 1.5 and 1.0.
    if (options.aspectRatio)
        style.insert(QStringLiteral("aspect"), pair(*options.aspectRatio, 1.0));
    if (!besideToken.isEmpty())
        style.insert(QStringLiteral("beside"), besideToken);
    return style;
}

// One request to the host; its answer is not needed. A host without the channel is not an
// error; a refusal is logged with its code only.
Task<void> send(QString method, QVariantMap arguments) {
    try {
        co_await PlatformChannels::method(kWindowsChannel).call(method, arguments);
    } catch (const toolkit::MissingPluginException&) {
    } catch (const toolkit::PlatformException& e) {
        LoggingService::debug(QStringLiteral("VelkWindows.%1: %2").arg(method, e.code()), kVelkWindowsTag);
    }
}

} // namespace

VelkWindows::VelkWindows(QObject* parent) : QObject(parent) {}

VelkWindows::~VelkWindows() {
    // The list is emptied first, so the destroyed signals raised by the deletions find no record
    // in forget(): the loop's list stays untouched and openChanged is not emitted during
    // destruction.
    const QList<VelkFloat> open = std::exchange(m_open, {});
    for (const VelkFloat& record : open)
        delete record.window.data();
}

// A window on its way out is no longer the window of its key: showing the key again opens a new
// one rather than bringing the dying one forward.
const VelkFloat* VelkWindows::find(const QString& key) const {
    for (const VelkFloat& record : m_open) {
        if (record.key == key && !record.closing)
            return &record;
    }
    return nullptr;
}

bool VelkWindows::isOpen(const QString& key) const {
    return find(key) != nullptr;
}

std::optional<VelkFloat> VelkWindows::of(const QString& key) const {
    if (const VelkFloat* record = find(key))
        return *record;
    return std::nullopt;
}

Task<bool> VelkWindows::show(Builder builder, QString key, Options options) {
    if (const VelkFloat* record = find(key)) {
        // The token is copied into the arguments before the wait; the pointer from find() must not
        // be used after it, since the list may have changed by then.
        co_await send(QStringLiteral("focus"), tokenArgument(record->token));
        co_return true;
    }
    try {
        VelkFloat record;
        record.key = key;
        // The counter only grows, so a reopened key gets a new token and a late destroyed signal
        // of its old window cannot remove the new record.
        record.token = QStringLiteral("parvolan-window-%1").arg(++m_counter);
        record.title = options.title;
        auto* window = new QQuickWindow();
        // The token has to be the title before "style" is sent, because the host finds the window
        // by it; the readable title travels in the style.
        window->setTitle(record.token);
        window->resize(options.preferredSize);
        record.window = window;
        // The record goes only when the window is really gone, also when the user closed it.
        // By token: a new window of the same key may be open by then.
        connect(window, &QObject::destroyed, this, [this, token = record.token] { forget(token); });
        if (builder)
            builder(*window);
        // Looked up before the append, which may move the records and leave this pointer dangling.
        // A neighbour that is closing or unknown is not found, and the style then carries no
        // "beside" entry.
        const VelkFloat* beside = options.beside.isEmpty() ? nullptr : find(options.beside);
        const QVariantMap style = styleArgument(record, options, beside ? beside->token : QString());
        m_open.append(record);
        emit openChanged();
        co_await send(QStringLiteral("style"), style);
        co_return true;
    } catch (const std::exception& e) {
        LoggingService::debug(
            QStringLiteral("VelkWindows: no window for %1: %2").arg(key, QString::fromUtf8(e.what())),
            kVelkWindowsTag);
    }
    co_return false;
}

void VelkWindows::close(const QString& key) {
    for (VelkFloat& record : m_open) {
        if (record.key != key || record.closing)
            continue;
        // Set before the deletion is queued: from here isOpen() is false and a second close() of
        // this key does nothing.
        record.closing = true;
        // Destroyed from the event loop, so a window that closes itself from its own content
        // is not deleted under its feet.
        if (!record.window) {
            forget(record.token);
            return;
        }
        // The QPointer becomes null if the window goes first, and deleting null does nothing. With
        // `this` as context the call is dropped when this object dies earlier; the destructor
        // deletes the window then.
        QMetaObject::invokeMethod(
            this, [window = record.window] { delete window.data(); }, Qt::QueuedConnection);
        // Announces that the key is no longer open; forget() signals again once the record leaves
        // the list.
        emit openChanged();
        return;
    }
}

void VelkWindows::forget(const QString& token) {
    const qsizetype removed = m_open.removeIf([&](const VelkFloat& record) { return record.token == token; });
    if (removed)
        emit openChanged();
}

Task<void> VelkWindows::resize(QString key, QSizeF size, double aspectRatio) {
    const VelkFloat* record = find(key);
    if (!record)
        co_return;
    QVariantMap arguments = tokenArgument(record->token);
    arguments.insert(QStringLiteral("size"), pair(size.width(), size.height()));
    arguments.insert(QStringLiteral("aspect"), pair(aspectRatio, 1.0));
    co_await send(QStringLiteral("resize"), arguments);
}

Task<void> VelkWindows::drag(QString key) {
    const VelkFloat* record = find(key);
    if (!record)
        co_return;
    co_await send(QStringLiteral("drag"), tokenArgument(record->token));
}

Task<void> VelkWindows::setOnTop(QString key, bool on) {
    QString token;
    for (VelkFloat& record : m_open) {
        if (record.key == key && !record.closing) {
            record.onTop = on;
            // Copied out of the record because slots of openChanged may alter the list before the
            // request is built.
            token = record.token;
            break;
        }
    }
    if (token.isEmpty())
        co_return;
    // The new state is stored and announced before the host is asked, and a refusal does not take
    // it back.
    emit openChanged();
    QVariantMap arguments = tokenArgument(token);
    arguments.insert(QStringLiteral("on"), on);
    co_await send(QStringLiteral("onTop"), arguments);
}

} // namespace parvolan
