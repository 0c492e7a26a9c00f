/* render.cpp: composing each picture and showing it.
 *
 * The whole picture is redrawn every time from coloured squares into the
 * back buffer and reaches the window in one copy.  Colours are indices of
 * the library's default 8-bit palette: a board cell's value is its colour,
 * and a falling or preview block of kind k is drawn in the bright k + 9.
 */
#include <allegro.h>

#include "present.h"
#include "../core/game_state.h"

#define SHOWN_CELLS  ((WELL_ROWS + 1) * BOARD_COLS)   /* board rows 0-20; the floor's top row shows */
#define SHADE_PX     2                               /* the dark band on a block's right and bottom */
#define BRIGHT       9                               /* colour of a falling block of kind 0 */

BITMAP *back_buffer;

void draw_block(int c, int s, int colour)
{
   int shade = colour;
   if (colour >= 1 && colour <= 7)
      shade = 0;
   else if (colour >= 8 && colour <= 15)
      shade = colour - 8;

   int x = c * CELL_PX, y = s * CELL_PX;
   rectfill(back_buffer, x, y, x + CELL_PX - 1, y + CELL_PX - 1, shade);
   rectfill(back_buffer, x, y, x + CELL_PX - 1 - SHADE_PX, y + CELL_PX - 1 - SHADE_PX, colour);
}

void draw_piece(int c, int s, int shape, int kind)
{
   for (int i = 0; i < 4; i++, shape >>= 4)
      draw_block(c + (shape & 3), s + ((shape >> 2) & 3), kind + BRIGHT);
}

void compose_frame(void)
{
   /* board row r goes on screen row r + 1: screen row 0 is the status strip */
   for (int i = 0; i < SHOWN_CELLS; i++)
      draw_block(i % BOARD_COLS, i / BOARD_COLS + 1, game.board[i]);

   if (game.running) {
      draw_piece(game.x, game.y + 1, game.shape, game.kind);
      draw_piece(0, 1, game.next_shape, game.next_kind);   /* over the left wall */
   }

   textprintf_ex(back_buffer, font, 4, 4, TEXT_COLOUR, 0, "Lines: %d Score: %d / %d",
                 game.lines, game.score, game.high_score);
}

void draw_frame(void)
{
   compose_frame();
   blit(back_buffer, screen, 0, 0, 0, 0, WINDOW_W, WINDOW_H);
   rest(FRAME_MS);                   /* this pause is the game's clock: every rule timing counts frames */
}
