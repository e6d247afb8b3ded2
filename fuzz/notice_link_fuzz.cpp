// A notice link's frames, and the notice records inside them, on any bytes: a frame is taken or
// dropped, never crashes, and every record taken stays within its bounds and writes out to a
// record that reads back the same.

#include "app/services/phone_link/notice_link_messages.h"
#include "app/services/phone_link/velk_notice.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

void check(const parvolan::VelkNotice& notice) {
    using parvolan::VelkNotice;
    if (notice.key.isEmpty() || notice.key.size() > VelkNotice::kKeyLimit ||
        notice.package.size() > VelkNotice::kPackageLimit || notice.app.size() > VelkNotice::kAppLimit ||
        notice.title.size() > VelkNotice::kTitleLimit || notice.text.size() > VelkNotice::kTextLimit ||
        (notice.sub && notice.sub->size() > VelkNotice::kSubLimit) || notice.actions.size() > VelkNotice::kActionLimit ||
        (notice.avatar && notice.avatar->size() > VelkNotice::kAvatarBytesLimit))
        std::abort();
    for (const parvolan::NoticeAction& action : notice.actions)
        if (action.title.size() > parvolan::NoticeAction::kTitleLimit)
            std::abort();
    const auto back = VelkNotice::fromJson(notice.toJson(), notice.link, [] { return kNow; });
    if (!back || !(*back == notice))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString frame = QString::fromUtf8(bytes);
    const auto message = parvolan::NoticeLinkMessage::read(frame, QStringLiteral("fp:ab"), [] { return kNow; });
    if (message) {
        if (message->notices.size() > parvolan::NoticeLinkMessage::kListLimit ||
            (message->text && message->text->size() > parvolan::NoticeLinkMessage::kReplyLimit))
            std::abort();
        for (const parvolan::VelkNotice& notice : message->notices)
            check(notice);
    }
    // The same bytes as one bare record, as the host hands them over.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject())
        if (const auto notice = parvolan::VelkNotice::fromJson(document.object(), QString(), [] { return kNow; }))
            check(*notice);
    return 0;
}
