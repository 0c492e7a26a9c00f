/* places.cpp: where the best score lives, decided once for every system:
 * the files the library looks in, in its order, which of them are the
 * game's to write, the player's own file, and the sentence that tells
 * the player.
 */
#include <cstdio>
#include <cstring>

#include "config_text.h"
#include "score.h"
#include "../sys/files.h"


typedef struct PLACE {
   char path[PATH_SIZE];
   int ours;                             /* the game may keep the score here: no system file, not beside an installed copy */
   int beside_game;                      /* the one beside the executable */
} PLACE;
#define MAX_PLACES  8

/* the library's own order of its configuration files */
static const struct { int folder; const char *name; int ours; } library_order[] = {
   /* folder            name            the game's to write */
   { FOLDER_GAME,       "allegro.cfg",  1 },   /* unless an installed copy */
   { FOLDER_ALLEGRO,    "allegro.cfg",  1 },
#ifndef _WIN32
   { FOLDER_HOME,       "allegro.cfg",  1 },
   { FOLDER_HOME,       ".allegrorc",   1 },
   { FOLDER_SYSTEM,     "allegro.cfg",  0 },   /* the system's: read, never written */
   { FOLDER_SYSTEM,     "allegrorc",    0 },
#endif
};

/* the player's own file, in their configuration folder */
#ifdef _WIN32
#define OWN_FILE  "Blockwell\\allegro.cfg"
#else
#define OWN_FILE  "blockwell/allegro.cfg"
#endif

#ifdef _WIN32
const char NEW_LINE_END[] = "\r\n";
const char SCORE_PLACE_SAID[] =
   "The best score is kept in allegro.cfg beside blockwell.exe; when that folder\n"
   "cannot be written (Program Files, say), in %APPDATA%\\Blockwell\\allegro.cfg.\n"
   "See README.txt.";
#else
const char NEW_LINE_END[] = "\n";
const char SCORE_PLACE_SAID[] =
   "The best score is kept in the game library's allegro.cfg: beside the game,\n"
   "or ~/allegro.cfg or ~/.allegrorc if one exists.  For an installed copy, or\n"
   "when that file is not the player's to write, it is kept in\n"
   "~/.config/blockwell/allegro.cfg.  See blockwell(6).";
#endif

/* folders whose copies of the game are the system's: no game writes
 * beside itself there, root's included */
static const char *const system_prefixes[] = {
#ifndef _WIN32
   "/usr/", "/opt/",
#endif
   nullptr
};

static int starts_with(const char *s, const char *prefix)
{
   size_t n = strlen(prefix);
#ifdef _WIN32
   return _strnicmp(s, prefix, n) == 0;  /* Windows' names ignore case */
#else
   return strncmp(s, prefix, n) == 0;
#endif
}

/* A copy that never keeps a file beside itself: one the system installed,
 * one in a folder the player cannot write, or one started from TEMP (as a
 * zip's file manager runs it), whose folder is removed behind its back. */
static int installed_copy(const char *exe_folder)
{
   char temp[PATH_SIZE];
   for (int i = 0; system_prefixes[i]; i++)
      if (starts_with(exe_folder, system_prefixes[i]))
         return 1;
#ifdef BLOCKWELL_INSTALL_BINDIR
   if (strcmp(exe_folder, BLOCKWELL_INSTALL_BINDIR "/") == 0)
      return 1;                          /* the folder it was built to install to */
#endif
   if (sys_folder(FOLDER_TEMP, temp, sizeof temp) && temp[0] && starts_with(exe_folder, temp))
      return 1;
   return !sys_can_write(exe_folder);
}

static PLACE places[MAX_PLACES];         /* the library's files, in its order */
static int count;
static int installed;
static char own_file[PATH_SIZE];         /* the player's own; empty if there is no such place */

void find_places(const char *exe_folder)
{
   char folder[PATH_SIZE];
   installed = !exe_folder[0] || installed_copy(exe_folder);
   count = 0;
   for (const auto &p : library_order) {
      if (p.folder == FOLDER_GAME && !exe_folder[0])
         continue;                       /* a folder no one could tell */
      if (p.folder == FOLDER_GAME)
         snprintf(folder, sizeof folder, "%s", exe_folder);
      else if (!sys_folder(p.folder, folder, sizeof folder))
         continue;
      int len = snprintf(places[count].path, PATH_SIZE, "%s%s", folder, p.name);
      if (len < 0 || len >= PATH_SIZE)
         continue;                       /* a path too long to be one the library finds */
      places[count].beside_game = p.folder == FOLDER_GAME;
      places[count].ours = p.ours && !(places[count].beside_game && installed);
      count++;
   }
   int len = sys_folder(FOLDER_PLAYER_CONFIG, folder, sizeof folder)
             ? snprintf(own_file, PATH_SIZE, "%s%s", folder, OWN_FILE) : -1;
   if (len < 0 || len >= PATH_SIZE)
      own_file[0] = '\0';
}

int place_count(void)
{
   return count;
}

const char *place_path(int i)
{
   return i < count ? places[i].path : own_file;
}

const char *own_score_file(void)
{
   return own_file;
}

int first_library_place(void)
{
   for (int i = 0; i < count; i++)
      if (file_there(places[i].path))
         return i;
   return -1;
}

/* The first file the library takes, if it is the player's to write and
 * holds text the game can change byte for byte; with none, the one beside
 * the game, if that is the player's; else the player's own.  (A file the
 * game will not read or write for a reason the player would not guess was
 * said when it was read, at the start.) */
int choose_score_file(char *path, size_t size)
{
   static TEXT text;
   const char *chosen = nullptr;
   int first = first_library_place();
   if (first >= 0) {
      if (places[first].ours && may_write(places[first].path)
          && !(read_file(places[first].path, &text) == 1 && is_utf16(text.bytes, text.len)))
         chosen = places[first].path;
   }
   else
      for (int i = 0; i < count && !chosen; i++)
         if (places[i].beside_game && places[i].ours && may_write(places[i].path))
            chosen = places[i].path;
   if (!chosen)
      chosen = own_file;
   if (!chosen[0])
      return 0;
   return snprintf(path, size, "%s", chosen) < static_cast<int>(size);
}
