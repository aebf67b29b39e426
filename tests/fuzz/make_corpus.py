#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus into tests/fuzz/corpus/<target>/.

Every seed is built by the project's fixtures where they build the format
(the simulated device's framings and packet records, the backup generator's
keybag, file metadata and attributed bodies), else here from the format, so
that each target starts from inputs a real device or backup would give.
Deterministic: running it again writes the same files.

    /usr/bin/python3 tests/fuzz/make_corpus.py [--out DIR | --check]

--check writes nothing and fails when a committed seed differs from what the
fixtures make now (ctest runs it as fuzz.corpus).
"""

import argparse
import json
import os
import plistlib
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")
sys.path.insert(0, os.path.join(FIXTURES, "devicesim"))
sys.path.insert(0, os.path.join(FIXTURES, "backupgen"))

from sim import afc, framing, pcapd, plistjson, syslog_relay  # noqa: E402
import backupgen_apps  # noqa: E402,F401  (backupgen_sms is imported through it)
import backupgen_archive  # noqa: E402
import backupgen_crypto  # noqa: E402
import backupgen_notes  # noqa: E402
import backupgen_photos  # noqa: E402
import backupgen_sqlite  # noqa: E402
import backupgen_sms  # noqa: E402

UDID = "00008110-0001"


def usbmux_packet():
    device = {"DeviceID": 1, "MessageType": "Attached",
              "Properties": {"DeviceID": 1, "SerialNumber": UDID, "ConnectionType": "USB",
                             "ProductID": 0x12A8, "LocationID": 0x14100001}}
    network = {"DeviceID": 2, "MessageType": "Attached",
               "Properties": {"DeviceID": 2, "SerialNumber": UDID, "ConnectionType": "Network",
                              "NetworkAddress": bytes(16)}}
    record = plistlib.dumps({"HostID": "HOST-1", "SystemBUID": "BUID-1",
                             "HostCertificate": b"-----BEGIN CERTIFICATE-----\n",
                             "HostPrivateKey": b"-----BEGIN PRIVATE KEY-----\n",
                             "DeviceCertificate": b"cert", "RootCertificate": b"root"},
                            fmt=plistlib.FMT_BINARY)
    replies = {
        "device_list": {"DeviceList": [device, network]},
        "attached": device,
        "result": {"MessageType": "Result", "Number": 0},
        "refused": {"MessageType": "Result", "Number": 3},
        "pair_record": {"PairRecordData": record},
        "buid": {"BUID": "BUID-1"},
    }
    seeds = {name: framing.usbmux_packet(1, plistjson.dumps_xml(value))
             for name, value in replies.items()}
    seeds["binary_plist"] = framing.usbmux_packet(
        1, plistjson.dumps_binary(replies["device_list"]))
    # The reply that aborted the process: a binary key holding a NUL.
    for name, plist in nul_key_plists().items():
        seeds[name] = framing.usbmux_packet(1, plist)
    return seeds


def lockdown_frame():
    session = {"Request": "StartSession", "SessionID": "S-1", "EnableSessionSSL": True}
    service = {"Request": "StartService", "Service": "com.apple.afc", "Port": 49152,
               "EnableServiceSSL": False}
    value = {"Request": "GetValue", "Value": {"DeviceName": "iPhone", "ChipID": 33040}}
    error = {"Request": "StartService", "Error": "PasswordProtected"}
    return {
        "session_then_service": b"\0" + framing.plist_message(session) + framing.plist_message(service),
        "value_plain_rules": b"\1" + framing.plist_message(value),
        "error": b"\0" + framing.plist_message(error),
        "binary": b"\0" + struct.pack(">I", len(plistjson.dumps_binary(service)))
        + plistjson.dumps_binary(service),
        **{name: b"\0" + struct.pack(">I", len(plist)) + plist for name, plist in nul_key_plists().items()},
    }


def afc_reply(operation, extension=b"", payload=b""):
    length = afc.HEADER.size + len(extension)
    return afc.HEADER.pack(afc.MAGIC, length + len(payload), length, 0, operation) + extension + payload


def afc_packet():
    names = b"".join(n + b"\0" for n in (b".", b"..", b"100APPLE", b"101APPLE"))
    info = b"".join(k + b"\0" + v + b"\0" for k, v in (
        (b"st_size", b"3"), (b"st_blocks", b"8"), (b"st_nlink", b"1"),
        (b"st_ifmt", b"S_IFREG"), (b"st_mtime", b"1700000000000000000")))
    status = lambda code: afc_reply(afc.OP_STATUS, struct.pack("<Q", code))  # noqa: E731
    opened = afc_reply(afc.OP_FILE_OPEN_RES, struct.pack("<Q", 1))
    data = lambda payload: afc_reply(afc.OP_DATA, b"", payload)  # noqa: E731
    return {
        "list_info_read": data(names) + data(info) + opened + data(afc.pattern_bytes(3))
        + data(b"") + status(0),
        "not_found": status(8) + status(8) + status(8),
        "read_error": data(names) + data(info) + opened + status(4) + status(0),
    }


def pcap_record():
    packets = {
        "ethernet": {"ethernet": True, "size": 60, "comm": "Safari", "seconds": 1700000000,
                     "microseconds": 250000},
        "ipv4": {"ipv4": True, "size": 40, "protocol_family": 2, "comm": "mDNSResponder"},
        "ipv6_padded_header": {"ipv6": True, "size": 48, "protocol_family": 30,
                               "frame_pre_length": 4, "header_length": 100},
    }
    return {name: pcapd.packet_record(packet) for name, packet in packets.items()}


def keybag():
    seeds = {}
    for derivation in ("both", "sha1", "sha256"):
        bag = backupgen_crypto.Keybag(random.Random(46), "fuzz", derivation=derivation)
        seeds[derivation] = bag.blob
    return seeds


def file_metadata():
    key = backupgen_crypto.class_prefixed(3, bytes(range(40)))
    return {
        "archive_with_key": backupgen_archive.encode_mbfile(
            relative_path="Library/SMS/sms.db", size=4096, protection_class=3,
            mode=0o100644, inode=12, encryption_key=key),
        "archive_folder": backupgen_archive.encode_mbfile(
            relative_path="Library", size=0, protection_class=0, mode=0o40755, inode=2),
        "plain_dictionary_xml": plistlib.dumps({"Size": 12, "ProtectionClass": 3}),
    }


def cpbitmap():
    def bitmap(width, height, stride):
        rows = b"".join(bytes((x * 16, y * 16, 128, 255)) * 1 for y in range(height)
                        for x in range(stride))
        trailer = bytearray(24)
        struct.pack_into("<II", trailer, 4, width, height)
        return rows + bytes(trailer)
    return {"4x3_stride16": bitmap(4, 3, 16), "5x2_stride8": bitmap(5, 2, 8),
            "3x3_stride4": bitmap(3, 3, 4)}


def attributed_body():
    return {
        "plain": backupgen_sms.attributed_body_archive([{"text": "Merhaba dünya"}]),
        "mutable_runs": backupgen_sms.attributed_body_archive(
            [{"text": "Bak: "}, {"text": "@Ayşe", "mention": "ayse@example.com"}], mutable=True),
        "long": backupgen_sms.attributed_body_archive([{"text": "ğ" * 200}]),
    }


def instagram_thread():
    thread = {
        "participants": [{"name": "Ay\u00c5\u009fe"}, {"name": "Can"}],
        "messages": [
            {"sender_name": "Can", "timestamp_ms": 1700000000000, "content": "Selam",
             "photos": [{"uri": "photos/1.jpg", "creation_timestamp": 1700000000}]},
            {"sender_name": "Ay\u00c5\u009fe", "timestamp_ms": 1699999000000, "content": None,
             "videos": [{"uri": "videos/1.mp4"}]},
        ],
        "title": "Ay\u00c5\u009fe",
        "is_still_participant": True,
        "thread_path": "inbox/ayse_123",
    }
    return {"thread": json.dumps(thread, indent=2).encode(),
            "empty": json.dumps({"participants": [], "messages": []}).encode()}


def ics_text():
    return {
        "event": "Toplantı; oda 3, kat 2\0Satır bir\nSatır iki\0İstanbul".encode(),
        "long_title": ("Ö" * 60 + " uzun başlık").encode() + b"\0\0",
        "controls": b"a\r\nb\tc\x01d\\e\0\0",
    }


def crash_header():
    header = {"bug_type": "309", "timestamp": "2024-05-01 10:00:00.00 +0000",
              "app_name": "Camera", "name": "Camera", "incident_id": "6C2F1A44-0001",
              "os_version": "iPhone OS 17.4 (21E219)"}
    return {
        "app_crash": json.dumps(header).encode() + b"\n\0Camera-2024-05-01-100000.ips",
        "panic": json.dumps({"bug_type": "210", "timestamp": "2024-05-01"}).encode()
        + b"\0panic-full-2024-05-01.panic",
        "not_json": b"Incident Identifier: X\0SpringBoard-2024.crash",
    }


def engine_output():
    stdout = ("Backup directory is \"/tmp/b\"\n"
              "Started \"com.apple.mobilebackup2\" service on port 49152.\n"
              "Negotiated Protocol Version 2.1\nStarting backup...\n"
              "Receiving files\n[=====                ]  25% Finished\r"
              "[==========           ]  50% Finished\r"
              "[====     ] (1.2 MB/6.0 MB)\r"
              "Backup Successful.\n")
    return {
        "stdout_progress": b"\x07\0" + stdout.encode(),
        "stdout_one_byte_reads": b"\0\0" + stdout.encode(),
        "no_space": b"\x40\0ErrorCode 105: Insufficient free disk space on drive to upload files.\n",
        "stderr": b"\x10\1ERROR: Could not connect to lockdownd, error code -3\n"
        b"Please enter the passcode on the device\n",
    }


def _binary_plist(objects, offsets=None):
    """A binary list written object by object (object 0 the root), with
    4-byte references and 8-byte offsets; `offsets` names other offsets for
    some objects: the forms no plist writer makes."""
    out = bytearray(b"bplist00")
    table = []
    for index, body in enumerate(objects):
        table.append((offsets or {}).get(index, len(out)))
        out += body
    start = len(out)
    for offset in table:
        out += struct.pack(">Q", offset)
    out += bytes(6) + bytes((8, 4)) + struct.pack(">QQQ", len(objects), 0, start)
    return bytes(out)


def nul_key_plists():
    """Dictionaries whose one key holds a NUL: as UTF-16, with a 16-byte wide
    length field, and at an offset inside the header (where "bplist00" reads
    as a UTF-16 string); libplist's key accessor aborts on each."""
    pair = bytes((0xD1,)) + struct.pack(">II", 1, 2)
    true = b"\x09"
    return {
        "nul_key_utf16": _binary_plist([pair, b"\x62\x00\x41\x00\x00", true]),
        "nul_key_wide_length": _binary_plist([pair, b"\x6f\x14" + bytes(15) + b"\x01\x00\x00", true]),
        "nul_key_in_header": _binary_plist([pair, b"\x5a0123456789", true], offsets={1: 2}),
    }


