/* shell.h: the program shell's parts, in the order main() uses them. */
#ifndef SHELL_H_INCLUDED
#define SHELL_H_INCLUDED

#include <cstddef>

/* score_file.cpp: the best score, in the library's configuration files */
void find_score_files(void);             /* once the library runs: its own settings come from them too */
void use_score_files(const char *exe_folder);   /* the same, for a game in that folder */
int read_best_score(void);               /* the highest any of them holds */
int choose_score_file(char *path, size_t size); /* where a save keeps it now; 0 if nowhere */
int save_best_score(int best);           /* keeps the higher of best and the file's; 0 if it failed, said */
const char *save_failure(void);          /* why the last save failed, in a few words */

/* loop.cpp: one game, from the first frame to the key after "Game Over" */
void play(void);                         /* the main loop: one frame per iteration while running */
void game_over(void);                    /* the grey fill, "Game Over", the wait for a key */
void show_save_failure(const char *why); /* under "Game Over", until a key */

#endif
