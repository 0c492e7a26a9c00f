/* main.cpp: Blockwell's program shell.
 *
 * Start-up, the main loop, the game-over screen and the best score.  One run
 * of the program is one game.  This is also the one place that knows which
 * platform it runs on: the windowed driver, the timer module and the reports
 * of a start-up that cannot go on.  To understand everything else, start
 * reading main().
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <allegro.h>

#include "../core/game_state.h"
#include "../present/present.h"

/* the library's windowed GDI driver exists only on Windows */
#ifdef GFX_GDI
#define GAME_GFX  GFX_GDI
#else
#define GAME_GFX  GFX_AUTODETECT_WINDOWED
#endif

#define SCORE_SECTION  "s"               /* the best score in the library's configuration file */
#define SCORE_KEY      "h"

/* Some start-up calls crash the program or leave it blind when they fail (no
 * display, say), so these few are checked; the rest of the game checks
 * nothing.  Nothing has been set in the configuration yet, so leaving here
 * writes no file.
 */
static void fail(const char *what)
{
   fprintf(stderr, "blockwell: %s%s%s\n", what, allegro_error[0] ? ": " : "", allegro_error);
   exit(1);
}

static void start_up(void)
{
   if (allegro_init() != 0)
      fail("cannot start the game library (no display?)");
   install_timer();          /* without a timer driver rest() hardly waits here, and rest(50) is our clock */
   install_sound(DIGI_AUTODETECT, MIDI_AUTODETECT, nullptr);   /* no sound output: the game runs silently */
   allegro_error[0] = '\0';  /* it leaves a note there even when it succeeds: not a reason for what follows */
   srand(static_cast<unsigned int>(time(nullptr)));
   make_clear_sound();       /* takes the first rand() draws, before any piece */
   if (!clear_sound)
      fail("cannot allocate the clear sound");
   game.high_score = get_config_int(SCORE_SECTION, SCORE_KEY, 0);
   if (set_gfx_mode(GAME_GFX, WINDOW_W, WINDOW_H, 0, 0) != 0)
      fail("cannot open the window");
   install_keyboard();
   back_buffer = create_bitmap(WINDOW_W, WINDOW_H);
   if (!back_buffer)
      fail("cannot allocate the back buffer");
   spawn_piece();            /* the first call only fills the preview */
   spawn_piece();
   init_board();
}

static void play(void)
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

static void game_over(void)
{
   for (int r = WELL_ROWS - 1; r >= 0; r--) {  /* the well fills with grey from the bottom up */
      fill_row(r, CELL_WALL);
      draw_frame();
   }
   textout_ex(screen, font, "Game Over", 108, 172, TEXT_COLOUR, 0);
   clear_keybuf();                            /* the Escape that ended the game among them */
   readkey();
   set_config_int(SCORE_SECTION, SCORE_KEY, game.high_score);   /* written as the library shuts down */
}

int main(void)
{
   start_up();
   play();
   game_over();
   return 0;
}
END_OF_MAIN()
