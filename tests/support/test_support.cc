#include "tests/support/test_support.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zelk::testing {
namespace fs = std::filesystem;

TempDir::~TempDir() {
  std::error_code error;
  // Tests may leave folders without write permission behind; restore before removing.
  for (auto it = fs::recursive_directory_iterator(path_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::remove_all(path_, error);
}

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::map<std::string, std::string> readTree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // The same keys on every platform: '/' between the names, which are UTF-8.
    const std::u8string generic = fs::relative(it->path(), root).generic_u8string();
    const std::string relative(generic.begin(), generic.end());
    tree[relative] = it->is_directory()                               ? "<dir>"
                     : it->is_fifo()                                  ? "<fifo>"
                     : it->is_socket()                                ? "<socket>"
                     : it->is_character_file() || it->is_block_file() ? "<device>"
                                                                      : readBytes(it->path());
  }
  return tree;
}

void writePackage(const fs::path& path, const builder::PackagePlan& plan) {
  writeBytes(path, builder::buildPackage(plan));
}

void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // Through the path itself, so that names beyond the ANSI code page work on Windows too.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("can't write package");
}

}  // namespace zelk::testing
