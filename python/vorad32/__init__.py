"""Network printer discovery with the VORAD32 library, from Python (standard library only).

    import vorad32

    for device in vorad32.search(["10.0.0.0/24", "10.0.1.7"], names=True, level=6):
        print(device.address, device.name or "-", device.community)

The search runs on a worker thread of its own, so Ctrl-C reaches the consumer at once: a
KeyboardInterrupt or another exception that leaves the loop, closing the iterator, or its last
reference going stops the search (StopSearch) and waits for the worker before it goes on. One
search runs at a time in a process.
"""

import atexit
import ctypes
import ctypes.util
import os
import queue
import sys
import threading
from typing import Callable, Iterable, Iterator, List, NamedTuple, Optional, Union

__all__ = [
    "AD_ERR_ADDRESS",
    "AD_ERR_MASK",
    "Device",
    "DiscoverMask",
    "Error",
    "LibraryNotFound",
    "SearchBusy",
    "SearchFailed",
    "StartupFailed",
    "TargetRefused",
    "load_library",
    "search",
    "shutdown",
]

AD_ERR_ADDRESS = 303
AD_ERR_MASK = 304
AD_TYPE_HOST = 401
AD_TYPE_DISCOVER_MASK = 402
AD_TYPE_SUBNET = 403
AD_APPLY_LEVEL = 405
AD_DEVICE_RECORD_TAG = -1
AD_PROGRESS_RECORD_SIZE = 16
AD_COMMUNITY_NAME_SIZE = 80
_DEVICE_RECORD_MIN_SIZE = 94
# Larger than any record that a name of DNS's size makes; a bigger size is taken as corrupt.
_RECORD_MAX_SIZE = 65536
_UINT32_MAX = 0xFFFFFFFF
_WINDOWS = sys.platform == "win32"
# How often the consumer's waits look up, so that Ctrl-C is seen where a lock wait cannot be
# interrupted (Windows).
_POLL_SECONDS = 0.1
# Records that wait for the consumer at most; while that many wait, the search thread waits too.
_QUEUE_BOUND = 65536


class Error(Exception):
    """Base of the errors of this module."""


class LibraryNotFound(Error, OSError):
    """The library could not be loaded."""


class StartupFailed(Error):
    """Startup returned 0."""


class SearchFailed(Error):
    """StartSearch returned 1: the search could not be set up or could not go on (its reason
    is in the library's diagnostic log)."""


class SearchBusy(Error, RuntimeError):
    """Another search of this process is still running."""


class TargetRefused(Error, ValueError):
    """AddSearchAddress refused a target: ``code`` is its status (303 or 304)."""

    def __init__(self, target, code: int):
        reasons = {
            AD_ERR_ADDRESS: "the address cannot be a target",
            AD_ERR_MASK: "the mask is shorter than the class's natural mask, or not contiguous",
        }
        super().__init__("target %r refused by the library (%d: %s)"
                         % (str(target), code, reasons[code]))
        self.target = target
        self.code = code


class Device(NamedTuple):
    """One device record.

    ``name_lookup`` is ``"found"`` (``name`` holds the confirmed name), ``"failed"`` (the
    library found no confirmed name; ``name`` is None) or ``"off"`` (names not asked for).
    """

    address: str
    name: Optional[str]
    name_lookup: str
    community: str


class DiscoverMask:
    """A network whose mask the library learns with ICMP address-mask requests (raw sockets:
    root or CAP_NET_RAW; without them it is searched as a /24)."""

    def __init__(self, address: str):
        self.address = address
        self._number = _parse_address(address)

    def __repr__(self):
        return "DiscoverMask(%r)" % self.address

    def __str__(self):
        return self.address


class _SettingsRecord(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("Command", ctypes.c_uint32),
        ("SearchLevel", ctypes.c_uint32),
        ("MinLevel", ctypes.c_uint32),
        ("MaxLevel", ctypes.c_uint32),
        ("MaxThreads", ctypes.c_uint32),
        ("TimeoutMs", ctypes.c_uint32),
        ("Retries", ctypes.c_uint32),
    ]


class _SearchAddress(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("Address", ctypes.c_uint32),
        ("Mask", ctypes.c_uint32),
        ("Type", ctypes.c_uint32),
    ]


class _SearchFlags(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("ProbeHostMasks", ctypes.c_uint32), ("LocalNetwork", ctypes.c_uint32)]


