/*
 * Tests IdleTrim on the default GLib main loop: it gets a quiet time and a callback, and each test
 * counts the callbacks as time passes, as activity() is called, or after the object is destroyed.
 * run_until bounds every wait by kPatience, so a trim that never comes fails the test instead of
 * hanging it.
 */
#include "shell/idle_trim.h"

#include <gtest/gtest.h>

namespace kestrino::shell {
namespace {

constexpr gint64 kShortQuiet = 20 * G_TIME_SPAN_MILLISECOND;
constexpr gint64 kBusyQuiet = 2 * G_TIME_SPAN_SECOND;
constexpr gint64 kPatience = 10 * G_TIME_SPAN_SECOND;

// Runs the default main loop until `done` holds or the patience runs out.
template <typename Done>
void run_until(Done done) {
  gint64 give_up = g_get_monotonic_time() + kPatience;
  while (!done() && g_get_monotonic_time() < give_up) {
    // The 5 ms timeout wakes the blocking iteration so done() is checked again even when nothing
    // else fires.
    GSource* tick = g_timeout_source_new(5);
    g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
}

void run_for(gint64 microseconds) {
  gint64 end = g_get_monotonic_time() + microseconds;
  run_until([end] { return g_get_monotonic_time() >= end; });
}

TEST(ShellIdleTrim, TrimsOnceAfterStartAndOnceAfterEachQuietSpell) {
  int trims = 0;
  IdleTrim trim(kShortQuiet, [&trims] { ++trims; });
  run_until([&trims] { return trims == 1; });
  EXPECT_EQ(trims, 1);
  run_for(5 * kShortQuiet);
  EXPECT_EQ(trims, 1) << "a quiet program is trimmed once, not over and over";

  trim.activity();
  run_until([&trims] { return trims == 2; });
  EXPECT_EQ(trims, 2);
}

TEST(ShellIdleTrim, ActivityPutsTheTrimOffUntilQuiet) {
  // Activity goes on for longer than the quiet time, far more often than it: no trim until it stops.
  int trims = 0;
  IdleTrim trim(kBusyQuiet, [&trims] { ++trims; });
  // Activity every 10 ms for 3 s, past the 2 s quiet time, so a trim that ignored activity would
  // show.
  gint64 end = g_get_monotonic_time() + 3 * kBusyQuiet / 2;
  while (g_get_monotonic_time() < end) {
    trim.activity();
    run_for(10 * G_TIME_SPAN_MILLISECOND);
  }
  EXPECT_EQ(trims, 0);
  run_until([&trims] { return trims == 1; });
  EXPECT_EQ(trims, 1);
}

TEST(ShellIdleTrim, StopsWithItsOwner) {
  int trims = 0;
  { IdleTrim trim(kShortQuiet, [&trims] { ++trims; }); }
  // Five quiet times with the object gone: a source left behind would trim here.
  run_for(5 * kShortQuiet);
  EXPECT_EQ(trims, 0);
}

}  // namespace
}  // namespace kestrino::shell
