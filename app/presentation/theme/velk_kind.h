#pragma once

#include <QColor>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace parvolan {

// The eleven file kinds of the interface, each with its label, tint and icon. The tints are the
// same in both colour sets, so a kind is recognisable whatever the appearance.
class VelkKind {
    Q_GADGET
    Q_PROPERTY(int index READ index CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QColor tint READ tint CONSTANT)
    Q_PROPERTY(QString iconText READ iconText CONSTANT)
    Q_PROPERTY(bool mirrorsInRightToLeft READ mirrorsInRightToLeft CONSTANT)
public:
    // `folder`, `downloads` and `received` never come out of `of`: screens choose them for
    // folders, the Downloads folder and the received-files folder.
    enum Value : quint8 {
        folder,
        photos,
        videos,
        audio,
        documents,
        code,
        downloads,
        received,
        archives,
        apps,
        other,
    };
    Q_ENUM(Value)

    constexpr VelkKind(Value value = other)
        : m_value(value) {}

    constexpr Value value() const { return m_value; }
    int index() const { return int(m_value); }
    QString name() const;
    QString label() const;
    QColor tint() const;
    // The kind's icon: its character in the shipped icon font.
    QString iconText() const;
    // The received icon points the way the text reads, so it is flipped in right-to-left text.
    bool mirrorsInRightToLeft() const { return m_value == received; }

    // All eleven, in index order.
    static const QList<VelkKind>& values();

    // The kind of a file by its name alone; `size` (bytes, when known) lets a large transport
    // stream stay out of `code`.
    static VelkKind of(const QString& name, std::optional<qint64> size = std::nullopt);

    friend constexpr bool operator==(VelkKind a, VelkKind b) { return a.m_value == b.m_value; }

private:
    Value m_value;
};

} // namespace parvolan

Q_DECLARE_METATYPE(parvolan::VelkKind)
