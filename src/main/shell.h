/* shell.h: the program shell's parts, in the order main() uses them. */
#ifndef SHELL_H_INCLUDED
#define SHELL_H_INCLUDED

#include <cstddef>

/* score_file.cpp: the best score, in the library's configuration file */
void find_score_file(void);              /* before the library starts: its own settings are there too */
int read_best_score(void);
int save_best_score(int best);           /* keeps the higher of best and the file's; 0 if it failed, said */
int choose_score_file(const char *exe_folder, char *path, size_t size);   /* 0 if too long */
void use_score_file(const char *path);   /* the library works on a copy of it from now on */

/* loop.cpp: one game, from the first frame to the key after "Game Over" */
void play(void);                         /* the main loop: one frame per iteration while running */
void game_over(void);                    /* the grey fill, "Game Over", the wait for a key */

#endif
