// The grp and dxp header readers: what they load from well-formed packs and
// how they drop damaged ones.
#include <resPackTestFiles.h>
#include "../resPack.h"
#include <logCapture.h>

#include <ioSys/kvl_memIo.h>

#include <gtest/gtest.h>
#include <functional>

namespace
{
// Packs built in memory go through read_pack, which picks one of the reader entry points by Kind
// and hands back a LoadedResPack. The first tests compare the loaded entries with the resources
// and textures the pack was built from, across format versions. The later ones overwrite single
// fields at known offsets and look at the captured log. Damage to the header or its tables must
// drop the whole pack, while a bad data range costs just the entry it belongs to.
enum class Kind
{
  GRP,
  DXP,
  DXP_ALLOW_V1,
  DXP_V1
};

// The file size is passed apart from the bytes, so a test can withhold it: -1 stands for an
// unknown size, and the reader must then do without the checks that need it.
bool read_pack(LoadedResPack &pack, const std::string &bytes, Kind kind, int64_t file_size)
{
  MemGeneralLoadCB crd(bytes.data(), int(bytes.size()));
  switch (kind)
  {
    case Kind::GRP: return read_grp_header(pack, crd, file_size);
    case Kind::DXP: return read_dxp_header(pack, crd, file_size, false);
    case Kind::DXP_ALLOW_V1: return read_dxp_header(pack, crd, file_size, true);
    case Kind::DXP_V1: return read_dxp_v1_header(pack, crd, file_size);
  }
  // Reached by no enumerator, as each case returns; it gives the function a result on the path
  // after the switch.
  return false;
}

const std::vector<TestRes> TWO_RES = {{"first", "1111"}, {"second", "222222"}};
// The second name carries texture options after '?'. The readers are expected to keep them as part
// of the entry name.
const std::vector<TestTex> TWO_TEX = {{"wall", "WWWWWWWWWWWW", 21, 128, 64}, {"floor?AwFp", "FFFF", 22, 32, 16}};
} // namespace

TEST(ResPackHeader, GrpEntriesRunToTheNextResourceAndTheLastToTheFileEnd)
{
  const std::string f = make_grp(TWO_RES);
  LoadedResPack pack;
  ASSERT_TRUE(read_pack(pack, f, Kind::GRP, int64_t(f.size())));
  ASSERT_EQ(pack.entries.size(), 2u);
  EXPECT_EQ(pack.fileSize, int64_t(f.size()));
  EXPECT_EQ(pack.headerBlobSize % 16, 0u);
  // The blob is a byte-for-byte copy of the start of the file, 16-byte file header included.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(pack.headerBlob.get()), pack.headerBlobSize), f.substr(0, pack.headerBlobSize));
  for (size_t i = 0; i < 2; i++)
  {
    EXPECT_STREQ(pack.entries[i].name, TWO_RES[i].name.c_str());
    // An entry's size is not taken from the resource itself: "first" ends where "second" starts,
    // and "second" ends with the file. Comparing the cut-out bytes checks offset and size
    // together.
    EXPECT_EQ(f.substr(pack.entries[i].dataOfs, pack.entries[i].dataSize), TWO_RES[i].data);
  }
  EXPECT_EQ(pack.path, "(mem)");
}

TEST(ResPackHeader, Grp2WideReferencesLoadAsTheGrp3Ones)
{
  LoadedResPack grp2, grp3;
  const std::string f2 = make_grp(TWO_RES, true), f3 = make_grp(TWO_RES, false);
  ASSERT_TRUE(read_pack(grp2, f2, Kind::GRP, int64_t(f2.size())));
  ASSERT_TRUE(read_pack(grp3, f3, Kind::GRP, int64_t(f3.size())));
  // Stops the test before references[1] is read from a list that is too short.
  ASSERT_EQ(grp3.references.size(), 2u);
  EXPECT_EQ(grp2.references, grp3.references);
  EXPECT_EQ(grp3.references[1].nameIndex, 1);
  EXPECT_EQ(grp3.references[1].count, 1);
  ASSERT_EQ(grp2.entries.size(), grp3.entries.size());
  for (size_t i = 0; i < grp3.entries.size(); i++)
  {
    EXPECT_STREQ(grp2.entries[i].name, grp3.entries[i].name);
    // Offsets are not compared, since references of another width may move the data within the
    // file.
    EXPECT_EQ(grp2.entries[i].dataSize, grp3.entries[i].dataSize);
  }
}

TEST(ResPackHeader, DxpVersionsLoadTheSameTextures)
{
  for (int version : {1, 2, 3})
  {
    SCOPED_TRACE(version);
    const std::string f = make_dxp(TWO_TEX, version);
    LoadedResPack pack;
    // Version 1 is accepted by read_dxp_header just when its last argument allows it, so that
    // version needs its own kind.
    ASSERT_TRUE(read_pack(pack, f, version == 1 ? Kind::DXP_ALLOW_V1 : Kind::DXP, int64_t(f.size())));
    // The word at 12 counts the header data without the 16 bytes of the file header in front of
    // it.
    EXPECT_EQ(pack.headerBlobSize, 16 + get32(f, 12));
    ASSERT_EQ(pack.entries.size(), 2u);
    for (size_t i = 0; i < 2; i++)
    {
      const ResPackEntry &e = pack.entries[i];
      EXPECT_STREQ(e.name, TWO_TEX[i].name.c_str());
      EXPECT_EQ(f.substr(e.dataOfs, e.dataSize), TWO_TEX[i].data);
      EXPECT_EQ(e.texFormat, TWO_TEX[i].format);
      EXPECT_EQ(e.texWidth, TWO_TEX[i].width);
      EXPECT_EQ(e.texHeight, TWO_TEX[i].height);
    }
  }
}