def plist_shape():
    device = {"DeviceID": 1, "MessageType": "Attached",
              "Properties": {"SerialNumber": UDID, "ConnectionType": "USB", "ProductID": 0x12A8}}
    archive = {"$archiver": "NSKeyedArchiver", "$version": 100000,
               "$top": {"root": plistlib.UID(1)},
               "$objects": ["$null", {"NS.string": plistlib.UID(2), "$class": plistlib.UID(3)}, "Merhaba",
                            {"$classname": "NSString", "$classes": ["NSString", "NSObject"]}]}
    values = {"Size": 4096, "Big": 2 ** 64 - 1, "Negative": -5, "Real": 1.5, "Yes": True,
              "Data": bytes(range(16)), "Name": "Ayşe", "List": [1, "iki", [3.0]], "NaN": float("nan")}
    seeds = {
        "device_xml": plistjson.dumps_xml(device),
        "device_binary": plistjson.dumps_binary(device),
        "archive_binary": plistlib.dumps(archive, fmt=plistlib.FMT_BINARY),
        "values_xml": plistlib.dumps(values),
        "values_binary": plistlib.dumps(values, fmt=plistlib.FMT_BINARY),
        "xml_entities": b"<plist version=\"1.0\"><dict><key>a&amp;b&#x41;</key><string>&lt;&#252;"
        b"<![CDATA[<x>]]></string><!-- c --></dict></plist>",
    }
    seeds.update(nul_key_plists())
    # A date far past 32-bit seconds, which once overflowed the writer.
    pair = bytes((0xD1,)) + struct.pack(">II", 1, 2)
    seeds["distant_date"] = _binary_plist([pair, b"\x54When", b"\x33" + struct.pack(">d", -7.05389e283)])
    return seeds


