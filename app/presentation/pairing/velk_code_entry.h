#pragma once

#include "app/core/async/task.h"
#include "app/services/connect/velk_connect_code.h"
#include "app/services/connect/velk_connect_dispatcher.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// Where a connect code enters by hand: a pasted link, or a QR code read from a picture (a
// screenshot of another device's code). Either is read with the one code parser and acted on
// by the one connect dispatcher; a pasted link is handled exactly as the same text scanned,
// and every refusal shows the dispatcher's own sentence.
class VelkCodeEntry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(QString busyText READ busyText NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString webHost READ webHost CONSTANT)
    // The item that opened the sheet: codes handed over are acted on and reported there, since
    // the sheet itself closes first.
    Q_PROPERTY(QObject* opener READ opener WRITE setOpener NOTIFY openerChanged)
public:
    static inline const QString kNoCodeInPicture = QStringLiteral("No QR code found in that picture.");

    // Over the installed dispatcher.
    explicit VelkCodeEntry(QObject* parent = nullptr);
    VelkCodeEntry(VelkConnectDispatcher* dispatcher, QString webHost, QObject* parent = nullptr);
    ~VelkCodeEntry() override;

    // The text of the first QR code in the picture, if any.
    static std::optional<QString> readQr(const QImage& image);

    // Acts on the field's text as a pasted link.
    Q_INVOKABLE void submit();
    // Reads a QR code from a picture file and acts on it as a scanned code.
    Q_INVOKABLE void readPicture(const QUrl& file);
    // Puts the clipboard's trimmed text into the field.
    Q_INVOKABLE void pasteFromClipboard();

    // Acts on `text` read from `source`; done once the outcome is known.
    Task<void> enter(QString text, VelkConnectSource source);

    QString text() const { return m_text; }
    void setText(const QString& text);
    QString error() const { return m_error; }
    QString busyText() const { return m_busyText; }
    bool busy() const { return !m_busyText.isEmpty(); }
    QString webHost() const { return m_webHost; }
    QObject* opener() const { return m_opener.data(); }
    void setOpener(QObject* opener);

signals:
    void textChanged();
    void openerChanged();
    void stateChanged();
    // The code opens another screen (pairing, a shared address): the sheet closes now and the
    // dispatcher goes on with it.
    void handedOver();
    // A browser was linked here; the sheet closes.
    void linked();

private:
    void setState(QString error, QString busyText);
    Task<void> readFile(QString path);
    Task<void> readImage(QImage image);
    Task<void> readWith(std::function<std::optional<QString>()> work);

    VelkConnectDispatcher* m_dispatcher;
    QString m_webHost;
    QPointer<QObject> m_opener;
    QString m_text;
    QString m_error;
    QString m_busyText;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace parvolan
