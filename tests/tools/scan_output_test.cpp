#include "scan_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vorad::scan {
namespace {

Device Named(const std::string& address, const std::string& name, const std::string& community) {
  Device d;
  d.address = address;
  d.lookup = Device::Name::kFound;
  d.name = name;
  d.community = community;
  return d;
}

// A name as a hostile PTR record may carry it: terminal escapes, markup, C1 and stray bytes, and
// the text of an escape, which must read otherwise than the byte.
const std::string kHostileName = "evil\x1b[31m<&>\"'\x07\x01\xc2\x9b.lab\xff\\x1b";
const std::string kHostileShown = "evil\\x1b[31m<&>\"'\\x07\\x01\\u009b.lab\\xff\\\\x1b";

// Covers a plain non-ASCII name, a hostile name and community, a lookup that found nothing and one
// that was not made. The expected texts below depend on this order.
std::vector<Device> Devices() {
  Device failed;
  failed.address = "10.1.2.5";
  failed.lookup = Device::Name::kNotFound;
  failed.community = "mirtle";
  Device unasked = failed;
  unasked.address = "10.1.2.6";
  unasked.lookup = Device::Name::kNotAsked;
  return {Named("10.1.2.3", "caf\xc3\xa9-druck.test", "public"),
          Named("10.1.2.4", kHostileName, "mir\r\ntle\x1b]0;x\x07"), failed, unasked};
}

// The quotes and the ampersand in the command line are there to be escaped in the args attribute.
RunInfo AScan() {
  RunInfo run;
  run.command_line = "vorad-scan -oX scan.xml 10.1.2.0/24 '--exclude' 'a&b'";
  run.version = "0.1.0";
  run.start = 1700000000;
  return run;
}

// A nonzero result marks a failed search and is the only case that carries a failure text.
Summary Finished(int result) {
  Summary s;
  s.devices = 4;
  s.addresses_probed = 254;
  s.seconds = 1.234;
  s.result = result;
  if (result) s.failure = "General failure in StartSearch()!!!";
  return s;
}

#ifndef _WIN32
// What the checker, an XML parser in nmap's terms, reads of the document.
std::string CheckXml(const std::string& xml) {
  // Must be a writable array, since mkstemp replaces the X's in place with the name it chose.
  char path[] = "/tmp/vorad-scan-xml-XXXXXX";
  const int fd = mkstemp(path);
  // An ASSERT cannot stand here: it returns without a value, and this function returns a string.
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, xml.data(), xml.size()), static_cast<ssize_t>(xml.size()));
  close(fd);
  const std::string command =
      std::string("python3 '") + VORAD_SOURCE_DIR + "/tests/tools/check_nmap_xml.py' " + path;
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0;) out.append(chunk, n);
    const int status = pclose(pipe);
    // The shell exits with 127 when it cannot find a command. Other codes pass, because a refused
    // document is judged by the checker's text.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 127) << "python3 is missing";
  }
  unlink(path);
  return out;
}

TEST(XmlOutput, AnXmlParserReadsItInNmapsTerms) {
  std::string xml = XmlStart(AScan());
  for (const Device& d : Devices()) xml += XmlHost(d, 1700000001);
  EXPECT_EQ(CheckXml(xml + XmlEnd(Finished(0), 1700000002)),
            "10.1.2.3\tcaf\xc3\xa9-druck.test\topen\n"
            "10.1.2.4\t" +
                kHostileShown +
                "\topen\n"
                "10.1.2.5\t\topen\n"
                "10.1.2.6\t\topen\n"
                "runstats 4 250 254 success\n");
  Summary failed = Finished(1);
  failed.devices = 0;
  EXPECT_EQ(CheckXml(XmlStart(AScan()) + XmlEnd(failed, 1700000002)), "runstats 0 254 254 error\n");
  EXPECT_EQ(CheckXml(XmlStart(AScan()) + XmlHost(Devices()[0], 1)).rfind("bad: not well-formed", 0),
            0u)
      << "the checker refuses what is cut short";
}

