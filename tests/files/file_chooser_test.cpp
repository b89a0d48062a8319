// The real GTK chooser on an X display: the one in DISPLAY, else an Xvfb started here. Keys are
// typed with xdotool, as a user would.
#include <gtk/gtk.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "files/pickers.h"
#include "picker_home.h"
#include "shell/file_chooser.h"
#include "support/temp_dir.h"

namespace kestrino {
namespace {

namespace fs = std::filesystem;
using testing::PickerHome;

// True when the shell's `command -v` finds the program, which std::system reports as exit status
// 0.
bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// An X server of our own when the environment gives none; it ends with the test process.
class OwnDisplay {
 public:
  // pid_ is positive only after a launch whose socket appeared; the child is reaped so none is
  // left behind.
  ~OwnDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  // Tries displays 90 to 139 and skips numbers whose lock file exists. On the first success it
  // points DISPLAY at the new server, so the later gtk_init_check in SetUpTestSuite connects
  // there.
  bool start() {
    if (!on_path("Xvfb")) return false;
    for (int number = 90; number < 140; ++number) {
      if (fs::exists(fmt::format("/tmp/.X{}-lock", number))) continue;
      if (launch(number)) {
        setenv("DISPLAY", fmt::format(":{}", number).c_str(), 1);
        return true;
      }
    }
    return false;
  }

 private:
  // The child asks for SIGTERM when its parent dies, silences its output and execs Xvfb, exiting
  // with 127 if exec fails. The parent polls up to 100 × 50 ms = 5 s for the server's socket.
  bool launch(int number) {
    std::string display = fmt::format(":{}", number);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr);
      ::_exit(127);
    }
    auto socket = fs::path(fmt::format("/tmp/.X11-unix/X{}", number));
    for (int waited = 0; waited < 100; ++waited) {
      if (fs::exists(socket)) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;  // the number was taken after all
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The socket never appeared: a child still running (waitpid returns 0) is stopped and reaped.
    // pid_ is then reset, so the destructor does nothing.
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    return false;
  }