def media_request():
    def head(size, lines):
        return struct.pack(">Q", size) + "".join(line + "\r\n" for line in lines + [""]).encode()
    get = "GET /0123abcd/home/ayse/Videos/a%20b.mp4 HTTP/1.1"
    return {
        "range": head(1000, [get, "Host: 127.0.0.1:41234", "Range: bytes=0-99"]),
        "suffix_range": head(1000, [get, "host:127.0.0.1:41234", "range: bytes=-500"]),
        "open_range": head(1 << 40, ["HEAD /s/x HTTP/1.0", "Host: 127.0.0.1:1", "Range: bytes=512-"]),
        "no_range": head(0, [get, "Host: localhost", "Accept: */*"]),
    }


def testserver_request():
    body = json.dumps({"udid": UDID, "query": "ş"}).encode()
    return {
        "get_with_token": b"GET /?token=abc%20def&lang=tr HTTP/1.1\r\nHost: 127.0.0.1:4000\r\n"
        b"Cookie: a=1; quarnel_token=abc\r\n\r\n",
        "post_command": b"POST /invoke/list_connected_devices HTTP/1.1\r\nHost: 127.0.0.1:4000\r\n"
        b"Content-Type: application/json\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body,
        "events": b"GET /events?token=x HTTP/1.1\r\nAccept: text/event-stream\r\n\r\n",
    }


