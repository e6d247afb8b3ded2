/*
 * Turns two facts about a live client, whether it has a cable road and whether it has a direct
 * road, into the label, icon and texts of a chip. The follower holds one client at a time, reads
 * both facts again on each roadChanges signal and stores them as an optional pair, so "nothing
 * known" stays distinct from "plain Wi-Fi". Each reading ends in changed, and the wording is built
 * from the stored pair only when asked for.
 */
#include "app/presentation/connect/velk_link_chip.h"

#include "app/services/peer/client/secure_peer_client.h"

namespace parvolan {

VelkLinkFace VelkLinkFace::of(bool cable, bool direct) {
    if (cable)
        return {Kind::cable, 0xF026D, QObject::tr("Cable"),
                QObject::tr("Connected by USB cable. Wi-Fi takes over if you unplug it."), QObject::tr("By cable"), true};
    if (direct)
        return {Kind::direct, 0xF02C2, QObject::tr("Direct"),
                QObject::tr("Connected over the phone's own Wi-Fi for a big transfer. Your usual Wi-Fi comes back "
                            "when it is done."),
                QObject::tr("Over the phone's own Wi-Fi"), true};
    return {Kind::wifi, 0xF02BF, QObject::tr("Wi-Fi"), QObject::tr("Connected over Wi-Fi"), QObject::tr("Over Wi-Fi"),
            false};
}

QVariantMap VelkLinkFace::toMap() const {
    // The order must match Kind, whose integer value is the index: Kind::direct is 2 and yields
    // "direct".
    static const char* const kinds[] = {"wifi", "cable", "direct"};
    return {{QStringLiteral("kind"), QString::fromLatin1(kinds[int(kind)])},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("label"), label},
            {QStringLiteral("tooltip"), tooltip},
            {QStringLiteral("spoken"), spoken},
            {QStringLiteral("special"), special}};
}

VelkClientRoads::VelkClientRoads(QObject* parent) : QObject(parent) {}

VelkClientRoads::~VelkClientRoads() {
    unfollow();
}

void VelkClientRoads::follow(std::shared_ptr<SecurePeerClient> client) {
    // Without this, signals from the previous client would still reach read().
    unfollow();
    m_client = std::move(client);
    if (m_client && !m_client->closed()) {
        SecurePeerClient* raw = m_client.get();
        m_connections.append(connect(raw, &SecurePeerClient::roadChanges, this, &VelkClientRoads::read));
        m_connections.append(connect(raw, &SecurePeerClient::closing, this, [this] {
            unfollow();
            // Cleared before the signal, so a binding that reads known in response already gets
            // false.
            m_flags.reset();
            emit changed();
        }));
    }
    // Runs for a null or closed client too, which clears the flags left by the one before.
    read();
}

void VelkClientRoads::read() {
    if (!m_client || m_client->closed())
        m_flags.reset();
    else
        m_flags = std::pair{m_client->cableRoad().has_value(), m_client->directRoad().has_value()};
    emit changed();
}

void VelkClientRoads::unfollow() {
    for (const QMetaObject::Connection& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_client.reset();
}

std::optional<VelkLinkFace> VelkClientRoads::face() const {
    if (!m_flags)
        return std::nullopt;
    return VelkLinkFace::of(m_flags->first, m_flags->second);
}

} // namespace parvolan
