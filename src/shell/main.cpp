/* main.cpp: Blockwell's program shell.
 *
 * Start-up, the game, and the best score kept.  One run of the program is
 * one game.  What knows the system (the windowed driver, the timer, the
 * reports of a start-up that cannot go on, the ways out, the file calls)
 * is in src/sys, behind sys.h and files.h; where the best score lives and
 * how it is kept, in src/save.  To understand everything else, start
 * reading main().
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <allegro.h>

#include "../core/game_state.h"
#include "../present/present.h"
#include "shell.h"
#include "../save/score.h"
#include "../sys/sys.h"

/* Each step that would crash the program or leave it blind when it fails
 * is checked; the rest of the game checks nothing. */
static void start_up(void)
{
   use_score_files(nullptr); /* before the library, which reads its own settings file among them */
   start_library();          /* the library and its timer: rest(50) is our clock */
   /* the sound library reads the player's home (~/.asoundrc, ~/.config/alsa)
    * unbounded: a disk that gave no answer to the start-up read would hold
    * the game there before its window, so it plays silently instead */
   if (files_answered())
      install_sound(DIGI_AUTODETECT, MIDI_AUTODETECT, nullptr);   /* no sound output: the game runs silently */
   else
      fprintf(stderr, "blockwell: no sound this time: the sound library would wait on that disk too\n");
   allegro_error[0] = '\0';  /* it leaves a note there even when it succeeds: not a reason for what follows */
   srand(static_cast<unsigned int>(time(nullptr)));
   make_clear_sound();       /* takes the first rand() draws, before any piece */
   if (!clear_sound)
      fail("cannot allocate the clear sound");
   game.high_score = read_best_score();
   start_window(WINDOW_W, WINDOW_H);
   errno = 0;
   if (install_keyboard() != 0)
      fail("cannot install the keyboard");
   back_buffer = create_bitmap(WINDOW_W, WINDOW_H);
   if (!back_buffer)
      fail("cannot allocate the back buffer");
   spawn_piece();            /* the first call only fills the preview */
   spawn_piece();
   init_board();
}

/* --help and --version answer without a display; any other argument is
 * ignored, as it always was */
static int answered(int argc, char **argv)
{
   for (int i = 1; i < argc; i++) {
      if (strcmp(argv[i], "--version") == 0) {
         printf("blockwell %s\n", BLOCKWELL_VERSION);
         return 1;
      }
      if (strcmp(argv[i], "--help") == 0) {
         printf("Blockwell %s, a falling-block puzzle game.\n"
                "Usage: blockwell [--help | --version]\n\n"
                "Pieces fall into a well ten cells wide and twenty deep; a full row vanishes\n"
                "and scores, and the game is over when a new piece has no room.\n\n"
                "  Left, Right   shift the piece one column\n"
                "  Down          drop it one row faster, 1 point a row\n"
                "  Up            turn it\n"
                "  Escape        end the game; after \"Game Over\", any key keeps the\n"
                "                best score and quits\n\n"
                "%s\n", BLOCKWELL_VERSION, SCORE_PLACE_SAID);
         return 1;
      }
   }
   return 0;
}

int main(int argc, char **argv)
{
   if (answered(argc, argv))
      return 0;
   start_process(argv[0]);   /* the streams, and where the game is when the system cannot say */
   start_up();
   play();
   game_over();
   if (save_best_score(game.high_score))
      sys_exit(0);
   show_save_failure(save_failure());
   sys_exit(1);
}
END_OF_MAIN()
