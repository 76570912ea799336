// Version and package-description actions: the readers of local
// descriptions and version texts, and the requests against the stand-in.
#include <testServices.h>
#include "ov_file.h"
#include "ov_sessionTestKit.h"
#include "ov_versionAction.h"

namespace
{
OvBytes bytes(const std::string &text) { return OvBytes(text.begin(), text.end()); }

std::string write_temp(const std::string &name, const std::string &content)
{
  const std::string path = ov_make_temp_folder("ovversion") + "/" + name;
  ov_write_file(OvPath(path.c_str()), content);
  return path;
}

// Both registered items belong to the same project: without a tag it is at 1.2.3, the version the
// local description in the test data folder also holds, and under "beta" it is at 2.0-beta. The
// tests below rely on one matching and one differing from the local version.
class SessionVersion : public SessionTest
{
protected:
  void SetUp() override
  {
    SessionTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the lines below would go on with a service that may not have started.
    if (HasFatalFailure())
      return;
    ASSERT_TRUE(service->control("item", R"({"proj": "vantorra", "tag": "", "version": "1.2.3"})"));
    ASSERT_TRUE(service->control("item", R"({"proj": "vantorra", "tag": "beta", "version": "2.0-beta"})"));
  }
  const char *folder = KV_TEST_DATA_DIR;
};
} // namespace

