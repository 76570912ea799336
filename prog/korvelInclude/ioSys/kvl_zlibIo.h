// Forward-only stream that inflates zlib (or raw deflate) data read from
// another stream. It cannot tell a position, seek back or frame blocks; those
// calls are refused through the assertion path.
#pragma once

#include <ioSys/kvl_genIo.h>
#include <zlib.h>

class alignas(16) ZlibLoadCB : public IGenLoad
{
public:
  // `compressed_size` above 0x70000000 means the data run to the source's end.
  // `fatal_errors` turns every zlib failure into a fatal error; otherwise a
  // failure makes tryRead return -1 and read throw "ZLIB read error".
  ZlibLoadCB(IGenLoad &source, int compressed_size, bool raw = false, bool fatal_errors = true);
  ~ZlibLoadCB() override;

  void open(IGenLoad &source, int compressed_size);
  void close();

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int32_t tell() override;
  void seekto(int32_t pos) override;
  // Forward skips only: reads and discards.
  void seekrel(int32_t delta) override;
  const char *getTargetName() override { return loadCb ? loadCb->getTargetName() : nullptr; }
  // Ends the inflater and leaves the source right after the compressed data.
  bool finishReading() override;

  int beginBlock(unsigned *flags = nullptr) override;
  void endBlock() override;
  int getBlockLength() override;
  int getBlockRest() override;
  int getBlockLevel() override;

  bool isFinished = false;
  bool isStarted = false;

private:
  static constexpr int IN_BUF_SIZE = 16384;
  void issueFatal();
  bool startInflater();
  void fetchInput();
  int inflateStep(uint8_t *dst, int size);
  bool runsToSourceEnd() const { return in_size > 0x70000000; }

  bool raw = false;
  bool fatalErrors = true;
  IGenLoad *loadCb = nullptr;
  int32_t in_size = 0;
  z_stream strm;
  uint8_t inBuf[IN_BUF_SIZE];
};
