// Lockdown sessions, TLS and service connections against the simulated device.
#include "device/afc/afc_client.h"
#include "device/transport/lockdown_client.h"
#include "link_test_support.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::device::afc;
using namespace quarnel::device::transport;
namespace qt = quarnel::testing;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* session_udid = "00008110-00AA5555CCCC001E";

// Describes a daemon with a single device. The extra keys are merged at the top level of the
// device, where a key of the same name replaces the earlier one. json::array() is spelled out so
// that a list of one element stays an array.
json one_device(json extra = json::object())
{
    json desc = { { "udid", session_udid } };
    desc.update(extra);
    return { { "devices", json::array({ desc }) } };
}

// Reads the pair record from the daemon on each call, so a record that cannot be read ends here,
// before lockdown is contacted. The time limit is worked out at the call, so a test that wants
// short waits must set its ScopedWaitScale first.
Result<LockdownSession> start_session(qt::SimulatedUsbmuxd& usbmuxd)
{
    PairRecord record = QZ_TRY(read_pair_record(session_udid));
    return start_lockdown_session(usbmuxd.device_id(session_udid), std::move(record), std::nullopt,
        core::wait_limit(lockdown_session_timeout));
}

} // namespace

TEST(LockdownSession, UpgradesToTlsAndListsAfcFolder)
{
    qt::SimulatedUsbmuxd usbmuxd(one_device());
    auto session = start_session(usbmuxd);
    ASSERT_TRUE(session) << session.error().text();
    EXPECT_TRUE(session->is_tls());
    // The client may finish its handshake before the device has logged its side.
    auto tls = usbmuxd.sim().wait_log({ { "channel", "tls" }, { "where", "lockdown" } });
    // One handshake, made with the host's certificate: the client has to prove who it is, not just
    // check the device.
    ASSERT_EQ(tls.size(), 1u);
    EXPECT_EQ(tls[0]["ok"], true);
    EXPECT_EQ(tls[0]["client_certificate"], "host");
    auto lockdown = qt::log_entries(usbmuxd.sim(), { { "channel", "lockdown" } });
    // The first two requests are QueryType and then StartSession, both sent before TLS starts. The
    // log may hold more after them.
    ASSERT_GE(lockdown.size(), 2u);
    EXPECT_EQ(lockdown[0]["request"], json({ { "Request", "QueryType" }, { "Label", "Quarnel" } }));
    json record = usbmuxd.sim().pair_record(session_udid);
    // The host's two identifiers must be those of the pair record, since the device knows this
    // computer by them.
    EXPECT_EQ(lockdown[1]["request"],
        json({ { "Request", "StartSession" }, { "HostID", record["HostID"] },
            { "SystemBUID", record["SystemBUID"] }, { "Label", "Quarnel" } }));

    // This opens a lockdown session of its own to start the service; the session above is not used
    // for it.
    auto client
        = open_service_connection(usbmuxd.device_id(session_udid), session_udid, AfcClient::service_name);
    ASSERT_TRUE(client) << client.error().text();
    auto names = afc_list_directory(*client, "/DCIM/100APPLE");
    ASSERT_TRUE(names) << names.error().text();
    EXPECT_EQ(*names, (std::vector<std::string> { "IMG_0001.JPG", "IMG_0002.MOV" }));
    auto read_dir = qt::log_entries(usbmuxd.sim(), { { "channel", "afc" }, { "operation", 3 } });
    ASSERT_EQ(read_dir.size(), 1u);
    EXPECT_EQ(read_dir[0]["path"], "/DCIM/100APPLE");
    // The 15 is the path's 14 characters and a closing zero byte, which follow the 40 bytes of the
    // packet header.
    EXPECT_EQ(read_dir[0]["header_length"], 40 + 15);
    // The listing is the first packet of this connection, and the numbering starts at 1.
    EXPECT_EQ(read_dir[0]["packet_number"], 1);
}

TEST(LockdownSession, StaysPlainWhenTheDeviceAsksNoTls)
{
    // The device answers StartSession without asking for TLS, and the session must then go on over
    // the same plain connection.
    qt::SimulatedUsbmuxd usbmuxd(one_device({ { "session_ssl", false } }));
    auto session = start_session(usbmuxd);
    ASSERT_TRUE(session) << session.error().text();
    EXPECT_FALSE(session->is_tls());
    EXPECT_TRUE(qt::log_entries(usbmuxd.sim(), { { "channel", "tls" } }).empty());
    // A request after the start shows that the plain session is usable, not merely open.
    auto name = session->get_value(std::nullopt, "DeviceName");
    ASSERT_TRUE(name) << name.error().text();
    EXPECT_EQ(*name->as_string(), "Simulated iPhone");
}

