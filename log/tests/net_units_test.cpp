// Timer, address helpers, the raw-socket wire format, the splitter, the two
// caches and the net messages: everything of the transport that needs no
// socket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net_test_support.h"
#include "sink/raw_socket/data_cache/data_recver_cache.h"
#include "sink/raw_socket/data_cache/data_sender_cache.h"
#include "sink/raw_socket/net_sink_message.h"
#include "sink/raw_socket/net_utils.h"
#include "sink/raw_socket/protocol/data_spiliter.h"
#include "sink/raw_socket/protocol/raw_socket_protocol.h"
#include "sink/raw_socket/reliable_timer.h"
#include "test_support.h"

using namespace vantor::vnlog;
using Bytes = std::vector<uint8_t>;

namespace {

const std::string kUuid = "0123abcd-4567-4890-a123-456789abcdef";

std::shared_ptr<RawData> Datagram(const Bytes& bytes) {
    auto data = std::make_shared<RawData>(static_cast<int>(bytes.size()));
    if (!bytes.empty()) std::memcpy(data->data, bytes.data(), bytes.size());
    data->SetLength(static_cast<int>(bytes.size()));
    return data;
}

Bytes Contents(const std::shared_ptr<RawData>& data) {
    return Bytes(data->data, data->data + data->length);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace

TEST(NetTimer, CallsPeriodicallyAndStopsAtOnce) {
    std::atomic<int> calls{0};
    net_test::Collector<int> ticks;
    ReliableTimer timer(10, [&] { ticks.Add(++calls); });
    timer.start();
    timer.start();  // a second start starts no second thread
    ASSERT_TRUE(ticks.WaitForCount(3));
    timer.stop();
    int after_stop = calls.load();
    // Restart with a long period: stop during the wait returns without a call.
    timer.ChangeInterval(4000);
    timer.start();
    auto before = std::chrono::steady_clock::now();
    timer.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(calls.load(), after_stop);
}

TEST(NetTimer, ChangedIntervalAppliesFromTheNextWait) {
    net_test::Collector<std::chrono::steady_clock::time_point> ticks;
    ReliableTimer* self = nullptr;
    ReliableTimer timer(200, [&] {
        ticks.Add(std::chrono::steady_clock::now());
        self->ChangeInterval(5);
    });
    self = &timer;
    auto started = std::chrono::steady_clock::now();
    timer.start();
    ASSERT_TRUE(ticks.WaitForCount(4));
    timer.stop();
    auto items = ticks.Items();
    EXPECT_GE(items[0] - started, std::chrono::milliseconds(200));
    EXPECT_LT(items[3] - items[0], std::chrono::milliseconds(200));
}

TEST(NetTimer, EmptyCallbackIsSkipped) {
    // Calling the empty function would end the process (bad_function_call on
    // the timer's thread); several periods must run out without that.
    ReliableTimer timer(1, nullptr);
    timer.start();
    EXPECT_TRUE(net_test::Eventually([&timer] { return timer.Periods() >= 3; }));
    timer.stop();
}

TEST(NetUtils, ValidPidAndIpv4Tables) {
    struct Case {
        const char* text;
        bool pid;
        bool ipv4;
    };
    const Case cases[] = {
        {"1234", true, false},        {"-1", true, false},           {"", false, false},
        {"12a", false, false},        {"12345678901", false, false}, {"10.0.0.1", false, true},
        {"010.0.0.255", false, true}, {".10.0.0.1", false, true},    {"10..0.0.1", false, true},
        {"10.0.0", false, false},     {"10.0.0.256", false, false},  {"10.0.0.a", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ValidPid(c.text), c.pid) << c.text;
        EXPECT_EQ(ValidIpv4(c.text), c.ipv4) << c.text;
    }
}

TEST(NetUtils, GetIpListsUpMulticastInterfacesOnly) {
    for (const auto& address : GetIp()) {
        EXPECT_TRUE(ValidIpv4(address)) << address;
        EXPECT_NE(address, "127.0.0.1");  // loopback is not multicast-capable
    }
    EXPECT_TRUE(IsLocalIpv4("127.0.0.1"));
    EXPECT_FALSE(IsLocalIpv4("203.0.113.77"));
    EXPECT_FALSE(IsLocalIpv4(""));
}

// The byte layouts: a normal message with domain "ab", ip 10.1.2.3, port
// 0x1234, pack 1 of 3 holding "xyz"; a request for packs 5 and 0x0102.
TEST(NetProtocol, EncodesTheExactBytes) {
    RawSocketProtocol protocol;
    auto normal = std::make_shared<RawSocketNormalData>();
    normal->uuid = kUuid;
    normal->domain_name = "ab";
    normal->ip = "10.1.2.3";
    normal->port = 0x1234;
    normal->pack_id = 1;
    normal->pack_num = 3;
    std::string payload = "xyz";
    normal->data = payload.data();
    normal->data_len = 3;
    ASSERT_TRUE(protocol.BuildNormalData(normal));
    Bytes expected_normal = Concat({{0xAB, 0xBA, 0x01, 0x00, 0x00, 64},
                                    Text(kUuid),
                                    {2, 'a', 'b'},
                                    {10, 1, 2, 3, 0x12, 0x34},
                                    {0, 1, 0, 3, 0, 0, 0, 3},
                                    Text("xyz"),
                                    {0x16, 0x00}});
    EXPECT_EQ(Contents(normal->raw_data), expected_normal);
    EXPECT_EQ(normal->data, normal->raw_data->data + 59);  // points into its own buffer now

    auto request = std::make_shared<RawSocketRequestData>();
    request->uuid = kUuid;
    request->domain_name = "ab";
    request->ip = "";
    request->port = 7;
    request->pack_ids = {5, 0x0102};
    ASSERT_TRUE(protocol.BuildRequestData(request));
    Bytes expected_request = Concat({{0xAB, 0xBA, 0x01, 0x01, 0x00, 60},
                                     Text(kUuid),
                                     {2, 'a', 'b'},
                                     {0, 0, 0, 0, 0, 7},
                                     {2, 0, 5, 1, 2, 0, 0, 0x16, 0x00}});
    EXPECT_EQ(Contents(request->raw_data), expected_request);
}

TEST(NetProtocol, RoundTrips) {
    RawSocketProtocol protocol;
    auto normal = std::make_shared<RawSocketNormalData>();
    normal->uuid = kUuid;
    ASSERT_TRUE(protocol.BuildNormalData(normal));  // empty domain, no data
    EXPECT_EQ(normal->raw_data->length, 59);
    auto decoded =
        std::dynamic_pointer_cast<RawSocketNormalData>(protocol.ParseData(normal->raw_data));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->data_len, 0);
    EXPECT_EQ(decoded->ip, "0.0.0.0");
    EXPECT_EQ(decoded->uuid, kUuid);

    auto request = std::make_shared<RawSocketRequestData>();
    request->uuid = kUuid;
    request->domain_name = "default";
    request->ip = "192.168.0.254";
    request->port = 40000;
    ASSERT_TRUE(protocol.BuildRequestData(request));
    EXPECT_EQ(request->raw_data->length, 54 + 7);
    auto back =
        std::dynamic_pointer_cast<RawSocketRequestData>(protocol.ParseData(request->raw_data));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->pack_ids.empty());
    EXPECT_EQ(back->ip, "192.168.0.254");
    EXPECT_EQ(back->port, 40000);
    EXPECT_EQ(back->domain_name, "default");
}

