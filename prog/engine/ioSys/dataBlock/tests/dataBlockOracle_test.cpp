// A long seeded sequence of random edits applied to a DataBlock tree and to a
// plain model, compared after every step.
#include "blkTestHelpers.h"

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
// One param of the model. The type decides which field counts: i for both int and int64, s for a
// string, z for a point3.
struct Value
{
  int type;
  int64_t i;
  std::string s;
  float z;
  Value(int t, int64_t iv = 0, std::string sv = "", float zv = 0) : type(t), i(iv), s(std::move(sv)), z(zv) {}
};
// One block of the model. Params stay in the order they were added, duplicates included, so an
// index here means the same param as in the DataBlock.
struct Node
{
  std::string name;
  std::vector<std::pair<std::string, Value>> params;
  std::vector<Node> kids;

  // Gives the lowest index with this name or -1, the same answer that findFirstParam must give.
  int first(const std::string &n) const
  {
    for (size_t i = 0; i < params.size(); i++)
      if (params[i].first == n)
        return int(i);
    return -1;
  }
};

const char *const names[] = {"a", "b", "c", "dd", "long_param_name", "x"};
const char *const texts[] = {"", "a", "short", "a rather longer text value", "x", "other"};

// Walks both trees side by side. ASSERT leaves only the current call, so after a mismatch in a
// child the parents go on, and the caller has to ask HasFatalFailure.
void compare(const DataBlock &b, const Node &n, const std::string &where)
{
  ASSERT_EQ(std::string(b.getBlockName() ? b.getBlockName() : ""), n.name) << where;
  // The counts must agree before the loop, which indexes n.params by the block's own count. The
  // same holds for the children below.
  ASSERT_EQ(b.paramCount(), n.params.size()) << where;
  for (uint32_t i = 0; i < b.paramCount(); i++)
  {
    const auto &[name, v] = n.params[i];
    ASSERT_EQ(std::string(b.getName(b.getParamNameId(i))), name) << where << " param " << i;
    ASSERT_EQ(b.getParamType(i), v.type) << where << " param " << i;
    switch (v.type)
    {
      case DataBlock::TYPE_INT: ASSERT_EQ(b.getIntAt(i), v.i) << where; break;
      case DataBlock::TYPE_INT64: ASSERT_EQ(b.getInt64At(i), v.i) << where; break;
      case DataBlock::TYPE_STRING: ASSERT_EQ(std::string(b.getStrAt(i)), v.s) << where; break;
      // x and y are 1 and 2 in every point3 the oracle adds, so z alone tells them apart.
      case DataBlock::TYPE_POINT3: ASSERT_EQ(b.getPoint3At(i).z, v.z) << where; break;
    }
  }
  // The first param of each name is what the by-name getters see.
  for (const char *name : names)
  {
    // A name that is absent, or not even known to the name map, must give -1 on both sides.
    const int i = n.first(name);
    ASSERT_EQ(b.findFirstParam(b.getNameId(name)), i) << where << " " << name;
  }
  ASSERT_EQ(b.blockCount(), n.kids.size()) << where;
  for (uint32_t i = 0; i < b.blockCount(); i++)
    compare(*b.getBlock(i), n.kids[i], where + "/" + std::to_string(i));
}

// Makes random edits on a DataBlock and on its model. Random values are drawn once and used for
// both, so the two can differ only by how they carry out an edit.
class Oracle
{
public:
  explicit Oracle(uint32_t seed) : rnd(seed) {}

