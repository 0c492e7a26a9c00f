/*
 * Runs the game on memory bitmaps and lets tests set up and read its state as text.
 * start_headless() comes first, since it makes the bitmaps the drawing and the screen checks use.
 * load_well() and well_rows() work on the board itself, while screen_rows() and
 * status_strip_shows() look at pixels. The wrappers for play_sample and rest record each call
 * before passing it on, and a rest also queues a key press.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <allegro.h>

#include "headless.h"
#include "../src/core/game_state.h"
#include "../src/present/present.h"

// Set to 1 by a rest, not added to, so presses never pile up; reading an empty buffer takes it
// below zero, which the next rest puts right.
static int keys_waiting;

void start_headless(void)
{
   static int started;
   if (started)
      return;
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      abort();
   // Bitmaps take the depth in force when they are made; at 8 bits getpixel() gives palette
   // indices.
   set_color_depth(8);
   back_buffer = create_bitmap(WINDOW_W, WINDOW_H);
   screen = create_bitmap(WINDOW_W, WINDOW_H);   /* the window, as a memory bitmap */
   make_clear_sound();
   if (!back_buffer || !screen || !clear_sound)
      abort();
   /* the key buffer: a player who presses a key during every pause */
   install_keyboard_hooks([] { return keys_waiting > 0 ? 1 : 0; }, [] { return keys_waiting-- > 0 ? KEY_SPACE << 8 | ' ' : 0; });
   started = 1;
}

void reset_game(void)
{
   memset(&game, 0, sizeof(game));
   game.running = 1;
   init_board();
   memset(const_cast<char *>(key), 0, KEY_MAX);
}

void load_well(const std::vector<const char *> &rows)
{
   // Rows are aligned to the bottom: three strings fill board rows 17 to 19. There must be no more
   // strings than WELL_ROWS. Rows above, and cells past the end of a short string, keep what they
   // held.
   int row = WELL_ROWS - static_cast<int>(rows.size());
   for (const char *text : rows) {
      for (int c = 0; c < WELL_COLS && text[c]; c++) {
         int v = text[c] == '.' ? 0 : text[c] == '#' ? 1 : text[c] - '0';
         game.board[row * BOARD_COLS + WELL_LEFT + c] = static_cast<signed char>(v);
      }
      row++;
   }
}

std::string well_rows(int first, int last)
{
   std::string s;
   for (int r = first; r <= last; r++) {
      if (r > first)
         s += '/';
      for (int c = 0; c < WELL_COLS; c++) {
         int v = game.board[r * BOARD_COLS + WELL_LEFT + c];
         s += v == 0 ? '.' : static_cast<char>('0' + v);
      }
   }
   return s;
}

std::string screen_rows(int first, int last)
{
   std::string s;
   for (int r = first; r <= last; r++) {
      if (r > first)
         s += '/';
      for (int c = WELL_LEFT; c < WELL_LEFT + WELL_COLS; c++) {
         // One pixel inside the cell stands for all of it. The added row skips the status strip
         // above the well.
         int v = getpixel(screen, c * CELL_PX + 6, (r + 1) * CELL_PX + 6);
         s += v == 0 ? '.' : "0123456789abcdef"[v & 15];
      }
   }
   return s;
}

::testing::AssertionResult status_strip_shows(BITMAP *bmp, const char *text, int background)
{
   BITMAP *want = create_bitmap(WINDOW_W, CELL_PX);
   clear_to_color(want, background);
   // Background 0 paints colour 0 behind the letters, whatever the strip's own background; -1
   // would leave it showing through.
   textout_ex(want, font, text, 4, 4, TEXT_COLOUR, 0);
   ::testing::AssertionResult result = ::testing::AssertionSuccess();
   for (int y = 0; y < CELL_PX && result; y++)
      for (int x = 0; x < WINDOW_W && result; x++)
         if (getpixel(bmp, x, y) != getpixel(want, x, y))
            result = ::testing::AssertionFailure() << "\"" << text << "\": pixel " << x << "," << y << " is "
                                                   << getpixel(bmp, x, y) << ", not " << getpixel(want, x, y);
   destroy_bitmap(want);
   return result;
}

/* spies: count, then hand the call on to the real library */
std::vector<PLAY_CALL> play_calls;
int rest_ms_total;
void (*on_rest)(unsigned int ms);
static int rest_ms_since_play;

extern "C" int __real_play_sample(const SAMPLE *spl, int vol, int pan, int freq, int loop);
extern "C" void __real_rest(unsigned int ms);

extern "C" int __wrap_play_sample(const SAMPLE *spl, int vol, int pan, int freq, int loop)
{
   // Rests of 20 and 30 before a sound give it 50; a second sound straight after gets 0.
   play_calls.push_back({ vol, pan, freq, loop, rest_ms_since_play });
   rest_ms_since_play = 0;
   return __real_play_sample(spl, vol, pan, freq, loop);
}

extern "C" void __wrap_rest(unsigned int ms)
{
   rest_ms_total += static_cast<int>(ms);
   rest_ms_since_play += static_cast<int>(ms);
   // The totals already include this pause when the hook runs, but its key press is not queued
   // yet.
   if (on_rest)
      on_rest(ms);
   keys_waiting = 1;
   __real_rest(ms);
}

void reset_spies(void)
{
   play_calls.clear();
   rest_ms_total = 0;
   rest_ms_since_play = 0;
}
