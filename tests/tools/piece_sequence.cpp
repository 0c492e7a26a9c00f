/* piece_sequence FIRST COUNT N: for each seed FIRST .. FIRST + COUNT - 1, the
 * kinds of the first N pieces a game started with that seed plays.  The game
 * seeds the C library's generator with the time, its clear sound takes the
 * first 8,192 draws, and every piece is one draw % 7 after that, so with the
 * time fixed (the end-to-end tests use faketime) the pieces are known. */
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
   if (argc != 4) {
      fprintf(stderr, "usage: piece_sequence FIRST COUNT N\n");
      return 2;
   }
   unsigned long first = strtoul(argv[1], nullptr, 10);
   long count = atol(argv[2]), n = atol(argv[3]);
   for (long s = 0; s < count; s++) {
      srand(static_cast<unsigned int>(first + s));
      for (int i = 0; i < 8192; i++)
         rand();
      printf("%lu", first + s);
      for (long i = 0; i < n; i++)
         printf(" %d", rand() % 7);
      putchar('\n');
   }
   return 0;
}
