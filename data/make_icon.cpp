/* make_icon OUT.bmp: draws Blockwell's 48 x 48 icon with the game's own
 * draw_block and palette: a falling piece over a locked row, the empty
 * cells black.  The tests hold blockwell.svg, the source of every icon
 * file, to this picture (data/README.md). */
#include <cerrno>
#include <cstdlib>

#include <allegro.h>

#include "../src/present/present.h"

int main(int argc, char **argv)
{
   if (argc != 2 || install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 2;
   set_color_depth(8);
   back_buffer = create_bitmap(3 * CELL_PX, 3 * CELL_PX);
   clear_bitmap(back_buffer);

   static const signed char icon[3][3] = {   /* colours as the game draws them */
      { 0, 13, 0 },                          /* the falling T, kind 4 */
      { 13, 13, 13 },
      { 2, 3, 4 },                           /* locked blocks of kinds 1-3 */
   };
   for (int s = 0; s < 3; s++)
      for (int c = 0; c < 3; c++)
         draw_block(c, s, icon[s][c]);

   return save_bitmap(argv[1], back_buffer, default_palette) == 0 ? 0 : 1;
}
END_OF_MAIN()
