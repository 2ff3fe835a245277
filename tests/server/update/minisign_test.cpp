/*
 * Checks signature parsing and verification against keys and signatures made on the spot by the
 * minisign command-line tool, so that tool and base64 must be installed. Each test makes a key
 * pair in its own temporary folder, signs a file there, parses the key and signature texts, and
 * then verifies. The first test takes the paths that must succeed; the second changes one thing at
 * a time and expects a refusal.
 */
#include "server/update/minisign.hpp"

#include <gtest/gtest.h>

#include "tests/server/update/update_support.hpp"

namespace korvel_server::update::minisign {
namespace {

namespace fs = std::filesystem;
using korvel_test::update::make_keys;
using korvel_test::update::sign;
using korvel_test::update::write_file;

class Minisign : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each gets its own folder, and removing it also
  // removes the secret keys.
  fs::path dir = korvel_test::make_temp_dir("korvel-minisign-");
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(Minisign, SignaturesOfTheMinisignToolVerify) {
  auto keys = make_keys(dir);
  ASSERT_TRUE(keys.error.empty()) << keys.error;
  auto file = dir / "package";
  write_file(file, std::string(300000, 'k') + "end");
  // The legacy form signs the file's bytes themselves, the other form a hash of them; the parser
  // has to tell which one it was given.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    auto text = sign(keys, file, legacy);
    ASSERT_FALSE(text.empty());
    // Every form the key may come in.
    for (const auto& key_text : {keys.settings_form(), korvel_test::update::read_file(keys.public_file)}) {
      auto key = parse_public_key(key_text);
      ASSERT_TRUE(key) << key.error().full();
      auto sig = parse_signature(text);
      ASSERT_TRUE(sig) << sig.error().full();
      EXPECT_EQ(sig->prehashed, !legacy);
      EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:korvel");
      EXPECT_TRUE(verify_file(*key, *sig, file));
      // Verifying from memory must agree with verify_file, which reads the same bytes from disk.
      EXPECT_TRUE(verify(*key, *sig, korvel_test::update::read_file(file)));
    }
    // The signature in base64, as a manifest carries it.
    auto b64 = korvel_test::run_command({"base64", "-w0", file.string() + ".minisig"});
    // -w0 keeps the base64 on one line. The text is the signature file that sign() has just
    // written.
    EXPECT_TRUE(parse_signature(b64.out));
  }
}

TEST_F(Minisign, WhatDoesNotMatchIsRefused) {
  auto keys = make_keys(dir);
  auto other = make_keys(dir, "other");
  ASSERT_TRUE(keys.error.empty() && other.error.empty()) << keys.error << other.error;
  auto file = dir / "package";
  write_file(file, "the real package");
  auto text = sign(keys, file);
  auto key = parse_public_key(keys.settings_form());
  auto other_key = parse_public_key(other.settings_form());
  auto sig = parse_signature(text);
  ASSERT_TRUE(key && other_key && sig);

  EXPECT_FALSE(verify(*key, *sig, "the real packagE"));
  auto wrong_key = verify(*other_key, *sig, "the real package");
  ASSERT_FALSE(wrong_key);
  // Only the start is compared, because the key ids differ with each run.
  EXPECT_TRUE(wrong_key.error().message().starts_with("minisign: signed with key ")) << wrong_key.error().message();
  // A trusted comment changed after signing.
  auto forged = *sig;
  // The signature over the file still matches here, so the refusal has to come from the second
  // signature, which covers the trusted comment.
  forged.trusted_comment = "timestamp:2 file:korvel";
  auto comment = verify(*key, forged, "the real package");
  ASSERT_FALSE(comment);
  EXPECT_EQ(comment.error().message(), "minisign: the trusted comment's signature does not match");
  // The same key id with another key (a signature that names the trusted key but is not its).
  auto impostor = *other_key;
  // With the id copied over, the key id check passes and the signature itself must fail.
  impostor.key_id = key->key_id;
  EXPECT_FALSE(verify(impostor, *sig, "the real package"));

  for (const char* bad : {"", "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n", "bm90IGEgc2lnbmF0dXJl",
                          "untrusted comment: only\n"})
    EXPECT_FALSE(parse_signature(bad)) << bad;
  for (const char* bad : {"", "RWQ=", "untrusted comment: x\n", "not base64 at all!"})
    EXPECT_FALSE(parse_public_key(bad)) << bad;
}

}  // namespace
}  // namespace korvel_server::update::minisign
