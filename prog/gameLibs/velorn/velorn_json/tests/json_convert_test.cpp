/*
 * Checks the jsoncpp and rapidjson conversions in both directions against expected texts. Script
 * expressions are evaluated in a VM, converted, and the document is compared as compact JSON; the
 * value that comes back is compared through ConvertVm::describe. Other cases parse JSON text
 * directly, to reach blob objects and nesting that the converters themselves would not write.
 */
#include "json_test_vm.h"

#include "jsoncpp/jsoncpp_velorn.h"
#include "rapidjson/rapidjson_velorn.h"

#include <json/reader.h>
#include <json/writer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Adds to the test VM a way to take the result of an expression out as an object, and to spell a
// script value as text for comparison.
class ConvertVm : public JsonVm
{
public:
  // The value of a script expression as a held reference.
  Vbind::Object value(const std::string &expr)
  {
    // Each call overwrites the same global; an object returned earlier stays valid through its own
    // reference.
    EXPECT_EQ(eval("::value <- " + expr), "null") << expr;
    pushGlobal("value");
    Vbind::Object o = Vbind::Var<Vbind::Object>(v, -1).value;
    sq_poptop(v);
    return o;
  }
  // A script value's text: JSON for most values, the bytes of a blob.
  std::string describe(const Vbind::Object &o)
  {
    o.Push();
    SQUserPointer p = nullptr;
    std::string r;
    // Blobs are tried first and listed byte by byte, so both their length and their zero bytes
    // show in a comparison.
    if (SQ_SUCCEEDED(sqstd_getblob(v, -1, &p)))
    {
      r = "blob:";
      for (SQInteger i = 0, n = sqstd_getblobsize(v, -1); i < n; ++i)
        r += std::to_string(static_cast<uint8_t *>(p)[i]) + (i + 1 < n ? "," : "");
    }
    else
      r = write(-1);
    sq_poptop(v);
    return r;
  }
};

std::string jsoncppText(const Json::Value &j)
{
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, j);
}
Json::Value jsoncppOf(const std::string &text)
{
  Json::Value j;
  std::string err;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  // A text that does not parse marks the test as failed, but the run goes on with whatever j
  // holds.
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &j, &err)) << text;
  return j;
}
std::string rapidText(const rapidjson::Value &v)
{
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  v.Accept(w);
  return std::string(sb.GetString(), sb.GetSize());
}

TEST(JsonConvert, ScriptValuesToBothDocumentsAndBack)
{
  ConvertVm vm;
  struct Case
  {
    // A null rapid or back skips that comparison. jsoncpp sorts its members by name while
    // rapidjson keeps the order of the table's iteration, so the table with several members has no
    // fixed rapidjson text.
    const char *expr, *jsoncpp, *rapid, *back;
  } cases[] = {
    {"[null, null, null]", "[null,null,null]", "[null,null,null]", "[null,null,null]"},
    {"{[1] = \"a\"}", "{\"1\":\"a\"}", "{}", nullptr},
    // The VM's iteration hands out a weak reference's target.
    {"[@() 1, ::require.weakref(), ::require]", "[\"<closure>\",\"<nativeclosure>\",\"<nativeclosure>\"]",
      "[\"<closure>\",\"<nativeclosure>\",\"<nativeclosure>\"]", nullptr},
    {"{s = \"x\", i = -3, f = 0.1, b = true, n = null, a = [1, [2]]}",
      "{\"a\":[1,[2]],\"b\":true,\"f\":0.10000000149011612,\"i\":-3,\"n\":null,\"s\":\"x\"}", nullptr,
      "{\"a\":[1,[2]],\"b\":true,\"f\":0.100000001,\"i\":-3,\"n\":null,\"s\":\"x\"}"},
  };
  // The integer key shows where the two differ: jsoncpp gets the member "1", rapidjson drops the
  // entry. For 0.1, the script's float is widened to double, hence 0.10000000149011612 in the
  // document; the script writer prints the returned float as 0.100000001.
  for (const Case &c : cases)
  {
    Json::Value j = velorn_json::velorn_to_jsoncpp(vm.value(c.expr));
    EXPECT_EQ(jsoncppText(j), c.jsoncpp) << c.expr;
    rapidjson::Document d = velorn_json::velorn_to_rapidjson(vm.value(c.expr));
    if (c.rapid)
    {
      EXPECT_EQ(rapidText(d), c.rapid) << c.expr;
    }
    if (c.back)
    {
      EXPECT_EQ(vm.describe(velorn_json::jsoncpp_to_velorn(vm.v, j)), c.back) << c.expr;
      EXPECT_EQ(vm.describe(velorn_json::rapidjson_to_velorn(vm.v, d)), c.back) << c.expr;
    }
  }
}

