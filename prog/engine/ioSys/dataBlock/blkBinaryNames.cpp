// Varints and the name-map form shared by the binary forms. The reader checks
// the pool before it adds anything: the pool must hold exactly the announced
// names, each with its terminator, so no name can run past the pool.
#include <ioSys/kvl_dataBlockBinary.h>
#include <ioSys/kvl_genIo.h>
#include <ioSys/kvl_hashNameMap.h>
#include <util/kvl_log.h>
#include <util/kvl_mumHash.h>
#include <algorithm>
#include <string.h>
#include <string>

namespace
{
constexpr uint32_t MAX_NAMES_POOL = 0x10000000;
// The pool is read in pieces so a truncated stream fails before a claimed
// size is allocated in full.
constexpr uint32_t POOL_READ_PIECE = 1 << 20;

// Tells equal name tables apart within one process; 0 is kept for "none".
uint64_t names_identifier(uint32_t count, const char *pool, uint32_t pool_size)
{
  const uint64_t h = mum_hash_finish(mum_hash_aligned(uint64_t(count) + pool_size, pool, pool_size));
  return h ? h : 1;
}

uint32_t read_varint(IGenLoad &cr, int max_bytes)
{
  uint32_t v = 0;
  for (int i = 0; i < max_bytes; i++)
  {
    uint8_t b;
    cr.read(&b, 1);
    v |= uint32_t(b & 0x7F) << (7 * i);
    if (!(b & 0x80))
      break;
  }
  return v;
}
} // namespace

namespace dblk
{
uint32_t read_varint32(IGenLoad &cr) { return read_varint(cr, 5); }
uint32_t read_varint16(IGenLoad &cr) { return read_varint(cr, 3); }

void write_varint(IGenSave &cwr, uint32_t v)
{
  uint8_t buf[5];
  int n = 0;
  do
  {
    buf[n] = uint8_t(v & 0x7F);
    v >>= 7;
    if (v)
      buf[n] |= 0x80;
    n++;
  } while (v);
  cwr.write(buf, n);
}

bool read_names_base(IGenLoad &cr, HashNameMap &names, uint64_t *out_id)
{
  names.clear();
  if (out_id)
    *out_id = names_identifier(0, nullptr, 0);
  try
  {
    const uint32_t count = read_varint32(cr);
    if (!count)
      return true;
    const uint32_t poolSize = read_varint32(cr);
    const int64_t known = cr.getTargetDataSize();
    if (poolSize > MAX_NAMES_POOL || poolSize < count || (known >= 0 && poolSize > known))
      return false;
    std::string pool;
    for (uint32_t got = 0; got < poolSize;)
    {
      const uint32_t piece = poolSize - got < POOL_READ_PIECE ? poolSize - got : POOL_READ_PIECE;
      pool.resize(got + piece);
      cr.read(pool.data() + got, int(piece));
      got += piece;
    }
    if (pool.back() != '\0' || uint32_t(std::count(pool.begin(), pool.end(), '\0')) != count)
      return false;
    if (out_id)
      *out_id = names_identifier(count, pool.data(), poolSize);
    for (size_t at = 0; at < pool.size();)
    {
      const char *name = pool.data() + at;
      const size_t len = strlen(name);
      const int expected = int(names.nameCount());
      const int id = names.addNameId(name, len);
      if (id != expected)
      {
        logerr("duplicate string in namemap found <%s> <%s>!", names.getName(id), name);
        names.addString(name, len, HashNameMap::string_hash(name, len));
      }
      at += len + 1;
    }
    return true;
  }
  catch (const IGenLoad::LoadException &)
  {
    names.clear();
    return false;
  }
}

bool write_names_base(IGenSave &cwr, const HashNameMap &names, uint64_t *out_id)
{
  const uint32_t count = names.nameCount();
  std::string pool;
  for (uint32_t i = 0; i < count; i++)
  {
    pool += names.getName(int(i));
    pool += '\0';
  }
  if (pool.size() > MAX_NAMES_POOL)
    return false;
  if (out_id)
    *out_id = names_identifier(count, pool.data(), uint32_t(pool.size()));
  try
  {
    write_varint(cwr, count);
    if (!count)
      return true;
    write_varint(cwr, uint32_t(pool.size()));
    cwr.write(pool.data(), int(pool.size()));
    return true;
  }
  catch (const IGenSave::SaveException &)
  {
    return false;
  }
}
} // namespace dblk
