#pragma once

#include "app/core/async/task.h"
#include "app/services/assistant/ask_agent.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace parvolan {

class VelkAskCard;

// The Ask panel's conversation: each request and its reply, the files found (six rows at
// most), the confirm card of a proposed change and, for a question, the model's short answer
// when a model is ready. One request at a time; replies that arrive after the panel closed
// are dropped with it.
class VelkAskConversation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY contextChanged)
    Q_PROPERTY(QStringList selection READ selection WRITE setSelection NOTIFY contextChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // Each item: "kind" ("asked" or "answer") and "text"; an answer also "rows" (VelkInsideRow's
    // maps), "more" (the line for rows not shown, or ""), "card" (a VelkAskCard or null),
    // "thinking" (a short answer is on its way) and "brief" (the short answer, or "").
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
public:
    static constexpr int rowsShown = 6;

    explicit VelkAskConversation(QObject* parent = nullptr);
    ~VelkAskConversation() override;

    QString folder() const { return m_folder; }
    void setFolder(const QString& folder);
    QStringList selection() const { return m_selection; }
    void setSelection(const QStringList& selection);
    bool busy() const { return m_busy; }
    QVariantList items() const;

    // Whether `text` would be sent now: not blank, and no request is being answered.
    Q_INVOKABLE bool canSend(const QString& text) const;
    // "sent", "space" (the request asks to free up space: the space page answers it) or ""
    // (nothing happened).
    Q_INVOKABLE QString send(const QString& text);
    // Opens hit `row` of answer `item`; a folder opens nothing.
    Q_INVOKABLE void openHit(int item, int row);

signals:
    void contextChanged();
    void busyChanged();
    void itemsChanged();
    // A found file to show, with the found files that still exist to page through.
    void openWanted(const QString& path, const QStringList& paths);

private:
    struct Item {
        bool asked = false;
        AskTurn turn;
        QString text;
        VelkAskCard* card = nullptr;
        bool thinking = false;
        QString brief;
    };

    static Task<void> answering(QPointer<VelkAskConversation> self, std::optional<AskAgent> agent, QString text,
                                QString folder, QStringList selection);
    static Task<void> briefing(QPointer<VelkAskConversation> self, int item, QString question, QList<ContentHit> hits,
                               bool roman);
    static Task<void> opening(QPointer<VelkAskConversation> self, ContentHit hit, QList<ContentHit> hits);
    void answered(AskTurn turn);
    std::optional<AskAgent> agent();

    QString m_folder;
    QStringList m_selection;
    bool m_busy = false;
    QList<Item> m_items;
    std::optional<AskAgent> m_agent;
};

} // namespace parvolan