TEST(NetProtocol, DecodedDataOutlivesTheCallersDatagram) {
    RawSocketProtocol protocol;
    Bytes wire = Concat({{0xAB, 0xBA, 0x00, 0x00, 0x00, 62},
                         Text(kUuid),
                         {0},
                         {1, 2, 3, 4, 0, 9},
                         {0, 0, 0, 1, 0, 0, 0, 3},
                         Text("abc"),
                         {0x16, 0x00},
                         Text("trailing bytes are ignored")});
    std::shared_ptr<RawSocketNormalData> pack;
    {
        auto datagram = Datagram(wire);
        pack = std::dynamic_pointer_cast<RawSocketNormalData>(protocol.ParseData(datagram));
    }
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->version_id, 0);  // version 0 is accepted
    EXPECT_EQ(std::string(pack->data, pack->data_len), "abc");
    EXPECT_EQ(pack->ip, "1.2.3.4");
}

TEST(NetProtocol, SkipsTheExtension) {
    RawSocketProtocol protocol;
    Bytes wire = Concat({{0xAB, 0xBA, 0x01, 0x00, 0x00, 64},
                         Text(kUuid),
                         {0},
                         {0, 0, 0, 0, 0, 0},
                         {0, 0, 0, 1, 0, 3},
                         {'e', 'e', 'e'},
                         {0, 2},
                         Text("hi"),
                         {0x16, 0x00}});
    auto pack = std::dynamic_pointer_cast<RawSocketNormalData>(protocol.ParseData(Datagram(wire)));
    ASSERT_TRUE(pack);
    EXPECT_EQ(std::string(pack->data, pack->data_len), "hi");
}

