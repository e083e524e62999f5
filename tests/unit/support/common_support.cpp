/*
 * Reads a file's bytes unchanged into a string; a file that cannot be opened yields an empty one.
 */
#include <fstream>
#include <sstream>

#include "support/test_support.h"

namespace vorad::testing {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace vorad::testing