// nmap's DTD takes the file but for its honest scanner name; a stylesheet line makes it a report
// that a browser shows.
TEST(XmlOutput, NmapsDtdTakesAllButTheScannersName) {
  const char* const kDtd = "/usr/share/nmap/nmap.dtd";
  if (access(kDtd, R_OK) != 0 || access("/usr/bin/xmllint", X_OK) != 0) {
    GTEST_SKIP() << "needs nmap's DTD (nmap-common) and xmllint (libxml2-utils)";
  }
  RunInfo run = AScan();
  run.stylesheet = "file:///usr/share/nmap/nmap.xsl";
  std::string xml = XmlStart(run);
  for (const Device& d : Devices()) xml += XmlHost(d, 1700000001);
  xml += XmlEnd(Finished(1), 1700000002);
  EXPECT_NE(
      xml.find("<!DOCTYPE nmaprun>\n<?xml-stylesheet href=\"file:///usr/share/nmap/nmap.xsl\" "
               "type=\"text/xsl\"?>\n<nmaprun "),
      std::string::npos);
  char path[] = "/tmp/vorad-scan-dtd-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, xml.data(), xml.size()), static_cast<ssize_t>(xml.size()));
  close(fd);
  std::string out;
  if (FILE* pipe =
          popen(("xmllint --noout --dtdvalid " + std::string(kDtd) + " " + path + " 2>&1").c_str(),
                "r")) {
    char chunk[4096];
    for (std::size_t n; (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0;) out.append(chunk, n);
    pclose(pipe);
  }
  unlink(path);
  std::vector<std::string> errors;
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = out.substr(start, end - start);
    if (line.find("validity error") != std::string::npos) errors.push_back(line);
  }
  ASSERT_EQ(errors.size(), 1u) << out;
  EXPECT_NE(errors[0].find("scanner"), std::string::npos) << out;
  EXPECT_EQ(XmlStart(AScan()).find("xml-stylesheet"), std::string::npos) << "none unless given";
}
#endif

TEST(XmlOutput, HoldsOnlyCharactersThatXmlAllowsAndItsAttributesQuoted) {
  std::string xml = XmlStart(AScan());
  for (const Device& d : Devices()) xml += XmlHost(d, 1700000001);
  xml += XmlEnd(Finished(1), 1700000002);
  // The bytes are taken as unsigned because a signed char would make those of UTF-8 text negative,
  // and they would fail the comparison with 0x20.
  for (unsigned char c : xml) {
    EXPECT_TRUE(c >= 0x20 || c == '\n') << "control byte " << static_cast<int>(c);
    EXPECT_NE(c, 0x7F);
  }
  EXPECT_NE(xml.find(" args=\"vorad-scan -oX scan.xml 10.1.2.0/24 &apos;--exclude&apos; "
                     "&apos;a&amp;b&apos;\""),
            std::string::npos);
  // Both steps show here: the escape byte has become visible text, and the markup has become
  // entities.
  EXPECT_NE(xml.find("<hostname name=\"evil\\x1b[31m&lt;&amp;&gt;&quot;&apos;"), std::string::npos);
  EXPECT_NE(xml.find("exit=\"error\" errormsg=\"the search failed: General failure in "
                     "StartSearch()!!!\""),
            std::string::npos);
  EXPECT_NE(xml.find("<host starttime=\"1700000001\" endtime=\"1700000001\"><status state=\"up\""),
            std::string::npos);
  // The result is 0, yet an interrupted search must still end as an error.
  Summary interrupted = Finished(0);
  interrupted.interrupted = true;
  EXPECT_NE(XmlEnd(interrupted, 1700000002)
                .find("exit=\"error\" errormsg=\"the search was interrupted\""),
            std::string::npos);
}

// nmap's pair of lines per host: its status, then its ports, the same "Host:" start on both.
TEST(GrepableOutput, AStatusAndAPortsLinePerDeviceThatReadBack) {
  const std::regex lines(
      "(Host: ([0-9.]+) \\(([^\\t]*)\\))\\tStatus: Up\\n"
      "(Host: [0-9.]+ \\([^\\t]*\\))\\tPorts: 9200/open/udp//vorad-printer///\\t"
      "Community: ([^\\t\\n]*)\\n");
  std::vector<std::string> read;
  for (const Device& d : Devices()) {
    const std::string text = GrepableHost(d);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, lines)) << text;
    EXPECT_EQ(m[1].str(), m[4].str());
    read.push_back(m[2].str() + "|" + m[3].str() + "|" + m[5].str());
  }
  EXPECT_EQ(read,
            (std::vector<std::string>{"10.1.2.3|caf\xc3\xa9-druck.test|public",
                                      "10.1.2.4|" + kHostileShown + "|mir\\r\\ntle\\x1b]0;x\\x07",
                                      "10.1.2.5||mirtle", "10.1.2.6||mirtle"}));
  EXPECT_TRUE(std::regex_match(GrepableStart(AScan()),
                               std::regex("# vorad-scan 0\\.1\\.0 scan initiated [A-Z][a-z]{2} "
                                          "[A-Z][a-z]{2} [ 1-3][0-9] [0-9:]{8} 20[0-9]{2} as: "
                                          "vorad-scan -oX scan\\.xml .*\\n")));
  Summary interrupted = Finished(0);
  interrupted.interrupted = true;
  EXPECT_TRUE(std::regex_match(
      GrepableEnd(interrupted, 1700000002),
      std::regex("# the search was interrupted\\n# vorad-scan done at [A-Za-z0-9: ]+ -- 254 IP "
                 "addresses \\(4 hosts up\\) scanned in 1\\.23 seconds\\n")));
}

}  // namespace
}  // namespace vorad::scan