TEST(NetProtocol, RejectsBadDatagrams) {
    net_test::Reports reports;
    RawSocketProtocol protocol;
    Bytes good_head = Concat({{0xAB, 0xBA, 0x01, 0x00}});
    struct Case {
        Bytes wire;
        const char* report;
    };
    Bytes long_domain = Concat({{0xAB, 0xBA, 0x01, 0x00, 0x00, 60}, Text(kUuid), {17}});
    long_domain.resize(60, 0);
    long_domain[58] = 0x16;
    Bytes request_overflow = Concat({{0xAB, 0xBA, 0x01, 0x01, 0x00, 56},
                                     Text(kUuid),
                                     {0},
                                     {0, 0, 0, 0, 0, 0},
                                     {3},
                                     {0, 0, 0, 0, 0x16, 0}});
    // Room for the ids but not for the extension length that follows them.
    Bytes request_no_extension = Concat({{0xAB, 0xBA, 0x01, 0x01, 0x00, 55},
                                         Text(kUuid),
                                         {0},
                                         {0, 0, 0, 0, 0, 0},
                                         {2},
                                         {0, 1, 0, 0x16, 0}});
    const Case cases[] = {
        {{0xAB, 0xBA, 1, 0, 0}, "RawSocketProtocol::ParseData total_data_len is less 5"},
        {{0xAB, 0xBB, 1, 0, 0, 0}, "RawSocketProtocol::ParseData header is wrong 171 187"},
        {{0xAB, 0xBA, 2, 0, 0, 0}, "RawSocketProtocol::ParseData version_id is wrong  2"},
        {{0xAB, 0xBA, 1, 7, 0, 0}, "RawSocketProtocol::ParseData msg_type 7 error"},
        {{0xAB, 0xBA, 1, 0, 0, 0},
         "RawSocketProtocol::ParseNormalData data_total_len 0 wrong. buffer_total_len 6"},
        {{0xAB, 0xBA, 1, 1, 0, 0}, "RawSocketProtocol::ParseRequestData data_total_len 0 error"},
        // A domain length that would carry the reads past the message.
        {long_domain, "RawSocketProtocol::ParseNormalData domain_name_len too long 17"},
        {request_overflow, "RawSocketProtocol::ParseRequestData pack_num too long 3"},
        {request_no_extension, "RawSocketProtocol::ParseRequestData pack_num too long 2"},
    };
    for (const auto& c : cases) {
        reports.Clear();
        EXPECT_FALSE(protocol.ParseData(Datagram(c.wire))) << c.report;
        EXPECT_TRUE(reports.Has(c.report)) << c.report;
    }
    Bytes total_58 = Concat({{0xAB, 0xBA, 0x01, 0x00, 0x00, 58}, Text(kUuid), {0}});
    total_58.resize(58, 0);
    EXPECT_FALSE(protocol.ParseData(Datagram(total_58)));
    EXPECT_FALSE(protocol.ParseData(nullptr));
}

