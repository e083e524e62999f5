"""The Python module's own checks, without the network: what it makes of targets and of the
library's records, and how it finds the library."""
import ipaddress
import os
import subprocess
import sys
import unittest

import vorad32
from vorad32 import AD_TYPE_DISCOVER_MASK, AD_TYPE_HOST, AD_TYPE_SUBNET


class TargetTest(unittest.TestCase):
    def test_targets_become_the_library_entries(self):
        cases = [
            ("10.1.2.3", [(0x0A010203, 0, AD_TYPE_HOST)]),
            ("10.0.0.0/8", [(0x0A000000, 0xFF000000, AD_TYPE_SUBNET)]),
            ("192.168.1.77/255.255.255.0", [(0xC0A8014D, 0xFFFFFF00, AD_TYPE_SUBNET)]),
            # The library would sweep nothing of these: their addresses are hosts.
            ("10.0.0.5/31", [(0x0A000004, 0, AD_TYPE_HOST), (0x0A000005, 0, AD_TYPE_HOST)]),
            ("10.0.0.5/32", [(0x0A000005, 0, AD_TYPE_HOST)]),
            # A mask that the library refuses goes to it as it is.
            ("10.0.0.0/255.0.255.0", [(0x0A000000, 0xFF00FF00, AD_TYPE_SUBNET)]),
            (vorad32.DiscoverMask("172.16.0.0"), [(0xAC100000, 0, AD_TYPE_DISCOVER_MASK)]),
            (ipaddress.ip_network("10.9.0.0/16"), [(0x0A090000, 0xFFFF0000, AD_TYPE_SUBNET)]),
            (ipaddress.ip_address("10.9.0.1"), [(0x0A090001, 0, AD_TYPE_HOST)]),
        ]
        for target, entries in cases:
            with self.subTest(target=target):
                self.assertEqual(vorad32._parse_target(target), entries)

    def test_malformed_targets_are_refused_before_the_library_is_reached(self):
        malformed = ["010.0.0.1", "10.0.0", "10.0.0.1.2", "10.0.0.256", "10.0.0.1/33",
                     "10.0.0.1/", "10.0.0.1/024", "10.0.0.1/-1", " 10.0.0.1", "10.0.0.1 ",
                     "10.0.0.1-5", "printer.example", "\uff11.0.0.1", "10.0.0.1/255.0.0",
                     "+10.0.0.1", ""]
        for target in malformed:
            with self.subTest(target=target):
                with self.assertRaises(ValueError) as raised:
                    vorad32.search(["10.0.0.1", target], library="/nonexistent/libvorad32.so.0")
                self.assertNotIsInstance(raised.exception, vorad32.TargetRefused)
        for options in [dict(threads=0), dict(retries=0), dict(level=-1), dict(level=2**32),
                        dict(timeout_ms=1.5), dict(threads=True)]:
            with self.subTest(options=options):
                with self.assertRaises((ValueError, TypeError)):
                    vorad32.search("10.0.0.1", library="/nonexistent/libvorad32.so.0", **options)
        with self.assertRaises(TypeError):
            vorad32.search([42])


def device_record(address, name_area, community=b"public"):
    body = bytes(address) + name_area + community.ljust(80, b"\0")
    return (-1).to_bytes(4, "little", signed=True) + len(body).to_bytes(4, "little") + body


class RecordTest(unittest.TestCase):
    def test_records_that_do_not_hold_together_are_refused(self):
        good = device_record([10, 0, 0, 7], b"\0printer1\0")
        self.assertEqual(vorad32._parse_device(good),
                         vorad32.Device("10.0.0.7", "printer1", "found", "public"))
        malformed = {
            "too short": good[:93],
            "length beyond the record": good[:-1],
            "not a device's tag": (5).to_bytes(4, "little") + good[4:],
        }
        for what, record in malformed.items():
            with self.subTest(what):
                self.assertRaises(ValueError, vorad32._parse_device, record)

    def test_text_that_is_not_utf8_is_replaced_and_stops_at_its_end(self):
        record = device_record([10, 0, 0, 8], b"\0caf\xe9\0", b"pub\0lic")
        self.assertEqual(vorad32._parse_device(record),
                         vorad32.Device("10.0.0.8", "caf\ufffd", "found", "pub"))


class CommandLineTest(unittest.TestCase):
    def test_control_characters_are_written_out(self):
        from vorad32.__main__ import escaped
        self.assertEqual(escaped("caf\u00e9 \x1b[2J\\\r\n\t\x7f\x85"),
                         "caf\u00e9 \\x1b[2J\\\\\\r\\n\\t\\x7f\\x85")


class LibraryTest(unittest.TestCase):
    def load_in_child(self, env, code="vorad32.load_library()"):
        env = dict(os.environ, **env)
        return subprocess.run(
            [sys.executable, "-c", "import vorad32\ntry:\n    print(" + code + ".path)\n"
             "except vorad32.LibraryNotFound as error:\n    print('not found:', error)"],
            env=env, capture_output=True, text=True, timeout=60).stdout.strip()

    def test_the_explicit_path_comes_first_then_the_environment(self):
        built = os.environ["VORAD32_LIBRARY"]
        self.assertEqual(self.load_in_child({}), built)
        self.assertEqual(
            self.load_in_child({"VORAD32_LIBRARY": "/nonexistent/lib.so"},
                               "vorad32.load_library(%r)" % built), built)
        missing = self.load_in_child({"VORAD32_LIBRARY": "/nonexistent/lib.so"})
        self.assertTrue(missing.startswith("not found:") and "/nonexistent/lib.so" in missing,
                        missing)

    def test_a_library_without_the_functions_is_not_taken(self):
        with self.assertRaisesRegex(vorad32.LibraryNotFound, "does not export Startup"):
            vorad32.load_library("libm.so.6")


if __name__ == "__main__":
    unittest.main()
