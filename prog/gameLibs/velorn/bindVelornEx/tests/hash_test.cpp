#include "sysmodReference.h"
#include "sysmodScriptRun.h"

#include <hashModule.h>

#include <osApiWrappers/kvl_basePath.h>

namespace
{
std::string hex_of(const std::string &s)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s)
    out += std::string{digits[c >> 4], digits[c & 15]};
  return out;
}

// A script expression for the bytes: every byte escaped.
std::string script_literal(const std::string &s)
{
  std::string out = "\"";
  char buf[8];
  for (unsigned char c : s)
  {
    snprintf(buf, sizeof(buf), "\\x%02x", c);
    out += buf;
  }
  return out + "\"";
}

std::string run_hash(const std::string &body)
{
  SysmodScriptRun run([](SqModules *m) { bindvelorn::bind_hash(m); });
  return run("let hash = require(\"hash\")\n" + body);
}

// Every string digest and the CRC against hashlib and zlib, over texts with
// zero bytes inside, an empty one and one past a hash block.
TEST(HashModule, StringDigestsAgreeWithHashlibAndZlib)
{
  const std::vector<std::string> inputs = {"", "123456789", std::string("a\0b", 3), "é€😀", std::string(200, 'x')};
  std::string script, python = "import hashlib, zlib\nfor s in [";
  for (const std::string &in : inputs)
  {
    script += "foreach (f in [\"md5\", \"sha1\", \"sha256\", \"sha3_256\", \"crc32\"]) println(hash[f](" +
              script_literal(in) + "))\n";
    script += "println(hash.crc32_int(" + script_literal(in) + "), hash.crc32(" + script_literal(in) +
              ", 0x12345678 ^ 0xFFFFFFFF))\n";
    python += "bytes.fromhex('" + hex_of(in) + "'),";
  }
  python += "]:\n  for h in ['md5', 'sha1', 'sha256', 'sha3_256']: print(hashlib.new(h, s).hexdigest())\n"
            "  print('%08x' % zlib.crc32(s))\n  print(zlib.crc32(s), '%08x' % zlib.crc32(s, 0x12345678))\n";
  EXPECT_EQ(run_hash(script), run_reference("python3 -c \"" + python + "\""));
}

TEST(HashModule, CrcStartValueAndGuid)
{
  EXPECT_EQ(run_hash("println(hash.crc32(\"\"), hash.crc32_int(\"\"), hash.crc32(\"\", 0))"), "00000000 0 ffffffff\n");
  // Continuing over a second piece takes the complement of the first result.
  EXPECT_EQ(run_hash("println(hash.crc32(\"6789\", hash.crc32_int(\"12345\") ^ 0xFFFFFFFF))"), "cbf43926\n");
  EXPECT_EQ(run_hash("let a = hash.create_guid(), b = hash.create_guid()\n"
                     "println(a.len(), a != b, a[14].tochar(), b.split(\"-\").map(@(p) p.len()).reduce(@(x, y) x + y))"),
    "36 true 7 32\n");
}

// File digests against sha256sum and openssl; an empty file has the digest
// of empty input, a missing one raises.
TEST(HashModule, FileDigestsAgreeWithCoreutilsAndOpenssl)
{
  add_base_path("");
  for (const char *name : {"hash_sample.bin", "hash_empty.bin"})
  {
    const std::string path = std::string(KV_TEST_DATA_DIR) + "/" + name;
    std::string expected =
      run_reference("sha256sum " + path + " | cut -d' ' -f1; openssl dgst -sha3-256 -r " + path + " | cut -d' ' -f1");
    EXPECT_EQ(run_hash("println(hash.file_sha256(\"" + path + "\"))\nprintln(hash.file_sha3_256(\"" + path + "\"))"),
      expected)
      << name;
  }
  EXPECT_EQ(run_hash("hash.file_sha256(\"no/such/file.bin\")"),
    "runtime error: Failed to open file 'no/such/file.bin'\n");
}
} // namespace