def _address_buffer(entries):
    """A SearchAddressBuffer: the count, then the entries without a gap."""

    class Buffer(ctypes.Structure):
        _pack_ = 1
        _fields_ = [("Count", ctypes.c_uint32), ("Entries", _SearchAddress * len(entries))]

    buffer = Buffer()
    buffer.Count = len(entries)
    for i, (address, mask, kind) in enumerate(entries):
        buffer.Entries[i] = _SearchAddress(address, mask, kind)
    return buffer


assert ctypes.sizeof(_SettingsRecord) == 28
assert ctypes.sizeof(_SearchAddress) == 12
assert ctypes.sizeof(_SearchFlags) == 8

if _WINDOWS:
    _FUNCTYPE = ctypes.WINFUNCTYPE
    _Dll = ctypes.WinDLL
else:
    _FUNCTYPE = ctypes.CFUNCTYPE
    _Dll = ctypes.CDLL
_ResultCallback = _FUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32)
_EchoCallback = _FUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32)

_u32 = ctypes.c_uint32
_PROTOTYPES = {
    "Startup": (ctypes.c_int32, []),
    "Shutdown": (ctypes.c_int32, []),
    "SetOptions": (None, [_u32, _u32, _u32, _u32]),
    "GetOptions": (None, [ctypes.POINTER(_u32)] * 4),
    "AdvancedSettings": (
        ctypes.c_uint16,
        [
            ctypes.POINTER(_SettingsRecord),
            ctypes.POINTER(_SettingsRecord),
            ctypes.POINTER(ctypes.c_uint16),
        ],
    ),
    "AddSearchAddress": (ctypes.c_uint16, [ctypes.c_void_p, _EchoCallback]),
    "DeleteSearchAddress": (ctypes.c_uint16, [ctypes.c_void_p]),
    "StartSearch": (
        ctypes.c_uint16,
        [ctypes.c_int32, ctypes.POINTER(_SearchFlags), _ResultCallback],
    ),
    "StopSearch": (ctypes.c_int32, []),
    "StartLogging": (ctypes.c_int32, []),
    "StopLogging": (ctypes.c_int32, []),
}


class _Library:
    """One loaded library with its functions typed, started at its first search."""

    def __init__(self, dll, path):
        self.path = path
        self.started = False
        for name, (restype, argtypes) in _PROTOTYPES.items():
            try:
                function = getattr(dll, name)
            except AttributeError:
                raise LibraryNotFound("%s does not export %s" % (path, name)) from None
            function.restype = restype
            function.argtypes = argtypes
            setattr(self, name, function)


# Guards _libraries and each library's started flag.
_libraries_lock = threading.Lock()
_libraries = {}
# Held from the start of a search until its worker has ended: one search at a time.
_search_lock = threading.Lock()
# The running search's (state, worker), for shutdown() and the exit handler.
_running = None


def _candidates(path):
    if path is not None:
        yield os.fspath(path)
        return
    path = os.environ.get("VORAD32_LIBRARY")
    if path:
        yield path
        return
    # The loader's own search first; find_library, which runs programs, only when it fails.
    if _WINDOWS:
        found = ctypes.util.find_library("VORAD32")
        if found:
            yield found
        yield "VORAD32.dll"
    else:
        yield "libvorad32.so.0"
        found = ctypes.util.find_library("vorad32")
        if found and found != "libvorad32.so.0":
            yield found


def load_library(path=None) -> _Library:
    """Loads the library: ``path`` when given, else the path in the environment variable
    VORAD32_LIBRARY, else the system's search (``libvorad32.so.0`` on Linux, ``VORAD32.dll``
    on Windows, which needs a 32-bit Python). Loaded once per path."""
    if _WINDOWS and ctypes.sizeof(ctypes.c_void_p) != 4:
        raise LibraryNotFound("VORAD32.dll is a 32-bit DLL: it needs a 32-bit Python")
    errors = []
    for candidate in _candidates(path):
        with _libraries_lock:
            if candidate in _libraries:
                return _libraries[candidate]
            try:
                library = _Library(_Dll(candidate), candidate)
            except OSError as error:
                errors.append(str(error))
                continue
            _libraries[candidate] = library
            return library
    raise LibraryNotFound("the VORAD32 library cannot be loaded: " + "; ".join(errors))


