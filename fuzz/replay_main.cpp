// Replays fuzz inputs without libFuzzer: each argument is a file given whole to the target once,
// in a heap block of exactly its size, so that a sanitizer sees any read past its end.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "fuzz_check.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s INPUT...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};
    std::unique_ptr<uint8_t[]> input(new uint8_t[bytes.size() ? bytes.size() : 1]);
    for (std::size_t j = 0; j < bytes.size(); ++j) input[j] = static_cast<uint8_t>(bytes[j]);
    LLVMFuzzerTestOneInput(input.get(), bytes.size());
    std::printf("replayed %s (%lu bytes)\n", argv[i], static_cast<unsigned long>(bytes.size()));
  }
  return 0;
}