TEST(NetSplitter, PacksAndUuids) {
    DataSpiliter splitter(40000);
    std::vector<char> payload(100000, 'p');
    struct Case {
        int len;
        std::vector<int> sizes;
    };
    const Case cases[] = {
        {40000, {40000}}, {40001, {40000, 1}}, {100000, {40000, 40000, 20000}}, {0, {}}};
    std::set<std::string> uuids;
    auto well_formed = [](const std::string& uuid) {
        if (uuid.size() != 36 || uuid[14] != '4' ||
            std::string("89ab").find(uuid[19]) == std::string::npos)
            return false;
        for (size_t i = 0; i < uuid.size(); ++i) {
            bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash != (uuid[i] == '-')) return false;
            if (!dash && std::string("0123456789abcdef").find(uuid[i]) == std::string::npos)
                return false;
        }
        return true;
    };
    for (const auto& c : cases) {
        auto packs = splitter.SpilitData(payload.data(), c.len);
        ASSERT_EQ(packs.size(), c.sizes.size()) << c.len;
        for (size_t i = 0; i < packs.size(); ++i) {
            EXPECT_EQ(packs[i]->pack_id, i);
            EXPECT_EQ(packs[i]->pack_num, c.sizes.size());
            EXPECT_EQ(packs[i]->data_len, c.sizes[i]);
            EXPECT_EQ(packs[i]->data, payload.data() + 40000 * i);
            EXPECT_EQ(packs[i]->uuid, packs[0]->uuid);
            EXPECT_TRUE(well_formed(packs[i]->uuid)) << packs[i]->uuid;
        }
        if (!packs.empty()) uuids.insert(packs[0]->uuid);
    }
    EXPECT_EQ(uuids.size(), 3u);
}

// A receiver keys a payload's packs by its id: a forked child must not send
// the ids its parent sends next.
TEST(NetSplitter, ForkedChildMakesIdsOfItsOwn) {
    const std::string before = DataSpiliter::NewUuid();
    const std::string in_child =
        log_test::RunInChildProcess([] { return DataSpiliter::NewUuid(); });
    const std::string next = DataSpiliter::NewUuid();
    ASSERT_EQ(in_child.size(), 36u) << in_child;
    EXPECT_NE(in_child, next);
    EXPECT_NE(in_child, before);
    EXPECT_NE(before, next);
}

namespace {
std::shared_ptr<RawSocketNormalData> Pack(const std::string& uuid, uint16_t id, uint16_t count) {
    auto pack = std::make_shared<RawSocketNormalData>();
    pack->uuid = uuid;
    pack->pack_id = id;
    pack->pack_num = count;
    pack->ip = "10.0.0.9";
    pack->port = 4242;
    pack->domain_name = "default";
    return pack;
}
}  // namespace

TEST(NetRecvCache, CompletenessAndRepeats) {
    DataRecverCache cache;
    bool complete = false;
    cache.AddData(Pack("a", 0, 1), complete);
    EXPECT_TRUE(complete);
    cache.AddData(Pack("b", 5, 0), complete);
    EXPECT_TRUE(complete);  // no count: any pack completes
    cache.AddData(Pack("c", 0, 3), complete);
    EXPECT_FALSE(complete);
    cache.AddData(Pack("c", 2, 3), complete);
    EXPECT_FALSE(complete);
    cache.AddData(Pack("c", 2, 3), complete);  // a repeat replaces, changes nothing
    EXPECT_FALSE(complete);
    EXPECT_EQ(cache.GetData("c").size(), 2u);
    cache.AddData(Pack("c", 1, 3), complete);
    EXPECT_TRUE(complete);
    auto packs = cache.GetData("c");
    ASSERT_EQ(packs.size(), 3u);
    for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(packs[i]->pack_id, i);
    cache.RemoveData("c");
    EXPECT_TRUE(cache.GetData("c").empty());
    cache.RemoveData("nothing");
}

TEST(NetRecvCache, TimeoutsAtNanosecondBoundaries) {
    using Clock = DataRecverCache::Clock;
    DataRecverCache cache;
    bool complete = false;
    Clock::time_point start = Clock::now();
    cache.AddData(Pack("u", 0, 3), complete, start);
    cache.AddData(Pack("u", 2, 3), complete, start);
    EXPECT_TRUE(cache.GetTimeoutData(start + std::chrono::nanoseconds(39999999)).empty());
    auto lacks = cache.GetTimeoutData(start + std::chrono::nanoseconds(40000000));
    ASSERT_EQ(lacks.count("u"), 1u);
    EXPECT_EQ(lacks["u"].lost_pack_ids, std::vector<uint16_t>{1});
    EXPECT_EQ(lacks["u"].ip, "10.0.0.9");
    EXPECT_EQ(lacks["u"].port, 4242);
    EXPECT_EQ(lacks["u"].domain_name, "default");
    cache.CleanLongTimeoutData(start + std::chrono::nanoseconds(159999999));
    EXPECT_EQ(cache.GetData("u").size(), 2u);
    cache.CleanLongTimeoutData(start + std::chrono::nanoseconds(160000000));
    EXPECT_TRUE(cache.GetData("u").empty());
    cache.AddData(Pack("u", 1, 3), complete);  // a late pack of an abandoned payload
    EXPECT_FALSE(complete);
    EXPECT_TRUE(cache.GetData("u").empty());
}

