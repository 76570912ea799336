// Test-only writers of the files the patcher reads: grp and dxp packs (every
// version), resource lists and patch images, made from the formats
// themselves so every test states its packs as data.
#pragma once

#include <arkfsWriter.h>

#include <algorithm>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

struct TestRes
{
  std::string name;
  std::string data;
};

struct TestTex
{
  std::string name;
  std::string data;
  uint32_t format = 0x31545844;
  uint16_t width = 64, height = 64;
};

inline void put16(std::string &s, size_t at, uint16_t v) { memcpy(&s[at], &v, 2); }
inline uint32_t get32(const std::string &s, size_t at)
{
  uint32_t v;
  memcpy(&v, &s[at], 4);
  return v;
}
inline size_t align_up(size_t v, size_t a) { return (v + a - 1) / a * a; }

// A grp: header, header data (table pairs, names table, resources, reference
// lists, references, names), zero padding to 16, then each resource's data back to back. Every
// resource gets a name of its own; one reference per resource with a list of
// one value.
inline std::string make_grp(const std::vector<TestRes> &res, bool grp2 = false)
{
  const size_t n = res.size(), refSize = grp2 ? 24 : 16;
  const size_t names = 16 + 40, resTab = names + 4 * n, lists = resTab + 12 * n, refTab = lists + 2 * n;
  std::string f(refTab + refSize * n, '\0');
  for (size_t i = 0; i < n; i++)
  {
    put32(f, names + 4 * i, uint32_t(f.size()));
    f.append(res[i].name.c_str(), res[i].name.size() + 1);
  }
  const uint32_t dataSize = uint32_t(f.size() - 16);
  f.resize(align_up(f.size(), 16));
  memcpy(&f[0], grp2 ? "GRP2" : "GRP3", 4);
  put32(f, 4, 0x600DF00D);
  put32(f, 8, dataSize);
  put32(f, 16, uint32_t(names));
  put32(f, 20, uint32_t(n));
  put32(f, 32, uint32_t(resTab));
  put32(f, 36, uint32_t(n));
  put32(f, 48, uint32_t(refTab));
  put32(f, 52, uint32_t(n));
  for (size_t i = 0; i < n; i++)
  {
    put32(f, resTab + 12 * i, 0xAB000000u + uint32_t(i));
    put32(f, resTab + 12 * i + 4, uint32_t(f.size()));
    put16(f, resTab + 12 * i + 8, uint16_t(i));
    f += res[i].data;
    const size_t r = refTab + refSize * i;
    put32(f, r, 0x5EF00000u + uint32_t(i));
    put16(f, r + 4, uint16_t(i));
    if (grp2)
    {
      put32(f, r + 8, uint32_t(lists + 2 * i));
      put32(f, r + 12, 1);
    }
    else
    {
      put16(f, r + 6, 1);
      put32(f, r + 8, uint32_t(lists + 2 * i));
    }
  }
  put32(f, 12, uint32_t(f.size() - 16));
  return f;
}

