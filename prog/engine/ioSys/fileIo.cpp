// File streams: one df_ call per operation. Positions are 32-bit in the
// stream interface; the handles' 64-bit results are narrowed only after their
// error value has been checked.
#include <ioSys/kvl_fileIo.h>
#include <memory/kvl_memBase.h>

// An empty name is stored as null, like a missing one. The copy comes from default_allocator and
// must be freed there.
static char *copy_name(const char *name) { return name && *name ? str_dup(name, default_allocator) : nullptr; }

LFileGeneralLoadCB::~LFileGeneralLoadCB() { default_allocator->free(targetName); }

void LFileGeneralLoadCB::setTargetName(const char *name)
{
  default_allocator->free(targetName);
  targetName = copy_name(name);
}

void LFileGeneralLoadCB::read(void *ptr, int size)
{
  if (!fileHandle)
    throw LoadException("file not open", 0);
  if (size <= 0)
    return;
  // Taken before the read so that the exception names the position where the failed read began,
  // not where it stopped.
  int32_t before = tell();
  if (df_read(fileHandle, ptr, size) != size)
    throw LoadException("read error", before);
}

// Returns the bytes actually read, which may be fewer than asked. A read error and a stream
// without a file both give 0, so callers cannot tell them from the end of the file.
int LFileGeneralLoadCB::tryRead(void *ptr, int size)
{
  if (!fileHandle)
    return 0;
  int64_t n = df_read(fileHandle, ptr, size);
  return n < 0 ? 0 : int(n);
}

int32_t LFileGeneralLoadCB::tell()
{
  if (!fileHandle)
    throw LoadException("file not open", 0);
  int64_t pos = df_tell(fileHandle);
  if (pos < 0)
    throw LoadException("tell returns error", 0);
  return int32_t(pos);
}

void LFileGeneralLoadCB::seekto(int32_t pos)
{
  if (!fileHandle)
    throw LoadException("file not open", 0);
  // The exception carries the position the file still has after the failed seek. If tell() fails
  // too, its own exception is thrown instead.
  if (df_seek_to(fileHandle, pos) == -1)
    throw LoadException("seek error", tell());
}

void LFileGeneralLoadCB::seekrel(int32_t delta)
{
  if (!fileHandle)
    throw LoadException("file not open", 0);
  if (df_seek_rel(fileHandle, delta) == -1)
    throw LoadException("seek error", tell());
}

FullFileLoadCB::FullFileLoadCB(const char *name)
{
  if (name)
    open(name, DF_READ);
}

bool FullFileLoadCB::open(const char *name, int flags)
{
  // Closing first keeps a reopened stream from losing its old handle. The target name is set
  // before the open, so it is known even when the open fails.
  close();
  setTargetName(name);
  // Stays -1 when no name is given or the file cannot be opened.
  fileSize = -1;
  if (!name)
    return false;
  fileHandle = df_open(name, flags);
  if (fileHandle)
    fileSize = df_length(fileHandle);
  return fileHandle != 0;
}

void FullFileLoadCB::close()
{
  if (fileHandle)
    df_close(fileHandle);
  // Zeroing the handle makes a second close harmless. The target name and fileSize keep their last
  // values.
  fileHandle = 0;
}

// Gives a direct view of the file's bytes where df_get_mem_data offers one, and an empty RomData
// otherwise, including for a closed stream.
IGenLoad::RomData FullFileLoadCB::getTargetRomData() const
{
  int64_t size = 0;
  const void *data = fileHandle ? df_get_mem_data(fileHandle, size) : nullptr;
  if (!data)
    return {};
  return {data, int32_t(size)};
}

LFileGeneralSaveCB::~LFileGeneralSaveCB() { default_allocator->free(targetName); }

// Replaces the current file, if there is one. A null name just closes the stream and returns
// false.
bool LFileGeneralSaveCB::open(const char *name, int flags)
{
  if (fileHandle)
    df_close(fileHandle);
  default_allocator->free(targetName);
  targetName = copy_name(name);
  fileHandle = name ? df_open(name, flags) : 0;
  return fileHandle != 0;
}

void LFileGeneralSaveCB::write(const void *ptr, int size)
{
  if (!fileHandle)
    throw SaveException("file not open", 0);
  if (size <= 0)
    return;
  // A short write counts as a failure. Unlike in read(), the position reported is the one after
  // the attempt.
  if (df_write(fileHandle, ptr, size) != size)
    throw SaveException("write error", tell());
}

// Without a file the result is -1, not 0 as in tryRead.
int LFileGeneralSaveCB::tryWrite(const void *ptr, int size)
{
  return fileHandle ? int(df_write(fileHandle, ptr, size)) : -1;
}

int32_t LFileGeneralSaveCB::tell()
{
  if (!fileHandle)
    throw SaveException("file not open", 0);
  int64_t pos = df_tell(fileHandle);
  if (pos < 0)
    throw SaveException("tell returns error", 0);
  return int32_t(pos);
}

void LFileGeneralSaveCB::seekto(int32_t pos)
{
  if (!fileHandle)
    throw SaveException("file not open", 0);
  if (df_seek_to(fileHandle, pos) == -1)
    throw SaveException("seek error", tell());
}

void LFileGeneralSaveCB::seektoend(int32_t delta)
{
  if (!fileHandle)
    throw SaveException("file not open", 0);
  if (df_seek_end(fileHandle, delta) == -1)
    throw SaveException("seek error", tell());
}

void LFileGeneralSaveCB::flush()
{
  if (fileHandle)
    df_flush(fileHandle);
}

// A constructor cannot return the result of open, so a failed open shows up at the latest as "file
// not open" on the first write.
FullFileSaveCB::FullFileSaveCB(const char *name) { open(name, DF_WRITE | DF_CREATE); }

// Closing a stream without a file counts as success. The handle is dropped even when df_close
// fails, so a second call returns true and the first result is the one to check.
bool FullFileSaveCB::close()
{
  if (!fileHandle)
    return true;
  bool ok = df_close(fileHandle) == 0;
  fileHandle = 0;
  return ok;
}
