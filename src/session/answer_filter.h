// Which addresses a probe pass has probed, and how many device records each has brought. An
// answer counts only from an address that a probe was opened for, however many targets the
// search lists: a lookup costs the logarithm of the number of separate runs of probed addresses.
// The owner guards it with its lock.
#ifndef VORAD_SESSION_ANSWER_FILTER_H
#define VORAD_SESSION_ANSWER_FILTER_H

#include <cstdint>
#include <map>
#include <unordered_map>

namespace vorad {

class AnswerFilter {
 public:
  enum class Verdict {
    kAccepted,  // a record is due
    kForeign,   // never probed
    kRepeated,  // probed, but it has brought all the records that its probes allow
  };

  // Forgets every address and count.
  void Clear();
  // A probe of the host-order address was opened.
  void Probed(uint32_t address);
  bool WasProbed(uint32_t address) const;
  // An answer from the address, which may bring `per_probe` records for each time it was probed
  // (a late answer and a probe answered twice included); counts it when it is accepted.
  Verdict Take(uint32_t address, uint32_t per_probe);
  // The answers refused as repeats, and the addresses that they came from.
  uint64_t RepeatedAnswers() const { return repeated_answers_; }
  uint64_t RepeatedSources() const { return repeated_sources_; }
  void ForgetRepeats() { repeated_answers_ = repeated_sources_ = 0; }

 private:
  std::map<uint32_t, uint32_t> runs_;                    // first -> last, apart and not adjacent
  std::unordered_map<uint32_t, uint32_t> probed_again_;  // the extra probes of an address
  std::unordered_map<uint32_t, uint32_t> records_;       // records brought so far
  uint64_t repeated_answers_ = 0;
  uint64_t repeated_sources_ = 0;
};

}  // namespace vorad

#endif
