/*
 * Reads minisign public keys and signature files and checks bytes in memory or a file on disk
 * against them. The two parsers accept several text forms and reduce them to fixed-size arrays,
 * checking each decoded length before copying. verify and verify_file differ only in how they
 * obtain the signed bytes, a hash or the content itself; both end in check_signature, which
 * compares the key ids and then checks two signatures. Failures come back as results with a text.
 */
#include "server/update/minisign.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

namespace korvel_server::update::minisign {
namespace {

using korvel_core::fail;

// sodium_init returns 1 when the library was already initialised, hence the test for >= 0. The
// static runs it once, even with several threads calling.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Four characters give three bytes, and the extra three leave room for an incomplete last group: a
// key line of 56 characters gets a 45-byte buffer and is cut to 42. Whitespace is skipped; with no
// end pointer passed, any other stray character fails the whole text.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// The lines are views into `text`, which must outlive them. Blank lines are dropped, so a final
// newline or an empty line does not change the count that the parsers test.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = trim_line(text.substr(0, end));
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

std::string hex(const std::array<unsigned char, 8>& id) {
  std::string out;
  // minisign shows the key id as a little-endian number.
  for (std::size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

}  // namespace

korvel_core::Result<PublicKey> parse_public_key(std::string_view text) {
  // Declared outside the branch because `text`, and later the key line, may point into it.
  std::string decoded_text;
  text = trim_line(text);
  if (!text.starts_with(untrusted_prefix)) {
    // The settings' form: the whole file in base64; or the key line alone.
    auto decoded = from_base64(text);
    // 42 decoded bytes are the key itself, so `text` stays as it is and is decoded again below as
    // the key line. Any other length may be a whole file in base64, which its first line has to
    // confirm.
    if (decoded && decoded->size() != 42) {
      decoded_text.assign(decoded->begin(), decoded->end());
      if (std::string_view(decoded_text).starts_with(untrusted_prefix)) text = decoded_text;
    }
  }
  std::string_view key_line = text;
  if (text.starts_with(untrusted_prefix)) {
    auto lines = lines_of(text);
    if (lines.size() < 2) return fail("minisign: the public key has no key line");
    key_line = lines[1];
  }
  auto raw = from_base64(key_line);
  if (!raw || raw->size() != 42) return fail("minisign: the public key is not a minisign key");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("minisign: the public key is not an Ed25519 key");
  PublicKey key;
  // The 42 bytes are two for the algorithm, eight for the key id and 32 for the key.
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

// Text that lacks the comment line must be base64 of the whole file; unlike for a key, a signature
// line alone is refused. The four lines are the untrusted comment, the signature, the trusted
// comment and the global signature.
korvel_core::Result<Signature> parse_signature(std::string_view text) {
  std::string decoded_text;
  text = trim_line(text);
  if (!text.starts_with(untrusted_prefix)) {
    auto decoded = from_base64(text);
    if (!decoded) return fail("minisign: the signature is neither a signature file nor its base64 form");
    decoded_text.assign(decoded->begin(), decoded->end());
    text = decoded_text;
  }
  auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
    return fail("minisign: the signature file does not have its four lines");
  auto raw = from_base64(lines[1]);
  // Two bytes for the algorithm, eight for the key id and 64 for the signature make 74.
  if (!raw || raw->size() != 74) return fail("minisign: the signature line is not a minisign signature");
  Signature sig;
  // The case of the second letter decides what was signed, and so whether verify hashes the
  // content first.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') sig.prehashed = true;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') sig.prehashed = false;
  else return fail("minisign: unknown signature algorithm");
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  auto global = from_base64(lines[3]);
  if (!global || global->size() != 64) return fail("minisign: the global signature is missing or malformed");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

// Compares ids only and says nothing about the content. check_signature calls it again, so calling
// it before a download is just a way to fail early.
korvel_core::Status check_key(const PublicKey& key, const Signature& sig) {
  if (key.key_id != sig.key_id)
    return fail(fmt::format("minisign: signed with key {}, not with the trusted key {}", hex(sig.key_id), hex(key.key_id)));
  return {};
}

namespace {

// `signed_bytes` must already match the form of the signature: the 64-byte hash when it is
// prehashed, else the content itself.
korvel_core::Status check_signature(const PublicKey& key, const Signature& sig, const unsigned char* signed_bytes,
                                    std::size_t size) {
  if (!sodium_ready()) return fail("minisign: libsodium could not be initialised");
  if (auto same = check_key(key, sig); !same) return same;
  if (crypto_sign_verify_detached(sig.signature.data(), signed_bytes, size, key.key.data()) != 0)
    return fail("minisign: the signature does not match the file");
  // The global signature covers the 64 signature bytes followed directly by the comment, which
  // ties the comment to this one signature.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return fail("minisign: the trusted comment's signature does not match");
  return {};
}

}  // namespace

korvel_core::Status verify(const PublicKey& key, const Signature& sig, std::string_view message) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  if (!sig.prehashed) return check_signature(key, sig, bytes, message.size());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), bytes, message.size(), nullptr, 0);
  return check_signature(key, sig, hash.data(), hash.size());
}

// Hashes the prehashed form in blocks of 64 KiB, so memory use does not grow with the file. The
// legacy form needs all the bytes at once and collects them in `whole`.
korvel_core::Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("minisign: cannot read {}: {}", file.string(), std::strerror(errno)));
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::string whole;  // the legacy form signs the bytes themselves
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before any data came; it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int code = errno;
      ::close(fd);
      return fail(fmt::format("minisign: cannot read {}: {}", file.string(), std::strerror(code)));
    }
    if (n == 0) break;
    if (sig.prehashed) crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
    else whole.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!sig.prehashed) return verify(key, sig, whole);
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  // The length must equal the one given to crypto_generichash_init, as BLAKE2b mixes the output
  // length into the hash.
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check_signature(key, sig, hash.data(), hash.size());
}

}  // namespace korvel_server::update::minisign