def note_html():
    return {
        "rich": "<div><b>Alışveriş</b> listesi<br><ul><li>süt</li><li><a href=\"https://a.example/x?y=1\" "
        "onclick=\"x()\">bağlantı</a></li></ul><table><tr><td>1</td></tr></table></div>".encode(),
        "hostile": b"<script>alert(1)</script><img src=\"javascript:alert(1)\" onerror=x>"
        b"<style>p{}</style><a href=\"mailto:a@b\">m</a><!-- c --><p style=\"x\">t</p>",
        "legacy": b"<div>Satir bir</div><div>iki<br>uc</div><span>x &amp; y</span>",
        "nested": b"<div>" * 40 + b"derin" + b"</div>" * 40,
    }


def minisign():
    import base64
    import hashlib
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    from cryptography.hazmat.primitives import serialization

    secret = Ed25519PrivateKey.from_private_bytes(bytes(range(32)))
    public = secret.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    key_id = bytes((0x46, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77))
    key_text = (b"untrusted comment: minisign public key 7766554433221146\n"
                + base64.b64encode(b"Ed" + key_id + public) + b"\n")
    data = b"Quarnel-1.4.0-x86_64.AppImage contents\n"

    def signature(algorithm, comment):
        signed = hashlib.blake2b(data).digest() if algorithm == b"ED" else data
        first = secret.sign(signed)
        global_signature = secret.sign(first + comment)
        return (b"untrusted comment: signature from minisign secret key\n"
                + base64.b64encode(algorithm + key_id + first) + b"\n"
                + b"trusted comment: " + comment + b"\n" + base64.b64encode(global_signature) + b"\n")
    prehashed = signature(b"ED", b"timestamp:1700000000\tfile:Quarnel-1.4.0.AppImage\thashed")
    return {
        "prehashed": key_text + b"\0" + prehashed + b"\0" + data,
        "plain": key_text + b"\0" + signature(b"Ed", b"timestamp:1700000000") + b"\0" + data,
        "base64_texts": base64.b64encode(key_text) + b"\0" + base64.b64encode(prehashed) + b"\0" + data,
    }


def syslog_lines():
    messages = ["Dec 16 10:00:00 iPhone kernel[0] <Notice>: wlan0: link up",
                "Dec 16 10:00:01 iPhone SpringBoard(FrontBoard)[58] <Error>: Ayşe'nin iPhone'u",
                "Dec 16 10:00:02 iPhone mDNSResponder[90] <Info>:   trailing   "]
    relay = b"".join(m.encode() + b"\n\0" for m in messages)
    return {
        "messages_one_read": b"\xff" + relay,
        "messages_small_reads": b"\x00" + relay,
        "split_utf8": b"\x01" + "ğüşıöç\n\0".encode() * 3 + b"\xc3\n\0\r\n\0",
        # As a device writes them: the vis escapes of the simulated relay.
        "escaped": b"\x00" + b"".join(syslog_relay.vis(m.encode()) + b"\n\0" for m in messages)
        + syslog_relay.vis("\x1b[0m İĞÜŞÖÇ \\ \xa0\u2019".encode()) + b"\\M-D\\M\n\0",
    }


def os_trace_reply():
    payload = {"1": {"ProcessName": "launchd"}, "58": {"ProcessName": "SpringBoard"},
               "-3": {"ProcessName": "kernel_task"}, "abc": {}}
    reply = {"Status": "RequestSuccessful", "Payload": payload}
    return {
        "pid_list": b"\x01" + framing.plist_message(reply),
        "binary": b"\x01" + struct.pack(">I", len(plistjson.dumps_binary(reply)))
        + plistjson.dumps_binary(reply),
        "no_payload": b"\x01" + framing.plist_message({"Status": "RequestSuccessful"}),
        "little_endian": b"\x02" + struct.pack("<I", len(plistjson.dumps_binary(reply)))
        + plistjson.dumps_binary(reply),
    }


