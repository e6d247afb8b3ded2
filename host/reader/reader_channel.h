#pragma once

#include "host/native_registry.h"
#include "toolkit/method_channel.h"

#include <QImage>
#include <QThreadPool>
#include <QVariantMap>

#include <memory>

namespace parvolan {

// Answers the content index on "parvolan/reader": the printed text of photos, of evenly spaced
// frames of videos and of scanned PDF pages, and the page text of PDFs. Picture labels would
// need a classifier that no package here provides, so every reading has an empty label list.
// Each request decodes in a worker and keeps nothing.
class ReaderChannel : public NativeFeature {
public:
    // Pictures are recognised at this size at most: large enough for print on a photo, and a
    // picture of any size is decoded straight to it or refused.
    static constexpr int kPhotoSide = 2048;
    static constexpr int kFrameSide = 1024;

    explicit ReaderChannel(toolkit::BinaryMessenger& messenger);
    ~ReaderChannel() override;

    void handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result);

    // The answers, each blocking its caller's thread.
    static QVariantMap look(const QImage& picture);
    static QVariantMap photo(const QString& path);
    static QVariantMap video(const QString& path, qint64 from, qint64 count, qint64 every, qint64 limit);
    static QVariantMap pdf(const QString& path, qint64 pages);

private:
    // Reading is background work the person never waits on: it runs on threads of its own at a
    // low priority, so recognising a folder of photos does not slow what they do.
    std::unique_ptr<QThreadPool> m_readers;
    toolkit::MethodChannel m_channel;
};

} // namespace parvolan
