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
 * link of another user's, a lock held too long), the player's own file
 * keeps it, and that is said.
 *
 * Every look at the disk runs in a work of its own (sys_run_bounded), which
 * reads values with the game's own reader and never calls the library: it
 * hands back a job, and the game alone prints and draws.
 *
 * The library reads its own settings file itself, as its manual says: the
 * one it would take, once the start-up read found it regular, within the
 * size bound, reached through no link another user made, and readable in
 * time.  The library writes that file back at exit only when one of its
 * settings was changed, which the game never does: the file keeps its
 * bytes and its time.  A value in it that would crash or hang the library
 * is set aside for the run, the file untouched.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <allegro.h>

#include "score.h"
#include "../sys/sys.h"

#define GRACE_MS  2000                   /* beyond the work's own deadline, before it counts as stuck */
#define ASIDE_MAX 4096

/* The library's settings that crash it or hang it at the start (a division
 * by zero, a mixer that writes past its buffer, a player's text used as a
 * printf format, a key code beyond its table, a system driver without a
 * timer, a sound device that is a file, a pipe or a command), and the
 * values that do: those holding `word` ("": any value), or numbers outside
 * [lowest, highest].  An empty value in the library's
 * override gives its own default for the run. */
static const struct { const char *section, *key, *words; int lowest, highest; } unsafe[] = {
   /* section     key                    word       lowest     highest */
   { "system",   "system",              "NONE",    0,         0 },
   { "system",   "language",            "",        0,         0 },   /* a text file that may hold formats */
   { "sound",    "alsa_numfrags",       nullptr,   1,         INT_MAX },
   { "sound",    "alsa_fragsize",       nullptr,   0,         65536 },   /* -1 means 2 GB of buffers */
   { "sound",    "alsa_device",         "file",    0,         0 },
   { "sound",    "alsa_device",         "|",       0,         0 },   /* a command's pipe */
   { "sound",    "sound_stereo",        nullptr,   1,         INT_MAX },   /* mono overruns the mixer */
   { "sound",    "digi_card",           "WOB",     0,         0 },   /* Windows' mono WaveOut */
   { "xkeymap",  "keycode%d",           nullptr,   INT_MIN,   KEY_MAX - 1 },   /* for every code, 8 to 255 */
   { "language", "Alsa_0.9,_Device_'%s':_%d_bits,_%s,_%d_bps,_%s", "%", 0, 0 },
   { "language", "Insufficient_%s_voices_available", "%", 0, 0 },
};
#define FIRST_KEYCODE 8
#define LAST_KEYCODE  255

/* ---- reading, at the start ---- */

typedef struct PLACE_READ {
   int status;                           /* read_file()'s */
   int err;
   int score;
} PLACE_READ;

typedef struct START_JOB {
   char exe_folder[PATH_SIZE];           /* given, or found by the work */
   int find_exe, no_exe;
   PLACES places;
   PLACE_READ read[MAX_PLACES + 1];
   int places_read;                      /* how many of them the work got to */
   int library;                          /* the place the library takes; -1 none */
   char library_file[PATH_SIZE];         /* where it leads, when fit for the library */
   char aside[ASIDE_MAX];                /* the library's override */
   char aside_said[512];
   FILE_WORK w;
} START_JOB;

static START_JOB start;                  /* the game's copy, once the work ended or was given up */
static int best_read, read_ended;

static int is_unsafe(const char *word, int lowest, int highest, const char *value, size_t len)
{
   if (!word) {
      int n = config_int(value, len, lowest);
      return n < lowest || n > highest;
   }
   size_t n = strlen(word);
   for (size_t i = 0; i + n <= len; i++)
      if (strncasecmp(value + i, word, n) == 0)
         return len > 0;
   return 0;
}

static void set_aside(START_JOB *job, const char *section, const char *key)
{
   size_t n = strlen(job->aside), said = strlen(job->aside_said);
   snprintf(job->aside + n, sizeof job->aside - n, "[%s]\n%s =\n", section, key);
   snprintf(job->aside_said + said, sizeof job->aside_said - said, "%s[%s] %s", said ? ", " : "", section, key);
}