def springboard_reply():
    png = b"\x89PNG\r\n\x1a\n" + bytes(range(64))
    return {
        "png": framing.plist_message({"pngData": png}),
        "binary": struct.pack(">I", len(plistjson.dumps_binary({"pngData": png})))
        + plistjson.dumps_binary({"pngData": png}),
        "no_data": framing.plist_message({"Error": "InvalidWallpaper"}),
    }


def installation_proxy_reply():
    app = {"CFBundleIdentifier": "com.example.notes", "CFBundleShortVersionString": "2.1",
           "CFBundleDisplayName": "Notlar", "ApplicationType": "User", "SignerIdentity": "Apple Development",
           "UIFileSharingEnabled": True, "StaticDiskUsage": 12345678, "DynamicDiskUsage": 4096}
    other = {"CFBundleIdentifier": "com.apple.mobilesafari", "ApplicationType": "System",
             "CFBundleName": "Safari"}
    chunk = lambda apps, status: framing.plist_message(  # noqa: E731
        {"Status": status, "CurrentList": apps, "CurrentIndex": 0, "Total": 2})
    return {
        "two_chunks": chunk([app], "BrowsingApplications") + chunk([other, 5], "BrowsingApplications")
        + framing.plist_message({"Status": "Complete"}),
        "error": framing.plist_message({"Status": "Complete", "Error": "InstallProhibited"}),
        "binary": struct.pack(">I", len(plistjson.dumps_binary({"CurrentList": [app], "Status": "Complete"})))
        + plistjson.dumps_binary({"CurrentList": [app], "Status": "Complete"}),
    }


def update_reply():
    import base64
    signature = base64.b64encode(minisign()["prehashed"].split(b"\0")[1]).decode()
    return {
        "platforms": json.dumps({"version": "v1.5.0", "notes": "Yenilikler", "pub_date": "2026-12-01T10:00:00Z",
                                 "platforms": {"linux-x86_64": {"url": "https://updates.example/q.tar.gz",
                                                                "signature": signature},
                                               "darwin-aarch64": {"url": "x", "signature": "y"}}}).encode(),
        "flat": json.dumps({"version": "1.4.0-beta.2", "url": "https://updates.example/q.tar.gz",
                            "signature": signature}).encode(),
        "missing_url": b'{"version":"2.0.0","platforms":{"linux-x86_64":{"signature":"x"}}}',
    }


def _png(width, height, color_type, channels, interlaced=False):
    import zlib
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    def sample(x, y):
        return (x * 40 + y * 7) & 0xFF
    # Adam7's passes: (first column, column step, first row, row step); a
    # plain picture is one pass of every pixel.
    passes = ([(0, 8, 0, 8), (4, 8, 0, 8), (0, 4, 4, 8), (2, 4, 0, 4), (0, 2, 2, 4), (1, 2, 0, 2), (0, 1, 1, 2)]
              if interlaced else [(0, 1, 0, 1)])
    rows = b""
    for x0, dx, y0, dy in passes:
        columns = range(x0, width, dx)
        if not columns:
            continue
        for y in range(y0, height, dy):
            rows += b"\0" + bytes(sample(x * channels + c, y) for x in columns for c in range(channels))
    header = struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 1 if interlaced else 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def _heic(width, height):
    """A HEIC file through libheif's own encoder (HEVC by x265), over ctypes:
    Python has no HEVC encoder. Deterministic for the same picture."""
    import ctypes
    import tempfile

    class Error(ctypes.Structure):
        _fields_ = [("code", ctypes.c_int), ("subcode", ctypes.c_int), ("message", ctypes.c_char_p)]

    heif = ctypes.CDLL("libheif.so.1")
    for name in ("heif_context_get_encoder_for_format", "heif_encoder_set_lossy_quality", "heif_image_create",
                 "heif_image_add_plane", "heif_context_encode_image", "heif_context_write_to_file"):
        getattr(heif, name).restype = Error
    heif.heif_context_alloc.restype = ctypes.c_void_p
    heif.heif_image_get_plane.restype = ctypes.POINTER(ctypes.c_uint8)

    def check(error):
        if error.code:
            raise RuntimeError("libheif: %s" % error.message.decode())
    hevc, rgb, interleaved_rgb, interleaved = 1, 1, 10, 10
    context = ctypes.c_void_p(heif.heif_context_alloc())
    encoder, image, stride = ctypes.c_void_p(), ctypes.c_void_p(), ctypes.c_int()
    try:
        check(heif.heif_context_get_encoder_for_format(context, hevc, ctypes.byref(encoder)))
        check(heif.heif_encoder_set_lossy_quality(encoder, 50))
        check(heif.heif_image_create(width, height, rgb, interleaved_rgb, ctypes.byref(image)))
        check(heif.heif_image_add_plane(image, interleaved, width, height, 8))
        plane = heif.heif_image_get_plane(image, interleaved, ctypes.byref(stride))
        for y in range(height):
            for x in range(width * 3):
                plane[y * stride.value + x] = (x * 40 + y * 7) & 0xFF
        check(heif.heif_context_encode_image(context, image, encoder, None, None))
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "seed.heic")
            check(heif.heif_context_write_to_file(context, path.encode()))
            with open(path, "rb") as written:
                return written.read()
    finally:
        if image:
            heif.heif_image_release(image)
        if encoder:
            heif.heif_encoder_release(encoder)
        heif.heif_context_free(context)


