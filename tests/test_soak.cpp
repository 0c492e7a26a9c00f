/* Long play: the real rules driven by random held keys for over a million
 * frames, game after game, with the whole state checked after every frame. */
#include <cstdio>
#include <cstdlib>
#include <random>

#include <allegro.h>
#include <gtest/gtest.h>

#include "headless.h"
#include "../src/core/game_state.h"

namespace {

const long FRAMES = 1200000;

/* every cell a probe from this state could touch: one step left, right or
 * down, or none, each with or without the next rotation */
bool probes_inside(void)
{
   static const int steps[][2] = { { 0, 0 }, { -1, 0 }, { 1, 0 }, { 0, 1 } };
   int falling = game.shape;
   bool inside = true;
   for (const auto &step : steps)
      for (int turn = 0; turn <= 1; turn++) {
         int code = shape_of(game.kind, (game.rotation + turn) % rotation_count[game.kind]);
         for (int i = 0; i < 4; i++, code >>= 4) {
            int c = game.x + step[0] + (code & 3), r = game.y + step[1] + ((code >> 2) & 3);
            inside = inside && c >= 0 && c < BOARD_COLS && r >= 0 && r < BOARD_ROWS;
         }
      }
   game.shape = falling;
   return inside;
}

::testing::AssertionResult board_sound(void)
{
   for (int r = 0; r < BOARD_ROWS; r++)
      for (int c = 0; c < BOARD_COLS; c++) {
         int v = game.board[r * BOARD_COLS + c];
         bool inside = r < WELL_ROWS && c >= WELL_LEFT && c < WELL_LEFT + WELL_COLS;
         if (inside ? (v < 0 || v > 7) : v != CELL_WALL)
            return ::testing::AssertionFailure() << "cell " << c << "," << r << " holds " << v;
      }
   return ::testing::AssertionSuccess();
}

/* Random keys seldom fill a row, so every other game starts on a stack
 * whose rows lack one cell each, all in the same column. */
void new_game(std::mt19937 &pick)
{
   reset_game();
   if (pick() % 2) {
      int hole = WELL_LEFT + static_cast<int>(pick() % WELL_COLS);
      for (int r = 12; r < WELL_ROWS; r++)
         for (int c = WELL_LEFT; c < WELL_LEFT + WELL_COLS; c++)
            game.board[r * BOARD_COLS + c] = static_cast<signed char>(c == hole ? 0 : 1 + pick() % 7);
   }
   spawn_piece();
   spawn_piece();
}

TEST(Soak, MillionFramesOfRandomKeysKeepEveryInvariant)
{
   start_headless();
   std::mt19937 pick(20261220);
   long games = 0, rows = 0, frames = 0;
   unsigned int seed = 1;

   srand(seed);
   new_game(pick);
   int held = 0, hold_for = 0;
   int soft_points = 0, bonus_points = 0, removed = 0;

   while (frames < FRAMES) {
      if (!game.running) {
         games++;
         srand(++seed);
         new_game(pick);
         soft_points = bonus_points = removed = 0;
      }
      if (hold_for-- <= 0) {             /* a new set of keys, held for a while */
         held = static_cast<int>(pick() % 16);
         hold_for = static_cast<int>(pick() % 12);
      }
      key[KEY_LEFT] = held & 1 ? 1 : 0;
      key[KEY_RIGHT] = held & 2 ? 1 : 0;
      key[KEY_DOWN] = held & 4 ? 1 : 0;
      key[KEY_UP] = held & 8 ? 1 : 0;

      ASSERT_TRUE(probes_inside()) << "frame " << frames;
      int input_frame = game.fall_timer != 1;
      int y = game.y, score = game.score;
      reset_spies();
      game.frame_count++;
      run_frame();
      frames++;

      int n = static_cast<int>(play_calls.size());
      static const int bonus[5] = { 0, 10, 110, 1110, 11110 };
      ASSERT_LE(n, 4);
      if (input_frame) {
         ASSERT_EQ(n, 0);
         ASSERT_EQ(game.score - score, game.y - y) << "a kept soft drop is one point";
         soft_points += game.y - y;
      }
      else {
         ASSERT_EQ(game.score - score, bonus[n]) << "frame " << frames;
         bonus_points += bonus[n];
      }
      removed += n;
      rows += n;

      ASSERT_TRUE(board_sound()) << "frame " << frames;
      ASSERT_GE(game.rotation, 0);
      ASSERT_LT(game.rotation, rotation_count[game.kind]);
      ASSERT_EQ(game.score, soft_points + bonus_points);
      ASSERT_EQ(game.lines, removed);
      if (game.running) {
         ASSERT_EQ(walk_piece(0), 0) << "frame " << frames;
      }
   }
   printf("%ld frames, %ld games, %ld rows removed\n", frames, games, rows);
   RecordProperty("games", static_cast<int>(games));
   RecordProperty("rows", static_cast<int>(rows));
   EXPECT_GT(games, 100);
   EXPECT_GT(rows, 200);
}

}