static int named(const char *bytes, size_t at, size_t len, const char *name)
{
   return len == strlen(name) && strncasecmp(bytes + at, name, len) == 0;
}

/* what of the library's own file it must not be given, in one pass over
 * its lines: any key of such a name counts (the library reads the first) */
static void find_unsafe(START_JOB *job, const TEXT *text)
{
   char key[80];
   CONFIG_KEY k = {};
   const char *b = text->bytes;
   while (next_config_key(b, text->len, &k)) {
      for (const auto &u : unsafe) {
         if (!named(b, k.section, k.section_len, u.section))
            continue;
         /* keycode%d: any code the library maps */
         const char *number = strstr(u.key, "%d");
         size_t stem = number ? static_cast<size_t>(number - u.key) : 0;
         long code = number && k.name_len > stem && strncasecmp(b + k.name, u.key, stem) == 0
                     ? strtol(b + k.name + stem, nullptr, 10) : 0;
         if (code >= FIRST_KEYCODE && code <= LAST_KEYCODE)
            snprintf(key, sizeof key, u.key, static_cast<int>(code));
         else
            snprintf(key, sizeof key, "%s", u.key);
         if (named(b, k.name, k.name_len, key) && is_unsafe(u.words, u.lowest, u.highest, b + k.value, k.value_len)) {
            set_aside(job, u.section, key);
            break;                       /* once a key */
         }
      }
   }
}

static void read_work(void *arg)
{
   START_JOB *job = static_cast<START_JOB *>(arg);
   FILE_WORK *w = &job->w;
   TEXT scratch = {};
   begin_file_work(w, SAVE_SECONDS * 1000);
   if (job->find_exe && !sys_folder(FOLDER_GAME, job->exe_folder, sizeof job->exe_folder)) {
      job->exe_folder[0] = '\0';
      job->no_exe = 1;
   }
   find_places(&job->places, job->exe_folder);
   /* the library takes the first file of its order that leads to one; a
    * dangling link it skips, as it does a folder */
   job->library = -1;
   for (int i = 0; i < job->places.count && job->library < 0; i++)
      if (library_file_at(job->places.path[i], 0))
         job->library = i;
   for (int i = 0; i <= job->places.count; i++) {
      PLACE_READ *r = &job->read[i];
      if (job->places.path[i][0]) {
         r->status = read_file(w, job->places.path[i], &w->old, i == job->library ? job->library_file : nullptr);
         r->err = errno;
         if (r->status == 1 && !read_score(w->old.bytes, w->old.len, &scratch, &r->score)) {
            r->status = -1;
            r->err = errno;
         }
         if (i == job->library && r->status == 1)
            find_unsafe(job, &w->old);
         else if (i == job->library)
            job->library_file[0] = '\0';
      }
      job->places_read = i + 1;
   }
   text_free(&scratch);
   end_file_work(w);
}

/* why a work did not end by itself */
static const char *cut_short(int result)
{
   static char words[96];
   if (result == WORK_GIVEN_UP)
      return reason(ETIMEDOUT);
   snprintf(words, sizeof words, "its work was ended by signal %d", result);
   return words;
}

/* The library takes the file it would have found, once the read found it
 * fit, by the name it leads to (which the library could not spell beyond
 * ASCII unless told its encoding); none else, never another of its
 * order.  An empty name is no file on any system.  Why it gets none was
 * said with the read. */