// A version counts only inside the "ovp" dictionary, where it may be a string or an integer (i42e
// reads as "42"). A version at the top level, a text that is not bencode, a document cut off after
// its version and a missing file all read as the empty string.
TEST(OvVersionReaders, LocalDescriptionVersion)
{
  const struct
  {
    std::string content, version;
  } cases[] = {
    {"d3:ovpd7:version5:1.2.3ee", "1.2.3"},
    {"d3:ovpd7:versioni42eee", "42"},
    {"d3:ovpd4:name1:xee", ""},
    {"d7:version5:1.2.3e", ""},
    {"<html>not bencode</html>", ""},
    {"d3:ovpd7:version5:1.2", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ov_read_ovp_version(OvPath(write_temp("p.ovp", c.content).c_str())), c.version) << c.content;
  EXPECT_EQ(ov_read_ovp_version(OvPath("/nonexistent/x.ovp")), "");
  EXPECT_EQ(ov_ovp_path(OvPath("/games/v"), "vantorra").text(), "/games/v/vantorra.ovp");
  // The dot in the name is not taken for the start of an extension: ".ovp" is appended, and ".eu"
  // stays.
  EXPECT_EQ(ov_ovp_path(OvPath("/games/v"), "vantorra.eu").text(), "/games/v/vantorra.eu.ovp");
}

TEST(OvVersionReaders, VersionTextsAndDescriptions)
{
  EXPECT_TRUE(ov_version_text_ok(bytes("1.2.3")));
  // The length limit lies between these two: 32 characters pass and 33 do not.
  EXPECT_TRUE(ov_version_text_ok(bytes(std::string(32, 'v'))));
  EXPECT_FALSE(ov_version_text_ok(bytes(std::string(33, 'v'))));
  EXPECT_FALSE(ov_version_text_ok(bytes("1.2.3\n")));
  EXPECT_FALSE(ov_version_text_ok(bytes("")));
  // Space and 0x7f are both accepted, while 0x80 and the newline above are refused.
  EXPECT_TRUE(ov_version_text_ok(OvBytes{' ', 0x7f}));
  EXPECT_FALSE(ov_version_text_ok(OvBytes{'1', 0x80}));
  EXPECT_TRUE(ov_is_package_description(bytes("d3:ovpd7:version1:1ee")));
  // The "ovp" member must be a dictionary, so an integer under the right key is refused.
  EXPECT_FALSE(ov_is_package_description(bytes("d3:ovpi1ee")));
  EXPECT_FALSE(ov_is_package_description(bytes("<html>d3:ovpdee</html>")));
  EXPECT_FALSE(ov_is_package_description(bytes("")));
}

TEST_F(SessionVersion, CheckVersionComparesWithTheLocalDescription)
{
  // Starts as true, so that the false expected below can only come from the call having written
  // it.
  bool newer = true;
  EXPECT_EQ(session->checkVersion(folder, "vantorra", &newer), 0u);
  EXPECT_FALSE(newer);
  EXPECT_EQ(session->checkVersionTag(folder, "vantorra", "beta", &newer), 0u);
  EXPECT_TRUE(newer);
  const std::vector<RecordedRequest> sent = ov_recorded(service);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/ovitem/get_version.php");
  // checkVersion sends the tag field empty when there is no tag, whereas getVersion with a null
  // tag leaves the field out, as a later test shows.
  EXPECT_EQ(sent[0].field("tag"), "");
  EXPECT_EQ(sent[0].field("game"), "<absent>");
  EXPECT_EQ(sent[1].field("tag"), "beta");
  // No local description: 7, and nothing is sent.
  EXPECT_EQ(session->checkVersion(folder, "othergame", &newer), 7u);
  EXPECT_EQ(session->getOvpVersion(folder, "othergame", nullptr), 2u);
  EXPECT_EQ(ov_recorded(service).size(), 2u);
  // The fault is set for one request on any host, and its answer comes back as status 5.
  ASSERT_TRUE(service->fault("/ovitem/get_version.php", "*", "noitem", 1));
  EXPECT_EQ(session->checkVersion(folder, "vantorra", &newer), 5u);
}

// A version text ending in a newline, or one of 33 characters, is not taken as an answer. With a
// fallback host the session gets 1.2.3 from there; without one the call ends in 0xffff. The
// "nonjson" answer is still read as 1.2.3 with no fallback at all.
TEST_F(SessionVersion, VersionTextsThatAreNoVersionAskTheNextHost)
{
  const struct
  {
    const char *mode;
    bool fallback;
    uint32_t status;
  } cases[] = {{"version_lf", false, 0xffff}, {"version33", false, 0xffff}, {"version_lf", true, 0},
    {"version33", true, 0}, {"nonjson", false, 0}};
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.mode);
    // The reset has to come before this round's item and fault, so that the fault of the round
    // before, set with count -1, does not carry over.
    ASSERT_TRUE(service->reset());
    ASSERT_TRUE(service->control("item", R"({"proj": "vantorra", "tag": "", "version": "1.2.3"})"));
    // Each round takes a session of its own, since fallback hosts set on a shared one would still
    // be there in the later round that expects to have none.
    SessionPtr s = ov_test_session(service);
    const char *hosts[] = {"127.0.0.2"};
    if (c.fallback)
    {
      ASSERT_EQ(s->setFallbackHosts(45, hosts, 1), 0u);
    }
    ASSERT_TRUE(service->fault("/ovitem/get_version.php", "127.0.0.1", c.mode, -1));
    std::string version = "unchanged";
    EXPECT_EQ(s->getVersion("vantorra", nullptr, version), c.status);
    // A failed call must leave the caller's string as it was, which the preset text makes visible.
    EXPECT_EQ(version, c.status ? "unchanged" : "1.2.3");
  }
}

TEST_F(SessionVersion, GetVersionSendsTheTagOnlyWhenGiven)
{
  std::string version;
  ASSERT_EQ(session->getVersion("vantorra", nullptr, version), 0u);
  EXPECT_EQ(version, "1.2.3");
  IOvmira2String *text = nullptr;
  ASSERT_EQ(session->getVersionString("vantorra", "beta", &text), 0u);
  EXPECT_STREQ(text->c_str(), "2.0-beta");
  text->release();
  const std::vector<RecordedRequest> sent = ov_recorded(service);
  EXPECT_EQ(sent[0].field("tag"), "<absent>");
  EXPECT_EQ(sent[1].field("tag"), "beta");
  EXPECT_EQ(session->getVersion("", nullptr, version), 2u);
}

TEST_F(SessionVersion, LocalVersionNeedsNoRequest)
{
  IOvmira2Binary *version = nullptr;
  ASSERT_EQ(session->getOvpVersion(folder, "vantorra", &version), 0u);
  EXPECT_EQ(std::string((const char *)version->data(), version->size()), "1.2.3");
  version->release();
  DoneRecorder done;
  OvAsyncHandle handle{&done, nullptr};
  ASSERT_EQ(session->getOvpVersionAsync(folder, "vantorra", &handle), 0u);
  // Checked without waiting: for the local version the callback has already run when the entry
  // method returns.
  EXPECT_TRUE(done.called.isSet());
  // The result passed to the callback is the receiver's to release.
  static_cast<OvBinary *>(done.doneResult)->release();
  EXPECT_TRUE(ov_recorded(service).empty());
}