def _parse_octets(text: str) -> int:
    """a.b.c.d with decimal octets; a leading zero (010) is refused rather than guessed."""
    parts = text.split(".")
    if len(parts) != 4:
        raise ValueError("not a dotted IPv4 address: %r" % text)
    value = 0
    for part in parts:
        if not (part.isascii() and part.isdigit()) or (len(part) > 1 and part[0] == "0"):
            raise ValueError("not a dotted IPv4 address: %r" % text)
        octet = int(part)
        if octet > 255:
            raise ValueError("not a dotted IPv4 address: %r" % text)
        value = value << 8 | octet
    return value


def _parse_address(text) -> int:
    if not isinstance(text, str):
        raise TypeError("an address is a string a.b.c.d, not %r" % (text,))
    return _parse_octets(text)


def _parse_target(target):
    """The SearchAddress entries (address, mask, type) of one target."""
    if isinstance(target, DiscoverMask):
        return [(target._number, 0, AD_TYPE_DISCOVER_MASK)]
    if not isinstance(target, str):
        # ipaddress objects and the like name themselves as text.
        if type(target).__module__ != "ipaddress":
            raise TypeError("a target is a string, a DiscoverMask or an ipaddress object")
        target = str(target)
    address_text, slash, mask_text = target.partition("/")
    address = _parse_address(address_text)
    if not slash:
        return [(address, 0, AD_TYPE_HOST)]
    if "." in mask_text:
        mask = _parse_octets(mask_text)
    else:
        if not (mask_text.isascii() and mask_text.isdigit()) or (
            len(mask_text) > 1 and mask_text[0] == "0"
        ):
            raise ValueError("not a prefix length: %r" % target)
        length = int(mask_text)
        if length > 32:
            raise ValueError("a prefix length is at most 32: %r" % target)
        mask = (_UINT32_MAX << (32 - length)) & _UINT32_MAX
    # A /31 or /32 leaves the library no address between network and broadcast: its
    # addresses are searched as hosts.
    if mask in (0xFFFFFFFE, _UINT32_MAX):
        first, last = address & mask, address | ~mask & _UINT32_MAX
        return [(a, 0, AD_TYPE_HOST) for a in sorted({first, last})]
    return [(address, mask, AD_TYPE_SUBNET)]


def _c_text(data: bytes) -> str:
    end = data.find(b"\0")
    return (data if end < 0 else data[:end]).decode("utf-8", "replace")


def _parse_device(data: bytes) -> Device:
    """A device record's fields; ValueError when its layout does not hold together."""
    size = len(data)
    if size < _DEVICE_RECORD_MIN_SIZE:
        raise ValueError("a device record of %d bytes" % size)
    tag = int.from_bytes(data[0:4], "little", signed=True)
    length = int.from_bytes(data[4:8], "little", signed=True)
    if tag != AD_DEVICE_RECORD_TAG or length + 8 != size:
        raise ValueError("a device record of %d bytes with length %d" % (size, length))
    address = "%d.%d.%d.%d" % tuple(data[8:12])
    names = data[12 : size - AD_COMMUNITY_NAME_SIZE]
    community = _c_text(data[size - AD_COMMUNITY_NAME_SIZE :])
    if names[0] != 0:
        return Device(address, None, "failed", community)
    if names[1] != 0:
        return Device(address, _c_text(names[1:]), "found", community)
    return Device(address, None, "off", community)


def _number(name, value, minimum):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s is an int, not %r" % (name, value))
    if not minimum <= value <= _UINT32_MAX:
        raise ValueError("%s must lie in %d..%d: %r" % (name, minimum, _UINT32_MAX, value))
    return value