// The refusing form fails where the other writes a placeholder, and only
// there: blobs and instances have their JSON forms in both.
TEST(JsonConvert, RefusingDocumentFormFailsOnValuesWithoutJsonForm)
{
  ConvertVm vm;
  // ::C supplies an instance and ::gen a generator for the cases below.
  EXPECT_EQ(vm.eval("::C <- class { x = 1 }; ::gen <- function() { yield 1 }"), "null");
  struct Case
  {
    // The expected error text; null means the refusing form must succeed.
    const char *expr, *refused;
  } cases[] = {
    {"{a = [1, 2.5, \"s\", null, true]}", nullptr},
    {"::blob(2)", nullptr},
    {"::C()", nullptr},
    {"{f = @() 1}", "a function has no JSON form"},
    {"[1, ::require]", "a function has no JSON form"},
    {"[::require.weakref()]", "a function has no JSON form"},
    {"{g = ::gen()}", "a generator has no JSON form"},
    {"[::newthread(@() 1)]", "a thread has no JSON form"},
    {"(function() { let t = {}; t.t <- [t]; return t })()", "cannot convert a value that contains itself"},
  };
  for (const Case &c : cases)
  {
    // In the self-containing case this conversion fails as well and leaves a null document, which
    // is not compared.
    rapidjson::Document placeholders = velorn_json::velorn_to_rapidjson(vm.value(c.expr)), refusing;
    String err;
    bool ok = velorn_json::velorn_to_rapidjson(vm.value(c.expr), refusing, velorn_json::NoJsonForm::REFUSE, err);
    if (!c.refused)
    {
      EXPECT_TRUE(ok) << c.expr << ": " << err.c_str();
      // For values that have a JSON form, both modes must give the same document.
      EXPECT_EQ(rapidText(refusing), rapidText(placeholders)) << c.expr;
      continue;
    }
    EXPECT_FALSE(ok) << c.expr;
    EXPECT_STREQ(err.c_str(), c.refused) << c.expr;
    EXPECT_TRUE(refusing.IsNull()) << c.expr;
  }
}

TEST(JsonConvert, BlobsTravelAsBlobObjects)
{
  ConvertVm vm;
  // The bytes are 0,65,66,0,0,67: two runs of text with zeros before and between them.
  EXPECT_EQ(vm.eval("::b <- ::blob(6); ::b[1] = 65; ::b[2] = 66; ::b[5] = 67"), "null");
  vm.pushGlobal("b");
  Vbind::Object b = Vbind::Var<Vbind::Object>(vm.v, -1).value;
  sq_poptop(vm.v);
  Json::Value j = velorn_json::velorn_to_jsoncpp(b);
  // jsoncpp stores the runs with their offsets, "AB" at 1 and "C" at 5; the zeros are restored
  // from the size alone.
  EXPECT_EQ(jsoncppText(j), "{\"!blob!\":6,\"data\":[1,\"AB\",5,\"C\"]}");
  EXPECT_EQ(vm.describe(velorn_json::jsoncpp_to_velorn(vm.v, j)), "blob:0,65,66,0,0,67");
  rapidjson::Document d = velorn_json::velorn_to_rapidjson(b);
  // rapidjson stores all six bytes in one string, with each zero escaped.
  EXPECT_EQ(rapidText(d), std::string("{\"!blob!\":6,\"data\":\"\\u0000AB\\u0000\\u0000C\"}"));
  EXPECT_EQ(vm.describe(velorn_json::rapidjson_to_velorn(vm.v, d)), "blob:0,65,66,0,0,67");
  // Without a non-zero byte no run is appended, so data is null and the size alone must bring the
  // blob back.
  Json::Value zeros = velorn_json::velorn_to_jsoncpp(vm.value("::blob(3)"));
  EXPECT_EQ(jsoncppText(zeros), "{\"!blob!\":3,\"data\":null}");
  EXPECT_EQ(vm.describe(velorn_json::jsoncpp_to_velorn(vm.v, zeros)), "blob:0,0,0");
}

