/* score_file.cpp: the best score, read at the start and kept at the end.
 *
 * The score is key "h" of section "s" in a configuration file of the
 * library's.  The game reads every file the library would look in, and the
 * player's own, and shows the highest score they hold, so that no kept
 * score ever stops counting.  It keeps the score in the first of the
 * library's files there is, when that one is the player's to write; else,
 * or when there is none and the game's folder is not one to write in (an
 * installed copy), in the player's own file (places.cpp says which is
 * which).  When the chosen file cannot keep it after all (a full disk, a
 * link of another user's, a file that cannot be written), the player's
 * own file keeps it, and that is said.
 *
 * The library takes its own settings from the first of its files, read
 * right and handed over from memory: so it needs no path, and writes no
 * file of its own at exit.  Its configuration calls read the score too.
 *
 * Every read and every save runs where a disk that never answers cannot
 * hold the game (sys_run_bounded): what it found comes back as records.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <allegro.h>

#include "config_text.h"
#include "score.h"
#include "../sys/files.h"

#define SCORE_SECTION  "s"
#define SCORE_KEY      "h"
#define GRACE_MS       1000              /* beyond the work's own deadline, before it counts as stuck */

/* the work's own (on Windows a thread, which may outlive its wait) */
static TEXT file_text, library_text, new_text;
/* the caller's: what the work sent back, and the library's settings */
static TEXT records, settings;
#define TROUBLE_SIZE   160
static char trouble[TROUBLE_SIZE];       /* why the last save failed */

/* [s] h as the library reads it from these bytes (0 when missing); 0 if
 * it could not be read for want of memory, which must never pass for a
 * score of 0 */
static int score_in(const TEXT *bytes, int *score)
{
   if (!text_for_library(bytes->bytes, bytes->len, &library_text))
      return 0;
   push_config_state();
   set_config_data(library_text.bytes, static_cast<int>(library_text.len));
   *score = get_config_int(SCORE_SECTION, SCORE_KEY, 0);
   pop_config_state();
   return 1;
}

static void collect(void *to, const void *bytes, size_t n)
{
   if (!text_append(static_cast<TEXT *>(to), bytes, n))
      text_clear(static_cast<TEXT *>(to));   /* nothing half: the records that came are dropped whole */
}

/* ---- reading, at the start ---- */

/* what a read found in one file */
typedef struct READ_RECORD {
   int place;                            /* as place_path() takes it */
   int status;                           /* read_file()'s */
   int err;
   int scored;                           /* score holds what the library reads there */
   int score;
   unsigned int len;                     /* the file's bytes follow, when asked for */
} READ_RECORD;

static void read_work(void *arg, SINK *put, void *to)
{
   int with_bytes = *static_cast<int *>(arg);
   begin_file_work();
   for (int i = 0; i <= place_count(); i++) {
      if (!place_path(i)[0])
         continue;
      READ_RECORD r = {};
      r.place = i;
      r.status = read_file(place_path(i), &file_text);
      r.err = errno;
      if (r.status == 1) {
         r.scored = score_in(&file_text, &r.score);
         if (!r.scored)
            r.err = ENOMEM;
         r.len = i == with_bytes ? static_cast<unsigned int>(file_text.len) : 0;
      }
      put(to, &r, sizeof r);
      if (r.len)
         put(to, file_text.bytes, r.len);
   }
   end_file_work();
}

static int best_read;                    /* the highest score the files held */

void use_score_files(const char *exe_folder)
{
   find_places(exe_folder);
   /* every file at once, where no disk can hold the game: the scores, and
    * the bytes of the file the library takes, for its own settings */
   int first = first_library_place();
   text_clear(&records);
   if (!sys_run_bounded(read_work, &first, collect, &records, SAVE_SECONDS * 1000 + GRACE_MS))
      fprintf(stderr, "blockwell: cannot read the best score: %s\n", reason(ETIMEDOUT));
   READ_RECORD r;
   int found = 0;
   best_read = 0;
   text_clear(&settings);
   for (size_t at = 0; at + sizeof r <= records.len; at += sizeof r + r.len) {
      memcpy(&r, records.bytes + at, sizeof r);
      if (at + sizeof r + r.len > records.len)
         break;
      if (r.status == 1 && r.scored) {
         if (!found || r.score > best_read)
            best_read = r.score;
         found = 1;
      }
      else if (r.status != 0)
         fprintf(stderr, "blockwell: cannot read the best score in %s: %s\n", place_path(r.place), reason(r.err));
      if (r.place == first && r.len)
         text_for_library(records.bytes + at + sizeof r, r.len, &settings);
   }
   set_config_data(settings.bytes ? settings.bytes : "", static_cast<int>(settings.len));
}

void find_score_files(void)
{
   char folder[PATH_SIZE];
   if (!sys_folder(FOLDER_GAME, folder, sizeof folder)) {
      /* the player's own file still keeps the score */
      fprintf(stderr, "blockwell: cannot tell which folder the game is in: no best score is kept beside it\n");
      folder[0] = '\0';
   }
   use_score_files(folder);
}

