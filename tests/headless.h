/* headless.h: the game's code on the real library, without a display.
 *
 * The library starts with its "no system" driver: drawing goes to memory
 * bitmaps (the back buffer, and a memory bitmap standing in for the
 * window), tests hold keys by writing the library's own `key` array, and
 * rest() returns at once, so the pauses of the real redraws cost nothing.
 * A key enters the key buffer at every pause, as if the player pressed one.
 */
#ifndef HEADLESS_H_INCLUDED
#define HEADLESS_H_INCLUDED

#include <string>
#include <vector>

#include <gtest/gtest.h>

struct BITMAP;

void start_headless(void);               /* once per process */
void reset_game(void);                   /* empty well, counters at their start values */

/* Well rows drawn as text, the last string being board row 19: '.' empty,
 * '1'-'8' that cell value, '#' a locked block (value 1). */
void load_well(const std::vector<const char *> &rows);
std::string well_rows(int first, int last);   /* rows as text, '/' between them */

/* the same rows as the window (`screen`) shows them: '.' colour 0, '1'-'9'
 * that colour, 'a'-'f' the bright colours 10-15 */
std::string screen_rows(int first, int last);

/* the status strip (the top 16 pixel rows) of bmp against the library's own
 * rendering of text where the game prints it, over the given background */
::testing::AssertionResult status_strip_shows(BITMAP *bmp, const char *text, int background);

/* what the game asked of the sound and of the clock (linked in by --wrap) */
struct PLAY_CALL { int vol, pan, freq, loop, rest_ms_before; };
extern std::vector<PLAY_CALL> play_calls;
extern int rest_ms_total;
/* if set, called before each pause, when a picture has just been shown (or,
 * in a wait for a key, when the game looks again);
 * reset_spies() leaves it alone, so a test that sets it also clears it */
extern void (*on_rest)(unsigned int ms);
void reset_spies(void);

#endif
