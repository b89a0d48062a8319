#include "shell/idle_trim.h"

#include <malloc.h>

namespace kestrino::shell {
namespace {

// A source that fires once when its ready time comes; each activity moves that time on.
gboolean dispatch_once(GSource* source, GSourceFunc callback, gpointer data) {
  g_source_set_ready_time(source, -1);
  return callback(data);
}

GSourceFuncs once_source_funcs = {nullptr, nullptr, dispatch_once, nullptr, nullptr, nullptr};

gboolean run_trim(gpointer trim) {
  (*static_cast<std::function<void()>*>(trim))();
  return G_SOURCE_CONTINUE;
}

void return_freed_heap_memory() { malloc_trim(0); }

}  // namespace

IdleTrim::IdleTrim(gint64 quiet_microseconds, std::function<void()> trim)
    : quiet_microseconds_(quiet_microseconds),
      trim_(trim ? std::move(trim) : return_freed_heap_memory),
      source_(g_source_new(&once_source_funcs, sizeof(GSource))) {
  g_source_set_priority(source_, G_PRIORITY_LOW);
  g_source_set_callback(source_, run_trim, &trim_, nullptr);
  g_source_attach(source_, nullptr);
  // What start-up freed goes back once it is over.
  activity();
}

IdleTrim::~IdleTrim() {
  g_source_destroy(source_);
  g_source_unref(source_);
}

void IdleTrim::activity() { g_source_set_ready_time(source_, g_get_monotonic_time() + quiet_microseconds_); }

}  // namespace kestrino::shell
