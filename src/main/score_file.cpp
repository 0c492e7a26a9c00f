/* score_file.cpp: where the best score lives, and how it is kept.
 *
 * The score is key "h" of section "s" in a configuration file of the
 * library's.  The game reads every file the library would look in, and the
 * player's own (in their configuration folder), and shows the highest
 * score they hold, so that no kept score ever stops counting.  It keeps the
 * score in the first of the library's files there is, when that one is the
 * player's to write; else, or when there is none and the game's folder is
 * not one to write in (an installed copy), in the player's own file.
 *
 * The library takes its own settings from the first of its files, read
 * right and handed over from memory: so it needs no path, and writes no
 * file of its own at exit.  Its configuration calls read the score too;
 * a save changes nothing in the file but the score's digits (or adds the
 * line), reads the file afresh under a lock so that a higher score stored
 * meanwhile by another copy wins, and is all or nothing.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <allegro.h>

#include "config_text.h"
#include "platform.h"
#include "shell.h"

#define SCORE_SECTION  "s"
#define SCORE_KEY      "h"

static PLACE places[MAX_PLACES];         /* the library's files, in its order: beside the executable first */
static int place_count;
static int installed;
static char own_file[PATH_SIZE];         /* the player's own; empty if there is no such place */

static TEXT file_text, library_text, new_text;
static char trouble[128];                /* why the last save failed */

/* the first of the library's files there is, the one it takes; -1 if none */
static int first_library_file(void)
{
   for (int i = 0; i < place_count; i++)
      if (file_exists(places[i].path))
         return i;
   return -1;
}

/* [s] h as the library reads it from these bytes: 0 when missing */
static int score_in(const TEXT *bytes)
{
   if (!text_for_library(bytes->bytes, bytes->len, &library_text))
      return 0;
   push_config_state();
   set_config_data(library_text.bytes, static_cast<int>(library_text.len));
   int score = get_config_int(SCORE_SECTION, SCORE_KEY, 0);
   pop_config_state();
   return score;
}

void use_score_files(const char *exe_folder)
{
   installed = installed_copy(exe_folder);
   place_count = library_config_files(exe_folder, installed, places);
   if (!user_config_file(own_file, sizeof own_file))
      own_file[0] = '\0';

   /* the library's own settings, from the file it takes */
   int first = first_library_file();
   text_clear(&library_text);
   if (first >= 0 && read_file(places[first].path, &file_text) == 1)
      text_for_library(file_text.bytes, file_text.len, &library_text);
   set_config_data(library_text.bytes ? library_text.bytes : "", static_cast<int>(library_text.len));
}

void find_score_files(void)
{
   char folder[PATH_SIZE];
   if (!executable_folder(folder, sizeof folder))
      fail("cannot tell which folder the game is in, so not where its best score is");
   use_score_files(folder);
}

int read_best_score(void)
{
   int best = 0, found = 0;
   for (int i = 0; i <= place_count; i++) {
      const char *path = i < place_count ? places[i].path : own_file;
      if (path[0] && read_file(path, &file_text) == 1) {
         int score = score_in(&file_text);
         if (!found || score > best)
            best = score;
         found = 1;
      }
   }
   return found ? best : 0;
}

int choose_score_file(char *path, size_t size)
{
   const char *chosen = nullptr;
   int first = first_library_file();
   if (first >= 0) {
      /* the first file the library takes, if it is the player's to write:
       * text the game can change byte for byte */
      if (places[first].ours && can_write(places[first].path)
          && !(read_file(places[first].path, &file_text) == 1 && is_utf16(file_text.bytes, file_text.len)))
         chosen = places[first].path;
   }
   else if (!installed && can_write(places[0].path))
      chosen = places[0].path;           /* beside the executable */
   if (!chosen)
      chosen = own_file;
   if (!chosen[0])
      return 0;
   return snprintf(path, size, "%s", chosen) < static_cast<int>(size);
}

const char *save_failure(void)
{
   return trouble;
}

/* why a step failed, in a few words for the window */
static int failed(const char *why)
{
   snprintf(trouble, sizeof trouble, "%s", why ? why : strerror(errno));
   return 0;
}

/* the file read afresh, the higher score stored, nothing else changed */
static int store(const char *path, int best)
{
   if (read_file(path, &file_text) < 0)
      return failed(nullptr);
   if (is_utf16(file_text.bytes, file_text.len))
      return failed("it is UTF-16 text, which the game does not change");
   int stored = score_in(&file_text);
   EDIT edit;
   int numeric = score_edit(file_text.bytes, file_text.len, best > stored ? best : stored, NEW_FILE_LINE_END, &edit);
   if (numeric && stored >= best)
      return 1;                          /* it holds as much already: nothing to write */
   if (!apply_edit(file_text.bytes, file_text.len, &edit, &new_text))
      return failed(strerror(ENOMEM));
   if (!write_file(path, &file_text, &new_text, edit.at)) {
      char why[64];
      snprintf(why, sizeof why, "the disk gave no answer in %d s", SAVE_SECONDS);
      return failed(errno == ETIMEDOUT ? why : nullptr);
   }
   return 1;
}

int save_best_score(int best)
{
   char path[PATH_SIZE];
   trouble[0] = '\0';
   if (!choose_score_file(path, sizeof path)) {
      failed("there is no folder of the player's to keep it in");
      fprintf(stderr, "blockwell: cannot save the best score: %s\n", trouble);
      return 0;
   }
   begin_save();
   int ok = 0;
   /* the folders first: the lock is on the one the file is in */
   if (!make_folders_for(path))
      failed(nullptr);
   else {
      int lock = lock_folder_of(path);   /* one copy of the game at a time from here */
      if (lock == -1) {
         char why[64];
         snprintf(why, sizeof why, "its folder stayed locked for %d s", SAVE_SECONDS);
         failed(errno == ETIMEDOUT ? why : nullptr);
      }
      else {
         ok = store(path, best);
         unlock_folder(lock);
      }
   }
   end_save();
   if (!ok)
      fprintf(stderr, "blockwell: cannot save the best score in %s: %s\n", path, trouble);
   return ok;
}
