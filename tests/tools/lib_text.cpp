/* lib_text TEXT X Y LEFT TOP W H: the library's own rendering of one line of
 * text, as the game draws it (built-in font, colour 15 on 0), printed as H
 * rows of W characters for the region at (LEFT, TOP): '#' text, '.' background.
 * The end-to-end tests hold a screenshot of the real window against it. */
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <allegro.h>

int main(int argc, char **argv)
{
   if (argc != 8) {
      fprintf(stderr, "usage: lib_text TEXT X Y LEFT TOP W H\n");
      return 2;
   }
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 1;
   set_color_depth(8);
   BITMAP *bmp = create_bitmap(1024, 1024);
   clear_bitmap(bmp);
   textout_ex(bmp, font, argv[1], atoi(argv[2]), atoi(argv[3]), 15, 0);
   int left = atoi(argv[4]), top = atoi(argv[5]), w = atoi(argv[6]), h = atoi(argv[7]);
   for (int y = top; y < top + h; y++) {
      for (int x = left; x < left + w; x++)
         putchar(getpixel(bmp, x, y) == 15 ? '#' : '.');
      putchar('\n');
   }
   return 0;
}
END_OF_MAIN()
