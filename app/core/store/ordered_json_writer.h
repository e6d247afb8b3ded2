#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

namespace parvolan {

// Writes a JSON object's members in the order they are added; QJsonObject would sort them.
// Used where the text itself matters: stored records that should stay stable, and datagrams
// whose key order other devices expect.
class OrderedJsonWriter {
public:
    void add(const QString& key, const QByteArray& encodedValue) {
        if (!m_text.isEmpty())
            m_text += ',';
        m_text += encode(QJsonValue(key));
        m_text += ':';
        m_text += encodedValue;
    }
    void add(const QString& key, const QJsonValue& value) { add(key, encode(value)); }
    void add(const QString& key, qint64 value) { add(key, QByteArray::number(value)); }

    QByteArray text() const { return '{' + m_text + '}'; }

    // Qt's own writer does the escaping: the value is written as the one element of an array
    // and the brackets are cut off.
    static QByteArray encode(const QJsonValue& value) {
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return wrapped.mid(1, wrapped.size() - 2);
    }

private:
    QByteArray m_text;
};

} // namespace parvolan