class _SearchState:
    """What the worker and its callback share with the consumer. It holds no reference to the
    consumer's iterator, so that a dropped iterator is closed at once."""

    def __init__(self, library):
        self.library = library
        self.records = queue.Queue(_QUEUE_BOUND)
        self.stopping = threading.Event()
        # Set by the worker, under stop_lock, once StartSearch has returned: a StopSearch after
        # that could reach the next search of the process.
        self.ended = False
        self.stop_lock = threading.Lock()
        self.last_progress = None
        self.result = None
        self.error = None

    def on_record(self, record, size):
        # Runs on the search thread under ctypes, which would drop an exception: none leaves.
        try:
            if self.stopping.is_set():
                self.library.StopSearch()
                return
            if not record or not 0 < size <= _RECORD_MAX_SIZE:
                raise ValueError("a record of %d bytes" % size)
            data = ctypes.string_at(record, size)
            if size == AD_PROGRESS_RECORD_SIZE:
                percentage = int.from_bytes(data[0:4], "little", signed=True)
                # Only changes are queued: progress adds at most a few hundred entries.
                if percentage != self.last_progress:
                    self.last_progress = percentage
                    self._put(percentage)
                return
            self._put(_parse_device(data))
        except BaseException as error:
            if self.error is None:
                self.error = SearchFailed("a record of the library cannot be read: %s" % error)
            self.stopping.set()
            self.library.StopSearch()

    def _put(self, item):
        # A consumer that falls behind holds the search back, and once the library's own queue
        # is full the search fails rather than lose a device unsaid; one that stops is heard.
        while not self.stopping.is_set():
            try:
                self.records.put(item, timeout=_POLL_SECONDS)
                return
            except queue.Full:
                pass
        self.library.StopSearch()


_DONE = object()


def _work(state, resolve_names, flags, callback):
    global _running
    try:
        if not state.stopping.is_set():
            state.result = state.library.StartSearch(resolve_names, ctypes.byref(flags), callback)
    except BaseException as error:
        state.error = error
    finally:
        # The callback object stays referenced by this frame until StartSearch has returned.
        del callback
        with state.stop_lock:
            state.ended = True
        # A full queue takes no mark: the consumer sees the end once it has emptied the queue.
        try:
            state.records.put_nowait(_DONE)
        except queue.Full:
            pass
        _running = None
        _search_lock.release()


def _stop(state, worker, timeout=None):
    """Asks the search to stop and waits for its worker (at most timeout seconds when given).
    A StopSearch that comes before StartSearch has made its search is not heard: it is said
    again until the search has ended."""
    state.stopping.set()
    waited = 0.0
    while worker.is_alive() and (timeout is None or waited < timeout):
        with state.stop_lock:
            if not state.ended:
                state.library.StopSearch()
        worker.join(_POLL_SECONDS)
        waited += _POLL_SECONDS