TEST(NetRecvCache, RemembersTenAbandonedUuids) {
    using Clock = DataRecverCache::Clock;
    DataRecverCache cache;
    bool complete = false;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < 11; ++i)
        cache.AddData(Pack("id" + std::to_string(10 + i), 0, 2), complete, start);
    cache.CleanLongTimeoutData(start + std::chrono::milliseconds(200));
    cache.AddData(Pack("id10", 0, 2), complete);  // pushed out by the eleventh: new again
    EXPECT_EQ(cache.GetData("id10").size(), 1u);
    cache.AddData(Pack("id11", 0, 2), complete);
    EXPECT_TRUE(cache.GetData("id11").empty());
}

// Packs of payloads that never complete are bounded by the bytes they keep
// (their whole datagram buffers): past the bound the payload quiet longest
// is abandoned, and a payload that alone outgrows it is abandoned too.
TEST(NetRecvCache, HeldBytesAreBounded) {
    using Clock = DataRecverCache::Clock;
    static constexpr int kBuffer = 1000;
    auto held = [](const std::string& uuid, uint16_t id, uint16_t count) {
        auto pack = Pack(uuid, id, count);
        pack->raw_data = std::make_shared<RawData>(kBuffer);
        return pack;
    };
    DataRecverCache cache(3 * kBuffer);
    bool complete = false;
    Clock::time_point start = Clock::now();
    auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
    cache.AddData(held("a", 0, 2), complete, at(0));
    cache.AddData(held("b", 0, 2), complete, at(1));
    cache.AddData(held("c", 0, 2), complete, at(2));
    EXPECT_EQ(cache.HeldBytes(), 3u * kBuffer);
    cache.AddData(held("b", 0, 2), complete, at(3));  // a repeat costs nothing more
    EXPECT_EQ(cache.HeldBytes(), 3u * kBuffer);
    cache.AddData(held("d", 0, 2), complete, at(4));  // "a" is quiet longest
    EXPECT_EQ(cache.HeldBytes(), 3u * kBuffer);
    EXPECT_TRUE(cache.GetData("a").empty());
    cache.AddData(held("a", 1, 2), complete, at(5));  // abandoned: refused
    EXPECT_FALSE(complete);
    EXPECT_TRUE(cache.GetData("a").empty());
    cache.AddData(held("b", 1, 2), complete, at(6));  // "c" goes, "b" completes
    EXPECT_TRUE(complete);
    EXPECT_TRUE(cache.GetData("c").empty());
    EXPECT_EQ(cache.GetData("b").size(), 2u);
    cache.RemoveData("b");
    EXPECT_EQ(cache.HeldBytes(), 1u * kBuffer);

    for (uint16_t id = 0; id < 4; ++id) cache.AddData(held("e", id, 10), complete, at(7));
    EXPECT_FALSE(complete);
    EXPECT_TRUE(cache.GetData("e").empty());
    EXPECT_LE(cache.HeldBytes(), 3u * kBuffer);
    cache.CleanLongTimeoutData(at(1000));
    EXPECT_EQ(cache.HeldBytes(), 0u);
}

TEST(NetReportThrottle, BurstPerPeriodThenTheCountHeldBack) {
    using Clock = ReportThrottle::Clock;
    ReportThrottle throttle(3, std::chrono::seconds(1));
    Clock::time_point start = Clock::now();
    uint64_t held_back = 99;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(throttle.Allow(start, held_back));
        EXPECT_EQ(held_back, 0u);
    }
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE(throttle.Allow(start + std::chrono::milliseconds(999), held_back));
    EXPECT_TRUE(throttle.Allow(start + std::chrono::milliseconds(1000), held_back));
    EXPECT_EQ(held_back, 50u);
    EXPECT_TRUE(throttle.Allow(start + std::chrono::milliseconds(1001), held_back));
    EXPECT_EQ(held_back, 0u);
}

