/* loop.cpp: one game, from the first frame to the key after "Game Over".
 *
 * The main loop runs frames while the game goes on; each ends with the
 * 50 ms pause of draw_frame(), which is the game's clock.
 */
#include <allegro.h>

#include "platform.h"
#include "shell.h"
#include "../core/game_state.h"
#include "../present/present.h"

void play(void)
{
   while (game.running) {
      game.frame_count++;
      clear_bitmap(back_buffer);
      game.running = !key[KEY_ESC];          /* the frame still runs to its end */
      run_frame();
      if (game.score > game.high_score)
         game.high_score = game.score;
      draw_frame();                           /* ends with rest(50): the game's clock */
   }
}

void game_over(void)
{
   for (int r = WELL_ROWS - 1; r >= 0; r--) {  /* the well fills with grey from the bottom up */
      fill_row(r, CELL_WALL);
      draw_frame();
   }
   textout_ex(screen, font, "Game Over", 108, 172, TEXT_COLOUR, 0);
   show_what_was_drawn();
   clear_keybuf();                            /* the Escape that ended the game among them */
   readkey();
}
