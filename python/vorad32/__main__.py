"""python3 -m vorad32 [-n] [-l LEVEL] TARGET...: lists the network printers that answer.

Exit status: 0 the search ran to its end, 1 it failed, 2 bad usage or a refused target, 3 the
library could not be loaded or started, 130 interrupted by Ctrl-C.
"""

import argparse
import sys

import vorad32

_ESCAPES = {"\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t"}


def escaped(text: str) -> str:
    """The text with its control characters and backslashes written out, for a terminal."""
    out = []
    for ch in text:
        code = ord(ch)
        if ch in _ESCAPES:
            out.append(_ESCAPES[ch])
        elif code < 0x20 or 0x7F <= code < 0xA0:
            out.append("\\x%02x" % code)
        else:
            out.append(ch)
    return "".join(out)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m vorad32",
        description="Lists the network printers that answer on the targets: a.b.c.d (a host), "
        "a.b.c.d/len or a.b.c.d/m.m.m.m (a network).")
    parser.add_argument("-n", "--names", action="store_true", help="look up each printer's name")
    parser.add_argument("-l", "--level", type=int, default=1, help="the library's preset, 1 to 10")
    parser.add_argument("--threads", type=int, help="probes at once")
    parser.add_argument("--timeout-ms", type=int, help="the wait for an answer after each try")
    parser.add_argument("--retries", type=int, help="tries per address")
    parser.add_argument("--discover-mask", action="append", default=[], metavar="A.B.C.D",
                        help="a network whose mask is learnt (repeatable)")
    parser.add_argument("targets", nargs="*", metavar="TARGET")
    args = parser.parse_args(argv)
    try:
        targets = args.targets + [vorad32.DiscoverMask(a) for a in args.discover_mask]
        if not targets:
            parser.error("no target")
        devices = vorad32.search(targets, names=args.names, level=args.level,
                                 threads=args.threads, timeout_ms=args.timeout_ms,
                                 retries=args.retries)
        for device in devices:
            name = escaped(device.name) if device.name is not None else "-"
            print(device.address, name, escaped(device.community), flush=True)
    except KeyboardInterrupt:
        return 130
    except (vorad32.LibraryNotFound, vorad32.StartupFailed) as error:
        print("vorad32:", error, file=sys.stderr)
        return 3
    except ValueError as error:
        print("vorad32:", error, file=sys.stderr)
        return 2
    except vorad32.Error as error:
        print("vorad32:", error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
