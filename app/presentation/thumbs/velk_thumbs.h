#pragma once

#include "app/presentation/thumbs/restore_queue.h"

#include <QColor>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace parvolan {

class SharedSnippets;
class Thumbnails;

// What every thumbnail of one interface shares: the thumbnail service, the queue that spreads
// decodes over frames when a page comes back, the cache of text snippets, and the image source
// that decodes pictures small (`image://velkthumb/…`) and the one that draws the pages of text
// files (`image://velkpaper/…`), both added to the engine that makes this.
class VelkThumbs : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static constexpr qint64 kSnippetBytes = 1 << 20;
    static constexpr int kSnippets = 32;
    static inline const QString kProvider = QStringLiteral("velkthumb");

    // `thumbnails` may be null: files are then shown as their placeholders, pictures as themselves.
    explicit VelkThumbs(Thumbnails* thumbnails, QObject* parent = nullptr);
    ~VelkThumbs() override;

    static VelkThumbs* create(QQmlEngine* engine, QJSEngine* script);

    Thumbnails* thumbnails() const { return m_thumbnails; }
    RestoreQueue& restores() { return m_restores; }
    const std::shared_ptr<SharedSnippets>& snippets() const { return m_snippets; }

    // The snippet of a key, a hit becoming the newest.
    std::optional<QString> snippet(const QString& key);
    void keepSnippet(const QString& key, const QString& snippet);

    // An image source that decodes the file at `path` within `px` wide and 2 × `px` high.
    Q_INVOKABLE static QString imageUrl(const QString& path, int px);
    // The image source of a text file's paper of logical `width` × `height`, in the theme's
    // `surface` and `ink`; a new file length or modification time names a new picture.
    // `bytes` is -1 when the length is not known.
    Q_INVOKABLE static QString paperUrl(const QString& path, const QVariant& modified, double bytes, double radius,
                                        const QColor& surface, const QColor& ink, double width, double height);
    // The path and width an image source names; false for one not made by imageUrl.
    static bool parseImageId(const QString& id, QString* path, int* px);
    // The preview of a photo to open it with: its kept thumbnail for that modification time
    // (the newest kept one when there is none or no time is given), else the photo itself,
    // decoded within `px`.
    Q_INVOKABLE QString photoPreview(const QString& path, int px, const QVariant& modified = QVariant()) const;
    // What the viewer opens a file with, handed to `done` as { preview, aspect }: the picture its
    // tile shows (an image source, "" for none) and that picture's width over height (0 when not
    // known). `done` is called once, also when there is neither.
    Q_INVOKABLE void viewerHandoff(const QString& path, const QVariant& modified, const QJSValue& done);
    // The picture part of it, at once, with no disk read.
    Q_INVOKABLE QString viewerPreview(const QString& path, const QVariant& modified) const;
    Q_INVOKABLE static int thumbPx(double size, double devicePixelRatio);
    // Whether a path is a source file, whose paper is set in the mono face.
    Q_INVOKABLE static bool isCode(const QString& path);
    // "image", "video", "audio", "pdf", "apk", or "" when the host cannot picture the file.
    Q_INVOKABLE static QString thumbKind(const QString& path);
    // The language icon of a source file, in its light variant when `light`; "" for a file
    // that is not code, or whose icon this build does not carry.
    Q_INVOKABLE static QString codeIcon(const QString& path, bool light);
    // The name of a code file's language, as the code page names it ("Python", "Rust").
    Q_INVOKABLE static QString codeLanguage(const QString& path);
    // The side of the language badge on a paper whose shorter side is `side`: 0 where the
    // paper is too small to carry one.
    Q_INVOKABLE static double codeBadgeSize(double side);
    // Whether the file is read as text for its paper.
    Q_INVOKABLE static bool isText(const QString& path);

private:
    Thumbnails* m_thumbnails;
    QTimer m_frame;
    RestoreQueue m_restores;
    std::shared_ptr<SharedSnippets> m_snippets;
};

} // namespace parvolan