TEST(LockdownSession, GetValueSeesWhatOnlyAPairedHostMay)
{
    qt::SimulatedUsbmuxd usbmuxd(
        one_device({ { "values", { { "", { { "SerialNumber", "F2LXQ0001" } } } } } }));
    // Asked without a session, the device leaves the serial number out of its answer. This is no
    // error, so a caller sees a missing key rather than a failure.
    auto outside = lockdown_get_value(usbmuxd.device_id(session_udid), std::nullopt);
    ASSERT_TRUE(outside) << outside.error().text();
    EXPECT_FALSE(outside->contains("SerialNumber"));
    auto session = start_session(usbmuxd);
    ASSERT_TRUE(session) << session.error().text();
    auto serial = session->get_value(std::nullopt, "SerialNumber");
    ASSERT_TRUE(serial) << serial.error().text();
    EXPECT_EQ(*serial->as_string(), "F2LXQ0001");
    // A domain without a key returns the whole domain as a dictionary, while a key returns its
    // single value, as with the serial number above.
    auto domain = session->get_value("com.apple.mobile.battery", std::nullopt);
    ASSERT_TRUE(domain) << domain.error().text();
    EXPECT_EQ(domain->as_dict()->find("BatteryCurrentCapacity")->as_integer()->bits, 87u);
    // Inside a session an unknown key is a failure that carries the device's own word, unlike the
    // key silently left out above.
    auto missing = session->get_value(std::nullopt, "NoSuchKey");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Lockdown GetValue error: MissingValue");
}

TEST(TlsClient, HostKeyAndCertificatesInEveryEncoding)
{
    struct Case {
        const char* key;
        const char* certificates;
    };
    // The last row mixes a DER key with PEM certificates, so the encoding of the one must not be
    // inferred from the other.
    const Case cases[] = {
        { "pem_pkcs1", "pem" },
        { "pem_pkcs8", "pem" },
        { "der_pkcs8", "der" },
        { "der_pkcs1", "der" },
        { "der_pkcs8", "pem" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "/" + c.certificates);
        // The pair record is part of the description given at construction, so each encoding needs
        // a daemon of its own.
        qt::SimulatedUsbmuxd usbmuxd(one_device({ { "pair_record",
            { { "host_key_format", c.key }, { "certificate_format", c.certificates } } } }));
        auto session = start_session(usbmuxd);
        ASSERT_TRUE(session) << session.error().text();
        EXPECT_TRUE(session->is_tls());
    }
}

TEST(TlsClient, UnreadableRootCertificateIsSkipped)
{
    // Replaces just the root certificate with text that cannot be parsed. The handshake must still
    // succeed, whereas a missing device certificate makes it fail in the next test.
    qt::SimulatedUsbmuxd usbmuxd(one_device({ { "pair_record",
        { { "overrides", { { "RootCertificate", { { "$text_data", "not a certificate" } } } } } } } }));
    auto session = start_session(usbmuxd);
    ASSERT_TRUE(session) << session.error().text();
    EXPECT_TRUE(session->is_tls());
}