int read_best_score(void)
{
   return best_read;
}

/* ---- keeping it, at the end ---- */

static int last_error;

/* why a step failed, in a few words for the window */
static int failed(int err, const char *why = nullptr)
{
   last_error = err;
   snprintf(trouble, sizeof trouble, "%s", why ? why : reason(err));
   return 0;
}

/* The file read afresh under the lock, the higher score stored, nothing
 * else changed.  1 done, 0 failed, -1 not a file to keep it in. */
static int store(const char *path, int best)
{
   if (read_file(path, &file_text) < 0) {
      int err = errno;
      failed(err);
      return err == E_NOT_A_FILE || err == E_OTHERS_LINK || err == E_TOO_LARGE ? -1 : 0;
   }
   if (is_utf16(file_text.bytes, file_text.len)) {
      failed(E_UTF16);
      return -1;
   }
   int stored;
   if (!score_in(&file_text, &stored))
      return failed(ENOMEM);
   EDIT edit;
   int numeric = score_edit(file_text.bytes, file_text.len, best > stored ? best : stored, NEW_LINE_END, &edit);
   if (numeric && stored >= best)
      return 1;                          /* it holds as much already: nothing to write */
   if (!apply_edit(file_text.bytes, file_text.len, &edit, &new_text))
      return failed(edit.spoilt ? EINVAL : ENOMEM, edit.spoilt ? "the score's line could not be made" : nullptr);
   int written = write_file(path, &file_text, &new_text, edit.at);
   if (written != 1)
      failed(errno);
   return written;
}

/* 1 kept there; 0 failed; -1 not a place that can keep it */
static int save_in(const char *path, int best)
{
   /* the folders first: the lock file goes beside the score's */
   if (!make_folders_for(path))
      return failed(errno);
   if (!lock_file(path)) {
      char why[64];
      snprintf(why, sizeof why, "it stayed locked for %d s", SAVE_SECONDS);
      return failed(errno, errno == ETIMEDOUT ? why : nullptr);
   }
   int kept = store(path, best);
   unlock_file();
   return kept;
}

/* the chosen file could not keep the score, but the player's own may:
 * not when time is up, or memory is short, or another program holds it */
static int worth_another_place(int kept)
{
   return kept < 0 || (last_error != ETIMEDOUT && last_error != ENOMEM && last_error != FILE_IN_USE);
}

typedef struct SAVE_REPORT {
   int done, kept;
   char path[PATH_SIZE];
   char why[TROUBLE_SIZE];
} SAVE_REPORT;

static void save_work(void *arg, SINK *put, void *to)
{
   static SAVE_REPORT report;
   memset(&report, 0, sizeof report);
   begin_file_work();
   if (!choose_score_file(report.path, sizeof report.path)) {
      failed(ENOENT, "there is no folder of the player's to keep it in");
      report.kept = 0;
   }
   else {
      put(to, &report, sizeof report);   /* where it goes, should the work never end */
      int best = *static_cast<int *>(arg), kept = save_in(report.path, best);
      const char *own_file = own_score_file();
      if (kept != 1 && own_file[0] && strcmp(report.path, own_file) != 0 && worth_another_place(kept)) {
         char first_trouble[sizeof trouble];
         snprintf(first_trouble, sizeof first_trouble, "%s", trouble);
         if (save_in(own_file, best) == 1) {
            fprintf(stderr, "blockwell: the best score is kept in %s: %s cannot keep it: %s\n", own_file,
                    report.path, first_trouble);
            kept = 1;
         }
         else
            snprintf(trouble, sizeof trouble, "%s", first_trouble);
      }
      report.kept = kept == 1;
   }
   end_file_work();
   report.done = 1;
   snprintf(report.why, sizeof report.why, "%s", trouble);
   put(to, &report, sizeof report);
}

const char *save_failure(void)
{
   return trouble;
}

int save_best_score(int best)
{
   SAVE_REPORT report;
   text_clear(&records);
   int ended = sys_run_bounded(save_work, &best, collect, &records, SAVE_SECONDS * 1000 + GRACE_MS);
   size_t n = records.len / sizeof report;
   if (n == 0) {
      failed(ended ? EIO : ETIMEDOUT);
      fprintf(stderr, "blockwell: cannot save the best score: %s\n", trouble);
      return 0;
   }
   memcpy(&report, records.bytes + (n - 1) * sizeof report, sizeof report);
   if (!report.done)
      failed(ETIMEDOUT);
   else
      snprintf(trouble, sizeof trouble, "%s", report.why);
   if (report.done && report.kept)
      return 1;
   if (report.path[0])
      fprintf(stderr, "blockwell: cannot save the best score in %s: %s\n", report.path, trouble);
   else
      fprintf(stderr, "blockwell: cannot save the best score: %s\n", trouble);
   return 0;
}
