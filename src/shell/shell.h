/* shell.h: the program shell's parts, in the order main() uses them. */
#ifndef SHELL_H_INCLUDED
#define SHELL_H_INCLUDED

/* loop.cpp: one game, from the first frame to the key after "Game Over" */
void play(void);                         /* the main loop: one frame per iteration while running */
void game_over(void);                    /* the grey fill, "Game Over", the wait for a key */
void show_save_failure(const char *why); /* under "Game Over", until a key */

#endif
