/* game_state.h: the game's whole state, the board and the piece operations.
 *
 * Everything lives in one process-wide record, `game`, in the manner of the
 * library's own globals (`key`, `screen`).  The board carries walls four cells
 * thick on the sides and below, as wide as a piece's 4 x 4 box, so that no
 * probe of a piece one step off a legal place can leave the array: nothing
 * here ever makes a bounds check.
 */
#ifndef GAME_STATE_H_INCLUDED
#define GAME_STATE_H_INCLUDED

/* the playfield, walls and floor included */
#define BOARD_COLS    18
#define BOARD_ROWS    24
#define BOARD_CELLS   (BOARD_ROWS * BOARD_COLS)

/* the well inside the walls */
#define WELL_LEFT     4
#define WELL_COLS     10
#define WELL_ROWS     20

/* cell values; 1..7 is a locked block of kind value - 1.  The value is
 * also the palette colour the cell is drawn in. */
#define CELL_EMPTY    0
#define CELL_WALL     8

#define PIECE_KINDS   7
#define SHAPE_WORDS   10
#define SPAWN_X       7
#define SPAWN_DELAY   10     /* frames before a new piece's first fall */

typedef struct GAME_STATE {
   int running;                                   /* the main loop goes on while set */
   signed char board[BOARD_CELLS];                /* cell (c, r) is r * BOARD_COLS + c */
   int kind, rotation, shape, x, y;               /* the falling piece; (x, y) is its box's top-left */
   int next_kind, next_shape;                     /* the preview piece, rotation 0 */
   int fall_timer;                                /* frames left until the next gravity step */
   int frame_count;                               /* main-loop iterations so far */
   int last_move_frame;                           /* the move clock, 0 when no hold runs */
   int rotate_latch;                              /* Up has acted during its current press */
   int score, lines, high_score;
} GAME_STATE;

extern GAME_STATE game;

/* two shape codes per word: an even rotation low, the odd one after it high */
extern const unsigned int shape_words[SHAPE_WORDS];
extern const int first_word[PIECE_KINDS];
extern const int rotation_count[PIECE_KINDS];

/* pieces.cpp */
int shape_of(int kind, int rotation);    /* also stores it in game.shape */
void spawn_piece(void);                  /* the preview enters; a new preview is drawn at random */
int walk_piece(int stamp);               /* 0: sum of the cells under the piece; 1: write it in */
void init_board(void);                   /* walls and floor, empty well */
void fill_row(int row, int value);       /* the ten interior cells of one row */
int row_is_full(int row);
void drop_rows_above(int row);           /* removes a row: everything above moves down */

/* rules.cpp */
void run_frame(void);                    /* the rules step of one main-loop iteration */
void clear_full_rows(void);              /* after a lock: removal, score, sound, redraws */

#endif
