/* score.h: the best score, in the library's configuration files. */
#ifndef SCORE_H_INCLUDED
#define SCORE_H_INCLUDED

#include <cstddef>

#include "safe_file.h"

/* ---- places.cpp: where it lives ---- */
#define MAX_PLACES  8
typedef struct PLACES {
   char path[MAX_PLACES + 1][PATH_SIZE]; /* the library's files, in its order; then the player's own ("" if none) */
   unsigned char ours[MAX_PLACES];       /* the game may keep the score there: no system file, not beside an installed copy */
   unsigned char beside_game[MAX_PLACES];
   int count;                            /* the library's */
} PLACES;
/* The files the library looks in for its configuration, in its order,
 * for a game in exe_folder ("" when none can be told), and the player's
 * own file.  It looks at the disk. */
void find_places(PLACES *p, const char *exe_folder);
const char *own_score_file(const PLACES *p);   /* "" if there is no such place */
int first_library_place(const PLACES *p);      /* the file the library takes; -1 if none is there */
int choose_place(const PLACES *p, char *path, size_t size);   /* where a save keeps it now; 0 if nowhere */
extern const char SCORE_PLACE_SAID[];    /* where the best score is kept, said for people */
extern const char NEW_LINE_END[];        /* how the library ends the lines of a new file on this system */

/* ---- score_file.cpp: read at the start, kept at the end ---- */
/* Before the library starts: every file read, where no disk can hold the
 * game; the library given the settings file it would take, when that one
 * is fit to read, and none else.  For a game in exe_folder, or (null) in
 * the folder the system says. */
void use_score_files(const char *exe_folder);
int read_best_score(void);               /* the highest any of them held as it read them; one it could not read was said */
int files_answered(void);                /* the start-up read ended in time: no disk the player's files are on stopped */
int choose_score_file(char *path, size_t size);   /* where a save would keep it now, for the files found */
/* Keeps the higher of best and the file's.  1 kept, in the file chosen or
 * (said on standard error) in the player's own; 0 failed, said */
int save_best_score(int best);
const char *save_failure(void);          /* why the last save failed, in a few words */

#endif
