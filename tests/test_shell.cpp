/* The main loop and the game-over screen, driven headless: what each
 * picture shows as it reaches the window. */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <allegro.h>
#include <gtest/gtest.h>

#include "headless.h"
#include "../src/core/game_state.h"
#include "../src/shell/shell.h"
#include "../src/present/present.h"

namespace {

std::vector<std::string> pictures;          /* the well as shown at each pause */

/* the pauses after a picture; a wait for a key pauses for less */
void take_picture(unsigned int ms)
{
   if (ms >= FRAME_MS)
      pictures.push_back(screen_rows(0, WELL_ROWS - 1));
}

class Shell : public ::testing::Test {
protected:
   void SetUp() override
   {
      start_headless();
      reset_game();
      reset_spies();
      pictures.clear();
      clear_bitmap(screen);
   }
   void TearDown() override
   {
      on_rest = nullptr;
      memset(const_cast<char *>(key), 0, KEY_MAX);
   }
};

/* Escape ends the loop only after the frame that saw it: its rules step,
 * the best-score update and its picture all happen first. */
TEST_F(Shell, FrameThatSeesEscapeRunsToItsEnd)
{
   game.kind = 4;
   shape_of(4, 0);
   game.x = 7;
   game.y = 3;
   game.fall_timer = 5;
   game.frame_count = 10;                  /* the move clock looks at the keys */
   key[KEY_ESC] = 1;
   key[KEY_DOWN] = 1;
   on_rest = take_picture;

   play();

   EXPECT_EQ(game.frame_count, 11);        /* one frame, no more */
   EXPECT_EQ(game.running, 0);
   EXPECT_EQ(game.y, 4);                   /* its soft drop happened */
   EXPECT_EQ(game.score, 1);
   EXPECT_EQ(game.high_score, 1);          /* and was raised before the picture */
   ASSERT_EQ(pictures.size(), 1u);
   EXPECT_TRUE(status_strip_shows(screen, "Lines: 0 Score: 1 / 1", 0));
   EXPECT_EQ(pictures[0], screen_rows(0, WELL_ROWS - 1));
   EXPECT_EQ(pictures[0].find_first_not_of("./"), std::string::npos)
      << "no piece is drawn once the game has ended: " << pictures[0];
}

/* Played through the real loop: what each picture shows, and the piece's
 * column at each.  A loop that would not end by itself is stopped by
 * Escape after a dozen pictures, and then fails on its frame count. */
std::vector<int> columns;                   /* game.x at each pause */
const size_t PICTURE_LIMIT = 12;

void take_picture_and_stop_a_runaway(unsigned int ms)
{
   take_picture(ms);
   columns.push_back(game.x);
   if (pictures.size() >= PICTURE_LIMIT)
      key[KEY_ESC] = 1;
}

/* the well with one locked block at the top of board column c */
void block_at_the_top(int c)
{
   std::vector<const char *> rows(WELL_ROWS, "..........");
   static char top[WELL_COLS + 1];
   snprintf(top, sizeof top, "%.*s#%.*s", c - WELL_LEFT, "..........", WELL_COLS - 1 - (c - WELL_LEFT),
            "..........");
   rows[0] = top;
   load_well(rows);
}

/* the square on the floor at the left, to lock on this frame's gravity
 * step, with the straight to come next */
void square_about_to_lock(void)
{
   game.kind = 0;
   game.x = 4;
   game.y = 18;
   game.next_kind = 1;
   game.next_shape = shape_of(1, 0);
   shape_of(0, 0);
   game.fall_timer = 1;
}

/* The square lands on the floor on the first frame, and the straight that
 * comes next finds the block at column 7: the game ends with that frame,
 * without Escape, since the loop reads Escape before the rules step. */
TEST_F(Shell, BlockedSpawnEndsTheLoopOnItsFrame)
{
   block_at_the_top(SPAWN_X);
   square_about_to_lock();
   on_rest = take_picture_and_stop_a_runaway;

   play();

   EXPECT_EQ(game.frame_count, 1) << "the game went on after its new piece had no room";
   EXPECT_EQ(pictures.size(), 1u);
   EXPECT_EQ(game.kind, 1);
   EXPECT_EQ(game.running, 0);
}

/* Escape held on a frame whose lock removes a row: the loop has cleared
 * `running` before the rules step, so the removal's redraws already show
 * no piece, not the one just spawned. */
TEST_F(Shell, EscapeFrameShowsItsRowRemovalWithoutThePiece)
{
   load_well({ "..########" });
   square_about_to_lock();
   key[KEY_ESC] = 1;
   on_rest = take_picture_and_stop_a_runaway;

   play();

   EXPECT_EQ(game.frame_count, 1);
   EXPECT_EQ(game.lines, 1);
   ASSERT_EQ(pictures.size(), 3u);          /* the removal's redraw and pause, the frame's picture */
   for (const std::string &p : pictures)
      EXPECT_EQ(p.find_first_of("9abcdef"), std::string::npos) << "a piece is drawn: " << p;
   EXPECT_EQ(pictures[0].substr(pictures[0].size() - WELL_COLS), "11........");
}

/* A fresh game counts its first frame as 1 before the rules step looks at
 * the move clock (0), so a held Left first acts on frame 3, skips frames 4
 * and 5, then acts on every frame: the columns of frames 1 to 8. */
TEST_F(Shell, HeldKeyFirstActsOnFrameThreeThenRepeatsFromFrameSix)
{
   game.kind = 4;
   shape_of(4, 0);
   game.x = 10;
   game.fall_timer = SPAWN_DELAY;         /* no gravity before frame 10 */
   key[KEY_LEFT] = 1;
   on_rest = take_picture_and_stop_a_runaway;
   columns.clear();

   play();

   ASSERT_GE(columns.size(), 8u);
   EXPECT_EQ(std::vector<int>(columns.begin(), columns.begin() + 8), (std::vector<int>{ 10, 10, 9, 9, 9, 8, 7, 6 }));
   EXPECT_EQ(game.last_move_frame, 3);
}

/* The fill shows one more grey row per picture, from the bottom row up,
 * over whatever the well held; then "Game Over" goes straight onto the
 * window. */
TEST_F(Shell, GameOverFillsTheWellBottomUpOneRowAPicture)
{
   load_well({ "3.........", "#########.", "##.#.####." });
   game.running = 0;
   const std::string before = well_rows(0, WELL_ROWS - 1);
   on_rest = take_picture;

   game_over();

   ASSERT_EQ(pictures.size(), static_cast<size_t>(WELL_ROWS));
   for (int k = 1; k <= WELL_ROWS; k++) {
      std::string want = before;
      for (int r = WELL_ROWS - k; r < WELL_ROWS; r++)
         want.replace(static_cast<size_t>(r * (WELL_COLS + 1)), WELL_COLS, std::string(WELL_COLS, '8'));
      EXPECT_EQ(pictures[static_cast<size_t>(k - 1)], want) << "picture " << k;
   }

   BITMAP *text = create_bitmap(72, 8);
   clear_to_color(text, CELL_WALL);
   textout_ex(text, font, "Game Over", 0, 0, TEXT_COLOUR, 0);
   int differ = 0, white = 0;
   for (int y = 0; y < 8; y++)
      for (int x = 0; x < 72; x++) {
         differ += getpixel(screen, 108 + x, 172 + y) != getpixel(text, x, y);
         white += getpixel(screen, 108 + x, 172 + y) == TEXT_COLOUR;
      }
   destroy_bitmap(text);
   EXPECT_EQ(differ, 0);
   EXPECT_EQ(white, 176);
}

}

