/*
 * Loads the text of one file: path, time and length form a key, the hub is asked for the text
 * under it, and on a miss a worker reads the file. The setters and componentComplete() end in
 * load(), which waits for setup to complete and skips a key it already holds, so setting several
 * properties during creation starts one read at most.
 */
#include "app/presentation/thumbs/velk_text_snippet.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/presentation/thumbs/velk_thumb_rules.h"
#include "app/presentation/thumbs/velk_thumb_source.h"
#include "app/presentation/thumbs/velk_thumbs.h"

#include <QFile>

#include <algorithm>
#include <functional>

namespace parvolan {

VelkTextSnippet::VelkTextSnippet(QObject* parent)
    : QObject(parent) {}

VelkTextSnippet::~VelkTextSnippet() = default;

void VelkTextSnippet::setHub(VelkThumbs* hub) {
    if (m_hub == hub)
        return;
    m_hub = hub;
    emit hubChanged();
    load();
}

void VelkTextSnippet::setPath(const QString& path) {
    if (m_path == path)
        return;
    m_path = path;
    emit pathChanged();
    load();
}

void VelkTextSnippet::setModified(const QVariant& modified) {
    if (VelkThumbSource::millisOf(modified) == VelkThumbSource::millisOf(m_modified))
        return;
    m_modified = modified;
    emit modifiedChanged();
    load();
}

// NaN fails both comparisons and becomes -1, as a negative number does; 9e15 lies just under 2^53,
// up to which a double holds every whole number exactly.
void VelkTextSnippet::setBytes(double bytes) {
    // Lengths come from QML as numbers; anything not a length is "not known".
    const qint64 length = bytes >= 0 && bytes < 9e15 ? qint64(bytes) : -1;
    if (m_bytes == length)
        return;
    m_bytes = length;
    emit bytesChanged();
    load();
}

void VelkTextSnippet::componentComplete() {
    m_complete = true;
    load();
}

// readLater() keeps "" in the hub but not nullopt, so the two must stay distinct.
std::optional<QString> VelkTextSnippet::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (file.size() == 0)
        return QString();
    const QByteArray head = file.read(thumbrules::kSnippetBytes);
    if (head.isEmpty() && file.error() != QFileDevice::NoError)
        return std::nullopt;
    return thumbrules::snippetOf(head);
}

void VelkTextSnippet::faded() { setFresh(false); }

void VelkTextSnippet::setFresh(bool fresh) {
    if (m_fresh == fresh)
        return;
    m_fresh = fresh;
    emit freshChanged();
}

void VelkTextSnippet::load() {
    if (!m_complete)
        return;
    const QString key = thumbrules::snippetKey(m_path, VelkThumbSource::millisOf(m_modified), m_bytes);
    if (key == m_key)
        return;
    m_key = key;
    // Remembered so that a kept text replaces the old one with a single textChanged, and an
    // already empty text is not announced as cleared.
    const bool had = !m_text.isEmpty();
    m_text.clear();
    setFresh(false);
    if (m_path.isEmpty() || !m_hub) {
        if (had)
            emit textChanged();
        return;
    }
    if (const std::optional<QString> kept = m_hub->snippet(key)) {
        m_text = *kept;
        emit textChanged();
        return;
    }
    if (had)
        emit textChanged();
    startDetached(readLater(QPointer<VelkTextSnippet>(this), m_path, key), QStringLiteral("VelkTextThumb"));
}

Task<void> VelkTextSnippet::readLater(QPointer<VelkTextSnippet> self, QString path, QString key) {
    // The path is captured by value and read() is static, so the worker never touches the object,
    // which may be gone by then.
    std::function<std::optional<QString>()> work = [path] { return read(path); };
    const std::optional<QString> snippet = co_await inWorker(std::move(work));
    if (!self || !self->m_hub)
        co_return;
    // Kept even when the item has moved on, since the key names the file that was read.
    if (snippet)
        self->m_hub->keepSnippet(key, *snippet);
    // A thumbnail that moved on to another file or time shows that one's text, not this.
    if (self->m_key != key || !snippet || snippet->isEmpty())
        co_return;
    self->m_text = *snippet;
    // Set after the text and before its signal, so handlers of both signals see the two values
    // together.
    self->setFresh(true);
    emit self->textChanged();
}

} // namespace parvolan