  pid_t pid_ = -1;
};

// Runs the GTK main context on the test's thread, which is GTK's main thread.
class GtkHost : public Host {
 public:
  // Runs the task at once, because the tests already run on GTK's main thread.
  Result<void> run_on_main_thread(std::function<void()> task) override {
    task();
    return {};
  }
  void show_file_chooser(FileChooserRequest request, std::function<void(FileChooserOutcome)> done) override {
    shell::show_gtk_file_chooser(request, std::move(done));
  }
};

class PickerDialogGtk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Overwrite flag 0 keeps a backend the environment already chose.
    setenv("GSETTINGS_BACKEND", "memory", 0);  // no dconf service here
    const char* display = std::getenv("DISPLAY");
    // If no display can be started, gtk_ready_ stays false and every test skips.
    if (display == nullptr || *display == '\0') {
      own_display_ = new OwnDisplay;
      if (!own_display_->start()) return;
    }
    // gtk_init_check runs only when xdotool is present.
    gtk_ready_ = on_path("xdotool") && gtk_init_check();
  }
  // Deleting the OwnDisplay stops the Xvfb it started, if any.
  static void TearDownTestSuite() {
    delete own_display_;
    own_display_ = nullptr;
  }

  void SetUp() override {
    if (!gtk_ready_) GTEST_SKIP() << "no X display with GTK and xdotool";
  }

  // Runs the main loop while xdotool focuses the chooser titled "Kestrino" and runs `steps`
  // (xdotool commands, one after the other), until `finished` holds. A chooser still open after
  // that is closed, so that no answer arrives after the test.
  bool type_into_chooser(const std::vector<std::string>& steps, const std::function<bool()>& finished) {
    // `--sync` waits for a visible window titled exactly "Kestrino". `timeout 20` bounds only this
    // search. Steps are chained with `&&` after 0.3 s pauses, so a failing step stops the rest.
    std::string command = "timeout 20 xdotool search --sync --onlyvisible --name '^Kestrino$' windowfocus --sync %1";
    for (const std::string& step : steps) command += " && sleep 0.3 && xdotool " + step;
    // std::system blocks, so typing runs on its own thread while this thread iterates the GTK main
    // context that the dialog needs to appear and answer.
    std::thread typist([command] { (void)std::system(command.c_str()); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (!finished() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    // Waits for the typist even when the answer came earlier.
    typist.join();
    bool answered = finished();
    // If there is no answer, the chooser is closed and the loop runs up to 5 s more. Its callback,
    // which writes into the test's local result, should then fire before that variable goes out of
    // scope.
    if (GtkWindow* left_open = answered ? nullptr : chooser_window()) {
      gtk_window_close(left_open);
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!finished() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    }
    return answered;
  }

  // Returns the first visible toplevel titled "Kestrino". g_list_model_get_item returns a new
  // reference, which is dropped at once; the window is still held by the toplevel list.
  static GtkWindow* chooser_window() {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
      auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
      g_object_unref(window);
      const char* title = gtk_window_get_title(window);
      if (gtk_widget_get_visible(GTK_WIDGET(window)) && title != nullptr && std::string(title) == "Kestrino") {
        return window;
      }
    }
    return nullptr;
  }

  // Shared by the whole suite: set in SetUpTestSuite and read by each SetUp.
  static inline OwnDisplay* own_display_ = nullptr;
  static inline bool gtk_ready_ = false;
};

// Ctrl+L opens the location entry and Ctrl+A selects the prefilled name, so the typed path
// replaces it; the result must gain ".pdf".
TEST_F(PickerDialogGtk, SaveDialogAcceptsATypedPathAndAddsTheExtension) {
  PickerHome env;
  fs::create_directory(env.home / "out");
  GtkHost host;
  std::optional<PickerResult> result;
  pick_save_path(host, "clip-notes.pdf", "pdf", [&result](PickerResult r) { result = std::move(r); });

  std::string typed = (env.home / "out" / "typed-notes").string();
  ASSERT_TRUE(type_into_chooser({"key ctrl+l", "key ctrl+a", "type --delay 15 '" + typed + "'", "key Return"},
                                [&] { return result.has_value(); }));
  EXPECT_TRUE(result->available);
  EXPECT_EQ(result->path, typed + ".pdf");
  EXPECT_EQ(result->error, std::nullopt);
  EXPECT_TRUE(fs::is_directory(env.home / "Documents" / "Kestrino"));
}

// GTK asked about "typed-notes", not about the existing "typed-notes.pdf" the extension makes of
// it: the dialog opens again on the full name instead of replacing that file unasked.
TEST_F(PickerDialogGtk, SaveDialogAsksAgainWhenTheExtensionLeadsToAnExistingFile) {
  PickerHome env;
  fs::create_directory(env.home / "out");
  std::string typed = (env.home / "out" / "typed-notes").string();
  std::ofstream(typed + ".pdf") << "kept";
  GtkHost host;
  std::optional<PickerResult> result;
  pick_save_path(host, "clip-notes.pdf", "pdf", [&result](PickerResult r) { result = std::move(r); });

  // gtk_file_chooser_get_current_name returns an allocated string, hence g_free. A reopened
  // chooser shows the full "typed-notes.pdf".
  auto asked_again = [&] {
    GtkWindow* window = chooser_window();
    if (window == nullptr) return false;
    char* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(window));
    bool full = name != nullptr && std::string(name) == "typed-notes.pdf";
    g_free(name);
    return full;
  };
  // Stops at whichever comes first, an answer or a re-ask. The next assertion checks that it was
  // the re-ask.
  ASSERT_TRUE(type_into_chooser({"key ctrl+l", "key ctrl+a", "type --delay 15 '" + typed + "'", "key Return"},
                                [&] { return result.has_value() || asked_again(); }));
  ASSERT_FALSE(result.has_value()) << "answered without asking about the existing file";
  // Escape on the reopened chooser cancels: no path, and the existing file keeps "kept".
  ASSERT_TRUE(type_into_chooser({"key Escape"}, [&] { return result.has_value(); }));
  EXPECT_EQ(result->path, std::nullopt);
  std::ifstream kept(typed + ".pdf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

// The folder is typed with a trailing slash, while the expected path has none.
TEST_F(PickerDialogGtk, FolderDialogAcceptsATypedPath) {
  PickerHome env;
  fs::create_directory(env.home / "clips");
  GtkHost host;
  std::optional<PickerResult> result;
  pick_folder(host, [&result](PickerResult r) { result = std::move(r); });

  std::string typed = (env.home / "clips").string();
  ASSERT_TRUE(type_into_chooser({"key ctrl+l", "type --delay 15 '" + typed + "/'", "key Return"},
                                [&] { return result.has_value(); }));
  EXPECT_TRUE(result->available);
  EXPECT_EQ(result->path, typed);
  EXPECT_EQ(result->error, std::nullopt);
}

// Checked before typing: the chooser is neither modal nor transient for any window. Cancelling
// still reports available and no error.
TEST_F(PickerDialogGtk, EscapeCancelsAndTheChooserHasNoOwner) {
  PickerHome env;
  GtkHost host;
  std::optional<PickerResult> result;
  pick_folder(host, [&result](PickerResult r) { result = std::move(r); });

  GtkWindow* window = chooser_window();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(gtk_window_get_modal(window));
  EXPECT_EQ(gtk_window_get_transient_for(window), nullptr);
  ASSERT_TRUE(type_into_chooser({"key Escape"}, [&] { return result.has_value(); }));
  EXPECT_TRUE(result->available);
  EXPECT_EQ(result->path, std::nullopt);
  EXPECT_EQ(result->error, std::nullopt);
}

}  // namespace
}  // namespace kestrino
