/* loop.cpp: one game, from the first frame to the key after "Game Over".
 *
 * The main loop runs frames while the game goes on; each ends with the
 * 50 ms pause of draw_frame(), which is the game's clock.
 */
#include <cstring>

#include <allegro.h>

#include "shell.h"
#include "../sys/sys.h"
#include "../core/game_state.h"
#include "../present/present.h"

#define KEY_LOOK_MS   10                  /* how often the wait for a key looks at the window */
#define NOTE_TOP      190                 /* a failed save's note, under "Game Over" */
#define NOTE_COLUMNS  34                  /* characters of the font across the window, less a margin */
#define NOTE_LINES    3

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

/* A key press that enters the key buffer (a modifier alone does not), as
 * readkey() takes it.  The window is looked at meanwhile: one destroyed
 * from outside sends no key, and would leave the game waiting for good. */
static void wait_for_key(void)
{
   clear_keybuf();                            /* the Escape that ended the game among them */
   while (!keypressed()) {
      check_window();
      rest(KEY_LOOK_MS);
   }
   readkey();
}

void game_over(void)
{
   for (int r = WELL_ROWS - 1; r >= 0; r--) {  /* the well fills with grey from the bottom up */
      fill_row(r, CELL_WALL);
      draw_frame();
   }
   textout_ex(screen, font, "Game Over", 108, 172, TEXT_COLOUR, 0);
   show_what_was_drawn();
   wait_for_key();
}

/* The player may have started the game from a menu, where standard error
 * goes nowhere: the window says it too, in the game's own font, the reason
 * cut into lines at spaces. */
void show_save_failure(const char *why)
{
   char line[NOTE_COLUMNS + 1];
   int y = NOTE_TOP;
   textout_centre_ex(screen, font, "The best score was not saved:", WINDOW_W / 2, y, TEXT_COLOUR, 0);
   for (int n = 0; *why && n < NOTE_LINES; n++) {
      size_t len = strlen(why);
      if (len > NOTE_COLUMNS) {
         len = NOTE_COLUMNS;
         while (len > 0 && why[len] != ' ')
            len--;
         if (len == 0)
            len = NOTE_COLUMNS;
      }
      memcpy(line, why, len);
      line[len] = '\0';
      y += 10;
      textout_centre_ex(screen, font, line, WINDOW_W / 2, y, TEXT_COLOUR, 0);
      why += len;
      while (*why == ' ')
         why++;
   }
   show_what_was_drawn();
   wait_for_key();
}