// A dxp of version 1, 2 or 3: header, header data, then every texture's
// data on an 8-byte boundary.
inline std::string make_dxp(const std::vector<TestTex> &tex, int version = 3)
{
  const size_t n = tex.size();
  const size_t pairs = version == 1 ? 24 : 48, nameRec = version == 1 ? 4 : 8;
  const size_t recSize = version == 1 ? 16 : version == 2 ? 24 : 12;
  const size_t names = pairs, texTab = names + nameRec * n, recTab = texTab + 32 * n;
  std::string d(recTab + recSize * n, '\0');
  const uint32_t pairWords[3] = {0, version == 1 ? 2u : 4u, version == 1 ? 4u : 8u};
  const size_t tabOfs[3] = {names, texTab, recTab};
  for (int t = 0; t < 3; t++)
  {
    put32(d, pairWords[t] * 4, uint32_t(tabOfs[t]));
    put32(d, pairWords[t] * 4 + 4, uint32_t(n));
  }
  for (size_t i = 0; i < n; i++)
  {
    put32(d, names + nameRec * i, uint32_t(d.size()));
    d.append(tex[i].name.c_str(), tex[i].name.size() + 1);
    put32(d, texTab + 32 * i + 4, tex[i].format);
    put16(d, texTab + 32 * i + 12, tex[i].width);
    put16(d, texTab + 32 * i + 14, tex[i].height);
  }
  std::string f(16, '\0');
  memcpy(&f[0], "DxP2", 4);
  put32(f, 4, uint32_t(version));
  put32(f, 8, 0xD0D0D0D0u);
  put32(f, 12, uint32_t(d.size()));
  f += d;
  const size_t ofsWord = version == 1 ? 0 : version == 2 ? 3 : 1, sizeWord = version == 1 ? 3 : version == 2 ? 4 : 2;
  for (size_t i = 0; i < n; i++)
  {
    f.resize(align_up(f.size(), 8));
    put32(f, 16 + recTab + recSize * i + ofsWord * 4, uint32_t(f.size()));
    put32(f, 16 + recTab + recSize * i + sizeWord * 4, uint32_t(tex[i].data.size()));
    f += tex[i].data;
  }
  return f;
}

// What a patch image holds of a pack: its header and header data.
inline std::string pack_header_copy(const std::string &pack)
{
  const bool dxp = pack.compare(0, 4, "DxP2") == 0;
  return pack.substr(0, 16 + get32(pack, dxp ? 12 : 8));
}

inline std::string make_res_list(const std::vector<std::string> &dxp, const std::vector<std::string> &grp)
{
  std::string text = "ddsxTexPacks{\n";
  for (const std::string &n : dxp)
    text += "  pack:t=\"" + n + "\"\n";
  text += "}\ngameResPacks{\n";
  for (const std::string &n : grp)
    text += "  pack:t=\"" + n + "\"\n";
  return text + "}\n";
}

struct TestPackFile
{
  std::string name; // as listed
  std::string bytes;
};

// A patch image: the list and a header copy of every pack, under `prefix`
// ("res/" for the single image of a game, "" for a folder's own image).
inline std::string make_patch_image(const std::string &prefix, const std::string &list, const std::vector<TestPackFile> &packs)
{
  std::vector<ArkfsTestEntry> entries{{prefix + "respacks.blk", list}};
  for (const TestPackFile &p : packs)
  {
    std::string name = prefix + p.name + "cache.bin";
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return char(tolower(c)); });
    entries.push_back({name, pack_header_copy(p.bytes)});
  }
  std::sort(entries.begin(), entries.end(), [](const ArkfsTestEntry &a, const ArkfsTestEntry &b) { return a.name < b.name; });
  return make_arkfs_dump(entries);
}

// An arkfs dump of the older layout: header "VOZA", then (offset, count) of
// word name offsets and of 8-byte entries, names, and data back to back.
inline std::string make_old_arkfs_dump(const std::vector<ArkfsTestEntry> &entries, const char *target = "\0\0PC")
{
  const uint32_t n = uint32_t(entries.size());
  std::string d(16 + 4 * n + 8 * n, '\0');
  put32(d, 0, 16);
  put32(d, 4, n);
  put32(d, 8, 16 + 4 * n);
  put32(d, 12, n);
  for (uint32_t i = 0; i < n; i++)
  {
    put32(d, 16 + 4 * i, entries[i].unnamed ? 0xFFFFFFFFu : uint32_t(d.size()));
    if (!entries[i].unnamed)
      d.append(entries[i].name.c_str(), entries[i].name.size() + 1);
  }
  for (uint32_t i = 0; i < n; i++)
  {
    put32(d, 16 + 4 * n + 8 * i, entries[i].data.empty() ? 0xDEADu : uint32_t(d.size()));
    put32(d, 16 + 4 * n + 8 * i + 4, uint32_t(entries[i].data.size()));
    d += entries[i].data;
  }
  std::string f("VOZA");
  f.append(target, 4);
  add32(f, uint32_t(d.size()));
  add32(f, 0);
  return f + d;
}
