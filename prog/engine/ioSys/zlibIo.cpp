// ZlibLoadCB: inflation pulls the compressed bytes from its source in pieces
// of 16 KiB into a buffer inside the object, so reading allocates nothing but
// zlib's own state. `in_size` counts the compressed bytes not yet fetched.
#include <ioSys/kvl_zlibIo.h>
#include <util/kvl_fatal.h>
#include <string.h>

// Turns a compressed source into a forward-only stream of inflated bytes. Opening only records the
// source; the first tryRead starts zlib, then each step refills the input buffer when it is empty
// and inflates straight into the caller's memory. At the stream's end finishReading ends zlib and
// puts the source behind the compressed data. read builds on tryRead and throws on a shortfall. A
// caller that stops halfway must call finishReading before close or destruction.
ZlibLoadCB::ZlibLoadCB(IGenLoad &source, int compressed_size, bool raw_, bool fatal_errors) :
  raw(raw_), fatalErrors(fatal_errors)
{
  memset(&strm, 0, sizeof(strm));
  open(source, compressed_size);
}

ZlibLoadCB::~ZlibLoadCB() { close(); }

void ZlibLoadCB::open(IGenLoad &source, int compressed_size)
{
  KVL_ASSERT(!loadCb && "already opened?");
  KVL_ASSERT(compressed_size > 0);
  loadCb = &source;
  in_size = compressed_size;
  isFinished = isStarted = false;
  // Zeroed allocator fields make zlib use its own defaults, and avail_in of 0 makes the first step
  // fetch input.
  memset(&strm, 0, sizeof(strm));
}

void ZlibLoadCB::close()
{
  KVL_ASSERT(isFinished || !isStarted);
  try
  {
    // The destructor comes through here too, and an exception leaving it would end the program.
    finishReading();
  }
  catch (const KorvelException &)
  {
    // The source cannot be repositioned; the inflater was ended either way.
  }
  if (isStarted && !isFinished)
    inflateEnd(&strm);
  loadCb = nullptr;
  isFinished = isStarted = false;
}

bool ZlibLoadCB::startInflater()
{
  // Negative window bits select raw deflate with a 32 KiB window, without header or checksum;
  // inflateInit expects the zlib wrapper.
  int err = raw ? inflateInit2(&strm, -15) : inflateInit(&strm);
  if (err != Z_OK)
  {
    if (fatalErrors)
      KVL_FATAL("zlib error %d in %s\nsource: '%s'\n", err, "inflateInit", getTargetName());
    return false;
  }
  isStarted = true;
  return true;
}

void ZlibLoadCB::fetchInput()
{
  // A compressed size of 40000 is fetched as 16384, 16384 and 7232 bytes; after that nothing more
  // is taken from the source.
  int sz = runsToSourceEnd() ? IN_BUF_SIZE : (in_size < IN_BUF_SIZE ? in_size : IN_BUF_SIZE);
  KVL_ASSERT(sz >= 0);
  int got = sz > 0 ? loadCb->tryRead(inBuf, sz) : 0;
  if (got < 0)
    got = 0;
  KVL_ASSERT(!fatalErrors || got > 0);
  in_size -= got;
  strm.next_in = inBuf;
  strm.avail_in = unsigned(got);
}

// One inflate call into dst; the bytes produced, or -1 on failure.
int ZlibLoadCB::inflateStep(uint8_t *dst, int size)
{
  // Refilling earlier would overwrite bytes zlib has not consumed, as next_in points into inBuf.
  if (strm.avail_in == 0)
    fetchInput();
  strm.next_out = dst;
  strm.avail_out = unsigned(size);
  int err = inflate(&strm, Z_SYNC_FLUSH);
  int produced = size - int(strm.avail_out);
  // Z_BUF_ERROR means no progress was possible, as when input has run out. It gives 0 bytes, and
  // tryRead then returns a short count.
  if (err == Z_OK || err == Z_BUF_ERROR)
    return produced;
  if (err == Z_STREAM_END)
    return finishReading() ? produced : -1;
  if (fatalErrors)
    KVL_FATAL("zlib error %d (%s) in %s\nsource: '%s'\n", err, strm.msg ? strm.msg : "", "inflate", getTargetName());
  return -1;
}

int ZlibLoadCB::tryRead(void *ptr, int size)
{
  if (size <= 0 || isFinished || !loadCb)
    return 0;
  if (!isStarted && !startInflater())
    return -1;
  uint8_t *dst = static_cast<uint8_t *>(ptr);
  int total = 0;
  while (total < size && !isFinished)
  {
    int n = inflateStep(dst + total, size - total);
    if (n < 0)
      return -1;
    if (n == 0)
      break;
    total += n;
  }
  return total;
}

void ZlibLoadCB::read(void *ptr, int size)
{
  if (size <= 0)
    return;
  if (tryRead(ptr, size) != size)
  {
    // When isFinished is already set, finishReading has ended the inflater, and it must not be
    // ended twice. Setting the flag makes later tryRead calls give 0 and lets close pass its
    // assertion.
    if (isStarted && !isFinished)
      inflateEnd(&strm);
    isFinished = true;
    throw LoadException("ZLIB read error", -1);
  }
}

void ZlibLoadCB::seekrel(int32_t delta)
{
  if (delta < 0)
    return issueFatal();
  uint8_t scratch[4096];
  // Skipping means inflating and discarding: 10000 goes as 4096, 4096 and 1808. Going past the end
  // throws from read.
  while (delta > 0)
  {
    int piece = delta < int(sizeof(scratch)) ? delta : int(sizeof(scratch));
    read(scratch, piece);
    delta -= piece;
  }
}

bool ZlibLoadCB::finishReading()
{
  if (!isStarted || isFinished)
    return true;
  // With an open-ended source, unused buffered bytes go back. With a known size they belong to the
  // region, and the unfetched rest is skipped: 23616 bytes if 16384 of 40000 were fetched.
  int32_t back = runsToSourceEnd() ? int32_t(strm.avail_in) : 0;
  int32_t skip = runsToSourceEnd() ? 0 : in_size;
  int err = inflateEnd(&strm);
  // Set before the source is moved, so that if the seek throws, a second call does not end the
  // inflater again.
  isFinished = true;
  in_size = 0;
  if (err != Z_OK && fatalErrors)
    KVL_FATAL("zlib error %d in %s\nsource: '%s'\n", err, "inflateEnd", getTargetName());
  if (back > 0)
    loadCb->seekrel(-back);
  else if (skip > 0)
    loadCb->seekrel(skip);
  return err == Z_OK;
}

void ZlibLoadCB::issueFatal() { KVL_ASSERT(0 && "restricted by design"); }

int32_t ZlibLoadCB::tell()
{
  issueFatal();
  return 0;
}
void ZlibLoadCB::seekto(int32_t) { issueFatal(); }
int ZlibLoadCB::beginBlock(unsigned *)
{
  issueFatal();
  return 0;
}
void ZlibLoadCB::endBlock() { issueFatal(); }
int ZlibLoadCB::getBlockLength()
{
  issueFatal();
  return 0;
}
int ZlibLoadCB::getBlockRest()
{
  issueFatal();
  return 0;
}
int ZlibLoadCB::getBlockLevel()
{
  issueFatal();
  return 0;
}
