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
#include "shell.h"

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

/* the best score goes back into the library's configuration, which the
 * library writes as it shuts down */
static void store_best_score(void)
{
   set_config_int(SCORE_SECTION, SCORE_KEY, game.high_score);
}

int main(void)
{
   start_up();
   play();
   game_over();
   store_best_score();
   return 0;
}
END_OF_MAIN()
