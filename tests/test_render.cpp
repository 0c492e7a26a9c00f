/* Drawing, pixel by pixel on memory bitmaps of the real library. */
#include <allegro.h>
#include <gtest/gtest.h>

#include "headless.h"
#include "../src/core/game_state.h"
#include "../src/present/present.h"

namespace {

/* the colour inside screen cell (c, s), away from its shaded band */
int cell_colour(int c, int s)
{
   return getpixel(back_buffer, c * CELL_PX + 6, s * CELL_PX + 6);
}

class Render : public ::testing::Test {
protected:
   void SetUp() override
   {
      start_headless();
      reset_game();
      clear_bitmap(back_buffer);
   }
};

TEST_F(Render, BlockShowsItsColourWithAShadedBandRightAndBelow)
{
   static const int shade[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7 };
   for (int colour = 0; colour < 16; colour++) {
      clear_to_color(back_buffer, 99);
      draw_block(3, 5, colour);
      int x = 3 * CELL_PX, y = 5 * CELL_PX;
      for (int dy = -1; dy <= CELL_PX; dy++)
         for (int dx = -1; dx <= CELL_PX; dx++) {
            int want;
            if (dx < 0 || dy < 0 || dx >= CELL_PX || dy >= CELL_PX)
               want = 99;                            /* nothing outside the cell */
            else if (dx < CELL_PX - 2 && dy < CELL_PX - 2)
               want = colour;
            else
               want = shade[colour];
            ASSERT_EQ(getpixel(back_buffer, x + dx, y + dy), want)
               << "colour " << colour << " at +" << dx << ",+" << dy;
         }
   }
}

TEST_F(Render, BoardRowGoesOnTheScreenRowBelowIt)
{
   load_well({ "5........3" });                        /* board row 19 */
   game.board[0 * BOARD_COLS + 9] = 7;                 /* board row 0 */
   game.running = 0;
   compose_frame();
   EXPECT_EQ(cell_colour(4, 20), 5);
   EXPECT_EQ(cell_colour(13, 20), 3);
   EXPECT_EQ(cell_colour(9, 1), 7);
   EXPECT_EQ(cell_colour(9, 2), 0);
   for (int s = 1; s <= 21; s++)                        /* walls four cells wide */
      for (int c = 0; c < SCREEN_COLS; c++)
         if (c < 4 || c >= 14 || s == 21) {
            EXPECT_EQ(cell_colour(c, s), CELL_WALL) << c << "," << s;
         }
   for (int x = 0; x < WINDOW_W; x++)                   /* the floor strip along the bottom */
      EXPECT_EQ(getpixel(back_buffer, x, 340), x % CELL_PX < 14 ? CELL_WALL : 0) << x;
}

TEST_F(Render, FallingPieceAndPreviewInBrightColours)
{
   game.kind = 4;
   game.x = 9;
   game.y = 0;
   shape_of(4, 0);                     /* T: (2,1) (1,1) (0,1) (1,0) */
   game.next_kind = 1;
   game.next_shape = 0x0123;           /* straight, flat */
   compose_frame();

   /* a piece at board row 0 sits right below the status strip */
   EXPECT_EQ(cell_colour(10, 1), 13);
   EXPECT_EQ(cell_colour(9, 2), 13);
   EXPECT_EQ(cell_colour(10, 2), 13);
   EXPECT_EQ(cell_colour(11, 2), 13);
   EXPECT_EQ(cell_colour(9, 1), 0);
   EXPECT_EQ(getpixel(back_buffer, 10 * CELL_PX + 15, 1 * CELL_PX + 15), 13 - 8);   /* dark twin */

   for (int c = 0; c < 4; c++)         /* the preview over the left wall */
      EXPECT_EQ(cell_colour(c, 1), 10) << c;
   EXPECT_EQ(cell_colour(0, 2), CELL_WALL);
}

TEST_F(Render, WallsUnderThePreviewAreRepaintedEveryFrame)
{
   game.next_kind = 1;
   game.next_shape = shape_of(1, 0);
   shape_of(0, 0);
   compose_frame();
   ASSERT_EQ(cell_colour(3, 1), 10);
   game.next_kind = 0;                 /* the square leaves (2,1) and (3,1) uncovered */
   game.next_shape = shape_of(0, 0);
   compose_frame();                    /* no clear in between */
   EXPECT_EQ(cell_colour(2, 1), CELL_WALL);
   EXPECT_EQ(cell_colour(3, 1), CELL_WALL);
   EXPECT_EQ(cell_colour(0, 1), 9);
}

TEST_F(Render, NoPieceIsDrawnOnceTheGameHasEnded)
{
   game.kind = 6;
   game.x = 7;
   shape_of(6, 0);
   game.next_kind = 5;
   game.next_shape = shape_of(5, 0);
   game.running = 0;
   compose_frame();
   for (int y = CELL_PX; y < WINDOW_H; y++)
      for (int x = 0; x < WINDOW_W; x++)
         ASSERT_LE(getpixel(back_buffer, x, y), CELL_WALL) << x << "," << y;
}

/* the status line against the library's own rendering of the expected text */
TEST_F(Render, StatusLineInPlainDecimalWhiteOnBlack)
{
   game.lines = 12;
   game.score = 3456;
   game.high_score = 78901;
   clear_to_color(back_buffer, 6);     /* the text paints its own background */
   compose_frame();

   ASSERT_TRUE(status_strip_shows(back_buffer, "Lines: 12 Score: 3456 / 78901", 6));
   int glyph = 0;
   for (int y = 0; y < CELL_PX; y++)
      for (int x = 0; x < WINDOW_W; x++)
         glyph += getpixel(back_buffer, x, y) == 15;
   EXPECT_GT(glyph, 100);
   EXPECT_EQ(getpixel(back_buffer, 4 + text_length(font, "Lines: 12 Score: 3456 / 78901") - 1, 4), 0);
}

TEST_F(Render, DrawFrameCopiesThePictureToTheWindow)
{
   load_well({ "1234567..." });
   shape_of(0, 0);
   clear_to_color(screen, 42);
   reset_spies();
   draw_frame();
   for (int y = 0; y < WINDOW_H; y++)
      for (int x = 0; x < WINDOW_W; x++)
         ASSERT_EQ(getpixel(screen, x, y), getpixel(back_buffer, x, y)) << x << "," << y;
   EXPECT_EQ(rest_ms_total, 50);
}

}