static void give_the_library_its_file(const START_JOB *job)
{
   int lib = job->library;
   const char *file = lib >= 0 && lib < job->places_read && job->read[lib].status == 1 ? job->library_file : "";
#ifdef _WIN32
   set_filename_encoding(U_UNICODE);
#else
   set_filename_encoding(U_UTF8);
   if (file[0] && !is_utf8(file, strlen(file))) {
      fprintf(stderr, "blockwell: the game library reads no settings from %s: its name is not UTF-8\n", file);
      file = "";
   }
#endif
   set_config_file(file);
   if (file[0] && job->aside[0]) {
      override_config_data(job->aside, static_cast<int>(strlen(job->aside)));
      fprintf(stderr, "blockwell: %s: set aside for this run, as the game library would stop on it: %s\n", file,
              job->aside_said);
   }
}

/* every file at once, where no disk can hold the game */
void use_score_files(const char *exe_folder)
{
   static const char *const what[] = { "the best score", "the best score or the game library's settings" };
   memset(&start, 0, sizeof start);
   start.find_exe = !exe_folder;
   snprintf(start.exe_folder, sizeof start.exe_folder, "%s", exe_folder ? exe_folder : "");
   int result = sys_run_bounded(read_work, nullptr, &start, sizeof start, SAVE_SECONDS * 1000 + GRACE_MS);
   if (start.no_exe)
      fprintf(stderr, "blockwell: cannot tell which folder the game is in: no best score is kept beside it\n");
   best_read = 0;
   for (int i = 0; i < start.places_read; i++) {
      const PLACE_READ *r = &start.read[i];
      if (r->status == 1 && r->score > best_read)
         best_read = r->score;
      else if (r->status < 0)
         fprintf(stderr, "blockwell: cannot read %s in %s: %s\n", what[i == start.library], start.places.path[i],
                 reason(r->err));
   }
   read_ended = result == WORK_ENDED;
   if (!read_ended)
      fprintf(stderr, "blockwell: cannot read %s: %s\n", what[start.library >= start.places_read], cut_short(result));
   give_the_library_its_file(&start);
}

int read_best_score(void)
{
   return best_read;
}

int files_answered(void)
{
   return read_ended;
}

int choose_score_file(char *path, size_t size)
{
   return choose_place(&start.places, path, size);
}

/* ---- keeping it, at the end ---- */

typedef struct SAVE_JOB {
   int best;
   PLACES places;
   char path[PATH_SIZE];                 /* where it went, or was to go */
   char tried[PATH_SIZE];                /* the chosen file, when the player's own kept it in its place */
   int err, tried_err;                   /* why each could not */
   int kept, done;
   FILE_WORK w;
} SAVE_JOB;

static char trouble[160];                /* why the last save failed */

/* The file read afresh, the higher score stored, nothing else changed.
 * 1 done, or it holds as much already; 0 failed; -1 not a file to keep it
 * in.  Only looking, it writes nothing and says 1 only when the file
 * holds as much already. */
static int store(FILE_WORK *w, const char *path, int best, int only_looking, int *err)
{
   for (int tries = 0; tries < 3; tries++) {
      int stored;
      if (read_file(w, path, &w->old, nullptr) < 0) {
         *err = errno;
         return errno == E_NOT_A_FILE || errno == E_OTHERS_LINK || errno == E_TOO_LARGE || errno == E_NO_FOLDER ? -1 : 0;
      }
      if (!read_score(w->old.bytes, w->old.len, &w->edited, &stored)) {
         *err = ENOMEM;
         return 0;
      }
      int utf16 = text_encoding(w->old.bytes, w->old.len) != TEXT_BYTES;
      EDIT edit;
      int numeric = !utf16 && score_edit(w->old.bytes, w->old.len, best > stored ? best : stored, NEW_LINE_END, &edit);
      if ((numeric || utf16) && stored >= best)
         return 1;                       /* it holds as much already: nothing to write */
      if (only_looking)
         return 0;
      if (utf16) {
         *err = E_UTF16;
         return -1;
      }
      if (!apply_edit(w->old.bytes, w->old.len, &edit, &w->edited)) {
         *err = edit.spoilt ? EINVAL : ENOMEM;
         return 0;
      }
      int written = write_file(w, path, &edit);
      if (written == 0 && errno == EAGAIN)
         continue;                       /* it changed since it was read: read again */
      if (written != 1)
         *err = errno;
      return written;
   }
   *err = EAGAIN;
   return 0;
}

