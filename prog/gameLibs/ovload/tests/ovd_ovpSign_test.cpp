#include "ovd_testFiles.h"
#include <ovd_testOvp.h>
#include <ovd_testSign.h>

#include <ovload/ovd_ovpFile.h>

#include <ovload/ovd_ovpFile.h>

#include <ov_logCapture.h>

#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace
{
// "4:sign" and what follows it.
std::string sign_key(const std::string &rest)
{
  std::string out = "4:sign";
  out += rest;
  return out;
}

// Inserts a "sign" entry before the document's closing 'e', as the maker's
// tool does.
std::string with_entry(const std::string &doc, const std::string &entry)
{
  return doc.substr(0, doc.size() - 1) + entry + "e";
}

struct Signature : ::testing::Test
{
  static void SetUpTestSuite()
  {
    maker = make_key().release();
    stranger = make_key().release();
  }
  static void TearDownTestSuite()
  {
    EVP_PKEY_free(maker);
    EVP_PKEY_free(stranger);
  }
  static EVP_PKEY *maker;
  static EVP_PKEY *stranger;
  const std::string doc = ovp_format2({ovp_file2({"game.exe"})});
  LogCapture log;
};
EVP_PKEY *Signature::maker = nullptr;
EVP_PKEY *Signature::stranger = nullptr;
} // namespace

TEST_F(Signature, VerifiesOverTheDocumentWithoutItsEntries)
{
  const std::string good = sign_key(ben::str(sign(maker, doc)));
  // Signed content that ends in the key and digits up to the end of the data,
  // more of them than the file has bytes.
  const std::string trailing = sign_key(std::string(40, '9'));
  const std::string signedWithTrailing = with_entry(doc, sign_key(ben::str(sign(maker, doc + trailing)))) + trailing;
  std::string tampered = with_entry(doc, good);
  tampered[10] ^= 1;
  const struct
  {
    const char *name;
    std::string file;
    std::string key;
    bool ok;
    const char *line; // the last line, or a prefix of it
  } cases[] = {
    {"signed", with_entry(doc, good), public_pem(maker), true, "Sign match"},
    {"another key", with_entry(doc, good), public_pem(stranger), false, "Couldn't verify sign, error "},
    {"changed byte", tampered, public_pem(maker), false, "Couldn't verify sign, error "},
    {"no key", with_entry(doc, good), "not a key", false, "Couldn't verify sign, error "},
    {"unsigned", doc, public_pem(maker), false, "No sign found in .ovp file"},
    {"tiny", "de", public_pem(maker), false, "No sign found in .ovp file"},
    {"letter after the key, valid entry later", with_entry(doc, sign_key("x") + good), public_pem(maker), false,
      "Broken .ovp file, sign can't be checked"},
    {"length past the end", with_entry(doc, sign_key("999:abc")), public_pem(maker), false,
      "Broken .ovp file, sign can't be checked"},
    {"zero length", with_entry(doc, sign_key("0:")), public_pem(maker), false, "Broken .ovp file, sign can't be checked"},
    {"overflowing length", with_entry(doc, sign_key("99999999999999999999999:x")), public_pem(maker), false,
      "Broken .ovp file, sign can't be checked"},
    // The first entry counts; a later one is cut from the content as well.
    {"two entries", with_entry(doc, good + sign_key(ben::str("junk"))), public_pem(maker), true, "Sign match"},
    {"digits to the end", doc + sign_key("12"), public_pem(maker), false, "No sign found in .ovp file"},
    {"signed, then digits to the end past the size", signedWithTrailing, public_pem(maker), true, "Sign match"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    log.clear();
    EXPECT_EQ(ovd_verify_ovp_sign(bytes_of(c.file), c.key), c.ok);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
  }
}
