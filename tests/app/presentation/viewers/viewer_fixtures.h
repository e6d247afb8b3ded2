#pragma once

// Files of every kind the viewer shows, made by the test: pictures, an animated GIF, a PDF,
// texts and archives, and cut copies of them.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <utility>
#include <vector>

namespace parvolan::test {

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A picture of `width` by `height` with a gradient, so it is not trivially compressible.
inline QByteArray picture(int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A GIF of `frames` frames, white and black in turn, each `delayCs` hundredths of a second, on a
// `width` by `height` screen whose corner pixel the frames paint (so a huge screen costs a few
// bytes). It plays `repeats` more times after its first pass; 0 writes no loop block (it plays
// once) and -1 loops for ever. The default: 1 by 1, two frames of 100 ms, for ever.
inline QByteArray animatedGif(int width = 1, int height = 1, int frames = 2, int delayCs = 10, int repeats = -1) {
    const auto le16 = [](int v) { return QByteArray(1, char(v & 0xff)) + QByteArray(1, char((v >> 8) & 0xff)); };
    QByteArray gif("GIF89a");
    gif.append(le16(width) + le16(height) + QByteArray::fromHex("800000" "ffffff" "000000"));
    if (repeats != 0)
        gif.append(QByteArray::fromHex("21ff0b") + QByteArray("NETSCAPE2.0") + QByteArray::fromHex("0301") +
                   le16(repeats < 0 ? 0 : repeats) + QByteArray(1, '\0'));
    // Each frame: its delay, its place, then the pixel as one LZW code between clear and end.
    for (int i = 0; i < frames; ++i) {
        gif.append(QByteArray::fromHex("21f90404") + le16(delayCs) + QByteArray::fromHex("0000"));
        gif.append(QByteArray::fromHex("2c0000000001000100" "00") + QByteArray::fromHex(i % 2 ? "02024c01" "00" : "02024401" "00"));
    }
    gif.append(';');
    return gif;
}

inline bool writePdf(const QString& path, int pages) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            writer.newPage();
        painter.drawText(QPointF(72, 72), QStringLiteral("Page %1").arg(i + 1));
    }
    return painter.end();
}

inline QByteArray utf16Text(const QString& text) {
    QByteArray bytes("\xff\xfe", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

// An archive of `entries` (name, data; a name ending in "/" is a folder) in a libarchive format,
// gzip-compressed when asked.
inline QByteArray archiveOf(int format, bool gzip, const std::vector<std::pair<QByteArray, QByteArray>>& entries) {
    std::vector<char> buffer(4 * 1024 * 1024);
    size_t used = 0;
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
    archive_write_set_format(writer.get(), format);
    if (gzip)
        archive_write_add_filter_gzip(writer.get());
    archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used);
    for (const auto& [name, data] : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.constData());
        archive_entry_set_filetype(entry.get(), name.endsWith('/') ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), data.size());
        archive_write_header(writer.get(), entry.get());
        if (!data.isEmpty())
            archive_write_data(writer.get(), data.constData(), size_t(data.size()));
    }
    archive_write_close(writer.get());
    return QByteArray(buffer.data(), qsizetype(used));
}

} // namespace parvolan::test
