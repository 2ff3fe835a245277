// Keys, signatures and packages made at run time with the minisign tool, for the updater's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/process.hpp"

namespace korvel_test::update {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A key pair in `dir`, without a password; nothing of it outlives the test's folder.
struct KeyPair {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string error;

  // The public key in the settings' form: the base64 of the public-key file.
  std::string settings_form() const {
    auto text = read_file(public_file);
    auto b64 = run_command({"base64", "-w0", public_file.string()});
    return b64.out;
  }
};

inline KeyPair make_keys(const std::filesystem::path& dir, const std::string& name = "key") {
  KeyPair keys{dir / (name + ".pub"), dir / (name + ".key"), {}};
  auto made = run_command({"minisign", "-G", "-W", "-f", "-p", keys.public_file.string(), "-s", keys.secret_file.string()});
  if (made.status != 0) keys.error = made.err + made.out;
  return keys;
}

// The signature file's text for `file`; `legacy` signs the bytes themselves instead of their hash.
inline std::string sign(const KeyPair& keys, const std::filesystem::path& file, bool legacy = false,
                        const std::string& trusted_comment = "timestamp:1 file:korvel") {
  std::vector<std::string> args = {"minisign", "-S", "-s", keys.secret_file.string(), "-m", file.string(), "-t",
                                   trusted_comment};
  if (legacy) args.push_back("-l");
  auto signed_ = run_command(args);
  if (signed_.status != 0) return {};
  return read_file(file.string() + ".minisig");
}

}  // namespace korvel_test::update
