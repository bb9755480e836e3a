// The race protocol as the server sees it: the exact bytes of every client datagram, the
// rider description's two forms, and the password check.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "client_fixture.h"
#include "core/digest.h"

namespace {

std::string hex(const Bytes& b)
{
    std::string s;
    char h[4];
    for (uint8_t c : b) {
        std::snprintf(h, sizeof h, "%02x", c);
        s += h;
    }
    return s;
}

// The own rider as the settings describe it: model option 1, riding gear variant 1.
struct Described : FakeSession {
    Described()
    {
        g_cfg_bike.index = 1;  // "crf450(2011)"
        widget_text_set_text(&g_cfg_number, "42");
        widget_text_set_text(&g_cfg_name, "Ada");
        for (GraphicsList& l : g_graphics_lists) {
            dyn_push(l.paths, static_cast<const char*>(nullptr));
            dyn_push(l.labels, static_cast<const char*>("default"));
        }
        dyn_push(g_graphics_lists[GRAPHICS_RIDING_GEAR].paths, static_cast<const char*>("@rider_body-red.png"));
        dyn_push(g_graphics_lists[GRAPHICS_RIDING_GEAR].labels, static_cast<const char*>("red"));
        g_cfg_rider_texture.index = 1;
    }
    ~Described()
    {
        for (GraphicsList& l : g_graphics_lists) {
            dyn_free(l.paths);
            dyn_free(l.labels);
        }
        g_cfg_rider_texture.index = 0;
    }
};

}  // namespace

TEST(Protocol, ConnectPacket)
{
    struct Case {
        const char* password;
        const char* bytes;
    };
    const Case cases[] = {
        {nullptr, "00" "00" "000000" "00000000" "0e000000"},
        {"secret", "00" "01" "000000" "00000000" "0e000000"},
        {"", "00" "00" "000000" "00000000" "0e000000"},
    };
    for (const Case& c : cases) {
        FakeSession s;
        g_server_password = c.password;
        s.step_and_take();
        ASSERT_EQ(s.sent.size(), 1u);
        EXPECT_EQ(hex(s.sent[0]), c.bytes) << (c.password ? c.password : "none");
        EXPECT_TRUE(msg_seen("Contacting server"));
        g_server_password = nullptr;
    }
}

TEST(Protocol, PasswordCheckIsTheDigestOfPasswordAndConnectionReversed)
{
    // "message di" followed by the connection id 0x74736567 ("gest" little-endian) is the
    // RIPEMD-160 test message "message digest": 5d0689ef...
    EXPECT_EQ(static_cast<uint32_t>(client_password_check("message di", 0x74736567)), 0x5d0689efu);
    EXPECT_EQ(client_password_check(nullptr, 1), 0);
    EXPECT_EQ(client_password_check("", 1), 0);

    // On the wire, with connection id 1: the digest over the password and 01 00 00 00.
    FakeSession s;
    g_server_password = "hunter2";
    s.step_and_take();
    s.give(packet(NET_ACCEPT, {3, 1, 6}));
    s.step_and_take(1.0);
    Bytes info = s.last_of(NET_CLIENT_INFO);
    ASSERT_GE(info.size(), 41u);
    Ripemd160 ctx;
    ripemd160_init(&ctx);
    ripemd160_update(&ctx, "hunter2\x01\x00\x00\x00", 11);
    ripemd160_final(&ctx);
    EXPECT_EQ(info[9], ctx.digest[3]);
    EXPECT_EQ(info[10], ctx.digest[2]);
    EXPECT_EQ(info[11], ctx.digest[1]);
    EXPECT_EQ(info[12], ctx.digest[0]);
    // The password itself is in no datagram and no log line.
    for (const Bytes& b : s.sent) EXPECT_EQ(std::string(b.begin(), b.end()).find("hunter2"), std::string::npos);
    EXPECT_FALSE(msg_seen("hunter2"));
    g_server_password = nullptr;
}

