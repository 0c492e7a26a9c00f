/* pieces.cpp: the shape tables and the operations on the board. */
#include <cstdlib>
#include <cstring>

#include "game_state.h"

GAME_STATE game = { 1, {}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };

/* A shape code is four 4-bit cell codes, lowest nibble first; a cell code n
 * is box column n & 3, box row (n >> 2) & 3.  The tables fix where each
 * orientation sits in its box: there is no common pivot, and the box does
 * not move when the piece turns.
 */
const unsigned int shape_words[SHAPE_WORDS] = {
   0x00000145, 0x048C0123, 0x14580156, 0x04591245, 0x15691456,
   0x14594569, 0x159A2456, 0x126A4568, 0x12590456, 0x269A456A
};
const int first_word[PIECE_KINDS]     = { 0, 1, 2, 3, 4, 6, 8 };   /* word of each kind's rotation 0 */
const int rotation_count[PIECE_KINDS] = { 1, 2, 2, 2, 4, 4, 4 };   /* kinds 4-6 turn fully */

int shape_of(int kind, int rotation)
{
   unsigned int w = shape_words[first_word[kind] + rotation / 2];
   game.shape = static_cast<int>((w >> (16 * (rotation % 2))) & 0xFFFF);
   return game.shape;
}

void spawn_piece(void)
{
   game.y = 0;
   game.x = SPAWN_X;
   game.kind = game.next_kind;
   game.next_kind = rand() % PIECE_KINDS;
   game.rotation = 0;
   game.fall_timer = SPAWN_DELAY;           /* whatever the current fall speed */
   game.next_shape = shape_of(game.next_kind, 0);
   shape_of(game.kind, 0);                  /* last, since shape_of also sets game.shape */
}

int walk_piece(int stamp)
{
   int sum = 0;
   int code = game.shape;

   for (int i = 0; i < 4; i++, code >>= 4) {
      signed char *cell = &game.board[(game.y + ((code >> 2) & 3)) * BOARD_COLS + game.x + (code & 3)];
      if (stamp)
         *cell = static_cast<signed char>(game.kind + 1);
      sum += *cell;
   }
   /* cells are never negative, so in test mode any non-zero sum means an overlap */
   return sum;
}

void init_board(void)
{
   memset(game.board, CELL_WALL, sizeof(game.board));
   for (int r = WELL_ROWS - 1; r >= 0; r--)
      fill_row(r, CELL_EMPTY);
}

void fill_row(int row, int value)
{
   memset(&game.board[row * BOARD_COLS + WELL_LEFT], value, WELL_COLS);
}

int row_is_full(int row)
{
   return memchr(&game.board[row * BOARD_COLS + WELL_LEFT], CELL_EMPTY, WELL_COLS) == nullptr;
}

void drop_rows_above(int row)
{
   /* whole rows move, walls included: the walls are the same in every row */
   memmove(&game.board[BOARD_COLS], &game.board[0], static_cast<size_t>(row) * BOARD_COLS);
   fill_row(0, CELL_EMPTY);
}