def _tiff(width, height):
    """An uncompressed little-endian RGB TIFF strip."""
    pixels = bytes((x * 50 + y) & 0xFF for y in range(height) for x in range(width * 3))
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 3, 8 + 2 + 12 * 10 + 4),
               (259, 3, 1, 1), (262, 3, 1, 2), (273, 4, 1, 0), (277, 3, 1, 3), (278, 3, 1, height),
               (279, 4, 1, len(pixels)), (284, 3, 1, 1)]
    bits_at = 8 + 2 + 12 * len(entries) + 4
    data_at = bits_at + 6
    out = bytearray(b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries)))
    for tag, kind, count, value in entries:
        if tag == 258:
            value = bits_at
        if tag == 273:
            value = data_at
        packed = struct.pack("<HH", value, 0) if kind == 3 and count == 1 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, count) + packed
    out += struct.pack("<I", 0) + struct.pack("<HHH", 8, 8, 8) + pixels
    return bytes(out)


def image_decode():
    return {
        "png_rgba": _png(4, 3, 6, 4),
        "png_gray": _png(5, 2, 0, 1),
        "tiff_rgb": _tiff(3, 2),
        "jpeg_start": b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9",
        "png_interlaced": _png(11, 5, 2, 3, interlaced=True),
        "heic_rgb": _heic(16, 16),
    }


def archive_manifest():
    manifest = {"formatVersion": 1, "createdAt": "2025-03-14T09:26:53.250+00:00",
                "sourceBackupPath": "/home/ayşe/.local/share/MobileSync/Backup/" + UDID,
                "categories": [{"name": "whatsapp", "domain": "AppDomainGroup-group.net.whatsapp.WhatsApp.shared",
                                "relativePath": "ChatStorage.sqlite",
                                "fileId": "7c7fba66680ef796b916b067077cc246adacf01d", "byteSize": 8192},
                               {"name": "sms", "domain": "HomeDomain", "relativePath": "Library/SMS/sms.db",
                                "fileId": "3d0d7e5fb2ce288813306e4d4636395e047a3d28", "byteSize": 0}]}
    return {
        "two_categories": json.dumps(manifest, indent=2, ensure_ascii=False).encode(),
        "no_categories": json.dumps(dict(manifest, categories=[])).encode(),
        "duplicate_key": b'{"formatVersion": 1, "formatVersion": 2}',
    }


def page_call():
    def call(cmd, payload):
        return json.dumps({"cmd": cmd, "payload": payload}, ensure_ascii=False).encode()
    return {
        "list_backup_files": call("list_backup_files", {
            "backupPath": "/home/ayşe/.local/share/MobileSync/Backup/" + UDID, "query": "sms", "offset": 200}),
        "bulk_export": call("bulk_export_backup_files", {
            "backupPath": "/b", "fileIds": ["3d0d7e5fb2ce288813306e4d4636395e047a3d28"], "outputDir": "/tmp/x"}),
        "every_kind": call("x", {"text": "t", "optText": None, "flag": True, "optFlag": False,
                                 "textList": ["a", "b"], "uint32": 4294967295, "optUint64": 18446744073709551615,
                                 "int64": -9223372036854775808, "json": {"a": [1, 2.5, "ç"]},
                                 "backupPath": "/b", "fileIds": [], "offset": 0, "deviceUdid": UDID}),
        "no_payload": b'{"cmd":"list_connected_devices"}',
        "wrong_kinds": call("x", {"text": 1, "uint32": -1, "textList": ["a", 2]}),
    }


FUZZ_CLASS_KEY = bytes(range(32))