TEST(NetSendCache, KeepsTheLastFive) {
    DataSenderCache cache(5);
    EXPECT_FALSE(cache.AddData({}));
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(cache.AddData(
            {Pack("m" + std::to_string(i), 0, 2), Pack("m" + std::to_string(i), 1, 2)}));
    EXPECT_FALSE(cache.GetData("m0", 0));
    for (int i = 1; i < 6; ++i) {
        auto pack = cache.GetData("m" + std::to_string(i), 1);
        ASSERT_TRUE(pack);
        EXPECT_EQ(pack->pack_id, 1);
    }
    EXPECT_FALSE(cache.GetData("m5", -1));
    EXPECT_FALSE(cache.GetData("m5", 2));
}

TEST(NetMessages, HeartbeatLayoutAndDecoding) {
    HeartbeatMessage heartbeat;
    heartbeat.port = 0x1234;
    std::strcpy(heartbeat.ip, "10.0.0.1");
    std::strcpy(heartbeat.receiver_id, "receiver-1");
    std::strcpy(heartbeat.target, "10.0.0.2:77");
    heartbeat.offline = true;
    heartbeat.module_id = 0x0102030405060708ULL;
    std::string bytes = heartbeat.SerilializeTo();
    ASSERT_EQ(bytes.size(), 105u);
    const struct {
        size_t offset;
        uint8_t value;
    } expected[] = {{0, 1},    {1, 1},  {2, 0},   {3, 2},     {4, 2},     {5, 0x34},
                    {6, 0x12}, {7, 3},  {8, 16},  {9, '1'},   {25, 4},    {26, 37},
                    {27, 'r'}, {64, 5}, {65, 26}, {66, '1'},  {92, 6},    {93, 1},
                    {94, 1},   {95, 7}, {96, 8},  {97, 0x08}, {104, 0x01}};
    for (const auto& e : expected)
        EXPECT_EQ(static_cast<uint8_t>(bytes[e.offset]), e.value) << e.offset;

    HeartbeatMessage back;
    ASSERT_TRUE(back.DeseriliazeFrom(bytes));
    EXPECT_EQ(back.port, 0x1234);
    EXPECT_EQ(FieldText(back.target, sizeof(back.target)), "10.0.0.2:77");
    EXPECT_TRUE(back.offline);
    EXPECT_EQ(back.module_id, 0x0102030405060708ULL);

    std::string wrong_kind = bytes;
    wrong_kind[2] = 1;
    HeartbeatMessage refused;
    EXPECT_FALSE(refused.DeseriliazeFrom(wrong_kind));
    HeartbeatMessage without_module;
    EXPECT_TRUE(without_module.DeseriliazeFrom(bytes.substr(0, 95)));
    EXPECT_EQ(without_module.module_id, 0u);
    // A field cut off by the end of the input is not read past it.
    HeartbeatMessage cut;
    EXPECT_TRUE(cut.DeseriliazeFrom(bytes.substr(0, 40)));
    EXPECT_EQ(FieldText(cut.receiver_id, sizeof(cut.receiver_id)), "");
}

TEST(NetMessages, LogContentLayoutAndDecoding) {
    LogContentMessage message;
    std::strcpy(message.receiver_id, "r");
    message.SetContent("0123456789", 10);
    std::string bytes = message.SerilializeTo();
    ASSERT_EQ(bytes.size(), 57u);
    EXPECT_EQ(bytes[42], 8);
    EXPECT_EQ(bytes[43], 10);
    EXPECT_EQ(bytes.substr(47), "0123456789");
    LogContentMessage back;
    ASSERT_TRUE(back.DeseriliazeFrom(bytes));
    EXPECT_EQ(std::string(back.content, back.content_len), "0123456789");
    EXPECT_EQ(FieldText(back.receiver_id, sizeof(back.receiver_id)), "r");
    std::string overlong = bytes;
    overlong[43] = 100;  // declares more content than there is
    LogContentMessage cut;
    EXPECT_TRUE(cut.DeseriliazeFrom(overlong));
    EXPECT_EQ(cut.content_len, 0u);
}
