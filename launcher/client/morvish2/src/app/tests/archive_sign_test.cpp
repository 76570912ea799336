// The maker's signature of the UI archive and of plugins, on a
// launcherr.dat-shaped archive that the tests build and sign with openssl,
// and the file manager's rules for archives without a valid one.
#include "launcher_run.h"
#include "log_file.h"

#include <archive_sign.h>
#include <testServices.h>
#include <file_manager.h>
#include <message_box_provider.h>

#include <gtest/gtest.h>

namespace
{
// Adds three UI files to the launcher fixture's set. It returns a new set at each call, so a test
// can change an entry without affecting the archives built elsewhere.
LauncherFiles ui_files()
{
  LauncherFiles files = launcher_fixture_files();
  files["main.css"] = "body { background: #123 }";
  files["webui.html"] = "<html><body>status</body></html>";
  files["launcher-status.html"] = "<html><body>launcher status</body></html>";
  return files;
}

// The questions asked, and the answer scripted for them.
std::vector<std::string> questions;
// Returned by recordQuestion to whoever asks; SetUp puts No back, so that one test's answer does
// not carry over into the next.
int scriptedAnswer = int(MessageBoxButton::No);
// Takes the place of the message box: it flattens the question into one string that a test can
// compare whole, then gives the scripted answer. Buttons appear by label when the question has
// labels and by number otherwise, so "| 3 4 |" means two buttons without labels of their own.
int recordQuestion(const MessageBoxQuestion &q)
{
  std::string asked = std::string(q.caption) + ": " + q.text + " |";
  for (int i = 0; i < q.buttonCount; i++)
  {
    asked += ' ';
    asked += q.labels ? std::string(q.labels[i]) : std::to_string(int(q.buttons[i]));
  }
  asked += " | default " + std::to_string(q.defaultButton);
  questions.push_back(asked);
  return scriptedAnswer;
}

// Gives each test a temporary folder of its own and the key to verify against. Between SetUp and
// TearDown questions go to recordQuestion, so no test waits for a user, and the log is marked so
// that logged() returns only what was written since the last mark.
class ArchiveSign : public ::testing::Test
{
protected:
  std::string dir = ov_make_temp_folder("archive-sign");
  std::string key = archive_sign_key();

  void SetUp() override
  {
    questions.clear();
    scriptedAnswer = int(MessageBoxButton::No);
    set_message_box_answer_provider(recordQuestion);
    TestLogFile::instance().mark();
  }
  void TearDown() override
  {
    set_message_box_answer_provider(nullptr);
    (void)!system(("rm -rf " + dir).c_str());
  }
  std::string path(const char *name) { return dir + "/" + name; }
  // Uses EXPECT because gtest's ASSERT macros can only stand in functions that return void; after
  // a failure the path is still returned.
  std::string signedArchive(const char *name, const LauncherFiles &files = ui_files())
  {
    EXPECT_TRUE(write_zip(path(name), files));
    EXPECT_TRUE(sign_zip(path(name)));
    return path(name);
  }
  // A ZIP file closes with an end record that starts with "PK\5\6" and has 22 fixed bytes,
  // followed by the archive comment, here the signature. The archive must have that record:
  // without it rfind gives npos and the sum wraps round to offset 21.
  std::string comment(const std::string &archive)
  {
    const std::string bytes = read_bytes(archive);
    return bytes.substr(bytes.rfind("PK\5\6") + 22);
  }
  // The archive's bytes with its comment length field set to `length` and its comment replaced.
  static std::string withComment(std::string bytes, const std::string &text, size_t length)
  {
    const size_t record = bytes.rfind("PK\5\6");
    bytes.resize(record + 22);
    // The comment length is a 16-bit little-endian field at offset 20 of the record: 300 is stored
    // as 0x2C, 0x01. It is given apart from the text so that a case can store a length that
    // disagrees.
    bytes[record + 20] = char(length & 0xFF);
    bytes[record + 21] = char(length >> 8);
    return bytes + text;
  }
  std::string logged() { return TestLogFile::instance().since(); }
};
} // namespace

