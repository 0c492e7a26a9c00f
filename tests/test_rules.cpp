/* The rules, frame by frame: the real run_frame with its real redraws.
 *
 * Each case is a small fixture (the bottom rows of the well, the piece and
 * the counters) and a script of the keys held on each frame.  The frames
 * are counted as the main loop counts them, then the state is compared.
 */
#include <climits>
#include <cstring>

#include <allegro.h>
#include <gtest/gtest.h>

#include "headless.h"
#include "../src/core/game_state.h"
#include "../src/present/present.h"

namespace {

const int ANY = INT_MIN;      /* an expectation not checked */

struct EXPECT {
   int kind = ANY, x = ANY, y = ANY, rotation = ANY, score = ANY, lines = ANY;
   int last_move_frame = ANY, rotate_latch = ANY, fall_timer = ANY, running = ANY;
   int plays = ANY;                         /* clear sounds started */
   const char *bottom = nullptr;            /* well rows 16-19 afterwards, '/' between */
   const char *top = nullptr;               /* well rows 0-1 afterwards */
};

struct CASE {
   const char *name;
   std::vector<const char *> well = {};     /* bottom-aligned rows */
   int kind, rotation, x, y;
   int next_kind = 0;
   int fall_timer = 100;                    /* far from gravity unless a case says */
   int frame_count = 0;
   int last_move_frame = 0, rotate_latch = 0, lines = 0, score = 0;
   std::vector<const char *> keys = {};     /* per frame: any of "LRDU" held */
   EXPECT want = {};
};

/* name the case in failure reports instead of dumping its bytes */
void PrintTo(const CASE &t, std::ostream *os)
{
   *os << t.name;
}

void set_keys(const char *held)
{
   key[KEY_LEFT] = strchr(held, 'L') ? 1 : 0;
   key[KEY_RIGHT] = strchr(held, 'R') ? 1 : 0;
   key[KEY_DOWN] = strchr(held, 'D') ? 1 : 0;
   key[KEY_UP] = strchr(held, 'U') ? 1 : 0;
}

void run(const CASE &t)
{
   reset_game();
   reset_spies();
   load_well(t.well);
   game.kind = t.kind;
   game.rotation = t.rotation;
   shape_of(t.kind, t.rotation);
   game.x = t.x;
   game.y = t.y;
   game.next_kind = t.next_kind;
   game.next_shape = shape_of(t.next_kind, 0);
   shape_of(t.kind, t.rotation);
   game.fall_timer = t.fall_timer;
   game.frame_count = t.frame_count;
   game.last_move_frame = t.last_move_frame;
   game.rotate_latch = t.rotate_latch;
   game.lines = t.lines;
   game.score = t.score;
   for (const char *held : t.keys) {                /* as the main loop runs a frame */
      game.frame_count++;
      clear_bitmap(back_buffer);
      set_keys(held);
      run_frame();
   }
}

#define CHECK(field, actual) \
   if (t.want.field != ANY) { EXPECT_EQ(actual, t.want.field) << t.name << ": " #field; }

void check(const CASE &t)
{
   CHECK(x, game.x);
   CHECK(y, game.y);
   CHECK(rotation, game.rotation);
   CHECK(kind, game.kind);
   CHECK(score, game.score);
   CHECK(lines, game.lines);
   CHECK(last_move_frame, game.last_move_frame);
   CHECK(rotate_latch, game.rotate_latch);
   CHECK(fall_timer, game.fall_timer);
   CHECK(running, game.running);
   CHECK(plays, static_cast<int>(play_calls.size()));
   if (t.want.bottom) {
      EXPECT_EQ(well_rows(16, 19), t.want.bottom) << t.name;
   }
   if (t.want.top) {
      EXPECT_EQ(well_rows(0, 1), t.want.top) << t.name;
   }
}

class Rules : public ::testing::TestWithParam<CASE> {
protected:
   void SetUp() override { start_headless(); }
};

TEST_P(Rules, Script)
{
   run(GetParam());
   check(GetParam());
}

std::string case_name(const ::testing::TestParamInfo<CASE> &info)
{
   return info.param.name;
}

/* The move clock: a held key acts at once, the next two frames are not
 * looked at, then it acts every input frame.  A game starts with the clock
 * at 0 and frame_count counting from 1, so the first look is on frame 3. */
const CASE move_clock[] = {
   { .name = "first_look_on_frame_3", .kind = 0, .rotation = 0, .x = 7, .y = 0,
     .keys = { "R", "R", "R" }, .want = { .x = 8, .last_move_frame = 3 } },
   { .name = "two_frames_skipped", .kind = 0, .rotation = 0, .x = 7, .y = 0,
     .keys = { "R", "R", "R", "R", "R" }, .want = { .x = 8, .last_move_frame = 3 } },
   { .name = "then_every_input_frame", .kind = 0, .rotation = 0, .x = 6, .y = 0,
     .keys = { "R", "R", "R", "R", "R", "R", "R" }, .want = { .x = 9, .last_move_frame = 3 } },
   { .name = "first_look_finding_none_resets", .kind = 0, .rotation = 0, .x = 7, .y = 0,
     .keys = { "R", "R", "R", "", "", "", "R" }, .want = { .x = 9, .last_move_frame = 7 } },
   { .name = "release_inside_skipped_frames_keeps_repeat", .kind = 0, .rotation = 0, .x = 7, .y = 0,
     .keys = { "R", "R", "R", "", "", "R", "R" }, .want = { .x = 10, .last_move_frame = 3 } },
   { .name = "right_left_down_share_one_clock", .kind = 0, .rotation = 0, .x = 7, .y = 0,
     .keys = { "R", "R", "R", "L", "L", "L", "D" }, .want = { .x = 7, .y = 1, .score = 1, .last_move_frame = 3 } },
   { .name = "blocked_move_still_starts_the_clock", .kind = 0, .rotation = 0, .x = 4, .y = 0,
     .keys = { "L", "L", "L", "R", "R" }, .want = { .x = 4, .last_move_frame = 3 } },
   { .name = "blocked_move_then_repeat", .kind = 0, .rotation = 0, .x = 4, .y = 0,
     .keys = { "L", "L", "L", "R", "R", "R" }, .want = { .x = 5, .last_move_frame = 3 } },
   { .name = "right_wins_over_left_and_down", .kind = 0, .rotation = 0, .x = 7, .y = 0, .frame_count = 10,
     .keys = { "LRD" }, .want = { .x = 8, .y = 0, .score = 0 } },
   { .name = "left_wins_over_down", .kind = 0, .rotation = 0, .x = 7, .y = 0, .frame_count = 10,
     .keys = { "LD" }, .want = { .x = 6, .y = 0, .score = 0 } },
};
INSTANTIATE_TEST_SUITE_P(MoveClock, Rules, ::testing::ValuesIn(move_clock), case_name);

/* Gravity frames read no key; Up turns once per press. */
const CASE gravity_and_turns[] = {
   { .name = "gravity_frame_ignores_every_key", .kind = 4, .rotation = 0, .x = 7, .y = 3,
     .fall_timer = 1, .frame_count = 10,
     .keys = { "RU" }, .want = { .x = 7, .y = 4, .rotation = 0, .last_move_frame = 0, .rotate_latch = 0 } },
   { .name = "release_seen_only_on_gravity_frame_keeps_latch", .kind = 4, .rotation = 1, .x = 7, .y = 3,
     .fall_timer = 1, .rotate_latch = 1,
     .keys = { "" }, .want = { .rotation = 1, .rotate_latch = 1 } },
   { .name = "up_turns_from_the_first_frame", .kind = 4, .rotation = 0, .x = 7, .y = 3,
     .keys = { "U" }, .want = { .rotation = 1, .rotate_latch = 1 } },
   { .name = "held_up_turns_once", .kind = 4, .rotation = 0, .x = 7, .y = 3,
     .keys = { "U", "U", "U", "U" }, .want = { .rotation = 1, .rotate_latch = 1 } },
   { .name = "press_again_turns_again", .kind = 4, .rotation = 3, .x = 7, .y = 3,
     .keys = { "U", "U", "", "U" }, .want = { .rotation = 1, .rotate_latch = 1 } },
   { .name = "square_turns_to_itself", .kind = 0, .rotation = 0, .x = 7, .y = 3,
     .keys = { "U" }, .want = { .rotation = 0, .rotate_latch = 1 } },
   { .name = "blocked_turn_leaves_latch_set", .kind = 1, .rotation = 1, .x = 12, .y = 3,
     .keys = { "U", "U" , "" }, .want = { .rotation = 1, .rotate_latch = 0 } },
   { .name = "straight_upright_blocked_near_floor", .kind = 1, .rotation = 0, .x = 7, .y = 17,
     .keys = { "U" }, .want = { .y = 17, .rotation = 0, .rotate_latch = 1 } },
   /* a shift and a turn are tested together: at the right wall the
    * combination fits where the shift alone would not */
   { .name = "shift_and_turn_fit_together_at_the_wall", .kind = 1, .rotation = 0, .x = 10, .y = 16,
     .frame_count = 10,
     .keys = { "RU" }, .want = { .x = 11, .rotation = 1, .rotate_latch = 1 } },
   { .name = "shift_alone_at_the_wall_is_blocked", .kind = 1, .rotation = 0, .x = 10, .y = 16,
     .frame_count = 10,
     .keys = { "R" }, .want = { .x = 10, .rotation = 0 } },
   /* each alone would fit, together they hit the block at column 10 */
   { .name = "shift_and_turn_undone_together", .well = { "......#...", "..........", ".........." },
     .kind = 1, .rotation = 0, .x = 9, .y = 15, .frame_count = 10,
     .keys = { "RU", "RU", "RU" }, .want = { .x = 9, .rotation = 0, .last_move_frame = 11, .rotate_latch = 1 } },
   { .name = "shift_alone_fits_there", .well = { "......#...", "..........", ".........." },
     .kind = 1, .rotation = 0, .x = 9, .y = 15, .frame_count = 10,
     .keys = { "R" }, .want = { .x = 10, .rotation = 0 } },
   { .name = "turn_alone_fits_there", .well = { "......#...", "..........", ".........." },
     .kind = 1, .rotation = 0, .x = 9, .y = 15, .frame_count = 10,
     .keys = { "U" }, .want = { .x = 9, .rotation = 1 } },
};
INSTANTIATE_TEST_SUITE_P(GravityAndTurns, Rules, ::testing::ValuesIn(gravity_and_turns), case_name);

/* Soft drop scores a point per row, gives it back when blocked, never locks. */
const CASE soft_drop[] = {
   { .name = "down_scores_a_point", .kind = 0, .rotation = 0, .x = 7, .y = 3, .frame_count = 10,
     .keys = { "D", "D", "D", "D" }, .want = { .y = 5, .score = 2 } },
   { .name = "blocked_down_gives_its_point_back", .kind = 0, .rotation = 0, .x = 7, .y = 18,
     .frame_count = 10, .score = 7,
     .keys = { "D", "D", "D", "D", "D" }, .want = { .kind = 0, .y = 18, .score = 7, .bottom =
        ".........." "/" ".........." "/" ".........." "/" ".........." } },
   { .name = "landed_by_down_locks_on_next_gravity_frame", .kind = 0, .rotation = 0, .x = 7, .y = 17,
     .next_kind = 2, .fall_timer = 3, .frame_count = 10,
     .keys = { "D", "D", "" }, .want = { .kind = 2, .y = 0, .score = 1, .fall_timer = 10, .bottom =
        ".........." "/" ".........." "/" "...11....." "/" "...11....." } },
};
INSTANTIATE_TEST_SUITE_P(SoftDrop, Rules, ::testing::ValuesIn(soft_drop), case_name);

/* Locking, row removal and game over.  Every case starts on a gravity frame
 * that cannot move the piece. */
const CASE locks[] = {
   { .name = "lock_without_rows_scores_nothing", .kind = 3, .rotation = 0, .x = 7, .y = 18,
     .next_kind = 5, .fall_timer = 1, .lines = 80, .score = 5,
     .keys = { "" }, .want = { .kind = 5, .x = 7, .y = 0, .score = 5, .lines = 80, .fall_timer = 10,
        .running = 1, .plays = 0, .bottom =
        ".........." "/" ".........." "/" "....44...." "/" "...44....." } },
   { .name = "one_row", .well = { "..########" }, .kind = 0, .rotation = 0, .x = 4, .y = 18,
     .next_kind = 1, .fall_timer = 1,
     .keys = { "" }, .want = { .kind = 1, .score = 10, .lines = 1, .fall_timer = 10, .plays = 1, .bottom =
        ".........." "/" ".........." "/" ".........." "/" "11........" } },
   /* rows 17 and 19 full, 18 partial: the partial row ends at 19 */
   { .name = "two_rows_with_partial_between", .well = { "3.........", "#########.", "##.#.####.", "#########." },
     .kind = 1, .rotation = 1, .x = 13, .y = 16, .next_kind = 4, .fall_timer = 1,
     .keys = { "" }, .want = { .score = 110, .lines = 2, .plays = 2, .bottom =
        ".........." "/" ".........." "/" "3........2" "/" "11.1.11112" } },
   { .name = "four_rows", .well = { "#########.", "#########.", "#########.", "#########." },
     .kind = 1, .rotation = 1, .x = 13, .y = 16, .next_kind = 6, .fall_timer = 1, .score = 3,
     .keys = { "" }, .want = { .kind = 6, .score = 11113, .lines = 4, .running = 1, .plays = 4, .bottom =
        ".........." "/" ".........." "/" ".........." "/" ".........." } },
   /* the lock's row is scored, then the new piece finds the block that
    * dropped into its way */
   { .name = "blocked_spawn_ends_the_game", .well = { "....#.....", "..........", ".........." ,
       ".........." , ".........." , ".........." , ".........." , ".........." , "..........",
       "..........", "..........", "..........", "..........", "..........", "..........",
       "..........", "..........", "..........", "..........", "..########" },
     .kind = 0, .rotation = 0, .x = 4, .y = 18, .next_kind = 4, .fall_timer = 1,
     .keys = { "" }, .want = { .kind = 4, .score = 10, .lines = 1, .running = 0, .plays = 1,
        .top = ".........." "/" "....1....." } },   /* the new piece is not written in */
   /* the mirror of the case above: the removed row takes the block out of
    * the new piece's way, so the test for room must come after removal */
   { .name = "removed_rows_make_room_for_the_new_piece", .well = { "..........", "....#.....", "..........",
       ".........." , ".........." , ".........." , ".........." , ".........." , "..........",
       "..........", "..........", "..........", "..........", "..........", "..........",
       "..........", "..........", "..........", "..........", "..########" },
     .kind = 0, .rotation = 0, .x = 4, .y = 18, .next_kind = 4, .fall_timer = 1,
     .keys = { "" }, .want = { .kind = 4, .x = 7, .y = 0, .score = 10, .lines = 1, .running = 1, .plays = 1,
        .top = ".........." "/" ".........." } },
   { .name = "clock_and_latch_survive_a_lock", .kind = 0, .rotation = 0, .x = 7, .y = 18,
     .next_kind = 1, .fall_timer = 2, .frame_count = 10,
     .keys = { "RU", "RU", "RU", "RU" },
     .want = { .kind = 1, .x = 8, .rotation = 0, .last_move_frame = 11, .rotate_latch = 1 } },
};
INSTANTIATE_TEST_SUITE_P(Locks, Rules, ::testing::ValuesIn(locks), case_name);

/* The delay set after a gravity step that moved the piece. */
TEST(FallSpeed, TenFramesLessOnePerTenRowsDownToTwo)
{
   start_headless();
   static const struct { int lines, delay; } speeds[] = {
      { 0, 10 }, { 9, 10 }, { 10, 9 }, { 19, 9 }, { 50, 5 }, { 79, 3 }, { 80, 2 }, { 90, 2 }, { 500, 2 },
   };
   for (const auto &s : speeds) {
      CASE t = { .name = "fall", .kind = 4, .rotation = 0, .x = 7, .y = 5, .fall_timer = 1,
                 .lines = s.lines, .keys = { "" } };
      run(t);
      EXPECT_EQ(game.y, 6) << s.lines;
      EXPECT_EQ(game.fall_timer, s.delay) << s.lines;
   }
}

TEST(FallSpeed, PieceFallsOneRowPerDelay)
{
   start_headless();
   CASE t = { .name = "fall", .kind = 4, .rotation = 0, .x = 7, .y = 0, .fall_timer = 10, .lines = 35 };
   t.keys.assign(10 + 7 * 3, "");        /* 10 frames to the first step, then 7 a row */
   run(t);
   EXPECT_EQ(game.y, 4);
   EXPECT_EQ(game.fall_timer, 7);
}

/* Each removed row starts the sound once and holds the game for a redraw
 * and a further pause; none of it counts as a frame. */
TEST(RowRemoval, SoundAndPausesPerRowAndNoFrameCounted)
{
   start_headless();
   CASE t = { .name = "four", .well = { "#########.", "#########.", "#########.", "#########." },
              .kind = 1, .rotation = 1, .x = 13, .y = 16, .next_kind = 6, .fall_timer = 1,
              .frame_count = 40, .last_move_frame = 39, .keys = { "" } };
   run(t);
   ASSERT_EQ(play_calls.size(), 4u);
   for (size_t i = 0; i < play_calls.size(); i++) {
      EXPECT_EQ(play_calls[i].vol, 255);
      EXPECT_EQ(play_calls[i].pan, 55);
      EXPECT_EQ(play_calls[i].freq, 1600);
      EXPECT_EQ(play_calls[i].loop, 0);
      if (i > 0) {
         EXPECT_GE(play_calls[i].rest_ms_before, 100) << i;
      }
   }
   EXPECT_EQ(rest_ms_total, 4 * 100);

   /* the last redraw, as the window shows it: the piece just spawned, and a
    * score the main loop has not yet raised the best score to */
   EXPECT_TRUE(status_strip_shows(screen, "Lines: 4 Score: 11110 / 0", 0));
   for (int c : { 7, 8, 9 })                     /* kind 6 at the spawn place, bright 15 */
      EXPECT_EQ(getpixel(screen, c * CELL_PX + 6, 2 * CELL_PX + 6), 15) << c;
   EXPECT_EQ(getpixel(screen, 7 * CELL_PX + 6, 1 * CELL_PX + 6), 15);

   EXPECT_EQ(game.frame_count, 41);
   EXPECT_EQ(game.last_move_frame, 39);
   EXPECT_EQ(game.fall_timer, 10);
}

/* Rows of one lock go from the bottom up, and each removal's picture shows
 * the well just after it, with its counters.  Rows 17 and 19 full and 18
 * partial: scanning top-down would end on the same board, through other
 * pictures. */
std::vector<std::string> removal_pictures;

void picture_at_each_removal(unsigned int)
{
   /* two pauses per removal: the redraw's own, then the extra one */
   if (rest_ms_total % 100 == 0)
      removal_pictures.push_back(screen_rows(16, 19));
}

TEST(RowRemoval, BottomUpWithAPictureOfEachRemoval)
{
   start_headless();
   removal_pictures.clear();
   on_rest = picture_at_each_removal;
   CASE t = { .name = "two", .well = { "3.........", "#########.", "##.#.####.", "#########." },
              .kind = 1, .rotation = 1, .x = 13, .y = 16, .next_kind = 4, .fall_timer = 1, .keys = { "" } };
   run(t);
   on_rest = nullptr;

   ASSERT_EQ(removal_pictures.size(), 2u);
   EXPECT_EQ(removal_pictures[0], ".........." "/" "3........2" "/" "1111111112" "/" "11.1.11112")
      << "the first removal is row 19, so row 18 drops into it";
   EXPECT_EQ(removal_pictures[1], ".........." "/" ".........." "/" "3........2" "/" "11.1.11112");
   EXPECT_EQ(game.lines, 2);
}

}
