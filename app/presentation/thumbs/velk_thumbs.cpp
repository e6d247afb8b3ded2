/*
 * Holds what the thumbnails of one interface share and builds the strings that name their
 * pictures. create() registers both image providers with the engine and gives the paper provider
 * the hub's own snippet cache. imageUrl() and parseImageId() are the two ends of one format, a
 * width and then the path in hex, and have to change together. The preview methods look for a kept
 * thumbnail first and fall back on the photo itself; viewerHandoff() adds the picture's shape
 * asynchronously and answers through a script callback.
 */
#include "app/presentation/thumbs/velk_thumbs.h"

#include "app/presentation/code/code_icons.h"
#include "app/presentation/thumbs/thumbs_context.h"
#include "app/presentation/thumbs/shared_snippets.h"
#include "app/presentation/thumbs/velk_paper_images.h"
#include "app/presentation/thumbs/velk_thumb_images.h"
#include "app/presentation/thumbs/velk_thumb_rules.h"
#include "app/presentation/thumbs/velk_thumb_source.h"
#include "app/presentation/thumbs/velk_viewer_handoff.h"
#include "app/core/async/detached.h"
#include "app/services/files/thumbnail_queue.h"
#include "app/services/files/code_language.h"
#include "app/services/files/file_kinds.h"

#include <QFile>
#include <QQmlEngine>