namespace {

/* The note of a failed save, under "Game Over": a reason longer than a
 * line is cut at spaces, each line centred in the window on its own row,
 * glyph for glyph as the library draws it. */
TEST_F(Shell, FailedSaveNoteWrapsEachLineCentred)
{
   static const struct { const char *why; std::vector<const char *> lines; } cases[] = {
      { "No space left on device", { "No space left on device" } },
      { "it is a link into a folder that is not there",
        { "it is a link into a folder that is", "not there" } },
      { "the quick brown fox jumps over the lazy dog and then runs far away into the woods at night",
        { "the quick brown fox jumps over the", "lazy dog and then runs far away", "into the woods at night" } },
      { "/a/very/long/path/without/any/space/at/all/in/it", { "/a/very/long/path/without/any/spac", "e/at/all/in/it" } },
   };
   BITMAP *want = create_bitmap(WINDOW_W, WINDOW_H);
   for (const auto &t : cases) {
      SCOPED_TRACE(t.why);
      clear_bitmap(screen);
      clear_bitmap(want);
      show_save_failure(t.why);
      textout_centre_ex(want, font, "The best score was not saved:", WINDOW_W / 2, 190, TEXT_COLOUR, 0);
      for (size_t i = 0; i < t.lines.size(); i++)
         textout_centre_ex(want, font, t.lines[i], WINDOW_W / 2, 200 + 10 * static_cast<int>(i), TEXT_COLOUR, 0);
      int wrong = 0, first_x = -1, first_y = -1;
      for (int y = 180; y < 250; y++)
         for (int x = 0; x < WINDOW_W; x++)
            if (getpixel(screen, x, y) != getpixel(want, x, y) && wrong++ == 0)
               first_x = x, first_y = y;
      EXPECT_EQ(wrong, 0) << "first at " << first_x << "," << first_y;
   }
   destroy_bitmap(want);
}

}
