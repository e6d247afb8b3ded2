// Switching a phone into accessory mode, checked against the control pipe: which requests go out,
// in which order, with which bytes, and where a refusal stops the switch.

#include "host/transport/cable_aoa.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace parvolan::cable;

namespace {

// The setup fields of one USB control transfer, together with the bytes sent along with it.
struct Request {
    std::uint8_t type = 0, request = 0;
    std::uint16_t value = 0, index = 0, length = 0;
    QByteArray data;
};

// Records every control request; answers the protocol query with `version` and refuses the
// request numbered `refuse` (0-based), if any.
class RecordingPipe : public UsbControlPipe {
public:
    RecordingPipe(std::uint16_t version, std::optional<std::size_t> refuse = std::nullopt)
        : m_version(version), m_refuse(refuse) {}

    int control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index, unsigned char* data,
                std::uint16_t length) override {
        Request seen{type, request, value, index, length, {}};
        // Only outgoing requests carry bytes worth keeping; for the query the buffer is still to
        // be filled. They are copied because the buffer belongs to the caller.
        if (type == CableAoa::kVendorOut && data)
            seen.data = QByteArray(reinterpret_cast<const char*>(data), length);
        requests.push_back(seen);
        // The request is already recorded at this point, so a refused one counts as sent: with
        // `refuse` 3, four requests are on the list.
        if (m_refuse && requests.size() - 1 == *m_refuse)
            return -9; // a stall
        if (request == CableAoa::kGetProtocol && data && length >= 2) {
            // Low byte first, as USB sends numbers: 0x0300 goes out as 00 then 03.
            data[0] = std::uint8_t(m_version & 0xFF);
            data[1] = std::uint8_t(m_version >> 8);
            return 2;
        }
        // Reports a complete transfer. For the start request that is 0, so the code under test
        // must take 0 as success there.
        return length;
    }

    std::vector<Request> requests;

private:
    std::uint16_t m_version;
    std::optional<std::size_t> m_refuse;
};

} // namespace

TEST(CableAoaTest, AcceptedSwitchAsksTheProtocolSendsSixZeroEndedStringsAndStarts) {
    RecordingPipe pipe(2);
    EXPECT_TRUE(CableAoa::start(pipe));
    // One protocol query, six strings and one start.
    ASSERT_EQ(pipe.requests.size(), 8u);
    const Request& ask = pipe.requests.front();
    // The top bit of the type gives the direction: 0xC0 is a vendor request that reads from the
    // device, 0x40 below one that writes to it.
    EXPECT_EQ(ask.type, 0xC0);
    EXPECT_EQ(ask.request, 51);
    EXPECT_EQ(ask.value, 0);
    EXPECT_EQ(ask.index, 0);
    EXPECT_EQ(ask.length, 2);
    // The fifth string is taken from the code itself, so its place and ending are checked here but
    // not its wording.
    const QByteArray expected[6] = {"Kemtal", "Parvolan Link", "Parvolan over USB", "1", CableAoa::strings()[4],
                                    "ParvolanMac"};
    for (std::uint16_t i = 0; i < 6; ++i) {
        // Request 0 is the query, so string i is request 1 + i, and its number travels in the
        // index field.
        const Request& sent = pipe.requests[1 + i];
        EXPECT_EQ(sent.type, 0x40);
        EXPECT_EQ(sent.request, 52);
        EXPECT_EQ(sent.value, 0);
        EXPECT_EQ(sent.index, i);
        // QByteArray compares whole lengths, so a missing or doubled zero byte fails here.
        EXPECT_EQ(sent.data, expected[i] + QByteArray(1, '\0')) << i;
        EXPECT_EQ(sent.length, expected[i].size() + 1);
    }
    // "1" goes as two bytes.
    EXPECT_EQ(pipe.requests[4].length, 2);
    const Request& start = pipe.requests.back();
    EXPECT_EQ(start.type, 0x40);
    EXPECT_EQ(start.request, 53);
    EXPECT_EQ(start.value, 0);
    EXPECT_EQ(start.index, 0);
    EXPECT_EQ(start.length, 0);
}

TEST(CableAoaTest, RefusalsAndVersionZeroStopTheSwitchWhereTheyHappen) {
    struct Case {
        const char* what;
        std::uint16_t version;
        std::optional<std::size_t> refuse;
        std::size_t requests; // how many went out
        bool started;
    };
    // A refusal at position n leaves n + 1 requests: the third string is request 3, so four went
    // out. Without one, all eight go unless the version is 0, which ends the switch after the
    // query.
    const Case cases[] = {
        {"version 0: no accessory mode", 0, std::nullopt, 1, false},
        {"version 1 is taken", 1, std::nullopt, 8, true},
        {"any other version is taken too", 0x0300, std::nullopt, 8, true},
        {"the protocol query fails", 2, 0, 1, false},
        {"the third string is refused", 2, 3, 4, false},
        {"the last string is refused", 2, 6, 7, false},
        {"the start is refused", 2, 7, 8, false},
    };
    for (const Case& c : cases) {
        RecordingPipe pipe(c.version, c.refuse);
        EXPECT_EQ(CableAoa::start(pipe), c.started) << c.what;
        EXPECT_EQ(pipe.requests.size(), c.requests) << c.what;
        // Position 7 is the start itself, so in that case the last request is rightly 53 and the
        // check does not apply.
        if (c.refuse && *c.refuse < 7) {
            EXPECT_NE(pipe.requests.back().request, 53) << c.what << ": no start after a refusal";
        }
    }
}

TEST(CableAoaTest, PhonesAreToldFromAccessories) {
    EXPECT_TRUE(CableAoa::isPhoneVendor(0x04E8));
    EXPECT_TRUE(CableAoa::isPhoneVendor(0x18D1));
    EXPECT_FALSE(CableAoa::isPhoneVendor(0x046D)); // a mouse maker
    // Vendor and product must both match: the last two lines each change one of them, and neither
    // pair counts as an accessory.
    EXPECT_TRUE(CableAoa::isAccessory(0x18D1, 0x2D00));
    EXPECT_TRUE(CableAoa::isAccessory(0x18D1, 0x2D01));
    EXPECT_FALSE(CableAoa::isAccessory(0x18D1, 0x4EE7));
    EXPECT_FALSE(CableAoa::isAccessory(0x04E8, 0x2D00));
}