// A callback may free its handle, even one that runs before the entry
// method returns (the local version's): the handle names its action by then,
// and the session does not touch it afterwards.
TEST_F(SessionVersion, ACallbackThatFreesItsHandleFindsItsActionNamed)
{
  class FreeingCallback final : public IOvmira2Cb
  {
  public:
    void onDone(uint32_t, void *, uint32_t, void *result) override
    {
      // The action is read before the handle is deleted. Setting the pointer to null afterwards
      // tells the test that the callback has run.
      named = handle->action != nullptr;
      delete handle;
      handle = nullptr;
      static_cast<OvBinary *>(result)->release();
    }
    OvAsyncHandle *handle = nullptr;
    bool named = false;
  } callback;
  // On the heap because onDone deletes it; a handle on the stack, as in the test before, could not
  // be freed there.
  callback.handle = new OvAsyncHandle{&callback, nullptr};
  ASSERT_EQ(session->getOvpVersionAsync(folder, "vantorra", callback.handle), 0u);
  EXPECT_EQ(callback.handle, nullptr);
  EXPECT_TRUE(callback.named);
}

TEST_F(SessionVersion, DescriptionsFromThePackageServer)
{
  ov_write_file(OvPath((service->filesDir + "/vantorra.ovp").c_str()), std::string("d3:ovpd7:version5:1.2.4ee"));
  ov_write_file(OvPath((service->filesDir + "/page.html").c_str()), std::string("<html>maintenance</html>"));
  const std::string good = service->https("127.0.0.1", "/files/vantorra.ovp");
  const std::string page = service->https("127.0.0.1", "/files/page.html");
  // A page that is no description counts as a failed file: the package
  // server is asked again without that URL, here until it has no other.
  ASSERT_TRUE(service->control("item", R"({"proj": "vantorra", "tag": "", "file": "page.html", "urls": [")" + page +
                                          R"("], "version": "1.2.4"})"));
  IOvmira2Binary *ovp = nullptr;
  EXPECT_EQ(session->getOvp("vantorra", &ovp), 5u);
  EXPECT_EQ(ovp, nullptr);
  // The page comes first and the real description second, so getOvp succeeds only by discarding
  // the first URL and asking again.
  ASSERT_TRUE(service->control("item", R"({"proj": "vantorra", "tag": "", "file": "vantorra.ovp", "urls": [")" +
                                          page + R"(", ")" + good + R"("], "version": "1.2.4"})"));
  ASSERT_EQ(session->getOvp("vantorra", &ovp), 0u);
  EXPECT_EQ(std::string((const char *)ovp->data(), ovp->size()), "d3:ovpd7:version5:1.2.4ee");
  ovp->release();
  RecordedRequest asked;
  // Each match overwrites the one before, so the request checked is the last one sent to
  // get_ovp.php.
  for (const RecordedRequest &r : ov_recorded(service))
    if (r.path == "/ovitem/get_ovp.php")
      asked = r;
  EXPECT_EQ(asked.field("consist"), "1");

  // A newer description: the local version goes along; the same version is NOITEM.
  ASSERT_EQ(session->checkNewerOvp(folder, "vantorra", nullptr, &ovp), 0u);
  ovp->release();
  EXPECT_EQ(ov_recorded(service).back().field("ver"), "<absent>");
  ASSERT_TRUE(service->control("item", R"({"proj": "vantorra", "tag": "", "file": "vantorra.ovp", "urls": [")" +
                                          good + R"("], "version": "1.2.3"})"));
  EXPECT_EQ(session->checkNewerOvp(folder, "vantorra", nullptr, &ovp), 5u);
  // The item is the same as for the call above, but this folder has no description whose version
  // could match, so the file is delivered instead of status 5.
  EXPECT_EQ(session->checkNewerOvp("/nonexistent", "vantorra", nullptr, &ovp), 0u);
  ovp->release();
}