TEST(TlsClient, RefusesADeviceThatIsNotThePairedOne)
{
    struct Case {
        const char* name;
        json desc;
        json fault;
    };
    // In the first case the device shows a certificate other than the one in the pair record. In
    // the second the record has none to compare with, and the client must refuse rather than
    // accept whatever the device shows.
    const Case cases[] = {
        { "OtherCertificate", json::object(),
            { { "op", "fault" }, { "target", "tls" }, { "kind", "other_certificate" },
                { "udid", session_udid } } },
        { "NoDeviceCertificate",
            { { "pair_record", { { "overrides", { { "DeviceCertificate", nullptr } } } } } }, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qt::SimulatedUsbmuxd usbmuxd(one_device(c.desc));
        // A null fault means that the altered pair record alone must cause the refusal.
        if (!c.fault.is_null()) usbmuxd.sim().control(c.fault);
        auto session = start_session(usbmuxd);
        ASSERT_FALSE(session);
        // The reason after the prefix is not compared word for word; it must just mention the
        // certificate.
        EXPECT_TRUE(session.error().text().starts_with("TLS handshake failed: ")) << session.error().text();
        EXPECT_NE(session.error().text().find("certificate"), std::string::npos) << session.error().text();
    }
}

TEST(LockdownSession, FailuresCarryTheDevicesError)
{
    qt::SimulatedUsbmuxd usbmuxd(one_device());
    std::uint32_t id = usbmuxd.device_id(session_udid);

    PairRecord stranger = QZ_MUST(read_pair_record(session_udid));
    // The rest of the record stays valid, so the refusal can come from the host identifier alone.
    stranger.host_id = "00000000-0000-0000-0000-000000000000";
    auto refused = start_lockdown_session(id, std::move(stranger), std::nullopt, lockdown_session_timeout);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Lockdown StartSession error: InvalidHostID");
    // A device that forgot this computer must trust it again.
    EXPECT_EQ(refused.error().code(), ErrorCode::DeviceNotPaired);

    // Starts again with the unchanged record: the refusal above must not affect later sessions.
    auto session = start_session(usbmuxd);
    ASSERT_TRUE(session) << session.error().text();
    auto unknown = session->start_service("com.example.none");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "StartService error for com.example.none: InvalidService");
    EXPECT_EQ(unknown.error().code(), ErrorCode::DeviceServiceUnavailable);
    auto relay = session->start_service("com.apple.mobile.diagnostics_relay");
    ASSERT_TRUE(relay) << relay.error().text();
    // Whether a service uses TLS is told for each service in its start reply. The same TLS session
    // gets one service with it and one without, so the flag must not be taken from the session.
    EXPECT_TRUE(relay->enable_ssl);
    // 49152 is where the range of dynamic ports begins.
    EXPECT_GE(relay->port, 49152);
    auto afc = session->start_service(AfcClient::service_name);
    ASSERT_TRUE(afc) << afc.error().text();
    EXPECT_FALSE(afc->enable_ssl);
}

TEST(LockdownSession, NoPairRecordOpensNoLockdownConnection)
{
    qt::SimulatedUsbmuxd usbmuxd(one_device({ { "host_has_pair_record", false } }));
    auto client
        = open_service_connection(usbmuxd.device_id(session_udid), session_udid, AfcClient::service_name);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().text(), "Pair record for device 00008110-00AA5555CCCC001E not found in usbmuxd");
    // The pair record is looked up before anything else is opened, so the daemon must not have
    // seen a single Connect request.
    EXPECT_TRUE(qt::log_entries(usbmuxd.sim(), { { "MessageType", "Connect" } }).empty());
}

TEST(LockdownSession, DeviceThatStopsAnsweringEndsInTimeout)
{
    qt::SimulatedUsbmuxd usbmuxd(one_device());
    // Only StartSession stays unanswered. QueryType still gets its reply, so the wait measured
    // here belongs to the second request.
    usbmuxd.sim().control({ { "op", "fault" }, { "target", "lockdown" }, { "kind", "silent" },
        { "udid", session_udid }, { "request", "StartSession" } });
    // Must come before start_session(), which works out its time limit when it is called. The
    // expected text and both bounds below pass through the same scale.
    core::ScopedWaitScale short_waits(qt::short_wait_scale);
    auto started = std::chrono::steady_clock::now();
    auto session = start_session(usbmuxd);
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text(),
        "Lockdown len read error: the device stopped answering: no answer in "
            + answer_wait_seconds(core::wait_limit(lockdown_session_timeout)) + " s");
    // The code lets callers recognise an unreachable device without reading the text.
    EXPECT_TRUE(session.error().is(core::ErrorCode::DeviceUnreachable));
    EXPECT_GE(elapsed, core::wait_limit(3900ms));
    EXPECT_LT(elapsed, core::wait_limit(8s));
}