TEST(ResPackHeader, DxpWithoutFileSizeEndsWithItsLastTexture)
{
  // The 100 extra bytes belong to no texture. With the size unknown, the pack's end must come from
  // its data records, so fileSize is expected to leave them out.
  const std::string f = make_dxp(TWO_TEX) + std::string(100, 'x');
  LoadedResPack pack;
  ASSERT_TRUE(read_pack(pack, pack_header_copy(f), Kind::DXP, -1));
  EXPECT_EQ(pack.fileSize, int64_t(f.size() - 100));
}

TEST(ResPackHeader, DamagedPacksAreDroppedWithTheirMessage)
{
  struct Case
  {
    const char *what;
    Kind kind;
    std::string bytes;
    std::function<void(std::string &)> damage;
    // False for the two "body cut short" cases: the reader is then not told how long the file is
    // and has to notice the missing bytes while reading.
    bool sizeKnown;
    const char *message; // null: dropped without a message
  };
  // Every case damages its own copy of one of these packs. The number in an expected message, such
  // as (270), ties the case to a particular check, so a pack dropped by some other check fails the
  // test. In the grp pack a resource takes 12 bytes, which makes 64 + 8 the name index of resource
  // 0; the index 2 is the first one beyond its two names.
  const std::string grp = make_grp(TWO_RES), dxp = make_dxp(TWO_TEX), dxp1 = make_dxp(TWO_TEX, 1);
  // make_grp's layout for two resources: pairs at 16, names table at 56,
  // resources at 64, reference lists at 88, references at 92.
  const Case cases[] = {
    {"grp short header", Kind::GRP, grp, [](std::string &f) { f.resize(10); }, true, "short header read (grp)"},
    {"grp other label", Kind::GRP, grp, [](std::string &f) { f[3] = '4'; }, true, nullptr},
    {"grp size differs from its header", Kind::GRP, grp, [](std::string &f) { f += "x"; }, true, nullptr},
    {"grp header data beyond file", Kind::GRP, grp, [](std::string &f) { put32(f, 8, get32(f, 12) + 1); }, true,
      "bad size (grp) fullDataSize="},
    {"grp header data too small for its tables", Kind::GRP, grp, [](std::string &f) { put32(f, 8, 36); }, true,
      "bad size (grp)"},
    {"grp body cut short", Kind::GRP, grp, [](std::string &f) { f.resize(60); }, false, "truncated body (grp)"},
    {"grp names table", Kind::GRP, grp, [](std::string &f) { put32(f, 20, 1000); }, true, "file is corrupted: (mem) (267)"},
    {"grp name before header data", Kind::GRP, grp, [](std::string &f) { put32(f, 56, 4); }, true, "(270)"},
    {"grp name not terminated", Kind::GRP, grp, [](std::string &f) { f[16 + get32(f, 8) - 1] = 'x'; }, true, "(270)"},
    {"grp resources table", Kind::GRP, grp, [](std::string &f) { put32(f, 32, 0xFFFFFFF0u); }, true, "(273)"},
    {"grp resource name index", Kind::GRP, grp, [](std::string &f) { put16(f, 64 + 8, 2); }, true, "(276)"},
    {"grp resource name index below -1", Kind::GRP, grp, [](std::string &f) { put16(f, 64 + 8, 0xFFFE); }, true, "(276)"},
    {"grp references table", Kind::GRP, grp, [](std::string &f) { put32(f, 52, 100); }, true, "(280)"},
    {"grp reference name index", Kind::GRP, grp, [](std::string &f) { put16(f, 92 + 4, 9); }, true, "(286)"},
    {"grp reference list", Kind::GRP, grp, [](std::string &f) { put32(f, 92 + 8, 4000); }, true, "(289)"},
    {"dxp short header", Kind::DXP, dxp, [](std::string &f) { f.resize(15); }, true, "short header read (dxp)"},
    {"dxp other label", Kind::DXP, dxp, [](std::string &f) { f[0] = 'd'; }, true, nullptr},
    {"dxp version 1 where not allowed", Kind::DXP, dxp1, [](std::string &) {}, true, nullptr},
    {"dxp unknown version", Kind::DXP, dxp, [](std::string &f) { put32(f, 4, 4); }, true, "unknown version 4 (dxp)"},
    {"dxp header data below its minimum", Kind::DXP, dxp, [](std::string &f) { put32(f, 12, 47); }, true,
      "bad size (dxp) sz=47"},
    {"dxp header data beyond file", Kind::DXP, dxp, [](std::string &f) { put32(f, 12, uint32_t(f.size())); }, true,
      "bad size (dxp)"},
    {"dxp body cut short", Kind::DXP, dxp, [](std::string &f) { f.resize(40); }, false, "truncated body (dxp) sz="},
    {"dxp names table", Kind::DXP, dxp, [](std::string &f) { put32(f, 16 + 4, 0x10000000); }, true, "(461)"},
    {"dxp name outside header data", Kind::DXP, dxp, [](std::string &f) { put32(f, 16 + 48, 0x7FFFFFF0); }, true,
      "(464)"},
    {"dxp texture headers table", Kind::DXP, dxp, [](std::string &f) { put32(f, 16 + 16, 0xFFFFFF00u); }, true,
      "(468)"},
    {"dxp data records table", Kind::DXP, dxp, [](std::string &f) { put32(f, 16 + 36, 0x08000000); }, true, "(471)"},
    {"dxp tables of different counts", Kind::DXP, dxp, [](std::string &f) { put32(f, 16 + 20, 1); }, true, "(474)"},
    {"dxp_old short header", Kind::DXP_V1, dxp1, [](std::string &f) { f.resize(3); }, true,
      "short header read (dxp_old)"},
    {"dxp_old header data below its minimum", Kind::DXP_ALLOW_V1, dxp1, [](std::string &f) { put32(f, 12, 23); },
      true, "bad size (dxp_old) sz=23"},
    {"dxp_old names table", Kind::DXP_ALLOW_V1, dxp1, [](std::string &f) { put32(f, 16 + 4, 5000); }, true, "(355)"},
    {"dxp_old name", Kind::DXP_ALLOW_V1, dxp1, [](std::string &f) { put32(f, 16 + 24, 0x00FFFFFF); }, true, "(358)"},
    {"dxp_old texture headers", Kind::DXP_ALLOW_V1, dxp1, [](std::string &f) { put32(f, 16 + 8, 0x00FFFFFF); }, true,
      "(362)"},
    {"dxp_old data records", Kind::DXP_ALLOW_V1, dxp1, [](std::string &f) { put32(f, 16 + 16, 0x00FFFFFF); }, true,
      "(365)"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::string f = c.bytes;
    c.damage(f);
    LogCapture log;
    LoadedResPack pack;
    // The size is taken after the damage, so a shortened pack is described by its real length and
    // not by the one it was built with.
    EXPECT_FALSE(read_pack(pack, f, c.kind, c.sizeKnown ? int64_t(f.size()) : -1));
    // A silent drop is a result of its own: a foreign label, for example, must not be logged as
    // corruption.
    if (c.message)
      EXPECT_TRUE(log.contains(c.message)) << log.text();
    else
      EXPECT_FALSE(log.contains("resUpd") || log.contains("corrupted")) << log.text();
  }
}

TEST(ResPackHeader, DataOutsideThePackLeavesTheEntryWithoutData)
{
  struct Case
  {
    const char *what;
    Kind kind;
    std::string bytes;
    std::function<void(std::string &)> damage;
    const char *message;
  };
  const std::string grp = make_grp(TWO_RES), dxp = make_dxp(TWO_TEX);
  // Start of data record 0 within the header data: 48 fixed bytes, two name offsets of 8 and two
  // texture headers of 32, together 128. Its size field is 8 bytes further, at 16 + 128 + 8 = 152
  // in the file.
  const size_t dxpRec0 = 48 + 8 * 2 + 32 * 2;
  // The second grp case starts resource 0 one byte after resource 1. As the size is the distance
  // to the next start, it would come out as -1.
  const Case cases[] = {
    {"grp data inside the header", Kind::GRP, grp, [](std::string &f) { put32(f, 64 + 4, 20); },
      "(mem): corrupted res 0 <first>  ofs=20 sz="},
    {"grp data after the next resource", Kind::GRP, grp,
      [](std::string &f) { put32(f, 64 + 4, get32(f, 64 + 12 + 4) + 1); }, "corrupted res 0 <first>"},
    {"dxp data past the file", Kind::DXP, dxp, [&](std::string &f) { put32(f, 16 + dxpRec0 + 8, 1000); },
      "(mem): corrupted tex 0 <wall>  ofs="},
    {"dxp negative size", Kind::DXP, dxp, [&](std::string &f) { put32(f, 16 + dxpRec0 + 8, 0xFFFFFFF0u); },
      "sz=-16"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::string f = c.bytes;
    c.damage(f);
    LogCapture log;
    LoadedResPack pack;
    // Unlike damaged tables, a bad data range must not fail the load.
    ASSERT_TRUE(read_pack(pack, f, c.kind, int64_t(f.size())));
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    // Offset and size are both cleared, so code that skips entries of size zero never meets the
    // bad offset. The entry keeps its place, and its neighbour keeps its data.
    EXPECT_EQ(pack.entries[0].dataOfs, 0u);
    EXPECT_EQ(pack.entries[0].dataSize, 0u);
    EXPECT_NE(pack.entries[1].dataSize, 0u);
  }
}