// Builds archives that each depart from a properly signed one in a single way and runs them
// through both verifiers, by file and by buffer. Both must reach the same verdict, and the log
// must name the expected reason.
TEST_F(ArchiveSign, ArchivesVerifyOnlyAsSignedByTheKeyHolder)
{
  const std::string good = signedArchive("good.zip");
  const std::string signature = comment(good);
  const std::string goodBytes = read_bytes(good);
  ASSERT_EQ(signature.compare(0, 8, "zipsign:"), 0);

  // One entry changed after signing, the old signature kept.
  LauncherFiles changed = ui_files();
  changed["script.nut"] = "print(\"changed\\n\")\n";
  ASSERT_TRUE(write_zip(path("changed.zip"), changed));
  // The signature is well formed and only the content differs, so the case reaches the comparison
  // itself and is not refused for its form.
  write_bytes(path("changed.zip"), withComment(read_bytes(path("changed.zip")), signature, signature.size()));
  // An entry added to the signed archive (libzip keeps its comment).
  ASSERT_TRUE(write_zip(path("extra.zip"), ui_files()));
  ASSERT_TRUE(sign_zip(path("extra.zip")));
  {
    int error = 0;
    zip_t *z = zip_open(path("extra.zip").c_str(), 0, &error);
    ASSERT_NE(z, nullptr);
    static const char EXTRA[] = "print(\"unsigned\")";
    // The size leaves out the terminating null. libzip reads the buffer only in zip_close, so the
    // array must live until then, and the final 0 of the source tells it not to free the memory.
    zip_file_add(z, "extra.nut", zip_source_buffer(z, EXTRA, sizeof(EXTRA) - 1, 0), 0);
    ASSERT_EQ(zip_close(z), 0);
  }
  // Makes sure that the rewrite kept the signature; without it the case would fail for a missing
  // signature and not for the added entry.
  ASSERT_EQ(comment(path("extra.zip")).compare(0, 8, "zipsign:"), 0);
  // Signed by another key.
  ASSERT_EQ(system(("openssl genrsa -out '" + path("other.pem") + "' 2048 2>/dev/null").c_str()), 0);
  ASSERT_TRUE(write_zip(path("other.zip"), ui_files()));
  ASSERT_TRUE(sign_zip(path("other.zip"), path("other.pem")));
  ASSERT_TRUE(write_zip(path("unsigned.zip"), ui_files()));

  // `line` is the text that must follow the archive's path in the log. A stored comment length of
  // 3 still expects a match, so the verdict may not hang on that field. The archive without an end
  // record is 44 bytes long, enough to get past the size check that the 22-byte case stops at.
  static const struct
  {
    const char *name;
    std::string bytes;
    bool valid;
    const char *line;
  } CASES[] = {
    {"good", goodBytes, true, " sign match"},
    {"comment length field disagreeing", withComment(goodBytes, signature, 3), true, " sign match"},
    {"one entry changed", read_bytes(path("changed.zip")), false, ", OpenSSL error "},
    {"an extra unsigned entry", read_bytes(path("extra.zip")), false, ", OpenSSL error "},
    {"another key", read_bytes(path("other.zip")), false, ", OpenSSL error "},
    {"no signature", read_bytes(path("unsigned.zip")), false, ": sign too short"},
    {"a comment of another form", withComment(goodBytes, "signed by me", 12), false, ": unexpected sign form"},
    {"five Base64 characters", withComment(goodBytes, "zipsign:QUJDR", 13), false, ": invalid sign"},
    {"padding inside", withComment(goodBytes, "zipsign:QU=DRA==", 16), false, ": invalid sign"},
    {"no end record", std::string("PK\3\4") + std::string(40, 'x'), false, " seems invalid"},
    {"22 bytes", std::string(22, 'P'), false, " size too small"},
  };
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.name);
    const std::string file = path("case.zip");
    ASSERT_TRUE(write_bytes(file, c.bytes));
    TestLogFile::instance().mark();
    EXPECT_EQ(verify_zip_file_sign(file.c_str(), key), c.valid);
    EXPECT_NE(logged().find(file + c.line), std::string::npos) << logged();
    // A new mark, so that the line logged by the file check cannot satisfy the search after the
    // buffer check.
    TestLogFile::instance().mark();
    EXPECT_EQ(verify_zip_buffer_sign(c.bytes.data(), c.bytes.size(), key), c.valid);
    // For the 22-byte case only the buffer verdict is tested, not its log text.
    if (c.bytes.size() > 22)
    {
      EXPECT_NE(logged().find(c.line), std::string::npos) << logged();
    }
  }
}

