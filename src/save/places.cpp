/* places.cpp: where the best score lives, decided once for every system:
 * the files the library looks in, in its order, which of them are the
 * game's to write, the player's own file, and the sentence that tells
 * the player.
 */
#include <cstdio>
#include <cstring>

#include "score.h"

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
static_assert(sizeof library_order / sizeof library_order[0] <= MAX_PLACES, "room for the library's places");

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
 * zip's file manager runs it), whose folder is removed behind its back.
 * Both folders come as the system finally names them. */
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

void find_places(PLACES *p, const char *exe_folder)
{
   char folder[PATH_SIZE];
   int installed = !exe_folder[0] || installed_copy(exe_folder);
   p->count = 0;
   for (const auto &o : library_order) {
      if (o.folder == FOLDER_GAME && !exe_folder[0])
         continue;                       /* a folder no one could tell */
      if (o.folder == FOLDER_GAME)
         snprintf(folder, sizeof folder, "%s", exe_folder);
      else if (!sys_folder(o.folder, folder, sizeof folder))
         continue;
      int len = snprintf(p->path[p->count], PATH_SIZE, "%s%s", folder, o.name);
      if (len < 0 || len >= PATH_SIZE)
         continue;                       /* a path too long to be one the library finds */
      p->beside_game[p->count] = o.folder == FOLDER_GAME;
      p->ours[p->count] = o.ours && !(o.folder == FOLDER_GAME && installed);
      p->count++;
   }
   char *own = p->path[p->count];
   int len = sys_folder(FOLDER_PLAYER_CONFIG, folder, sizeof folder) ? snprintf(own, PATH_SIZE, "%s%s", folder, OWN_FILE)
                                                                    : -1;
   if (len < 0 || len >= PATH_SIZE)
      own[0] = '\0';
}

const char *own_score_file(const PLACES *p)
{
   return p->path[p->count];
}

int first_library_place(const PLACES *p)
{
   for (int i = 0; i < p->count; i++)
      if (library_file_at(p->path[i], 1))
         return i;
   return -1;
}

/* The first file the library takes, if it is the player's to write; with
 * none, the one beside the game, if that is the player's; else the
 * player's own.  (One the game will not read or write for a reason the
 * player would not guess was said when it was read, at the start; one it
 * cannot change byte for byte, UTF-16, it finds when it reads it.) */
int choose_place(const PLACES *p, char *path, size_t size)
{
   const char *chosen = nullptr;
   int first = first_library_place(p);
   if (first >= 0) {
      if (p->ours[first] && may_write(p->path[first]))
         chosen = p->path[first];
   }
   else
      for (int i = 0; i < p->count && !chosen; i++)
         if (p->beside_game[i] && p->ours[i] && may_write(p->path[i]))
            chosen = p->path[i];
   if (!chosen)
      chosen = own_score_file(p);
   if (!chosen[0])
      return 0;
   return snprintf(path, size, "%s", chosen) < static_cast<int>(size);
}
