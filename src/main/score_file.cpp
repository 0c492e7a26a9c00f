/* score_file.cpp: where the best score lives, and how it is kept.
 *
 * The score is key "h" of section "s" in the library's configuration file,
 * read and written through the library's configuration calls.  The file is
 * the one the library itself would use; when there is none and the game's
 * folder cannot be written (an installed copy), it is the player's own
 * configuration folder's.
 *
 * Left to itself, the library rewrites that file in place as it shuts down,
 * so a full disk leaves it cut short, and it keeps the score read at
 * start-up even if another copy of the game has stored a higher one since.
 * So the library only ever sees a scratch copy of the file, and a save reads
 * the file afresh, lets the library store the higher score into it, and puts
 * the result in place of the file in one step.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <allegro.h>

#include "platform.h"
#include "shell.h"

#define SCORE_SECTION  "s"
#define SCORE_KEY      "h"

static char score_path[PATH_SIZE];

int choose_score_file(const char *exe_folder, char *path, size_t size)
{
   static char files[MAX_CANDIDATES][PATH_SIZE];
   int n = library_config_files(exe_folder, files);
   for (int i = 0; i < n; i++)
      if (is_file(files[i]))                   /* the first one found, as the library takes it */
         return snprintf(path, size, "%s", files[i]) < static_cast<int>(size);
   if (!folder_writable(exe_folder) && user_config_file(path, size))
      return 1;
   return snprintf(path, size, "%sallegro.cfg", exe_folder) < static_cast<int>(size);
}

void use_score_file(const char *path)
{
   char what[PATH_SIZE + 64];
   snprintf(score_path, sizeof score_path, "%s", path);
   if (!scratch_file())
      fail("cannot make a scratch file for the configuration");
   if (!copy_to_scratch(score_path)) {
      snprintf(what, sizeof what, "cannot read the best score from %s", score_path);
      fail(what);
   }
   set_config_file(scratch_file());
}

void find_score_file(void)
{
   char folder[PATH_SIZE], path[PATH_SIZE];
   if (!executable_folder(folder, sizeof folder))
      snprintf(folder, sizeof folder, "./");
   if (!choose_score_file(folder, path, sizeof path))
      fail("the path of the best score's file is too long");
   use_score_file(path);
}

int read_best_score(void)
{
   return get_config_int(SCORE_SECTION, SCORE_KEY, 0);
}

int save_best_score(int best)
{
   begin_save();
   int ok = make_folders_for(score_path);
   int lock = lock_folder_of(score_path);     /* one copy of the game at a time from here */
   if (ok && (ok = copy_to_scratch(score_path)) != 0) {
      set_config_file(scratch_file());        /* the file as it is now, not as it was at start-up */
      int stored = get_config_int(SCORE_SECTION, SCORE_KEY, 0);
      set_config_int(SCORE_SECTION, SCORE_KEY, best > stored ? best : stored);
      errno = 0;
      flush_config_file();                    /* the library's own rendering, into the scratch */
      ok = errno == 0 && replace_with_scratch(score_path);
   }
   int err = errno;
   unlock_folder(lock);
   end_save();
   if (!ok)
      fprintf(stderr, "blockwell: cannot save the best score in %s: %s\n", score_path, strerror(err));
   return ok;
}
