/* file_faults.h: a disk that fails, for the unit tests of the save.
 *
 * Linked in with the linker's --wrap, so the game's own calls meet them.
 * Each fault is off until a test sets it, and touches only files whose
 * path starts with `under`.  The save runs in a child process of its own:
 * what the calls did is written to a log file, which the test reads. */
#ifndef FILE_FAULTS_H_INCLUDED
#define FILE_FAULTS_H_INCLUDED

#include <functional>
#include <string>
#include <vector>

struct FILE_FAULTS {
   std::string under;                    /* the files they touch */
   int fsync_error;                      /* every fsync fails so */
   int ftruncate_error;                  /* the first ftruncate fails so */
   int flock_error;                      /* every flock fails so */
   int create_error;                     /* no new file can be made */
   int realloc_fails_at;                 /* the n-th realloc from now fails (1 the next) */
   /* the first open of this very path for writing (no O_CREAT) finds it
    * swapped for a symbolic link to swap_to, as another program could do
    * between the save's look and its open */
   std::string swap_path, swap_to;
   /* the first time a call noted as `edit_on` comes ("close PATH",
    * "rename FROM TO"), just before it is made, another program that
    * takes no lock (an editor) rewrites edit_path with edit_text: in
    * place, or through a file of its own renamed over it */
   std::string edit_on, edit_path, edit_text;
   /* called once, right after the first open of this very path (no
    * O_CREAT) returns: what other copies of the game do meanwhile */
   std::string after_open_of;
   std::function<void()> after_open;
   bool edit_by_rename;
};
extern FILE_FAULTS file_faults;

void clear_file_faults(void);
/* "fsync PATH", "rename FROM TO", "pwrite PATH", "ftruncate PATH",
 * "unlink PATH", "flock PATH LOCK_EX|LOCK_UN|...", "close PATH" (for paths
 * under `under` only), "opened-through-link PATH" when an open of
 * swap_path reached swap_to, "realloc-failed" when that fault took
 * effect, "edited PATH" once the editor rewrote it: in order, from every
 * process */
std::vector<std::string> file_calls(void);

#endif
