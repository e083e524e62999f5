#!/usr/bin/env python3
"""Reads an XML file as the tools that import nmap's XML do, with a real XML parser, and checks
the elements and attributes of nmap's layout that they read. Prints one line per host (address,
a tab, its PTR names joined by commas, a tab, the state of port 9200/udp), then a line
"runstats UP DOWN TOTAL EXIT". Exits 1 with a line "bad: ..." at the first departure."""
import sys
import xml.etree.ElementTree as ET


def fail(message):
    sys.stdout.write("bad: " + message + "\n")
    sys.exit(1)


def need(element, name, parent):
    found = element.find(name)
    if found is None:
        fail(parent + " has no " + name)
    return found


def integer(element, name):
    value = element.get(name)
    if value is None or not value.lstrip("-").isdigit():
        fail(element.tag + " has no whole number " + name + ": " + repr(value))
    return int(value)


def main(path):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as error:
        fail("not well-formed XML: " + str(error))
    if root.tag != "nmaprun":
        fail("the root is " + root.tag)
    for name in ("scanner", "args", "startstr", "version", "xmloutputversion"):
        if not root.get(name):
            fail("nmaprun has no " + name)
    integer(root, "start")
    info = need(root, "scaninfo", "nmaprun")
    if (info.get("type"), info.get("protocol"), info.get("services")) != ("udp", "udp", "9200"):
        fail("scaninfo is not UDP port 9200: " + repr(info.attrib))
    integer(need(root, "verbose", "nmaprun"), "level")
    integer(need(root, "debugging", "nmaprun"), "level")
    out = []
    hosts = root.findall("host")
    for host in hosts:
        status = need(host, "status", "host")
        if status.get("state") != "up" or not status.get("reason"):
            fail("host status is " + repr(status.attrib))
        integer(status, "reason_ttl")
        addresses = [a for a in host.findall("address") if a.get("addrtype") == "ipv4"]
        if len(addresses) != 1 or not addresses[0].get("addr"):
            fail("host has no one IPv4 address")
        names = []
        for hostname in need(host, "hostnames", "host").findall("hostname"):
            if hostname.get("type") != "PTR" or not hostname.get("name"):
                fail("hostname is " + repr(hostname.attrib))
            names.append(hostname.get("name"))
        ports = need(host, "ports", "host").findall("port")
        if len(ports) != 1 or ports[0].get("protocol") != "udp" or ports[0].get("portid") != "9200":
            fail("host ports are not one port 9200/udp")
        state = need(ports[0], "state", "port")
        integer(state, "reason_ttl")
        service = need(ports[0], "service", "port")
        if not service.get("name") or not service.get("method") or service.get("conf") is None:
            fail("service is " + repr(service.attrib))
        out.append(addresses[0].get("addr") + "\t" + ",".join(names) + "\t" + state.get("state"))
    stats = need(root, "runstats", "nmaprun")
    finished = need(stats, "finished", "runstats")
    integer(finished, "time")
    float(finished.get("elapsed"))
    if finished.get("exit") not in ("success", "error") or not finished.get("summary"):
        fail("finished is " + repr(finished.attrib))
    counts = need(stats, "hosts", "runstats")
    up, down, total = (integer(counts, n) for n in ("up", "down", "total"))
    if up != len(hosts) or up + down != total:
        fail("hosts up %d down %d total %d for %d host elements" % (up, down, total, len(hosts)))
    out.append("runstats %d %d %d %s" % (up, down, total, finished.get("exit")))
    sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))


if __name__ == "__main__":
    main(sys.argv[1])