TEST(Protocol, HandshakeAndRacePacketsByteForByte)
{
    Described s;
    s.step_and_take();
    s.give(packet(NET_ACCEPT, {3, 0x01020304, 6}));
    s.step_and_take(1.0);
    EXPECT_EQ(hex(s.last_of(NET_CLIENT_INFO)),
              "03" "03000000" "04030201" "00000000" + std::string(56, '0') +
                  hex(text_bytes("crf450(2011)|@rider_body-red.png|||\n42\nAda")));
    EXPECT_TRUE(msg_seen("Sending client info"));

    Bytes track = packet(NET_TRACK, {7, 0, 3, 640});
    track.insert(track.end(), 20, 0x11);
    std::string name = "rabbithill";
    track.insert(track.end(), name.begin(), name.end());
    s.give(track);
    EXPECT_EQ(hex(s.last_of(NET_TRACK_ACK)), "05" "03000000" "04030201" "07000000");
    EXPECT_TRUE(msg_seen("Sending track acknowledgment"));

    s.give(packet(NET_RIDER_INFO, {7, 5}, "kx125\n12\nBo"));
    EXPECT_EQ(hex(s.last_of(NET_BIKE_ACK)), "07" "03000000" "04030201" "07000000" "05000000");
    EXPECT_TRUE(msg_seen("Sending bike acknowledgment 5"));

    // A reliable message from the server is acknowledged with its number.
    s.give(reliable(0, NET_MSG_CHAT, text_bytes("Bo: hi")));
    EXPECT_EQ(hex(s.last_of(NET_ACK)), "12" "03000000" "04030201" "00000000");

    // The own reliable messages: chat, numbered from 0, sent at the next step.
    client_queue_reliable(NET_MSG_CHAT, "hello", 5);
    s.step_and_take();
    EXPECT_EQ(hex(s.last_of(NET_RELIABLE)), "11" "03000000" "04030201" "00000000" "13" + hex(text_bytes("hello")));

    client_disconnect();
    s.step_and_take();
    EXPECT_EQ(hex(s.last_of(NET_DISCONNECT)), "0f" "03000000" "04030201");
    EXPECT_TRUE(msg_seen("Disconnecting"));
}

TEST(Protocol, RiderInfoFormsAndTheirRoom)
{
    Described s;
    struct Case {
        unsigned room;
        const char* name;
        const char* text;
    };
    const std::string long_name(40, 'n');
    const Case cases[] = {
        {982, "Ada", "crf450(2011)|@rider_body-red.png|||\n42\nAda"},
        // 42 bytes plus 6 fit in 48, not in 47: then the short form.
        {48, "Ada", "crf450(2011)|@rider_body-red.png|||\n42\nAda"},
        {47, "Ada", "crf450(2011)\n42\nAda"},
        {465, "Ada", "crf450(2011)|@rider_body-red.png|||\n42\nAda"},
    };
    for (const Case& c : cases) {
        widget_text_set_text(&g_cfg_name, c.name);
        char buf[1024];
        client_format_rider_info(buf, c.room);
        EXPECT_STREQ(buf, c.text) << c.room;
    }
    // A long name that leaves no room for the long form still never overflows the room.
    widget_text_set_text(&g_cfg_name, long_name.c_str());
    char small[30];
    std::memset(small, 'x', sizeof small);
    client_format_rider_info(small, 20);
    EXPECT_LT(std::strlen(small), 20u);
    EXPECT_EQ(small[21], 'x');
}

TEST(Protocol, BikeAcknowledgmentBeforeAnyRiderNamesNone)
{
    FakeSession s;
    s.to_track_known();
    // No rider info yet: state 5 sends the track acknowledgment once a second, and a start
    // acknowledgment only after the start; the bike acknowledgment names slot 160 when the
    // server's rider info is for the own slot only.
    s.give(packet(NET_RIDER_INFO, {1, 3}, "crf450(2011)\n1\nMe"));
    Bytes ack = s.last_of(NET_BIKE_ACK);
    ASSERT_EQ(ack.size(), 17u);
    EXPECT_EQ(field32(ack, 13), 3);
    EXPECT_EQ(hex(Bytes(ack.begin(), ack.begin() + 9)), "07" "03000000" "4d000000");
}
