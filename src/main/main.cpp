/* main.cpp: Blockwell's program shell.
 *
 * Start-up, the game, and the best score kept.  One run of the program is
 * one game.  What knows the platform (the windowed driver, the timer, the
 * reports of a start-up that cannot go on, the ways out, the files) is in
 * the platform file of each system, behind platform.h; where the best
 * score lives is in score_file.cpp.  To understand everything else, start
 * reading main().
 */
#include <cstdlib>
#include <ctime>

#include <allegro.h>

#include "../core/game_state.h"
#include "../present/present.h"
#include "platform.h"
#include "shell.h"

/* Each step that would crash the program or leave it blind when it fails
 * is checked; the rest of the game checks nothing. */
static void start_up(void)
{
   start_library();          /* the library and its timer: rest(50) is our clock */
   find_score_files();       /* the library's own settings are there too, for what follows */
   install_sound(DIGI_AUTODETECT, MIDI_AUTODETECT, nullptr);   /* no sound output: the game runs silently */
   allegro_error[0] = '\0';  /* it leaves a note there even when it succeeds: not a reason for what follows */
   srand(static_cast<unsigned int>(time(nullptr)));
   make_clear_sound();       /* takes the first rand() draws, before any piece */
   if (!clear_sound)
      fail("cannot allocate the clear sound");
   game.high_score = read_best_score();
   start_window();
   start_keyboard();
   back_buffer = create_bitmap(WINDOW_W, WINDOW_H);
   if (!back_buffer)
      fail("cannot allocate the back buffer");
   spawn_piece();            /* the first call only fills the preview */
   spawn_piece();
   init_board();
}

int main(int, char **argv)
{
   note_program(argv[0]);    /* where the game is, when the system cannot say */
   start_up();
   play();
   game_over();
   if (save_best_score(game.high_score))
      return 0;
   show_save_failure(save_failure());
   return 1;
}
END_OF_MAIN()
