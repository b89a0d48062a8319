/*
 * Starts the process: logging and the panic hook come first, then the application context. The
 * context is built on a separate thread and joined before the GTK shell receives it. A failed
 * build ends the process with exit code 101.
 */
#include "shell/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "base/log.h"
#include "base/panic.h"
#include "shell/shell.h"

kestrino::AssetTable embedded_page_assets();

namespace kestrino {
namespace {

// 8 MiB, set explicitly for the build thread instead of taking the default stack size.
constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct ContextJob {
  // Stays empty when the build panics, which is how the caller learns of the failure.
  std::optional<ApplicationContext> context;
};

void* build_context_on_thread(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    // Runs on the created thread. A Panic is caught here so that it does not leave the thread
    // function.
    job->context = build_application_context(embedded_page_assets());
  } catch (const Panic&) {
    // Already reported by the hook; the empty context tells `run`.
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
std::optional<ApplicationContext> build_context() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackSize);
  ContextJob job;
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, build_context_on_thread, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    panic("unable to create thread with 8MiB stack: " + std::string(strerrordesc_np(error)) + " (os error " +
          std::to_string(error) + ")");
  }
  // The job lives on this stack, so the join must finish before the job is read or goes out of
  // scope.
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

}  // namespace

int run(int argc, char** argv) {
  log::init_from_environment();
  install_panic_hook();
  auto context = build_context();
  if (!context) {
    std::fputs("failed to create the application context\n", stderr);
    return 101;
  }
  return shell::run_application(*context, std::vector<std::string>(argv, argv + argc));
}

}  // namespace kestrino