def _add_targets(library, entries, targets_of_entries):
    if not entries:
        return
    buffer = _address_buffer(entries)
    accepted = []

    def on_echo(echo, size):
        try:
            if not echo or size < 4:
                return
            count = min(int.from_bytes(ctypes.string_at(echo, 4), "little"), len(entries))
            count = min(count, (size - 4) // 12)
            data = ctypes.string_at(echo, 4 + 12 * count)
            for i in range(count):
                entry = data[4 + 12 * i : 16 + 12 * i]
                fields = (entry[0:4], entry[4:8], entry[8:12])
                accepted.append(tuple(int.from_bytes(f, "little") for f in fields))
        except BaseException:
            accepted.clear()

    echo = _EchoCallback(on_echo)
    status = library.AddSearchAddress(ctypes.byref(buffer), echo)
    if status == 0:
        return
    if status not in (AD_ERR_ADDRESS, AD_ERR_MASK):
        raise Error("the library could not take the targets (AddSearchAddress returned %d)"
                    % status)
    # The echo lists the accepted entries last first; the first entry that is not the next of
    # them is the lowest-index refusal, whose status the call returned.
    accepted.reverse()
    refused = targets_of_entries[-1]
    j = 0
    for entry, target in zip(entries, targets_of_entries):
        if j < len(accepted) and accepted[j] == entry:
            j += 1
        else:
            refused = target
            break
    raise TargetRefused(refused, status)


def search(
    targets: Union[str, DiscoverMask, Iterable],
    *,
    names: bool = False,
    level: int = 1,
    threads: Optional[int] = None,
    timeout_ms: Optional[int] = None,
    retries: Optional[int] = None,
    host_masks: bool = False,
    local_network: bool = False,
    library=None,
    progress: Optional[Callable[[int], None]] = None,
) -> Iterator[Device]:
    """Searches the targets and yields a Device for every device record, as they come.

    targets: one target or several: ``"a.b.c.d"`` (a host), ``"a.b.c.d/len"`` or
    ``"a.b.c.d/m.m.m.m"`` (a network; a /31 or /32 is searched as its addresses),
    ``DiscoverMask("a.b.c.d")`` (a network whose mask is learnt), or ipaddress objects.
    names: look up each device's name. level: the library's preset of effort (1 to 10); threads
    (probes at once), timeout_ms (per try) and retries (tries) override it. host_masks: learn
    each host target's network and search it too. local_network: search the local host's
    natural network instead of the targets. library: the library's path (see load_library).
    progress: called with each new percentage, on the consumer's thread, between devices.

    A target that does not parse raises ValueError here, and a library that cannot be loaded
    LibraryNotFound; the rest is raised while iterating:
    TargetRefused (a ValueError with the library's code), SearchBusy, StartupFailed,
    SearchFailed. Closing the iterator, or leaving the loop by an exception such as
    KeyboardInterrupt, stops the search and waits for its thread.
    """
    if isinstance(targets, (str, DiscoverMask)) or type(targets).__module__ == "ipaddress":
        targets = [targets]
    entries: List[tuple] = []
    entry_targets = []
    for target in targets:
        for entry in _parse_target(target):
            entries.append(entry)
            entry_targets.append(target)
    _number("level", level, 0)
    _number("threads", threads, 1)
    _number("timeout_ms", timeout_ms, 0)
    _number("retries", retries, 1)
    if progress is not None and not callable(progress):
        raise TypeError("progress is a callable")
    return _search(
        load_library(library),
        entries,
        entry_targets,
        bool(names),
        (level, threads, timeout_ms, retries),
        _SearchFlags(int(bool(host_masks)), int(bool(local_network))),
        progress,
    )


def _search(library, entries, entry_targets, names, options, flags, progress):
    global _running
    if not _search_lock.acquire(blocking=False):
        raise SearchBusy("another search of this process is still running: one runs at a time")
    worker = None
    try:
        with _libraries_lock:
            if not library.started:
                if library.Startup() != 1:
                    raise StartupFailed("the library could not start (Startup returned 0)")
                library.started = True
        level, threads, timeout_ms, retries = options
        record = _SettingsRecord(Command=AD_APPLY_LEVEL, SearchLevel=level)
        size = ctypes.c_uint16(ctypes.sizeof(record))
        if library.AdvancedSettings(ctypes.byref(record), ctypes.byref(record),
                                    ctypes.byref(size)) != 0:
            raise Error("the library refused the search level %d" % level)
        library.SetOptions(
            record.MaxThreads if threads is None else threads,
            record.Retries if retries is None else retries,
            record.TimeoutMs if timeout_ms is None else timeout_ms,
            level,
        )
        _add_targets(library, entries, entry_targets)
        state = _SearchState(library)
        callback = _ResultCallback(state.on_record)
        worker = threading.Thread(target=_work, args=(state, int(names), flags, callback),
                                  name="vorad32-search", daemon=True)
        del callback
        _running = (state, worker)
        worker.start()
    except BaseException:
        if worker is not None and worker.ident:
            _stop(state, worker)
        else:
            # Whatever was added of the targets stands in the library's list, which holds
            # nothing else between searches: take it out again.
            if entries:
                library.DeleteSearchAddress(ctypes.byref(_address_buffer(entries)))
            _running = None
            _search_lock.release()
        raise
    # From here the worker releases the search lock when it ends.
    try:
        while True:
            try:
                item = state.records.get(timeout=_POLL_SECONDS)
            except queue.Empty:
                # Nothing is queued once the search has ended.
                if state.ended and state.records.empty():
                    break
                continue
            if item is _DONE:
                break
            if isinstance(item, int):
                if progress is not None:
                    progress(item)
                continue
            yield item
    finally:
        _stop(state, worker)
    if state.error is not None:
        raise state.error
    if state.result != 0:
        raise SearchFailed("the search failed (StartSearch returned %s)" % state.result)


def shutdown():
    """Stops a running search and shuts every started library down (Shutdown); the next search
    starts it again. Also run at exit."""
    running = _running
    if running is not None:
        state, worker = running
        if state.error is None:
            state.error = SearchFailed("the search was stopped by vorad32.shutdown()")
        # A search that does not end is ended by Shutdown, which makes it fail.
        _stop(state, worker, timeout=5.0)
    with _libraries_lock:
        for library in _libraries.values():
            if library.started:
                library.Shutdown()
                library.started = False


atexit.register(shutdown)
