#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class SettingsStore;

// The code editor's text size and line wrapping: one choice for every file, applied at once and
// kept in the settings store, so the next editor (after a restart too) opens the same way.
class CodeEditorLook : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double fontSize READ fontSize NOTIFY changed)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY changed)
    Q_PROPERTY(bool canShrink READ canShrink NOTIFY changed)
    Q_PROPERTY(bool canGrow READ canGrow NOTIFY changed)
    Q_PROPERTY(bool wrap READ wrap WRITE setWrap NOTIFY changed)
public:
    static inline const QString kFontKey = QStringLiteral("code_editor_font");
    static inline const QString kWrapKey = QStringLiteral("code_editor_wrap");
    static constexpr double kDefaultSize = 13.5;
    static constexpr double kMinSize = 10;
    static constexpr double kMaxSize = 22;

    // Over the run's settings store.
    explicit CodeEditorLook(QObject* parent = nullptr);
    // Reads the stored choices; a stored size out of range is brought back into it. Null keeps
    // the defaults and stores nothing.
    explicit CodeEditorLook(SettingsStore* settings, QObject* parent = nullptr);

    double fontSize() const { return m_fontSize; }
    // "13.5 pt", "14 pt": no decimals when whole, else one.
    QString sizeText() const;
    bool canShrink() const { return m_fontSize > kMinSize; }
    bool canGrow() const { return m_fontSize < kMaxSize; }
    bool wrap() const { return m_wrap; }

    // One point smaller or larger, within 10 to 22.
    Q_INVOKABLE void shrink();
    Q_INVOKABLE void grow();
    void setWrap(bool wrap);

signals:
    void changed();

private:
    void setFontSize(double size);
    SettingsStore* m_settings = nullptr;
    double m_fontSize = kDefaultSize;
    bool m_wrap = false;
};

} // namespace parvolan
