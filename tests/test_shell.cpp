/* The main loop and the game-over screen, driven headless: what each
 * picture shows as it reaches the window. */
#include <cstring>
#include <string>
#include <vector>

#include <allegro.h>
#include <gtest/gtest.h>

#include "headless.h"
#include "../src/core/game_state.h"
#include "../src/main/shell.h"
#include "../src/present/present.h"

namespace {

std::vector<std::string> pictures;          /* the well as shown at each pause */

void take_picture(unsigned int)
{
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
