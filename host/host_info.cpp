#include "host/host_info.h"

#include "host/velk_answer.h"
#include "host/velk_awake.h"

#include <QHash>
#include <QUrl>

namespace parvolan {

namespace {

struct ReasonSwitch {
    const char* reason;
    bool on;
};

// The methods that switch a keep-awake reason, and how.
const QHash<QString, ReasonSwitch>& reasonSwitches() {
    static const QHash<QString, ReasonSwitch> switches = {
        {QStringLiteral("startBackgroundService"), {"sharing", true}},
        {QStringLiteral("stopBackgroundService"), {"sharing", false}},
        {QStringLiteral("peerLinkShow"), {"peers", true}},
        {QStringLiteral("peerLinkHide"), {"peers", false}},
        {QStringLiteral("nearbyLock"), {"nearby", true}},
        {QStringLiteral("nearbyUnlock"), {"nearby", false}},
    };
    return switches;
}

// Only text is shown; anything else in the map reads as empty.
LinkNotification::Content linkContentOf(const QVariantMap& arguments) {
    const auto text = [&](const char* key) {
        const QVariant value = arguments.value(QString::fromLatin1(key));
        return value.typeId() == QMetaType::QString ? value.toString() : QString();
    };
    return {text("title"), text("text"), text("button")};
}

// Only an http(s) address is shown as one; anything else reads as no address yet.
QString sharingUrlOf(const QVariantMap& arguments) {
    const QVariant value = arguments.value(QStringLiteral("serverUrl"));
    if (value.typeId() != QMetaType::QString)
        return {};
    const QUrl url(value.toString(), QUrl::StrictMode);
    const bool web = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    return url.isValid() && web && !url.host().isEmpty() ? url.toString() : QString();
}

} // namespace

HostInfo::HostInfo(toolkit::BinaryMessenger& messenger, VelkAwake& awake, SystemFacts facts,
                   std::shared_ptr<PhoneWifi> direct, std::shared_ptr<LinkNotification> link,
                   std::shared_ptr<SharingNotification> sharing)
    : m_channel(messenger, QStringLiteral("parvolan_background_service"))
    , m_awake(awake)
    , m_facts(std::move(facts))
    , m_direct(std::move(direct))
    , m_link(std::move(link))
    , m_sharing(std::move(sharing))
    , m_self(std::make_shared<HostInfo*>(this)) {
    m_channel.setMethodCallHandler(
        [self = std::weak_ptr<HostInfo*>(m_self)](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            if (const auto alive = self.lock())
                (*alive)->handle(call, result);
        });
}

// The messenger may be gone first (the registry outlives a test's host): the channel is left alone.
HostInfo::~HostInfo() = default;

void HostInfo::handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
    const QString& method = call.method;
    const QVariantMap arguments = call.argumentMap();
    if (const auto found = reasonSwitches().constFind(method); found != reasonSwitches().constEnd()) {
        m_awake.set(QString::fromLatin1(found->reason), found->on);
        if (m_link && method == QLatin1String("peerLinkShow"))
            m_link->show(linkContentOf(arguments));
        else if (m_link && method == QLatin1String("peerLinkHide"))
            m_link->hide();
        else if (m_sharing && method == QLatin1String("startBackgroundService"))
            m_sharing->show(sharingUrlOf(arguments));
        else if (m_sharing && method == QLatin1String("stopBackgroundService"))
            m_sharing->hide();
        result.success(true);
        return;
    }
    // The facts come from the system bus and the disk: a worker reads them.
    if (method == QLatin1String("getStorageInfo")) {
        velkAnswer(result, [facts = m_facts] { return toolkit::MethodOutcome(QVariant(facts.storageInfo())); });
        return;
    }
    if (method == QLatin1String("getNetworkInfo")) {
        velkAnswer(result, [facts = m_facts] { return toolkit::MethodOutcome(QVariant(facts.networkInfo())); });
        return;
    }
    if (method == QLatin1String("directKeepsInternet")) {
        velkAnswer(result, [facts = m_facts] { return toolkit::MethodOutcome(QVariant(facts.keepsInternet())); });
        return;
    }
    if (method == QLatin1String("localNetwork")) {
        // Linux asks no permission for the local network: any host may be reached.
        const bool hasHost = arguments.value(QStringLiteral("host")).typeId() == QMetaType::QString;
        result.success(hasHost ? QStringLiteral("allowed") : QStringLiteral("unknown"));
        return;
    }
    if (method == QLatin1String("directMayJoin")) {
        // NetworkManager shows Wi-Fi names to every user; there is nothing to ask for.
        result.success(true);
        return;
    }
    if (method == QLatin1String("directChannels")) {
        // Read at once: the phone waits for the list before it opens its network. The link
        // compares the phone's frequency in MHz with it, so each 5 GHz channel goes as its centre.
        QVariantList channels;
        for (const int channel : m_direct ? m_direct->channels() : QList<int>{})
            channels.append(5000 + 5 * channel);
        result.success(channels);
        return;
    }
    if (m_direct && method == QLatin1String("directJoin")) {
        directJoin(arguments, result);
        return;
    }
    if (m_direct && method == QLatin1String("directLeave")) {
        directLeave(arguments, result);
        return;
    }
    // No settings pane to open for a permission Linux does not have; the phone build's methods
    // have nothing to do here.
    static const QStringList fixedNull = {QStringLiteral("localNetworkSettings"), QStringLiteral("getInitialLink"),
                                          QStringLiteral("updateServerUrl"), QStringLiteral("updateQuickSettingsTile")};
    if (fixedNull.contains(method)) {
        result.success();
        return;
    }
    result.notImplemented();
}

void HostInfo::directJoin(const QVariantMap& arguments, const toolkit::MethodResult& result) {
    const QVariant ssid = arguments.value(QStringLiteral("ssid"));
    const QVariant passphrase = arguments.value(QStringLiteral("passphrase"));
    const QVariant host = arguments.value(QStringLiteral("host"));
    for (const QVariant& value : {ssid, passphrase, host}) {
        if (value.typeId() != QMetaType::QString) {
            result.error(QStringLiteral("direct"), QStringLiteral("missing network"));
            return;
        }
    }
    m_direct->join(ssid.toString(), passphrase.toString(), host.toString(), [result](PhoneWifi::Joined joined) {
        if (joined.address)
            result.success(QVariantMap{{QStringLiteral("host"), *joined.address}});
        else
            result.error(QStringLiteral("direct"), joined.failure.value_or(QStringLiteral("could not join")));
    });
}

void HostInfo::directLeave(const QVariantMap& arguments, const toolkit::MethodResult& result) {
    const QVariant host = arguments.value(QStringLiteral("host"));
    const QVariant ssid = arguments.value(QStringLiteral("ssid"));
    m_direct->leave(host.typeId() == QMetaType::QString ? host.toString() : QString(),
                    ssid.typeId() == QMetaType::QString ? std::optional<QString>(ssid.toString()) : std::nullopt,
                    [result](std::optional<QString> address) {
                        result.success(address ? QVariant(*address) : QVariant());
                    });
}

} // namespace parvolan