def backup_manifest():
    index_key = bytes(range(100, 132))
    database = b"SQLite format 3\0" + bytes([0x10, 0, 1, 1, 0, 0x40, 0x20, 0x20]) + bytes(4096 - 24)
    ciphertext = backupgen_crypto.aes_cbc_encrypt(index_key, database)
    bag = backupgen_crypto.Keybag(random.Random(46), "fuzz", derivation="sha256")
    manifest = {"IsEncrypted": True, "Version": "10.0", "Date": "2025-03-14T09:26:53Z",
                "BackupKeyBag": bag.blob,
                "ManifestKey": backupgen_crypto.class_prefixed(4, backupgen_crypto.wrap_key(FUZZ_CLASS_KEY, index_key)),
                "Lockdown": {"DeviceName": "iPhone", "ProductVersion": "17.4", "UniqueDeviceID": UDID}}
    framed = lambda plist, rest: struct.pack(">I", len(plist)) + plist + rest  # noqa: E731
    file_key = bytes(range(7, 39))
    return {
        "encrypted_index": framed(plistlib.dumps(manifest, fmt=plistlib.FMT_BINARY), ciphertext),
        "xml_short_key": framed(plistlib.dumps(dict(manifest, ManifestKey=b"\x03\0\0\0" + bytes(20))), b""),
        "file_content": framed(b"", backupgen_crypto.aes_cbc_encrypt(FUZZ_CLASS_KEY, b"plain file content\n" * 9)),
        "unencrypted": framed(plistlib.dumps({"IsEncrypted": False, "Lockdown": {}}), bytes(32)),
        "file_key": framed(b"", backupgen_crypto.aes_cbc_encrypt(file_key, b"x")),
    }


def device_replies():
    values = {"Request": "GetValue", "Value": {
        "DeviceName": "Ayşe'nin iPhone'u", "ProductType": "iPhone14,2", "ProductVersion": "17.4",
        "BatteryCurrentCapacity": 87, "BatteryIsCharging": False, "CarrierName": "Vodafone",
        "ChipID": 33040, "TotalDiskCapacity": 128000000000}}
    gas_gauge = {"Status": "Success", "Diagnostics": {"GasGauge": {
        "CycleCount": 412, "DesignCapacity": 3227, "NominalChargeCapacity": 2890, "FullChargeCapacity": 2881}}}
    io_registry = {"Status": "Success", "Diagnostics": {"IORegistry": {
        "CycleCount": "412", "DesignCapacity": 3227, "AppleRawMaxCapacity": 2890, "IsCharging": True,
        "BatteryData": {"MaximumCapacityPercent": 91}}}}
    record = plistlib.dumps({"HostID": "HOST-1", "SystemBUID": "BUID-1",
                             "HostCertificate": b"-----BEGIN CERTIFICATE-----\n",
                             "HostPrivateKey": b"-----BEGIN PRIVATE KEY-----\n"}, fmt=plistlib.FMT_BINARY)
    failed = {"Status": "Failure", "Error": "UnknownRequest"}
    return {
        "values_then_battery": framing.plist_message(values) + framing.plist_message(gas_gauge)
        + framing.plist_message(io_registry),
        "pair_record": framing.plist_message({"PairRecordData": record}),
        "failure": framing.plist_message(failed),
        "binary": struct.pack(">I", len(plistjson.dumps_binary(gas_gauge))) + plistjson.dumps_binary(gas_gauge),
    }


def pcap_stream():
    def message(packet):
        body = plistjson.dumps_binary(pcapd.packet_record(packet))
        return struct.pack(">I", len(body)) + body
    packets = [{"ethernet": True, "size": 60, "comm": "Safari", "seconds": 1700000000},
               {"ipv4": True, "size": 40, "protocol_family": 2, "comm": "mDNSResponder"},
               {"ipv6": True, "size": 48, "protocol_family": 30, "comm": "Safari"}]
    stream = b"".join(message(p) for p in packets)
    not_data = plistjson.dumps_binary({"not": "a packet"})
    return {
        "three_packets": b"\0" + stream,
        "filtered_small": b"\3" + stream,
        "not_a_record": b"\0" + struct.pack(">I", len(not_data)) + not_data + message(packets[0]),
        "cut_short": b"\0" + stream[:-7],
    }


