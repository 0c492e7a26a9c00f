/* The board and the pieces: shape tables, collisions, rows, spawning. */
#include <cstdlib>
#include <utility>

#include <gtest/gtest.h>

#include "headless.h"
#include "../src/core/game_state.h"

namespace {

typedef std::pair<int, int> CELL;    /* box column, box row */

std::vector<CELL> decode(int shape)
{
   std::vector<CELL> cells;
   for (int i = 0; i < 4; i++, shape >>= 4)
      cells.push_back({ shape & 3, (shape >> 2) & 3 });
   return cells;
}

int collides(int kind, int rotation, int x, int y)
{
   game.kind = kind;
   game.x = x;
   game.y = y;
   shape_of(kind, rotation);
   return walk_piece(0) != 0;
}

class Pieces : public ::testing::Test {
protected:
   void SetUp() override { start_headless(); reset_game(); }
};

TEST_F(Pieces, EveryRotationDecodesToItsCellsInVisitingOrder)
{
   static const std::vector<std::vector<CELL>> table[PIECE_KINDS] = {
      { { {1,1}, {0,1}, {1,0}, {0,0} } },
      { { {3,0}, {2,0}, {1,0}, {0,0} }, { {0,3}, {0,2}, {0,1}, {0,0} } },
      { { {2,1}, {1,1}, {1,0}, {0,0} }, { {0,2}, {1,1}, {0,1}, {1,0} } },
      { { {1,1}, {0,1}, {2,0}, {1,0} }, { {1,2}, {1,1}, {0,1}, {0,0} } },
      { { {2,1}, {1,1}, {0,1}, {1,0} }, { {1,2}, {2,1}, {1,1}, {1,0} },
        { {1,2}, {2,1}, {1,1}, {0,1} }, { {1,2}, {1,1}, {0,1}, {1,0} } },
      { { {2,1}, {1,1}, {0,1}, {2,0} }, { {2,2}, {1,2}, {1,1}, {1,0} },
        { {0,2}, {2,1}, {1,1}, {0,1} }, { {2,2}, {2,1}, {2,0}, {1,0} } },
      { { {2,1}, {1,1}, {0,1}, {0,0} }, { {1,2}, {1,1}, {2,0}, {1,0} },
        { {2,2}, {2,1}, {1,1}, {0,1} }, { {2,2}, {1,2}, {2,1}, {2,0} } },
   };
   for (int kind = 0; kind < PIECE_KINDS; kind++) {
      ASSERT_EQ(rotation_count[kind], static_cast<int>(table[kind].size())) << "kind " << kind;
      for (int r = 0; r < rotation_count[kind]; r++) {
         int shape = shape_of(kind, r);
         EXPECT_EQ(game.shape, shape);
         EXPECT_EQ(shape & ~0xFFFF, 0) << "kind " << kind << " rotation " << r;
         EXPECT_EQ(decode(shape), table[kind][r]) << "kind " << kind << " rotation " << r;
      }
   }
}

TEST_F(Pieces, SquareHasOneRotation)
{
   EXPECT_EQ((0 + 1) % rotation_count[0], 0);
   EXPECT_EQ(shape_of(0, 0), 0x0145);
}

/* Turns on an empty well that a wall or the floor blocks, or does not.
 * The piece stands legally in `from`; the test is of the next rotation. */
TEST_F(Pieces, TurnsBlockedByWallOrFloor)
{
   static const struct { int kind, from, x, y, blocked; } turns[] = {
      /* kind from  x   y  blocked */
      {  5,   3,    3,  0,  1 },    /* 3 -> 0 hits the left wall */
      {  6,   3,    3,  0,  1 },
      {  4,   3,   12,  0,  1 },    /* 3 -> 0 hits the right wall */
      {  4,   3,   11,  0,  0 },
      {  2,   1,   12,  0,  1 },    /* upright -> flat at the right wall */
      {  3,   1,   12,  0,  1 },
      {  2,   1,   11,  0,  0 },
      {  2,   0,    7, 18,  1 },    /* flat -> upright on the floor */
      {  3,   0,    7, 18,  1 },
      {  3,   0,    7, 17,  0 },
      {  4,   0,    7, 18,  1 },    /* 0 -> 1 on the floor */
      {  5,   0,    7, 18,  1 },
      {  6,   0,    7, 18,  1 },
      {  4,   1,    3,  5,  1 },    /* 1 -> 2 at the left wall */
      {  5,   1,    3,  5,  1 },
      {  6,   1,    3,  5,  1 },
      {  6,   1,    4,  5,  0 },
      {  1,   0,    7, 17,  1 },    /* the straight piece upright needs 4 rows */
      {  1,   0,    7, 16,  0 },
      {  1,   1,   11,  5,  1 },    /* ... and flat needs 4 columns */
      {  1,   1,   12,  5,  1 },
      {  1,   1,   13,  5,  1 },
      {  1,   1,   10,  5,  0 },
   };
   for (size_t i = 0; i < sizeof(turns) / sizeof(turns[0]); i++) {
      const auto &t = turns[i];
      ASSERT_FALSE(collides(t.kind, t.from, t.x, t.y)) << "row " << i << ": start is not legal";
      int to = (t.from + 1) % rotation_count[t.kind];
      EXPECT_EQ(collides(t.kind, to, t.x, t.y), t.blocked) << "row " << i;
   }
}

TEST_F(Pieces, TurnFromTwoToThreeIsNeverBlockedOnEmptyWell)
{
   for (int kind = 4; kind <= 6; kind++)
      for (int y = 0; y < WELL_ROWS; y++)
         for (int x = 3; x <= 13; x++)
            if (!collides(kind, 2, x, y)) {
               EXPECT_FALSE(collides(kind, 3, x, y)) << "kind " << kind << " at " << x << "," << y;
            }
}

TEST_F(Pieces, LegalBoxColumnsRunFromThreeToThirteen)
{
   int leftmost = 99, rightmost = -99;
   for (int kind = 0; kind < PIECE_KINDS; kind++)
      for (int r = 0; r < rotation_count[kind]; r++)
         for (int x = 0; x <= BOARD_COLS - 4; x++)
            if (!collides(kind, r, x, 0)) {
               leftmost = std::min(leftmost, x);
               rightmost = std::max(rightmost, x);
            }
   EXPECT_EQ(leftmost, 3);
   EXPECT_EQ(rightmost, 13);
   EXPECT_FALSE(collides(4, 1, 3, 0));   /* no cell in box column 0 */
   EXPECT_TRUE(collides(4, 1, 2, 0));
   EXPECT_FALSE(collides(1, 1, 13, 0));  /* upright in box column 0 */
   EXPECT_TRUE(collides(1, 1, 14, 0));
}

/* From every legal place on an empty well, every probe the rules make (one
 * step left, right or down, with or without one turn) stays in the array. */
TEST_F(Pieces, EveryProbeStaysInsideTheBoard)
{
   static const int steps[][2] = { { 0, 0 }, { -1, 0 }, { 1, 0 }, { 0, 1 } };
   int probes = 0;
   for (int kind = 0; kind < PIECE_KINDS; kind++)
      for (int r = 0; r < rotation_count[kind]; r++)
         for (int y = 0; y < WELL_ROWS; y++)
            for (int x = 0; x <= BOARD_COLS - 4; x++) {
               if (collides(kind, r, x, y))
                  continue;
               for (const auto &step : steps)
                  for (int turn = 0; turn <= 1; turn++) {
                     int shape = shape_of(kind, (r + turn) % rotation_count[kind]);
                     for (const CELL &cell : decode(shape)) {
                        int c = x + step[0] + cell.first, row = y + step[1] + cell.second;
                        EXPECT_TRUE(c >= 2 && c < BOARD_COLS && row >= 0 && row < BOARD_ROWS)
                           << "kind " << kind << " rotation " << r << " at " << x << "," << y;
                        probes++;
                     }
                  }
            }
   EXPECT_GT(probes, 0);
}

TEST_F(Pieces, FreshBoardHasTwoHundredEmptyCellsAndWallsElsewhere)
{
   int empty = 0;
   for (int r = 0; r < BOARD_ROWS; r++)
      for (int c = 0; c < BOARD_COLS; c++) {
         int v = game.board[r * BOARD_COLS + c];
         bool inside = r < WELL_ROWS && c >= WELL_LEFT && c < WELL_LEFT + WELL_COLS;
         EXPECT_EQ(v, inside ? CELL_EMPTY : CELL_WALL) << c << "," << r;
         empty += v == CELL_EMPTY;
      }
   EXPECT_EQ(empty, 200);
}

TEST_F(Pieces, RowsFillTestAndDrop)
{
   load_well({ "3.........",
               "1234567123",
               "##########" });
   EXPECT_TRUE(row_is_full(19));
   EXPECT_TRUE(row_is_full(18));
   EXPECT_FALSE(row_is_full(17));
   EXPECT_FALSE(row_is_full(0));

   drop_rows_above(19);          /* rows 0-18 move to 1-19, row 0 is emptied */
   EXPECT_EQ(well_rows(17, 19), ".........." "/" "3........." "/" "1234567123");
   EXPECT_EQ(well_rows(0, 0), "..........");

   fill_row(5, CELL_WALL);
   EXPECT_TRUE(row_is_full(5));
   for (int r = 0; r < BOARD_ROWS; r++)          /* walls untouched by every row operation */
      for (int c : { 0, 3, 14, 17 })
         EXPECT_EQ(game.board[r * BOARD_COLS + c], CELL_WALL) << c << "," << r;
}

TEST_F(Pieces, WalkPieceStampsKindPlusOneAndTestsBySum)
{
   game.kind = 3;
   game.x = 6;
   game.y = 10;
   shape_of(3, 1);                   /* (1,2) (1,1) (0,1) (0,0) */
   EXPECT_EQ(walk_piece(0), 0);
   walk_piece(1);
   EXPECT_EQ(well_rows(10, 12), "..4......." "/" "..44......" "/" "...4......");
   EXPECT_EQ(walk_piece(0), 16);     /* it now overlaps itself */
}

/* The first of the two start-up calls turns the initial preview 0 into a
 * falling piece that the second replaces. */
TEST_F(Pieces, TwoStartUpSpawnsPlayTheFirstDrawAndPreviewTheSecond)
{
   srand(1234);
   int first = rand() % PIECE_KINDS, second = rand() % PIECE_KINDS;
   srand(1234);
   spawn_piece();
   spawn_piece();
   EXPECT_EQ(game.kind, first);
   EXPECT_EQ(game.next_kind, second);
   EXPECT_EQ(game.shape, shape_of(first, 0));
   EXPECT_EQ(game.next_shape, shape_of(second, 0));
   shape_of(first, 0);
   EXPECT_EQ(game.x, SPAWN_X);
   EXPECT_EQ(game.y, 0);
   EXPECT_EQ(game.rotation, 0);
   EXPECT_EQ(game.fall_timer, 10);
}

}