  void step(DataBlock &root, Node &model)
  {
    DataBlock *b = &root;
    Node *n = &model;
    // Goes one level deeper with a chance of two in three, and stops early at a block without
    // children.
    while (!n->kids.empty() && pick(3) != 0) // walk down to a random block
    {
      const uint32_t k = pick(uint32_t(n->kids.size()));
      b = b->getBlock(k);
      n = &n->kids[k];
    }
    const std::string name = names[pick(std::size(names))];
    // The base is -3 to 3, and about one draw in four adds 1, 2 or 3 times 2^33. Such a value
    // needs an int64, while its cast to int32_t gives the base again: 2^33 + 2 becomes 2.
    const int64_t num = int64_t(pick(7)) - 3 + (pick(4) == 0 ? (int64_t(pick(3)) + 1) << 33 : 0);
    switch (pick(12))
    {
      case 0: add(*n, name, {DataBlock::TYPE_INT, int32_t(num)}), b->addInt(name.c_str(), int32_t(num)); break;
      case 1:
      {
        const char *t = texts[pick(std::size(texts))];
        add(*n, name, {DataBlock::TYPE_STRING, 0, t}), b->addStr(name.c_str(), t);
        break;
      }
      case 2:
      {
        const float z = float(pick(100));
        add(*n, name, {DataBlock::TYPE_POINT3, 0, "", z}), b->addPoint3(name.c_str(), Point3{1, 2, z});
        break;
      }
      case 3: add(*n, name, {DataBlock::TYPE_INT64, num}), b->addInt64(name.c_str(), num); break;
      case 4: setInt(*n, name, int32_t(num)), b->setInt(name.c_str(), int32_t(num)); break;
      case 5: setInt64(*n, name, num), b->setInt64(name.c_str(), num); break;
      // setStr appends when the name is absent, replaces a string, and leaves a param of another
      // type as it is.
      case 6:
      {
        const char *t = texts[pick(std::size(texts))];
        const int i = n->first(name);
        if (i < 0)
          add(*n, name, {DataBlock::TYPE_STRING, 0, t});
        else if (n->params[i].second.type == DataBlock::TYPE_STRING)
          n->params[i].second.s = t;
        b->setStr(name.c_str(), t);
        break;
      }
      case 7:
      {
        bool any = false;
        // Runs backwards, so an erase shifts only entries that were already looked at.
        for (size_t i = n->params.size(); i-- > 0;)
          if (n->params[i].first == name)
            n->params.erase(n->params.begin() + i), any = true;
        EXPECT_EQ(b->removeParam(name.c_str()), any);
        break;
      }
      case 8:
        if (!n->params.empty())
        {
          const uint32_t i = pick(uint32_t(n->params.size()));
          n->params.erase(n->params.begin() + i);
          EXPECT_TRUE(b->removeParamAt(i));
        }
        break;
      case 9:
        // The depth is that of the whole tree, root included. At six levels no block is added
        // anywhere until a removal makes the tree shallower.
        if (depth(model) < 6)
        {
          n->kids.emplace_back();
          n->kids.back().name = name;
          b->addNewBlock(name.c_str());
        }
        break;
      case 10:
        if (!n->kids.empty() && pick(2))
        {
          const uint32_t i = pick(uint32_t(n->kids.size()));
          n->kids.erase(n->kids.begin() + i);
          EXPECT_TRUE(b->removeBlock(i));
        }
        break;
      case 11:
        // Clearing is kept rare, about one step in 96, so that blocks get to collect params.
        if (pick(8) == 0)
        {
          n->params.clear();
          b->clearParams();
        }
        break;
    }
  }

private:
  std::mt19937 rnd;
  // n must not be 0, so callers check that a list has entries before they pick from it.
  uint32_t pick(size_t n) { return uint32_t(rnd() % n); }
  static int depth(const Node &n)
  {
    int d = 0;
    for (const Node &k : n.kids)
      d = std::max(d, depth(k));
    return d + 1;
  }
  static void add(Node &n, const std::string &name, Value v) { n.params.push_back({name, v}); }
  // An int written to an int64 param keeps the wider type. Other types are left unchanged.
  static void setInt(Node &n, const std::string &name, int32_t v)
  {
    const int i = n.first(name);
    if (i < 0)
      return add(n, name, {DataBlock::TYPE_INT, v});
    Value &cur = n.params[i].second;
    if (cur.type == DataBlock::TYPE_INT || cur.type == DataBlock::TYPE_INT64)
      cur.i = v;
  }
  static void setInt64(Node &n, const std::string &name, int64_t v)
  {
    const int i = n.first(name);
    if (i < 0)
      return add(n, name, {DataBlock::TYPE_INT64, v});
    Value &cur = n.params[i].second;
    // An int is widened only when the value does not survive the cast: 2 stays an int, 2^33 + 2
    // makes it an int64. It does not narrow again later.
    if (cur.type == DataBlock::TYPE_INT && v != int64_t(int32_t(v)))
      cur.type = DataBlock::TYPE_INT64;
    if (cur.type == DataBlock::TYPE_INT || cur.type == DataBlock::TYPE_INT64)
      cur.i = v;
  }
};
} // namespace

TEST(DataBlockOracle, RandomEditsMatchAPlainModel)
{
  RecordingPipe pipe; // type conflicts are expected and must not end the test
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  // The seeds are fixed, so the seed and step in a failure message are enough to repeat it.
  for (uint32_t seed : {1u, 2u, 3u})
  {
    DataBlock root;
    Node model;
    Oracle oracle(seed);
    for (int stepNo = 0; stepNo < 3000; stepNo++)
    {
      oracle.step(root, model);
      compare(root, model, "seed " + std::to_string(seed) + " step " + std::to_string(stepNo));
      // The asserts in compare return from compare only. Without this check the loop would go on
      // with trees that already differ.
      if (testing::Test::HasFatalFailure())
        return;
      // True at steps 499, 999 and so on up to 2999, six times per seed.
      if (stepNo % 500 == 499)
      {
        DataBlock copy(root);
        compare(copy, model, "copy at step " + std::to_string(stepNo));
        // The tree stays in use afterwards, so the next steps also test edits on compacted
        // storage.
        root.compact();
        compare(root, model, "compacted at step " + std::to_string(stepNo));
      }
    }
  }
}