def crash_reports():
    names = b"".join(n + b"\0" for n in (b".", b"..", b"JetsamEvent-2025-03-14-092653.ips",
                                         b"Safari-2025-03-14.crash", b"../x.ips", b"notes.txt"))
    info = lambda size: b"".join(k + b"\0" + v + b"\0" for k, v in (  # noqa: E731
        (b"st_size", str(size).encode()), (b"st_ifmt", b"S_IFREG")))
    status = lambda code: afc_reply(afc.OP_STATUS, struct.pack("<Q", code))  # noqa: E731
    opened = afc_reply(afc.OP_FILE_OPEN_RES, struct.pack("<Q", 1))
    data = lambda payload: afc_reply(afc.OP_DATA, b"", payload)  # noqa: E731
    header = b'{"bug_type":"298","timestamp":"2025-03-14 09:26:53.00 +0300","os_version":"iPhone OS 17.4"}\n'
    one = data(info(len(header) + 3)) + opened + data(header + b"{}\n") + data(b"") + status(0)
    return {
        "two_reports": data(names) + one + one,
        "too_large": data(names) + data(info(1 << 40)) + one,
        "listing_fails": status(8),
    }


def update_headers():
    return {
        "ok": b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 512\r\n\r\n",
        "redirect_then_ok": b"HTTP/2 302\r\nlocation: https://updates.example.com/latest.json\r\n\r\n"
        b"HTTP/2 200\r\ncontent-length: 12\r\n\r\n",
        "interim": b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
        "bad_length": b"HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n",
        "plain_redirect": b"HTTP/1.1 301 Moved\r\nLocation: http://updates.example.com/\r\n\r\n",
        "not_found": b"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n",
    }


def media_server():
    head = lambda target, extra=b"": (b"GET " + target + b" HTTP/1.1\r\nHost: @HOST@\r\n"  # noqa: E731
                                      + extra + b"\r\n")
    return {
        "whole": head(b"/@SECRET@@FILE@"),
        "range": head(b"/@SECRET@@FILE@", b"Range: bytes=100-199\r\n"),
        "suffix_range": head(b"/@SECRET@@FILE@", b"Range: bytes=-10\r\n"),
        "head": b"HEAD /@SECRET@@FILE@ HTTP/1.1\r\nHost: @HOST@\r\n\r\n",
        "no_secret": head(b"/0000@FILE@"),
        "outside": head(b"/@SECRET@/etc/passwd"),
        "body_after_head": head(b"/@SECRET@@FILE@", b"Content-Length: 5\r\n") + b"hello",
        "two_requests": head(b"/@SECRET@@FILE@") + head(b"/@SECRET@@FILE@"),
    }


def store_rows():
    seeds = {}
    builders = [("sms", 0, lambda: backupgen_apps.sms({})),
                ("whatsapp", 1, lambda: backupgen_apps.whatsapp({})),
                ("address_book", 2, lambda: backupgen_apps.addressbook({})),
                ("notes_legacy", 3, lambda: backupgen_notes.legacy({})),
                ("notestore", 3, lambda: backupgen_notes.notestore({})),
                ("photos_library", 4, lambda: backupgen_photos.photos_library({}))]
    for name, kind, build in builders:
        entry = next(e for e in build() if "sqlite" in e)
        files, _ = backupgen_sqlite.build_database(entry["sqlite"], backupgen_apps.attributed_body)
        seeds[name] = bytes([kind]) + files[""]
    return seeds


TARGETS = {f.__name__: f for f in (
    usbmux_packet, lockdown_frame, afc_packet, pcap_record, keybag, file_metadata,
    cpbitmap, attributed_body, instagram_thread, ics_text, crash_header, engine_output,
    plist_shape, media_request, testserver_request, note_html, minisign, syslog_lines,
    os_trace_reply, springboard_reply, installation_proxy_reply, update_reply, image_decode,
    archive_manifest, page_call, backup_manifest, device_replies, pcap_stream, crash_reports,
    update_headers, media_server, store_rows)}


def _same(path, data):
    try:
        with open(path, "rb") as committed:
            return committed.read() == data
    except OSError:
        return False


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(HERE, "corpus"))
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args(argv)
    if args.check:
        stale = [os.path.join(target, name) for target, build in TARGETS.items()
                 for name, data in build().items()
                 if not _same(os.path.join(HERE, "corpus", target, name), data)]
        for path in stale:
            print("stale or missing seed: tests/fuzz/corpus/%s (run tests/fuzz/make_corpus.py)" % path)
        return 1 if stale else 0
    for target, build in TARGETS.items():
        folder = os.path.join(args.out, target)
        # Seeds of earlier runs (inputs that once crashed) stay: only the
        # generated names are rewritten.
        os.makedirs(folder, exist_ok=True)
        for name, data in build().items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
