/* The demo game: prints its version and checks that its data folder is in
   place beside its own, so a start from a broken install says so. With
   "-o FILE" it writes the same line into FILE as well, for a starter that
   cannot read its output (the launcher starts programs detached). */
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
  if (argc == 3 && strcmp(argv[1], "-o") == 0)
  {
    FILE *out = fopen(argv[2], "w");
    if (!out || fprintf(out, "demogame version %s\n", DEMOGAME_VERSION) < 0 || fclose(out) != 0)
    {
      fprintf(stderr, "demogame: couldn't write %s\n", argv[2]);
      return 1;
    }
  }
  return 0;
}