namespace parvolan {

namespace {

// About one frame at 60 Hz: released tickets decode in the next frame's work.
constexpr int kFrameMs = 16;

} // namespace

// The queue drives the timer through its two callbacks. m_frame is declared before m_restores, so
// the timer exists before the queue that uses it and is destroyed after it.
VelkThumbs::VelkThumbs(Thumbnails* thumbnails, QObject* parent)
    : QObject(parent)
    , m_thumbnails(thumbnails)
    , m_restores([this] { m_frame.start(); }, [this] { m_frame.stop(); })
    , m_snippets(std::make_shared<SharedSnippets>(kSnippetBytes, kSnippets)) {
    // Each start gives one frame() call; a further frame needs a further start.
    m_frame.setSingleShot(true);
    m_frame.setInterval(kFrameMs);
    connect(&m_frame, &QTimer::timeout, this, [this] { m_restores.frame(); });
}

VelkThumbs::~VelkThumbs() = default;

// The engine takes ownership of the providers added here. One already registered under the name is
// left in place.
VelkThumbs* VelkThumbs::create(QQmlEngine* engine, QJSEngine*) {
    if (engine && !engine->imageProvider(kProvider))
        engine->addImageProvider(kProvider, new VelkThumbImages);
    auto* hub = new VelkThumbs(ThumbsContext::current().thumbnails);
    // Comes after the hub is made, because the provider needs the hub's snippet cache.
    if (engine && !engine->imageProvider(VelkPaperImages::kProvider))
        engine->addImageProvider(VelkPaperImages::kProvider, new VelkPaperImages(hub->snippets()));
    return hub;
}

std::optional<QString> VelkThumbs::snippet(const QString& key) { return m_snippets->get(key); }

void VelkThumbs::keepSnippet(const QString& key, const QString& snippet) { m_snippets->put(key, snippet); }

QString VelkThumbs::imageUrl(const QString& path, int px) {
    // The path travels as hex: any byte of a file name survives the trip through a URL.
    return QStringLiteral("image://%1/%2/%3").arg(kProvider, QString::number(px), QString::fromLatin1(path.toUtf8().toHex()));
}

QString VelkThumbs::paperUrl(const QString& path, const QVariant& modified, double bytes, double radius,
                             const QColor& surface, const QColor& ink, double width, double height) {
    VelkPaperImages::Request request;
    request.path = path;
    request.modifiedMs = VelkThumbSource::millisOf(modified);
    // NaN fails both comparisons and so becomes -1, like a negative length. Below 9e15 a double
    // still holds every whole number exactly, so the conversion loses nothing but a fraction.
    request.bytes = bytes >= 0 && bytes < 9e15 ? qint64(bytes) : -1;
    request.look = PaperLook{surface, ink, radius, QSizeF(width, height), isCode(path)};
    return VelkPaperImages::source(request);
}

bool VelkThumbs::parseImageId(const QString& id, QString* path, int* px) {
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    // Rejects an id with no slash and one with nothing before it.
    if (slash <= 0)
        return false;
    bool ok = false;
    const int width = id.left(slash).toInt(&ok);
    if (!ok || width <= 0)
        return false;
    const QByteArray hex = id.mid(slash + 1).toLatin1();
    const QByteArray bytes = QByteArray::fromHex(hex);
    // fromHex() skips characters that are not hex and accepts an odd count, so the bytes are
    // encoded again and compared. "2f6" would decode to 02 f6, which does not match and is
    // refused. The outputs are written only after this last check.
    if (bytes.isEmpty() || bytes.toHex() != hex.toLower())
        return false;
    *path = QString::fromUtf8(bytes);
    *px = width;
    return true;
}

QString VelkThumbs::photoPreview(const QString& path, int px, const QVariant& modified) const {
    std::optional<std::optional<QString>> kept;
    // A null value counts as no time given, like an invalid one.
    if (m_thumbnails && modified.isValid() && !modified.isNull())
        kept = m_thumbnails->peek(path, ThumbKind::image, VelkThumbSource::millisOf(modified));
    // Asks for the newest only when the exact lookup had no answer. An answer that says there is
    // no thumbnail counts as one, and the photo itself is then used.
    if (m_thumbnails && !kept)
        kept = m_thumbnails->peekLatest(path, ThumbKind::image);
    if (kept && *kept && !(*kept)->isEmpty())
        return imageUrl(**kept, px);
    return imageUrl(path, px);
}

QString VelkThumbs::viewerPreview(const QString& path, const QVariant& modified) const {
    std::optional<qint64> modifiedMs;
    if (modified.isValid() && !modified.isNull())
        modifiedMs = VelkThumbSource::millisOf(modified);
    return viewer_handoff::previewOf(m_thumbnails, path, modifiedMs).preview;
}

void VelkThumbs::viewerHandoff(const QString& path, const QVariant& modified, const QJSValue& done) {
    // With nobody to answer, no disk read is started.
    if (!done.isCallable())
        return;
    std::optional<qint64> modifiedMs;
    if (modified.isValid() && !modified.isNull())
        modifiedMs = VelkThumbSource::millisOf(modified);
    // The thumbnails are read before the first wait only, while this object still holds them.
    auto handing = [](QPointer<VelkThumbs> self, Thumbnails* thumbnails, QString path,
                      std::optional<qint64> modifiedMs, QJSValue done) -> Task<void> {
        const ViewerHandoff handed = co_await viewer_handoff::handoff(thumbnails, path, modifiedMs);
        // The interface that asked went meanwhile: nobody opens the viewer.
        if (!self)
            co_return;
        // The answer object has to be made in the engine this object belongs to; without one there
        // is no script to call.
        QJSEngine* engine = qjsEngine(self.data());
        if (!engine)
            co_return;
        QJSValue answer = engine->newObject();
        answer.setProperty(QStringLiteral("preview"), handed.preview);
        answer.setProperty(QStringLiteral("aspect"), handed.aspect.value_or(0));
        done.call({answer});
    };
    // Everything goes in as by-value arguments, which live in the coroutine's own frame. `handing`
    // is gone when this method returns, so a capture in it would dangle after the first wait.
    startDetached(handing(QPointer<VelkThumbs>(this), m_thumbnails, path, modifiedMs, done),
                  QStringLiteral("VelkThumbs"));
}

int VelkThumbs::thumbPx(double size, double devicePixelRatio) { return thumbrules::thumbPx(size, devicePixelRatio); }


bool VelkThumbs::isCode(const QString& path) { return CodeLanguage::isCode(path); }

QString VelkThumbs::codeLanguage(const QString& path) { return CodeLanguage::label(path); }

QString VelkThumbs::codeIcon(const QString& path, bool light) {
    const QString url = CodeIcons::asset(path, light).value_or(QString());
    // A build that carries no drawing for the language shows no badge rather than a broken one.
    const QString resource = url.startsWith(QLatin1String("qrc:")) ? url.mid(3) : url;
    // QFile reads resources by ":/" paths and not by qrc URLs, so "qrc:/a.svg" is checked as
    // ":/a.svg", while the caller still gets the URL.
    return !url.isEmpty() && QFile::exists(resource) ? url : QString();
}

double VelkThumbs::codeBadgeSize(double side) {
    return thumbrules::codeBadgeSize(side).value_or(0.0);
}

// Gives the same names that VelkThumbSource::setKind() understands; the empty string for other
// files makes that source show nothing.
QString VelkThumbs::thumbKind(const QString& path) {
    const std::optional<ThumbKind> kind = FileKinds::thumbKind(path);
    return kind ? thumbKindName(*kind) : QString();
}

bool VelkThumbs::isText(const QString& path) { return FileKinds::kind(path) == FileKind::text; }

} // namespace parvolan
