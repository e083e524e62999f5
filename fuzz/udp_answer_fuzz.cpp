// A UDP answer as the message thread takes it, bytes and source address, through to the record
// queued for the host: a record's length field matches its size, its address is the source, its
// community field lies within it, and only the probe of the source is woken.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "frame/community_name.h"
#include "fuzz_check.h"
#include "responses/pending_lookups.h"
#include "responses/response_receivers.h"
#include "search/probe_window.h"
#include "session/search_session.h"

namespace {

uint32_t LittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

// Input: flags (bit 0: names wanted), the community name's length and bytes, up to three ranges
// of probed addresses (first address, span), up to three probes in flight (their addresses), the
// source address's four bytes as they lie in memory, then the datagram.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vorad::fuzz::InputCursor in(data, size);
  const uint8_t flags = in.U8();
  std::string community(in.U8() % 100, '\0');
  for (char& c : community) c = static_cast<char>(in.U8());
  vorad::SetCommunityName(community.c_str());
  const std::string expected_community = community.c_str();

  // Without a message loop no lookup starts: a search with names reports "NoHostName".
  vorad::SearchSession session(1, flags & 1, nullptr);
  const std::size_t ranges = in.U8() % 4;
  std::vector<std::pair<uint32_t, uint32_t>> probed_ranges;
  for (std::size_t i = 0; i < ranges; ++i) {
    const uint32_t first = in.U32();
    const uint32_t span = in.U16();
    probed_ranges.push_back({first, first + span < first ? 0xFFFFFFFFu : first + span});
  }
  const std::size_t probes = in.U8() % 4;
  std::vector<uint32_t> probed;
  // The search thread's window: the probes in flight, every one of whose first tries is on its
  // way.
  vorad::ProbeWindow window;
  window.Reset(probes);
  session.OpenInbox(16);
  {
    vorad::SearchSession::Locked locked(session);
    // The ranges that the probe pass has been through, and the probes in flight.
    for (const auto& [first, last] : probed_ranges) {
      for (uint64_t a = first; a <= last; ++a) session.NoteProbed(static_cast<uint32_t>(a));
    }
    for (std::size_t i = 0; i < probes; ++i) {
      probed.push_back(in.U32());
      session.NoteProbed(probed.back());
      window.Open(probed.back());
    }
    uint32_t sending;
    while (window.TakeToSend(&sending)) {
    }
  }
  uint32_t net_source;
  const uint32_t source_bytes = in.U32();
  std::memcpy(&net_source, &source_bytes, 4);
  const uint32_t source = vorad::NetToHost(net_source);
  // The datagram in a heap block of exactly its size.
  const std::size_t datagram_size = in.Remaining();
  std::unique_ptr<uint8_t[]> datagram(new uint8_t[datagram_size ? datagram_size : 1]);
  if (datagram_size) std::memcpy(datagram.get(), in.Rest(), datagram_size);

  vorad::PendingLookups lookups;
  vorad::TakeAnswer(session, lookups, datagram.get(), datagram_size, net_source);

  const bool may_answer =
      std::find(probed.begin(), probed.end(), source) != probed.end() ||
      std::any_of(probed_ranges.begin(), probed_ranges.end(),
                  [&](const auto& r) { return source >= r.first && source <= r.second; });
  FUZZ_CHECK(session.WasProbed(source) == may_answer,
             "the filter holds exactly the addresses that were probed");
  FUZZ_CHECK(session.reception.foreign_answers == (may_answer ? 0u : 1u),
             "an answer from outside the search is counted, and only such an answer");
  // One answer posts its source once to the search thread, which ends one probe of it and no
  // other.
  {
    vorad::SearchSession::Inbox inbox;
    session.TakeInbox(&inbox);
    const bool posted = may_answer && source != 0;
    FUZZ_CHECK(inbox.answered.size() == (posted ? 1u : 0u), "an accepted answer is posted once");
    const bool probed_source =
        source != 0 && std::find(probed.begin(), probed.end(), source) != probed.end();
    if (posted) {
      FUZZ_CHECK(inbox.answered[0] == source, "the address posted is the source");
      const std::optional<uint32_t> index = window.AnsweredBy(source);
      FUZZ_CHECK(index.has_value() == probed_source, "an answer ends a probe of its source");
      if (index) FUZZ_CHECK(window.At(*index).address == source, "the probe ended is the source's");
    }
  }
  const auto [record, left] = session.results.Pop();
  FUZZ_CHECK(left == 0, "one answer queues one record at the most");
  if (!may_answer) {
    FUZZ_CHECK(record.empty(), "an answer from outside the search queues nothing");
    return 0;
  }
  FUZZ_CHECK(!record.empty(), "an answer from the search queues its device");
  FUZZ_CHECK(record.size() >= 94, "a device record has its fixed part and community");
  FUZZ_CHECK(LittleEndian32(record.data()) == 0xFFFFFFFFu, "a device record's tag is -1");
  const uint32_t length = LittleEndian32(record.data() + 4);
  FUZZ_CHECK(length + 8 == record.size(), "the length field matches the record's size");
  FUZZ_CHECK(std::memcmp(record.data() + 8, &net_source, 4) == 0,
             "the record's address is the source");
  const std::size_t community_at = length - 72;
  FUZZ_CHECK(community_at + vorad::kCommunityNameSize == record.size(),
             "the community field ends the record");
  const char* text = reinterpret_cast<const char*>(record.data() + community_at);
  FUZZ_CHECK(::strnlen(text, vorad::kCommunityNameSize) < vorad::kCommunityNameSize,
             "the community name ends inside the record");
  FUZZ_CHECK(expected_community.compare(0, vorad::kCommunityNameSize - 1, text) == 0,
             "the community field holds the configured name");
  const char* name = reinterpret_cast<const char*>(record.data()) + (record[12] ? 12 : 13);
  FUZZ_CHECK(std::string(name) == ((flags & 1) ? "NoHostName" : ""),
             "an unnamed record, or NoHostName when no lookup can start");
  return 0;
}
