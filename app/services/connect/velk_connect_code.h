#pragma once

// Reading a scanned or pasted connect code: outside input, turned into one of a closed set of
// kinds or a refusal with its reason. Reading never fails and never touches the network.

#include <QByteArray>
#include <QString>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace parvolan {

// An invitation to pair with another device.
struct PeerInviteCode {
    QString host;               // a private IPv4 address
    int port = 0;               // 1 to 65535
    QString fp;                 // 64 lower-case hexadecimal characters: its certificate's fingerprint
    QString code;               // 64 lower-case hexadecimal characters: the pairing code
    std::optional<QString> name; // the other device's name, when it gave a usable one
    bool universal = false;     // the site-link form; false for the older "/velk-peer" form

    // The invitation in the older link form, which the pairing client reads:
    // "https://<host>:<port>/velk-peer#fp=<fp>&code=<code>".
    QString link() const;
    bool operator==(const PeerInviteCode&) const = default;
};

// An invitation to link a browser session.
struct BrowserSessionCode {
    QString session;                // ^[A-Za-z0-9_-]{8,64}$
    std::optional<QByteArray> key;  // 32 bytes
    int version = 1;                // 1 without a key, 2 with one
    bool operator==(const BrowserSessionCode&) const = default;
};

// The address of another device's web file server: "http://<host>:9999<path>[?<query>]".
struct ShareAddressCode {
    QString uri;
    bool operator==(const ShareAddressCode&) const = default;
};

// The address of a receiver of an older version: "http://<host>:45679/".
struct OldReceiverCode {
    QString uri;
    bool operator==(const OldReceiverCode&) const = default;
};

enum class UnknownReason { empty, tooLong, notParvolan, brokenParvolan, newerVersion };

QString toString(UnknownReason reason);

// A text that is none of the kinds, and why.
struct UnknownCode {
    UnknownReason reason = UnknownReason::notParvolan;
    bool operator==(const UnknownCode&) const = default;
};

// One read connect code.
class VelkConnectCode {
public:
    using Kind = std::variant<PeerInviteCode, BrowserSessionCode, ShareAddressCode, OldReceiverCode, UnknownCode>;

    // The longest text read, in UTF-16 code units before trimming.
    static constexpr qsizetype kMaxLength = 2048;

    // Reads scanned or pasted text. `webHost` is the product's public web host, whose site
    // links are read as codes.
    static VelkConnectCode parse(const QString& text, const QString& webHost);

    // Any one kind is a code.
    template <typename T, typename = std::enable_if_t<std::is_constructible_v<Kind, T&&>>>
    VelkConnectCode(T&& kind)
        : m_kind(std::forward<T>(kind)) {}

    const Kind& kind() const { return m_kind; }
    template <typename T> const T* as() const { return std::get_if<T>(&m_kind); }

    // For logs: the kind's name and its main fields, without any secret ("PeerInviteCode(
    // 192.168.1.20:45678, Desk, universal)"). A browser session is its only credential, so
    // only a short hash of it is shown; of a share address, the query is left out.
    QString logForm() const;

    bool operator==(const VelkConnectCode&) const = default;

private:
    Kind m_kind;
};

} // namespace parvolan
