/* present.h: the picture in the window and the game's one sound. */
#ifndef PRESENT_H_INCLUDED
#define PRESENT_H_INCLUDED

struct BITMAP;
struct SAMPLE;

#define SCREEN_COLS   18                        /* the window in cells */
#define SCREEN_ROWS   22
#define CELL_PX       16
#define WINDOW_W      (SCREEN_COLS * CELL_PX)   /* 288 */
#define WINDOW_H      (SCREEN_ROWS * CELL_PX)   /* 352 */
#define FRAME_MS      50                        /* the pause that ends every picture */
#define TEXT_COLOUR   15

/* render.cpp */
extern BITMAP *back_buffer;              /* every picture is composed here first */
void draw_block(int c, int s, int colour);
void draw_piece(int c, int s, int shape, int kind);
void compose_frame(void);                /* the whole picture into back_buffer */
void draw_frame(void);                   /* compose, copy to the window, pause */

/* sound.cpp */
#define CLEAR_SOUND_LEN  8192
extern SAMPLE *clear_sound;
void make_clear_sound(void);             /* synthesised once, from the first rand() draws */
void play_clear_sound(void);

#endif
