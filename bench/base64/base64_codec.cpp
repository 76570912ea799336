// base64_codec encode|decode IN OUT: the module's codec over a whole file,
// streamed through in pieces as coreutils base64 streams, so the two compare
// as programs. Encoding pieces are whole groups of three bytes; decoding
// pieces are whole groups of four characters, which splits no group of an
// encoding without blanks (coreutils' -w0 output).
#include <base64Codec.h>

#include <stdio.h>
#include <string.h>
#include <string>

int main(int argc, char **argv)
{
  if (argc != 4 || (strcmp(argv[1], "encode") && strcmp(argv[1], "decode")))
  {
    fprintf(stderr, "usage: base64_codec encode|decode IN OUT\n");
    return 2;
  }
  const bool encode = argv[1][0] == 'e';
  const size_t piece = encode ? 3 << 18 : 4 << 18;
  FILE *in = fopen(argv[2], "rb"), *out = fopen(argv[3], "wb");
  if (!in || !out)
    return 1;
  std::string buf(piece, '\0'), result;
  bool ok = true;
  while (size_t n = fread(buf.data(), 1, piece, in))
  {
    if (encode)
      base64::encode(buf.data(), n, result);
    else
      base64::decode(buf.data(), n, result);
    ok &= fwrite(result.data(), 1, result.size(), out) == result.size();
  }
  fclose(in);
  return fclose(out) == 0 && ok ? 0 : 1;
}
