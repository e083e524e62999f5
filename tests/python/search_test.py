"""The Python module against the printer simulator, in the network namespace of netns-run: the
devices found, names, the ends of a search (closed early, interrupted, refused, failed)."""
import os
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

import vorad32

SIMULATOR = os.environ.get("VORAD_PRINTER_SIM", "")
FAST = dict(threads=256, timeout_ms=300, retries=1)
# 4094 addresses, 10 at once, two tries of 3 s: some forty minutes, far longer than any wait
# here. 127.86.0.1 answers first.
LONG_TARGET = "127.86.0.0/20"
LONG = dict(level=10)
COMMUNITY = "py-community"
# From the namespace's hosts file; 127.84.0.200 has no name.
NAMED = {"127.84.0.1": "prn-01", "127.84.0.2": "prn-02", "127.84.0.3": "prn-03",
         "127.92.0.5": "caf\u00e9-druck.test"}
# A promptly ended search ends within this; the long search would take forty minutes.
PROMPT_SECONDS = 30


def search_threads():
    return [t for t in threading.enumerate() if t.name == "vorad32-search"]


def bounded(function, seconds=PROMPT_SECONDS):
    """Runs function on a thread of its own; its outcome, or None when it has not returned."""
    outcome = []

    def run():
        try:
            outcome.append(("returned", function()))
        except BaseException as error:
            outcome.append(("raised", error))

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(seconds)
    return outcome[0] if outcome else None


class Simulator:
    def __init__(self, addresses):
        argv = [SIMULATOR]
        for address in addresses:
            argv += ["--answer", address]
        # The namespace's own class C network tells its mask: a /28 with one printer of two.
        argv += ["--answer", "198.51.100.5", "--answer", "198.51.100.20",
                 "--mask", "198.51.100.0/24=255.255.255.240"]
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if select.select([self.process.stdout], [], [], 1)[0]:
                line = self.process.stdout.readline()
                if not line or line.strip() == "ready":
                    break
        else:
            line = ""
        if line.strip() != "ready":
            self.stop()
            raise RuntimeError("the simulator did not start")

    def stop(self):
        self.process.terminate()
        self.process.communicate(timeout=20)


def setUpModule():
    global simulator, registry
    # The community name that every record carries, from a registry folder of the test's own;
    # read at the library's Startup, which the first search makes.
    registry = tempfile.TemporaryDirectory()
    key = os.path.join(registry.name, "SOFTWARE", "Vorantu", "Tarnwatch", "RURAR")
    os.makedirs(key)
    with open(os.path.join(key, "DefaultCommunityName"), "wb") as value:
        value.write(COMMUNITY.encode())
    os.environ["VORAD32_REGISTRY"] = registry.name
    simulator = Simulator(list(NAMED) + ["127.84.0.200", "127.86.0.1"])


def tearDownModule():
    simulator.stop()
    registry.cleanup()


def found(targets, **options):
    return sorted((d.address, d.name, d.name_lookup, d.community)
                  for d in vorad32.search(targets, **options))


