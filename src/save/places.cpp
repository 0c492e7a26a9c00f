/* places.cpp: where the best score lives, decided once for every system:
 * the files the library looks in, in its order, which of them are the
 * game's to write, the player's own file, and the sentence that tells
 * the player.
 */
#include <cstdio>
#include <cstring>

#include "score.h"
#include "../sys/files.h"

#ifdef _WIN32
#define SEP "\\"
#else
#define SEP "/"
#endif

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

#ifdef _WIN32
#define OWN_FILE  "Blockwell" SEP "allegro.cfg"   /* as Windows programs name their folder in %APPDATA% */
#else
#define OWN_FILE  "blockwell" SEP "allegro.cfg"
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

int library_places(const char *exe_folder, PLACE places[MAX_PLACES], int *installed)
{
   char folder[PATH_SIZE];
   int n = 0;
   *installed = installed_copy(exe_folder);
   for (const auto &p : library_order) {
      if (p.folder == FOLDER_GAME)
         snprintf(folder, sizeof folder, "%s", exe_folder);
      else if (!sys_folder(p.folder, folder, sizeof folder))
         continue;
      int len = snprintf(places[n].path, PATH_SIZE, "%s%s", folder, p.name);
      if (len < 0 || len >= PATH_SIZE)
         continue;                       /* a path too long to be one the library finds */
      places[n].beside_game = p.folder == FOLDER_GAME;
      places[n].ours = p.ours && !(places[n].beside_game && *installed);
      n++;
   }
   return n;
}

int own_score_file(char *path)
{
   char folder[PATH_SIZE];
   if (!sys_folder(FOLDER_PLAYER_CONFIG, folder, sizeof folder))
      return 0;
   int len = snprintf(path, PATH_SIZE, "%s%s", folder, OWN_FILE);
   return len > 0 && len < PATH_SIZE;
}
