/* rules.cpp: what one main-loop iteration does to the game.
 *
 * Time is counted in frames.  A frame is a gravity frame when the fall timer
 * runs out, and then it reads no key at all; every other frame is an input
 * frame.  Whatever moved in a frame is tested against the board once, and
 * undone as a whole if it overlaps anything.
 */
#include <allegro.h>

#include "game_state.h"
#include "../present/present.h"

#define MOVE_REPEAT_GAP  2     /* frames a held move key waits after its first move */
#define ROW_BONUS_FIRST  10    /* rows of one lock score 10, 100, 1000, 10000 */
#define ROW_PAUSE_MS     50    /* on top of the redraw's own pause, per removed row */

/* Left, Right and Down share one move clock.  A key found held acts at once,
 * the next two frames do not look at the keys, and from then on a held key
 * acts every input frame.  The first look that finds none held resets it.
 */
static void read_move_keys(void)
{
   if (game.frame_count - game.last_move_frame <= MOVE_REPEAT_GAP)
      return;

   int held = 1;
   if (key[KEY_RIGHT])
      game.x++;
   else if (key[KEY_LEFT])
      game.x--;
   else if (key[KEY_DOWN]) {
      game.y++;
      game.score++;
   }
   else
      held = 0;

   /* not restored on collision: a blocked move still counts for the clock */
   if (!held)
      game.last_move_frame = 0;
   else if (game.last_move_frame == 0)
      game.last_move_frame = game.frame_count;
}

/* one turn per press of Up; the release is only seen on an input frame */
static void read_rotate_key(void)
{
   if (key[KEY_UP]) {
      if (!game.rotate_latch) {
         game.rotation = (game.rotation + 1) % rotation_count[game.kind];
         game.rotate_latch = 1;          /* stays set even if the turn is undone */
      }
   }
   else
      game.rotate_latch = 0;
}

/* the piece could not fall: write it in, bring on the next, score the rows */
static void lock_piece(void)
{
   walk_piece(1);
   spawn_piece();
   clear_full_rows();
   if (walk_piece(0))
      game.running = 0;                  /* no room for the new piece: game over */
}

void run_frame(void)
{
   int saved_x = game.x, saved_y = game.y;          /* the snapshot */
   int saved_rotation = game.rotation, saved_score = game.score;

   if (--game.fall_timer == 0)
      game.y++;                                     /* gravity frame: no key is read */
   else {
      read_move_keys();                             /* input frame */
      read_rotate_key();
   }
   shape_of(game.kind, game.rotation);

   if (walk_piece(0)) {
      /* a shift and a turn of the same frame are undone together; a blocked
       * soft drop gives back its point */
      game.x = saved_x;
      game.y = saved_y;
      game.rotation = saved_rotation;
      game.score = saved_score;
      shape_of(game.kind, game.rotation);
      if (game.fall_timer == 0)
         lock_piece();                              /* only gravity ever locks */
   }
   else if (game.fall_timer == 0) {
      game.fall_timer = 10 - game.lines / 10;       /* faster every ten rows */
      if (game.fall_timer <= 1)
         game.fall_timer = 2;
   }
}

void clear_full_rows(void)
{
   int bonus = ROW_BONUS_FIRST;

   for (int r = WELL_ROWS - 1; r >= 0; r--) {
      /* the same row again: the row above has just dropped into it */
      while (row_is_full(r)) {
         drop_rows_above(r);
         play_clear_sound();
         game.lines++;
         game.score += bonus;
         bonus *= 10;
         draw_frame();                              /* not a frame: no counter moves */
         rest(ROW_PAUSE_MS);
      }
   }
}
