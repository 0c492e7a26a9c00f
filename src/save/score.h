/* score.h: the best score, in the library's configuration files. */
#ifndef SCORE_H_INCLUDED
#define SCORE_H_INCLUDED

#include <cstddef>

#include "safe_file.h"

/* ---- places.cpp: where it lives ---- */
/* The files the library looks in for its configuration, in its order,
 * for a game in exe_folder, and the player's own file: found once. */
void find_places(const char *exe_folder);
int place_count(void);                   /* the library's files */
const char *place_path(int i);           /* i < place_count(): the library's, in its order; then the player's own */
const char *own_score_file(void);        /* "" if there is no such place */
int first_library_place(void);           /* the file the library takes; -1 if none is there */
int choose_score_file(char *path, size_t size);   /* where a save keeps it now; 0 if nowhere */
extern const char SCORE_PLACE_SAID[];    /* where the best score is kept, said for people */
extern const char NEW_LINE_END[];        /* how the library ends the lines of a new file on this system */

/* ---- score_file.cpp: read at the start, kept at the end ---- */
void find_score_files(void);             /* once the library runs: its own settings come from them too */
void use_score_files(const char *exe_folder);   /* the same, for a game in that folder */
int read_best_score(void);               /* the highest any of them held as use_score_files() read them; one it could not read was said */
/* Keeps the higher of best and the file's.  1 kept, in the file chosen or
 * (said on standard error) in the player's own; 0 failed, said */
int save_best_score(int best);
const char *save_failure(void);          /* why the last save failed, in a few words */

#endif