TEST(LockdownSession, TlsServiceThatStopsAnsweringEndsInTimeout)
{
    // The file conduit over TLS, silent after its start: the TLS read runs
    // out of time and fails; it is not retried.
    qt::SimulatedUsbmuxd usbmuxd(
        one_device({ { "services", { { "com.apple.afc", { { "ssl", true } } } } } }));
    usbmuxd.sim().control({ { "op", "fault" }, { "target", "service" }, { "kind", "silent" },
        { "udid", session_udid }, { "service", "com.apple.afc" } });
    core::ScopedWaitScale short_waits(qt::short_wait_scale);
    // The first limit covers the lockdown session, the second the service stream. The 2 s are
    // therefore what the failed read reports below.
    auto stream = open_service_stream(usbmuxd.device_id(session_udid), session_udid, AfcClient::service_name,
        core::wait_limit(lockdown_session_timeout), core::wait_limit(2s));
    ASSERT_TRUE(stream) << stream.error().text();
    EXPECT_TRUE(stream->is_tls());
    AfcClient client(std::move(*stream));
    // The clock starts after the stream is open, so the time for the session and the handshakes
    // does not count towards the bounds.
    auto started = std::chrono::steady_clock::now();
    auto names = afc_list_directory(client, "/");
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error().text(),
        "AFC header read: the device stopped answering: no answer in "
            + answer_wait_seconds(core::wait_limit(2s)) + " s");
    // The seconds are also kept as a parameter beside the text, in the same form as in the
    // message.
    EXPECT_EQ(names.error().param("seconds"), answer_wait_seconds(core::wait_limit(2s)));
    EXPECT_GE(elapsed, core::wait_limit(1900ms));
    EXPECT_LT(elapsed, core::wait_limit(5s));
}

TEST(LockdownSession, QuietTlsServiceWithinAWaitIsNoFailure)
{
    // A reader that polls a quiet TLS service (the system log, a capture)
    // learns that nothing came within its wait, as a value, well before the
    // stream's own timeout.
    qt::SimulatedUsbmuxd usbmuxd(
        one_device({ { "services", { { "com.apple.afc", { { "ssl", true } } } } } }));
    usbmuxd.sim().control({ { "op", "fault" }, { "target", "service" }, { "kind", "silent" },
        { "udid", session_udid }, { "service", "com.apple.afc" } });
    // No wait scale is set in this test, so the 10 s of the stream and the 200 ms of the read are
    // real times.
    auto stream = open_service_stream(usbmuxd.device_id(session_udid), session_udid, AfcClient::service_name,
        lockdown_session_timeout, 10s);
    ASSERT_TRUE(stream) << stream.error().text();
    ASSERT_TRUE(stream->is_tls());
    std::array<std::byte, 16> buffer {};
    auto started = std::chrono::steady_clock::now();
    auto quiet = stream->read_within(buffer, 200ms);
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(quiet) << quiet.error().text();
    // An empty optional means that nothing came within the wait. An end of stream would be a count
    // of 0 instead.
    EXPECT_FALSE(quiet->has_value());
    EXPECT_GE(elapsed, 200ms);
    // Half the stream's own 10 s: a read that ignored its wait and ran to that time-out would fail
    // here.
    EXPECT_LT(elapsed, 5s);
}

TEST(TlsClient, CloseWithoutCloseNotifyIsEndOfStream)
{
    // The device drops the connection in the middle of a reply, without a
    // TLS close notification: the stream ends; it is not a TLS failure.
    qt::SimulatedUsbmuxd usbmuxd(
        one_device({ { "services", { { "com.apple.afc", { { "ssl", true } } } } } }));
    // 20 bytes are half of the 40-byte AFC header, so the client has part of a header when the
    // connection drops.
    usbmuxd.sim().control({ { "op", "fault" }, { "target", "service" }, { "kind", "close_after_bytes" },
        { "udid", session_udid }, { "service", "com.apple.afc" }, { "bytes", 20 } });
    auto client
        = open_service_connection(usbmuxd.device_id(session_udid), session_udid, AfcClient::service_name);
    ASSERT_TRUE(client) << client.error().text();
    EXPECT_TRUE(client->stream().is_tls());
    auto names = afc_list_directory(*client, "/");
    ASSERT_FALSE(names);
    // The stream reports the end as a plain 0, and the AFC client turns it into a failure because
    // its header is still incomplete.
    EXPECT_EQ(names.error().text(), "AFC header read: unexpected end of stream");
    std::array<std::byte, 16> buffer {};
    // The end of the stream is lasting: a further read gives 0 again and neither fails nor waits.
    auto more = client->stream().read(buffer);
    ASSERT_TRUE(more) << more.error().text();
    EXPECT_EQ(*more, 0u);
    // The cut came inside the reply's header, after its first 20 bytes.
    auto cut = usbmuxd.sim().wait_log({ { "service", "com.apple.afc" }, { "fault", "close_after_bytes" } });
    // The simulator's own record confirms that the cut fell where the test wanted it, and that the
    // connection really was under TLS.
    EXPECT_EQ(cut[0]["sent"], 20);
    EXPECT_EQ(cut[0]["tls"], true);
}
