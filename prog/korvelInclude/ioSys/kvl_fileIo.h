// Streams over engine file handles (a real file, an arkfs entry served from
// memory, or "b64://" data). They add no buffering: every operation is one
// call on the handle. LFileGeneral* wrap a handle somebody else closes;
// FullFile* open by name and close their handle. A stream whose file could
// not be opened exists without a handle and throws "file not open" on use.
#pragma once

#include <ioSys/kvl_genIo.h>
#include <osApiWrappers/kvl_files.h>

class LFileGeneralLoadCB : public IBaseLoad
{
public:
  explicit LFileGeneralLoadCB(df_handle h = 0) : fileHandle(h) {}
  ~LFileGeneralLoadCB() override;

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int32_t tell() override;
  void seekto(int32_t pos) override;
  void seekrel(int32_t delta) override;
  const char *getTargetName() override { return targetName ? targetName : ""; }
  ArkfsImage *getTargetArkfs() const override { return fileHandle ? df_get_arkfs(fileHandle) : nullptr; }

  df_handle fileHandle = 0;

protected:
  void setTargetName(const char *name);
  char *targetName = nullptr;
};

class FullFileLoadCB : public LFileGeneralLoadCB
{
public:
  // Opens with DF_READ; null gives a stream without file or name.
  explicit FullFileLoadCB(const char *name = nullptr);
  ~FullFileLoadCB() override { close(); }

  // Closes the current file and opens `name`; true when a handle was obtained.
  bool open(const char *name, int flags);
  void close();

  int64_t getTargetDataSize() override { return fileSize; }
  // The bytes of a memory-file handle; empty for a real file.
  RomData getTargetRomData() const override;

private:
  int64_t fileSize = -1;
};

class LFileGeneralSaveCB : public IBaseSave
{
public:
  explicit LFileGeneralSaveCB(df_handle h = 0) : fileHandle(h) {}
  ~LFileGeneralSaveCB() override;

  // Closes the current handle and opens `name`; true when a handle was obtained.
  bool open(const char *name, int flags);

  void write(const void *ptr, int size) override;
  int tryWrite(const void *ptr, int size) override;
  int32_t tell() override;
  void seekto(int32_t pos) override;
  void seektoend(int32_t delta = 0) override;
  const char *getTargetName() override { return targetName ? targetName : ""; }
  void flush() override;

  df_handle fileHandle = 0;

protected:
  char *targetName = nullptr;
};

class FullFileSaveCB : public LFileGeneralSaveCB
{
public:
  // Opens for writing, creating or truncating the file.
  explicit FullFileSaveCB(const char *name);
  ~FullFileSaveCB() override { close(); }
  // True when no file was open or it closed cleanly; the handle is gone either way.
  bool close();
};