// Mounts a signed or unsigned archive under each mode and compares four things: the mount's
// result, whether its files can be read, the question asked and whether the archive is still on
// disk.
TEST_F(ArchiveSign, UnsignedArchivesAreMountedOnlyAsTheModeAndTheUserSay)
{
  const std::string good = signedArchive("good.zip");
  ASSERT_TRUE(write_zip(path("plain.zip"), ui_files()));
  const std::string plain = path("plain.zip");
  const std::string asked0 = "Unsigned launcher plugin: You are going to use unsigned plugin \n" + plain +
                             ".\nUnsigned plugins must be used with great care!\nUse this plugin only if you know its "
                             "source and purpose.\nAre you really want to use plain.zip? | 3 4 | default 1";
  const std::string asked1 = "Unsigned launcher plugin: You are going to use unsigned plugin \n" + plain +
                             ".\nUnsigned plugins must be used with great care!\nUse this plugin only if you know its "
                             "source and purpose.\nIf you don't know what is this file, choose Delete to remove it from "
                             "disk.\n\nAre you really want to use plain.zip? | Yes No Delete | default 1";
  // `good` picks the signed archive and `checks` turns signature checking on. Unsigned archives
  // bring a Yes/No question in mode 0, one with an added Delete in mode 1, and none in mode 2.
  // Delete comes back as the Cancel value, and a question that nobody can answer leaves the
  // archive unmounted but on disk.
  static const struct
  {
    const char *name;
    bool checks, good;
    int mode, answer;
    bool mounted, asked, deleted;
    const char *line;
  } CASES[] = {
    {"signed, mode 0", true, true, 0, 0, true, false, false, "sign match"},
    {"unsigned, mode 0, no", true, false, 0, int(MessageBoxButton::No), false, true, false, "User chose to do not mount"},
    {"unsigned, mode 0, yes", true, false, 0, int(MessageBoxButton::Yes), true, true, false, "User chose to mount"},
    {"unsigned, mode 1, delete", true, false, 1, int(MessageBoxButton::Cancel), false, true, true, "User chose to delete"},
    {"unsigned, mode 1, nobody to ask", true, false, 1, MESSAGE_BOX_UNASKED, false, true, false,
      "Nobody could be asked whether to mount"},
    {"unsigned, mode 2", true, false, 2, 0, true, false, false, "Mounted settings.blk"},
    {"unsigned, developer mode", false, false, 0, 0, true, false, false, "Mounted settings.blk"},
  };
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.name);
    // Written anew for every case, because the delete case removes it.
    ASSERT_TRUE(write_zip(plain, ui_files()));
    questions.clear();
    scriptedAnswer = c.answer;
    TestLogFile::instance().mark();
    FileManager fm(c.checks, !c.checks);
    EXPECT_EQ(fm.mountZip("", OvPath(c.good ? good : plain), c.mode), c.mounted);
    EXPECT_EQ(fm.readFile("script.nut") != nullptr, c.mounted);
    ASSERT_EQ(questions.size(), c.asked ? 1u : 0u);
    if (c.asked)
    {
      EXPECT_EQ(questions[0], c.mode == 1 ? asked1 : asked0);
    }
    EXPECT_EQ(access(plain.c_str(), F_OK) != 0, c.deleted);
    EXPECT_NE(logged().find(c.line), std::string::npos) << logged();
    fm.readFile("version.txt");
    fm.readFile("settings.blk");
  }

  // Archives held in memory are refused without a question when checked.
  FileManager fm(true, false);
  // The plain archive is there to read, since the last case above wrote it again and did not
  // delete it.
  const std::string goodBytes = read_bytes(good), plainBytes = read_bytes(plain);
  EXPECT_TRUE(fm.mountZipBuffer("", std::vector<char>(goodBytes.begin(), goodBytes.end()), nullptr, true));
  EXPECT_FALSE(fm.mountZipBuffer("p", std::vector<char>(plainBytes.begin(), plainBytes.end()), nullptr, true));
  EXPECT_TRUE(fm.mountZipBuffer("q", std::vector<char>(plainBytes.begin(), plainBytes.end()), nullptr, false));
  // The list was last cleared by a case that asks nothing, so it being empty shows that the three
  // buffer mounts asked nothing either.
  EXPECT_TRUE(questions.empty());
}

// Runs the launcher's start in a fresh folder for each case and tells by the exit code how far it
// came: 100 means the archive was mounted and the silent check reached, 1 that the start ended at
// the archive.
TEST_F(ArchiveSign, TheLauncherRefusesAnUnsignedOrChangedUiArchive)
{
  static const struct
  {
    const char *name;
    bool sign, change;
    int code;
    const char *line;
  } CASES[] = {
    // Mounted, the start goes on to the silent check, which has no services here.
    {"signed", true, false, 100, "launcherr.dat sign match"},
    {"unsigned", false, false, 1, "launcherr.dat: sign too short"},
    {"changed after signing", true, true, 1, "launcherr.dat, OpenSSL error"},
  };
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.name);
    LauncherFolder folder;
    const std::string archive = folder.path("launcherr.dat");
    ASSERT_TRUE(write_zip(archive, ui_files()));
    if (c.sign)
    {
      ASSERT_TRUE(sign_zip(archive));
    }
    if (c.change)
    {
      std::string bytes = read_bytes(archive);
      // Turns 1.2.3 into 7.2.3 in place. The length stays the same, so the archive's offsets and
      // its signature comment are untouched and only the signed content differs.
      bytes[bytes.find("1.2.3")] = '7'; // version.txt is stored, not deflated
      write_bytes(archive, bytes);
    }
    EXPECT_EQ(folder.run({"-background", "-silentcheck", "-project", "P"}), c.code);
    EXPECT_NE(folder.log().find(c.line), std::string::npos) << folder.log();
  }
}
