#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/app.h"
#include "base/command_call.h"
#include "base/host.h"
#include "base/json.h"

namespace kestrino::testing {

// A host without a window: the test's thread is the main thread; tasks posted from other
// threads wait until the test pumps them. The file chooser answers with `chooser_outcome`.
class TestHost : public Host {
 public:
  TestHost();

  Result<void> run_on_main_thread(std::function<void()> task) override;
  void show_file_chooser(FileChooserRequest request, std::function<void(FileChooserOutcome)> done) override;

  // Runs what other threads posted until `until` holds or `timeout` passes; true when it held.
  bool pump_until(const std::function<bool()>& until, std::chrono::milliseconds timeout);

  bool accepting_tasks = true;
  FileChooserOutcome chooser_outcome;
  // Answers for the next dialogs, in order, before `chooser_outcome` is used.
  std::deque<FileChooserOutcome> next_chooser_outcomes;
  std::vector<FileChooserRequest> chooser_requests;

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

struct Answer {
  bool ok = false;
  std::string payload;  // JSON text, or the error message

  Json json() const { return Json::parse(payload); }
};

// One page call through the command table, waited for (pumping the host) up to `timeout`.
// `handled` is false when the table did not know the name.
struct CallOutcome {
  bool handled = false;
  std::optional<Answer> answer;
};

CallOutcome call_command(App& app, TestHost& host, const std::string& name, std::variant<Json, RawPayload> arguments,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

// An application handle over a TestHost with the registered state of start-up.
struct TestApp {
  explicit TestApp(std::vector<std::string> arguments = {"kestrino"});
  TestHost host;
  App app;

  CallOutcome call(const std::string& name, Json arguments = Json::object(),
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return call_command(app, host, name, std::move(arguments), timeout);
  }
};

}  // namespace kestrino::testing
