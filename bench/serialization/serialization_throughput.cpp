// serialization_throughput VALUE_SCRIPT COUNT: builds the value of the
// script (COUNT records), writes it to a blob with writeobject and reads it
// back with readobject; prints the byte count and the best of three times of
// each. compare.sh sets the figures beside Python's pickle.
#include <sqstdio.h>
#include <sqstdserialization.h>
#include <sqstdstream.h>
#include <velorn.h>

#include <wholeFile.h>

#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string>

static double seconds_since(std::chrono::steady_clock::time_point t)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int main(int argc, char **argv)
{
  if (argc < 3)
  {
    fprintf(stderr, "usage: serialization_throughput VALUE_SCRIPT COUNT\n");
    return 2;
  }
  std::string src = "const COUNT = " + std::string(argv[2]) + "\n" + read_file(argv[1]);
  HSQUIRRELVM v = sq_open(1024);
  sq_newtable(v);
  sq_registerbaselib(v);
  HSQOBJECT bindings;
  sq_getstackobj(v, -1, &bindings);
  if (sq_compilebuffer(v, src.c_str(), SQInteger(src.size()), "value.nut", SQFalse, &bindings) < 0)
  {
    fprintf(stderr, "cannot compile %s\n", argv[1]);
    return 1;
  }
  sq_pushroottable(v);
  if (sq_call(v, 1, SQTrue, SQFalse) < 0)
  {
    fprintf(stderr, "cannot build the value\n");
    return 1;
  }
  HSQOBJECT value, classes = sq_nullhandle();
  sq_getstackobj(v, -1, &value);
  double write = 1e9, read = 1e9;
  SQInteger bytes = 0;
  {
    SQBlob blob(sq_getallocctx(v), 0);
    for (int i = 0; i < 3; i++)
    {
      blob.SetSize(0);
      auto t = std::chrono::steady_clock::now();
      if (sqstd_writeobject(v, &blob, value, classes) < 0)
        return 1;
      double s = seconds_since(t);
      write = s < write ? s : write;
    }
    bytes = blob.Len();
    for (int i = 0; i < 3; i++)
    {
      blob.Seek(0, SQ_SEEK_SET);
      SQInteger top = sq_gettop(v);
      auto t = std::chrono::steady_clock::now();
      if (sqstd_readobject(v, &blob, classes) < 0)
        return 1;
      double s = seconds_since(t);
      sq_settop(v, top);
      read = s < read ? s : read;
    }
  }
  printf("%lld %.6f %.6f\n", (long long)bytes, write, read);
  sq_close(v);
  return 0;
}