class SearchTest(unittest.TestCase):
    def tearDown(self):
        self.assertEqual(search_threads(), [], "a search outlived its test")

    def test_finds_exactly_the_devices_with_their_names_when_asked(self):
        def expect(addresses, names):
            return sorted((a, NAMED.get(a) if names else None,
                           ("found" if a in NAMED else "failed") if names else "off", COMMUNITY)
                          for a in addresses)

        every = ["127.84.0.1", "127.84.0.2", "127.84.0.3", "127.84.0.200"]
        cases = [
            (["127.84.0.0/24"], False, every),
            (["127.84.0.0/24", "127.92.0.5"], True, every + ["127.92.0.5"]),
            # Network and broadcast addresses are not probed: .1 and .2 of this one.
            (["127.84.0.0/255.255.255.252"], True, ["127.84.0.1", "127.84.0.2"]),
            (["127.84.0.3/32", "127.84.0.200/31", "127.84.0.9"], True,
             ["127.84.0.3", "127.84.0.200"]),
            ([vorad32.DiscoverMask("198.51.100.0")], False, ["198.51.100.5"]),
        ]
        for targets, names, addresses in cases:
            with self.subTest(targets=targets, names=names):
                progress = []
                self.assertEqual(found(targets, names=names, progress=progress.append, **FAST),
                                 expect(addresses, names))
                self.assertEqual(progress[-1], 100)
                self.assertTrue(all(0 <= p <= 100 for p in progress), progress)

    def test_refused_targets_raise_with_the_library_code_and_leave_no_target_behind(self):
        cases = [("0.0.0.0", vorad32.AD_ERR_ADDRESS), ("224.0.0.1/24", vorad32.AD_ERR_ADDRESS),
                 ("192.168.1.0/255.255.255.15", vorad32.AD_ERR_MASK),
                 ("10.0.0.0/7", vorad32.AD_ERR_MASK)]
        for target, code in cases:
            with self.subTest(target=target):
                with self.assertRaises(ValueError) as raised:
                    found(["127.84.0.1", target, "127.84.0.3"], **FAST)
                self.assertIsInstance(raised.exception, vorad32.TargetRefused)
                self.assertEqual((raised.exception.code, raised.exception.target), (code, target))
        # The targets accepted beside a refused one were taken out of the library's list again.
        self.assertEqual([d[0] for d in found(["127.84.0.2"], **FAST)], ["127.84.0.2"])

    def test_closing_early_stops_the_search_and_a_second_one_meanwhile_is_refused(self):
        devices = vorad32.search([LONG_TARGET], **LONG)
        self.assertEqual(next(devices).address, "127.86.0.1")
        with self.assertRaises(vorad32.SearchBusy):
            next(vorad32.search(["127.84.0.1"], **FAST))
        self.assertEqual(bounded(devices.close), ("returned", None), "close() did not return")
        self.assertEqual(search_threads(), [])
        self.assertEqual(len(found(["127.84.0.0/24"], **FAST)), 4)

    def test_a_full_queue_holds_the_search_back_and_a_close_is_still_heard(self):
        with mock.patch.object(vorad32, "_QUEUE_BOUND", 1):
            # Every record waits for the consumer to take the one before it, and none is lost.
            self.assertEqual([d[0] for d in found(["127.84.0.0/24"], **FAST)],
                             sorted(["127.84.0.1", "127.84.0.2", "127.84.0.3", "127.84.0.200"]))
            devices = vorad32.search(["127.84.0.0/24"], **FAST)
            next(devices)
            # The search thread waits to queue the next record when the consumer stops.
            self.assertEqual(bounded(devices.close), ("returned", None), "close() did not return")

    def test_an_exception_in_the_loop_stops_the_search(self):
        def consume():
            for device in vorad32.search([LONG_TARGET], names=True, **LONG):
                raise KeyboardInterrupt

        outcome = bounded(consume)
        self.assertIsNotNone(outcome, "the search went on after the loop was left")
        self.assertEqual(type(outcome[1]), KeyboardInterrupt)
        self.assertEqual(search_threads(), [])

    def test_ctrl_c_stops_a_long_search_and_the_next_one_runs(self):
        script = (
            "import threading, vorad32\n"
            "try:\n"
            "    for device in vorad32.search([%r], level=10):\n"
            "        print('device', device.address, flush=True)\n"
            "except KeyboardInterrupt:\n"
            "    print('interrupted', [t.name for t in threading.enumerate()][1:])\n"
            "print('after', len(list(vorad32.search(['127.84.0.0/24'], **%r))))\n"
            % (LONG_TARGET, FAST))
        child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                                 text=True)
        try:
            self.assertEqual(child.stdout.readline(), "device 127.86.0.1\n")
            child.send_signal(signal.SIGINT)
            output, _ = child.communicate(timeout=PROMPT_SECONDS)
        finally:
            child.kill()
            child.wait()
        self.assertEqual(output, "interrupted []\nafter 4\n")
        self.assertEqual(child.returncode, 0)

    def test_the_command_line_lists_the_printers_and_says_what_went_wrong(self):
        cases = [
            (["-n", "--threads", "256", "--timeout-ms", "300", "127.84.0.0/24"], 0,
             ["127.84.0.1 prn-01 " + COMMUNITY, "127.84.0.2 prn-02 " + COMMUNITY,
              "127.84.0.200 - " + COMMUNITY, "127.84.0.3 prn-03 " + COMMUNITY]),
            (["127.84.0.1/33"], 2, []),
            (["127.84.0.1", "0.0.0.0"], 2, []),
            ([], 2, []),
        ]
        for argv, status, lines in cases:
            with self.subTest(argv=argv):
                run = subprocess.run([sys.executable, "-m", "vorad32"] + argv,
                                     capture_output=True, text=True, timeout=120)
                self.assertEqual((run.returncode, sorted(run.stdout.splitlines())),
                                 (status, lines), run.stderr)
                self.assertEqual(bool(run.stderr), status != 0, run.stderr)

    def test_a_search_that_cannot_be_set_up_raises(self):
        # Loopback alone and a host name that nothing resolves: the search has no local address.
        script = ("import vorad32\n"
                  "try:\n"
                  "    print(list(vorad32.search(['127.0.0.1'])))\n"
                  "except vorad32.SearchFailed as error:\n"
                  "    print('failed:', error)\n")
        run = subprocess.run(
            ["unshare", "--net", "--uts", "sh", "-c", 'hostname unknown-host-x; exec "$@"', "sh",
             sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
        self.assertTrue(run.stdout.startswith("failed:"), run.stdout + run.stderr)


if __name__ == "__main__":
    if not os.environ.get("VORAD_TEST_NETNS"):
        print("SKIPPED: the searches need root for a network namespace of their own")
        sys.exit(77)
    unittest.main()
