#pragma once
// A DLNA renderer as far as the finder and the session can tell: an SSDP responder and an HTTP
// server (on loopback, or on a virtual host's network listening to the SSDP group) with a
// description and SOAP answers the test scripts.

#include "app/core/http/http_server.h"
#include "app/services/cast/dlna_documents.h"
#include "toolkit/completer.h"

#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace parvolan::test {

struct SoapCall {
    QString service;
    QString action;
    QMap<QString, QString> arguments;
};

class FakeRenderer {
public:
    // Where it answers: loopback and a port of its own for searches sent straight to it, or an
    // address of a virtual host, answering searches sent to the SSDP group there.
    struct Place {
        QHostAddress address = QHostAddress(QHostAddress::LocalHost);
        bool ssdpGroup = false;
    };

    FakeRenderer() : FakeRenderer(Place{}) {}
    explicit FakeRenderer(const Place& place) : m_address(place.address) {
        http::ServerOptions options;
        options.address = place.address;
        m_server = std::make_unique<http::Server>(
            options, [this](http::Request& request, http::Response& response) { return handle(request, response); });
        EXPECT_TRUE(m_server->start());
        if (place.ssdpGroup) {
            EXPECT_TRUE(m_ssdp.bind(QHostAddress::AnyIPv4, 1900, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
            EXPECT_TRUE(m_ssdp.joinMulticastGroup(QHostAddress(QStringLiteral("239.255.255.250"))));
        } else {
            EXPECT_TRUE(m_ssdp.bind(place.address, 0));
        }
        QObject::connect(&m_ssdp, &QUdpSocket::readyRead, &m_ssdp, [this] { answerSearches(); });
    }
    ~FakeRenderer() { m_server->stop(true); }

    quint16 ssdpPort() const { return m_ssdp.localPort(); }
    QUrl location() const {
        QUrl url(QStringLiteral("http:///description.xml"));
        url.setHost(m_address.toString());
        url.setPort(m_server->serverPort());
        return url;
    }

    // What the renderer describes itself with.
    QString name = QStringLiteral("Living room");
    QString udn = QStringLiteral("uuid:renderer-1");
    bool withRenderingControl = true;
    bool withConnectionManager = true;
    QString sink = QStringLiteral("http-get:*:video/mp4:*,http-get:*:audio/mpeg:*");
    // Answers: the description's status, and per action the values or a refusal.
    int descriptionStatus = 200;
    QString transportState = QStringLiteral("STOPPED");
    QString relTime = QStringLiteral("0:00:00");
    QString trackDuration = QStringLiteral("0:00:00");
    std::function<std::optional<QString>(const SoapCall&)> refuse = [](const SoapCall&) { return std::nullopt; };
    // How many search replies each search gets.
    int repliesPerSearch = 1;
    // When set, the description is answered only once it completes.
    std::optional<toolkit::Completer<void>> holdDescription;
    // When set, the bytes sent in place of the description, and in place of the answer to an
    // action: what a hostile renderer sends.
    std::optional<QByteArray> descriptionText;
    std::function<std::optional<QByteArray>(const SoapCall&)> answerText = [](const SoapCall&) { return std::nullopt; };

    int searches = 0;
    int descriptionReads = 0;
    QList<SoapCall> calls;
    QStringList actions() const {
        QStringList names;
        for (const SoapCall& call : calls)
            names.append(call.action);
        return names;
    }

private:
    void answerSearches() {
        while (m_ssdp.hasPendingDatagrams()) {
            const QNetworkDatagram search = m_ssdp.receiveDatagram();
            if (!search.data().startsWith("M-SEARCH"))
                continue;
            ++searches;
            const QByteArray reply = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " +
                                     location().toEncoded() + "\r\nST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n";
            for (int i = 0; i < repliesPerSearch; ++i)
                m_ssdp.writeDatagram(reply, search.senderAddress(), quint16(search.senderPort()));
        }
    }

public:
    // The description it gives of itself, with `before` ahead of its device element.
    QByteArray description(const QByteArray& before = {}) const {
        auto service = [](const QString& type, const char* control) {
            return "<service><serviceType>" + type.toUtf8() + "</serviceType><controlURL>" + control +
                   "</controlURL></service>";
        };
        QByteArray services = service(DlnaService::kAvTransport, "/av");
        if (withRenderingControl)
            services += service(DlnaService::kRenderingControl, "/rc");
        if (withConnectionManager)
            services += service(DlnaService::kConnectionManager, "/cm");
        return R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0">)" + before + "<device><friendlyName>" +
               name.toUtf8() + "</friendlyName><modelName>Renderer</modelName><UDN>" + udn.toUtf8() +
               "</UDN><serviceList>" + services + "</serviceList></device></root>";
    }

private:
    QMap<QString, QString> valuesFor(const QString& action) const {
        if (action == QLatin1String("GetTransportInfo"))
            return {{QStringLiteral("CurrentTransportState"), transportState}};
        if (action == QLatin1String("GetPositionInfo"))
            return {{QStringLiteral("RelTime"), relTime}, {QStringLiteral("TrackDuration"), trackDuration}};
        if (action == QLatin1String("GetProtocolInfo"))
            return {{QStringLiteral("Source"), QString()}, {QStringLiteral("Sink"), sink}};
        return {};
    }

    QCoro::Task<void> handle(http::Request& request, http::Response& response) {
        using namespace std::chrono_literals;
        if (request.method() == "GET" && request.path() == QLatin1String("/description.xml")) {
            ++descriptionReads;
            if (holdDescription) {
                const toolkit::Completer<void> wait = *holdDescription;
                co_await wait;
            }
            // Computed first: GCC 12 destroys a conditional inside an awaited expression twice.
            const QByteArray text =
                descriptionStatus != 200 ? QByteArray() : descriptionText ? *descriptionText : description();
            co_await response.send(descriptionStatus, "text/xml", text);
            co_return;
        }
        const QByteArray body = co_await request.readAll(1 << 20, 5000ms);
        static const QRegularExpression soapAction(QStringLiteral("^\"([^#]+)#(\\w+)\"$"));
        const auto match = soapAction.match(QString::fromUtf8(request.header("soapaction")));
        SoapCall call;
        call.service = match.captured(1);
        call.action = match.captured(2);
        call.arguments = argumentsOf(body, call.action);
        calls.append(call);
        if (const auto raw = answerText(call)) {
            co_await response.send(200, "text/xml; charset=\"utf-8\"", *raw);
            co_return;
        }
        if (const auto refusal = refuse(call)) {
            const QByteArray fault = "<s:Envelope><s:Body><s:Fault><detail><UPnPError><errorDescription>" +
                                     refusal->toUtf8() +
                                     "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
            co_await response.send(500, "text/xml", fault);
            co_return;
        }
        QByteArray answer = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" +
                            call.action.toUtf8() + "Response xmlns:u=\"" + call.service.toUtf8() + "\">";
        const auto values = valuesFor(call.action);
        for (auto it = values.begin(); it != values.end(); ++it)
            answer += "<" + it.key().toUtf8() + ">" + dlnaEscape(it.value()).toUtf8() + "</" + it.key().toUtf8() + ">";
        answer += "</u:" + call.action.toUtf8() + "Response></s:Body></s:Envelope>";
        co_await response.send(200, "text/xml; charset=\"utf-8\"", answer);
    }

    // The arguments of a request are the children of its "u:<action>" element, read the same way
    // as an answer's values.
    static QMap<QString, QString> argumentsOf(QByteArray body, const QString& action) {
        body.replace(("<u:" + action + " ").toUtf8(), ("<u:" + action + "Response ").toUtf8());
        body.replace(("</u:" + action + ">").toUtf8(), ("</u:" + action + "Response>").toUtf8());
        return dlnaSoapResult(body, action);
    }

    QHostAddress m_address;
    std::unique_ptr<http::Server> m_server;
    QUdpSocket m_ssdp;
};

} // namespace parvolan::test
