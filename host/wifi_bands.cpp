/*
 * Asks the kernel over generic netlink (nl80211) which frequencies the radio behind a network
 * interface can use, and separately turns frequencies in MHz into 5 GHz channel numbers.
 * wirelessFrequencies sends one dump request, and libnl calls collectFrequencies for each valid
 * message of the answer, which appends to the caller's list. Failures are not reported apart: they
 * leave the list empty, or holding what had arrived by then.
 */
#include "host/wifi_bands.h"

#include <QSet>

#include <algorithm>

#include <linux/nl80211.h>
#include <net/if.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>

namespace parvolan {

QList<int> fiveGhzChannels(const QList<int>& frequencies) {
    // A set, so a frequency listed twice gives one channel. For example 5180 becomes (5180 - 5000)
    // / 5 = 36, while 2412 lies outside the range and 5182 is off the 5 MHz grid; both are
    // dropped.
    QSet<int> channels;
    for (const int mhz : frequencies) {
        // The 5 GHz band's channels sit every 5 MHz above 5000 MHz.
        if (mhz >= 5150 && mhz <= 5895 && (mhz - 5000) % 5 == 0)
            channels.insert((mhz - 5000) / 5);
    }
    QList<int> sorted(channels.begin(), channels.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

namespace {

// Collects the enabled frequencies of every band of the answered radio.
int collectFrequencies(nl_msg* message, void* into) {
    auto* frequencies = static_cast<QList<int>*>(into);
    // Indexed by attribute type, hence the extra slot; types absent from the message stay null.
    nlattr* attributes[NL80211_ATTR_MAX + 1] = {};
    auto* header = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(message)));
    nla_parse(attributes, NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0), nullptr);
    // In a split dump one radio's description is spread over several messages, and many of them
    // carry no bands.
    if (!attributes[NL80211_ATTR_WIPHY_BANDS])
        return NL_SKIP;
    nlattr* band = nullptr;
    int bandsLeft = 0;
    nla_for_each_nested(band, attributes[NL80211_ATTR_WIPHY_BANDS], bandsLeft) {
        nlattr* bandAttributes[NL80211_BAND_ATTR_MAX + 1] = {};
        nla_parse_nested(bandAttributes, NL80211_BAND_ATTR_MAX, band, nullptr);
        if (!bandAttributes[NL80211_BAND_ATTR_FREQS])
            continue;
        nlattr* frequency = nullptr;
        int frequenciesLeft = 0;
        nla_for_each_nested(frequency, bandAttributes[NL80211_BAND_ATTR_FREQS], frequenciesLeft) {
            nlattr* values[NL80211_FREQUENCY_ATTR_MAX + 1] = {};
            nla_parse_nested(values, NL80211_FREQUENCY_ATTR_MAX, frequency, nullptr);
            // Frequencies flagged as disabled are left out. Other limits, such as radar detection,
            // are not looked at, so those frequencies stay in.
            if (values[NL80211_FREQUENCY_ATTR_FREQ] && !values[NL80211_FREQUENCY_ATTR_DISABLED])
                frequencies->append(int(nla_get_u32(values[NL80211_FREQUENCY_ATTR_FREQ])));
        }
    }
    return NL_SKIP;
}

} // namespace

QList<int> wirelessFrequencies(const QString& name) {
    // Index 0 means that no interface has this name.
    const unsigned index = if_nametoindex(name.toLocal8Bit().constData());
    if (index == 0)
        return {};
    nl_sock* socket = nl_socket_alloc();
    if (!socket)
        return {};
    QList<int> frequencies;
    if (genl_connect(socket) == 0) {
        // The family's number is assigned at run time, so it is looked up by name. It is negative
        // when the kernel offers no nl80211, and then no message is allocated.
        const int family = genl_ctrl_resolve(socket, "nl80211");
        nl_msg* message = family >= 0 ? nlmsg_alloc() : nullptr;
        if (message) {
            // A split dump: newer radios list more bands than one message holds.
            genlmsg_put(message, NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, NLM_F_DUMP, NL80211_CMD_GET_WIPHY, 0);
            // Limits the dump to the radio this interface belongs to; without it the answer would
            // cover the other radios too.
            nla_put_u32(message, NL80211_ATTR_IFINDEX, index);
            nla_put_flag(message, NL80211_ATTR_SPLIT_WIPHY_DUMP);
            // Installed before sending, so the first answer already reaches it. The list is a
            // local, which is fine because receiving ends before this function returns.
            nl_socket_modify_cb(socket, NL_CB_VALID, NL_CB_CUSTOM, collectFrequencies, &frequencies);
            if (nl_send_auto(socket, message) >= 0)
                nl_recvmsgs_default(socket);
            // Sending does not take ownership of the message, so it is freed here whether or not
            // the send worked.
            nlmsg_free(message);
        }
    }
    // Also closes the connection, and runs when connecting failed.
    nl_socket_free(socket);
    return frequencies;
}

} // namespace parvolan
