/* The demo game: prints its version and checks that its data folder is in
   place beside its own, so a start from a broken install says so. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
  const char *program = argc > 0 ? argv[0] : "";
  const char *slash = strrchr(program, '/');
  char folder[4096];
  if (slash)
    snprintf(folder, sizeof(folder), "%.*s/../data", (int)(slash - program), program);
  else
    snprintf(folder, sizeof(folder), "../data");
  if (access(folder, R_OK) != 0)
  {
    fprintf(stderr, "demogame: no data folder at %s\n", folder);
    return 1;
  }
  printf("demogame version %s\n", DEMOGAME_VERSION);
  return 0;
}
