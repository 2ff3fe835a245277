// minisign signatures, verified with libsodium: Ed25519 over the file's BLAKE2b-512 hash (the
// prehashed form, "ED") or over the file itself (the legacy form, "Ed"), and the global signature
// over the signature and its trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvel_server::update::minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = true;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// A public key as the updater settings carry it (the base64 form of the two-line public-key
// file), as the file's text, or as its key line alone.
korvel_core::Result<PublicKey> parse_public_key(std::string_view text);

// A signature file's text (four lines), or the base64 form of that text.
korvel_core::Result<Signature> parse_signature(std::string_view text);

// Fails with "minisign: signed with key {id}, not with the trusted key {id}" when the signature
// names another key than `key`: such a file need not be fetched to be refused.
korvel_core::Status check_key(const PublicKey& key, const Signature& signature);

// Checks the signature of the bytes; fails with "minisign: ..." saying what does not match.
korvel_core::Status verify(const PublicKey& key, const Signature& signature, std::string_view message);
// The same for the bytes of a file, read from the disk.
korvel_core::Status verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file);

}  // namespace korvel_server::update::minisign
