/* score.h: the best score, in the library's configuration files. */
#ifndef SCORE_H_INCLUDED
#define SCORE_H_INCLUDED

#include <cstddef>

#include "safe_file.h"

/* ---- places.cpp: where it lives ---- */
typedef struct PLACE {
   char path[PATH_SIZE];
   int ours;                             /* the game may keep the score here: no system file, not beside an installed copy */
   int beside_game;                      /* the one beside the executable */
} PLACE;
#define MAX_PLACES  8

/* The files the library looks in for its configuration, in its order,
 * for a game in exe_folder; how many.  *installed: that copy never keeps
 * a file beside itself (a system folder, one the player cannot write). */
int library_places(const char *exe_folder, PLACE places[MAX_PLACES], int *installed);
int own_score_file(char *path);          /* the player's own file; 0 if there is no such place */
extern const char SCORE_PLACE_SAID[];    /* where the best score is kept, said for people */
extern const char NEW_LINE_END[];        /* how the library ends the lines of a new file on this system */

/* ---- score_file.cpp: read at the start, kept at the end ---- */
void find_score_files(void);             /* once the library runs: its own settings come from them too */
void use_score_files(const char *exe_folder);   /* the same, for a game in that folder */
int read_best_score(void);               /* the highest any of them holds; one that cannot be read is said */
int choose_score_file(char *path, size_t size); /* where a save keeps it now; 0 if nowhere */
/* Keeps the higher of best and the file's.  1 kept, in the file chosen or
 * (said on standard error) in the player's own; 0 failed, said */
int save_best_score(int best);
const char *save_failure(void);          /* why the last save failed, in a few words */

#endif
