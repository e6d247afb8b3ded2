/*
 * Builds a ZIP in memory: libarchive hands each finished block to a static callback, which appends
 * it to a byte array owned by the maker. Entries are added one after another in a chain, and
 * finish() closes the archive before handing out the bytes, since the central directory is written
 * only at that point. docx() uses the same chain for the smallest set of parts the tests call a
 * Word document.
 */
#pragma once

// ZIP containers made in the test with libarchive, so office documents need no committed files.

#include <QByteArray>
#include <QList>
#include <QPair>

#include <archive.h>
#include <archive_entry.h>

#include <functional>
#include <memory>

namespace parvolan::test {

// The archive keeps a raw pointer to this object for its callback, so an instance must stay at one
// address: use it in place or as a temporary in one expression, and do not move it.
class ZipMaker {
public:
    ZipMaker()
        : m_archive(archive_write_new(), &archive_write_free) {
        archive_write_set_format_zip(m_archive.get());
        archive_write_open(m_archive.get(), this, nullptr, &ZipMaker::write, nullptr);
    }

    // An entry whose data comes from `fill`, called with a sink until it returns.
    ZipMaker& add(const QByteArray& name, qint64 size, const std::function<void(const std::function<void(const QByteArray&)>&)>& fill) {
        // The size goes into the header before any data, so `fill` has to deliver exactly `size`
        // bytes through the sink, in as many pieces as it likes.
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.constData());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), size);
        archive_write_header(m_archive.get(), entry.get());
        fill([this](const QByteArray& data) { archive_write_data(m_archive.get(), data.constData(), size_t(data.size())); });
        return *this;
    }

    ZipMaker& add(const QByteArray& name, const QByteArray& data) {
        // Capturing by reference is fine because `fill` runs before add() returns.
        return add(name, data.size(), [&data](const auto& sink) { sink(data); });
    }

    QByteArray finish() {
        archive_write_close(m_archive.get());
        return m_bytes;
    }

private:
    static la_ssize_t write(archive*, void* self, const void* buffer, size_t length) {
        static_cast<ZipMaker*>(self)->m_bytes.append(static_cast<const char*>(buffer), qsizetype(length));
        // Reporting the full length tells libarchive that the whole block was taken; a smaller
        // count would mean a partial write.
        return la_ssize_t(length);
    }

    // Declared before the archive so that it is destroyed after it: freeing an archive that was
    // never finished can still write through the callback.
    QByteArray m_bytes;
    std::unique_ptr<archive, decltype(&archive_write_free)> m_archive;
};

// A Word document whose body holds `body` (paragraph markup).
inline QByteArray docx(const QByteArray& body) {
    // `body` is pasted in unescaped, so it must be well-formed markup using the w: prefix declared
    // here.
    return ZipMaker()
        .add("[Content_Types].xml", "<Types/>")
        .add("word/document.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
             "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                 body + "</w:body></w:document>")
        .finish();
}

} // namespace parvolan::test
