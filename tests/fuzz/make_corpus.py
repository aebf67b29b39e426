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

from sim import afc, framing, pcapd, plistjson  # noqa: E402
import backupgen_apps  # noqa: E402,F401  (backupgen_sms is imported through it)
import backupgen_archive  # noqa: E402
import backupgen_crypto  # noqa: E402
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


TARGETS = {f.__name__: f for f in (
    usbmux_packet, lockdown_frame, afc_packet, pcap_record, keybag, file_metadata,
    cpbitmap, attributed_body, instagram_thread, ics_text, crash_header, engine_output)}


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
