#pragma once
// The same bytes to upload from memory or from a file. A direct reply reads a memory body itself
// on the event loop and hands a file body's file to a sending thread, so a test of an upload runs
// once with each.

#include <QBuffer>
#include <QTemporaryFile>

#include <gtest/gtest.h>

namespace parvolan::test {

enum class UploadFrom { memory, file };

inline const char* uploadFromName(UploadFrom from) {
    return from == UploadFrom::memory ? "memory" : "file";
}

class UploadSource {
public:
    UploadSource(UploadFrom from, const QByteArray& bytes) {
        if (from == UploadFrom::memory) {
            m_buffer.setData(bytes);
            EXPECT_TRUE(m_buffer.open(QIODevice::ReadOnly));
            m_device = &m_buffer;
            return;
        }
        EXPECT_TRUE(m_file.open());
        EXPECT_EQ(m_file.write(bytes), bytes.size());
        EXPECT_TRUE(m_file.flush());
        EXPECT_TRUE(m_file.seek(0));
        m_device = &m_file;
    }
    QIODevice& device() { return *m_device; }
    qint64 size() const { return m_device->size(); }

private:
    QBuffer m_buffer;
    QTemporaryFile m_file;
    QIODevice* m_device = nullptr;
};

} // namespace parvolan::test