/* 1 kept there; 0 failed; -1 not a place that can keep it */
static int save_in(FILE_WORK *w, const char *path, int best, int *err)
{
   /* a score kept already needs nothing: no folder, no lock file, no
    * write that a full disk could fail */
   if (store(w, path, best, 1, err) == 1)
      return 1;
   /* the folders first: the lock file goes beside the score's */
   if (!make_folders_for(path)) {
      *err = errno;
      return errno == E_OTHERS_LINK || errno == E_NO_FOLDER ? -1 : 0;
   }
   if (!lock_file(w, path)) {
      *err = errno;
      return 0;
   }
   int kept = store(w, path, best, 0, err);
   unlock_file(w);
   return kept;
}

/* the chosen file could not keep the score, but the player's own may: not
 * when memory is short, or another program holds it */
static int worth_another_place(int kept, int err)
{
   return kept < 0 || (err != ENOMEM && err != FILE_IN_USE);
}

static void save_work(void *arg)
{
   SAVE_JOB *job = static_cast<SAVE_JOB *>(arg);
   FILE_WORK *w = &job->w;
   begin_file_work(w, SAVE_SECONDS * 1000);
   int kept = 0;
   if (!choose_place(&job->places, job->path, sizeof job->path))
      job->err = ENOENT;
   else
      kept = save_in(w, job->path, job->best, &job->err);
   const char *own = own_score_file(&job->places);
   if (kept != 1 && job->path[0] && own[0] && strcmp(job->path, own) != 0 && worth_another_place(kept, job->err)) {
      memcpy(job->tried, job->path, sizeof job->tried);
      job->tried_err = job->err;
      snprintf(job->path, sizeof job->path, "%s", own);
      if (time_is_up(w))
         w->deadline = sys_now_ms() + GRACE_MS / 2;   /* a lock held too long took the time */
      kept = save_in(w, own, job->best, &job->err);
      if (kept != 1) {                   /* what is said is why the chosen file could not */
         memcpy(job->path, job->tried, sizeof job->path);
         job->err = job->tried_err;
         job->tried[0] = '\0';
      }
   }
   job->kept = kept == 1;
   end_file_work(w);
   job->done = 1;
}

static void undo_save(void *job)
{
   undo_unfinished(&static_cast<SAVE_JOB *>(job)->w);
}

const char *save_failure(void)
{
   return trouble;
}

int save_best_score(int best)
{
   static SAVE_JOB job;
   int result;
   for (int tries = 0;; tries++) {
      memset(&job, 0, sizeof job);
      job.best = best;
      job.places = start.places;
      result = sys_run_bounded(save_work, undo_save, &job, sizeof job, SAVE_SECONDS * 1000 + GRACE_MS);
      /* a work that died while it wrote in place may have left either
       * score: a second reads the file afresh, and finishes or finds it
       * done */
      if (result <= 0 || tries > 0 || job.w.landed || job.w.in_place == IN_PLACE_NONE)
         break;
   }
   if (job.done ? job.kept : job.w.landed) {
      if (job.tried[0])
         fprintf(stderr, "blockwell: the best score is kept in %s: %s cannot keep it: %s\n", job.path, job.tried,
                 reason(job.tried_err));
      if (!job.done)
         fprintf(stderr, "blockwell: the best score is written in %s, but the disk has not confirmed it: %s\n",
                 job.path, cut_short(result));
      return 1;
   }
   snprintf(trouble, sizeof trouble, "%s",
            !job.done ? cut_short(result) : job.path[0] ? reason(job.err) : "there is no folder of the player's to keep it in");
   if (job.path[0])
      fprintf(stderr, "blockwell: cannot save the best score in %s: %s\n", job.path, trouble);
   else
      fprintf(stderr, "blockwell: cannot save the best score: %s\n", trouble);
   return 0;
}