// In the first case jsoncpp clips "abcdef" at offset 2 to the two bytes left, and skips offset 9
// (past the end), -1 and the string "1"; rapidjson expects a string as data, so its blob stays
// zero. The second case is the reverse: the string is ignored by jsoncpp and cut to four bytes by
// rapidjson. Sizes too large, negative, fractional or given as text make plain tables.
TEST(JsonConvert, HostileBlobObjectsAreClippedOrPlainTables)
{
  ConvertVm vm;
  struct Case
  {
    const char *doc, *viaJsoncpp, *viaRapid;
  } cases[] = {
    {"{\"!blob!\":4,\"data\":[2,\"abcdef\",9,\"x\",-1,\"y\",\"1\",\"z\"]}", "blob:0,0,97,98", "blob:0,0,0,0"},
    {"{\"!blob!\":4,\"data\":\"abcdef\"}", "blob:0,0,0,0", "blob:97,98,99,100"},
    {"{\"!blob!\":3}", "blob:0,0,0", "blob:0,0,0"},
    {"{\"!blob!\":1000000000000,\"data\":null}", "{\"!blob!\":1000000000000,\"data\":null}",
      "{\"!blob!\":1000000000000,\"data\":null}"},
    {"{\"!blob!\":\"6\"}", "{\"!blob!\":\"6\"}", "{\"!blob!\":\"6\"}"},
    {"{\"!blob!\":-2}", "{\"!blob!\":-2}", "{\"!blob!\":-2}"},
    {"{\"!blob!\":2.5}", "{\"!blob!\":2.5}", "{\"!blob!\":2.5}"},
    {"18446744073709551615", "-1", "-1"},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(vm.describe(velorn_json::jsoncpp_to_velorn(vm.v, jsoncppOf(c.doc))), c.viaJsoncpp) << c.doc;
    rapidjson::Document d;
    d.Parse(c.doc);
    EXPECT_EQ(vm.describe(velorn_json::rapidjson_to_velorn(vm.v, d)), c.viaRapid ? c.viaRapid : c.viaJsoncpp) << c.doc;
  }
}

TEST(JsonConvert, SelfContainingValuesFailAndDeepDocumentsStop)
{
  ConvertVm vm;
  Json::Value j;
  EXPECT_FALSE(velorn_json::velorn_to_jsoncpp(vm.value("(function() { let t = {}; t.t <- [t]; return t })()"), j));
  EXPECT_TRUE(j.isNull());
  rapidjson::Document d;
  EXPECT_FALSE(velorn_json::velorn_to_rapidjson(vm.value("(function() { let a = []; a.append(a); return a })()"), d));
  EXPECT_TRUE(d.IsNull());
  // The same array twice side by side is not a cycle and must convert.
  EXPECT_TRUE(velorn_json::velorn_to_jsoncpp(vm.value("(function() { let a = [1]; return [a, a] })()"), j));
  EXPECT_EQ(jsoncppText(j), "[[1],[1]]");
  std::string deep(300, '[');
  deep.append(300, ']');
  rapidjson::Document dd;
  dd.Parse(deep.c_str());
  // Pushed at once, so the value stays on the stack after the temporary object is gone.
  velorn_json::rapidjson_to_velorn(vm.v, dd).Push();
  int arrays = 0;
  // Each round pushes an index that sq_get replaces with the element, so the stack grows by one
  // value per level.
  for (; sq_gettype(vm.v, -1) == OT_ARRAY; ++arrays)
  {
    sq_pushinteger(vm.v, 0);
    sq_get(vm.v, -2);
  }
  // The outermost array has depth 0 and depth 200 is still converted, which makes 201 arrays; the
  // node at depth 201 becomes null.
  EXPECT_EQ(arrays, 201);
  EXPECT_EQ(sq_gettype(vm.v, -1), OT_NULL);
  // Removes the arrays and the final null.
  sq_pop(vm.v, arrays + 1);
}
} // namespace
