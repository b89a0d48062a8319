/*
 * Tests the picker commands pick_video_file, pick_folder and pick_save_path through a TestApp. Its
 * host records each FileChooserRequest and answers with scripted FileChooserOutcome values. The
 * tests check how PickerResult is written, how each chooser outcome maps to a result and which
 * filter each kind offers. They also cover extension appending, asking again when an added
 * extension meets an existing file, and the save dialog's start folder. PickerHome gives tests a
 * private HOME with no XDG configuration.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "files/pickers.h"
#include "picker_home.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace kestrino {
namespace {

namespace fs = std::filesystem;
using testing::PickerHome;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;

// Expected values go through the same to_json, so tests compare like with like.
Json picker_json(bool available, std::optional<std::string> path, std::optional<std::string> error) {
  return to_json(PickerResult{available, std::move(path), std::move(error)});
}

// Records a failure when there is no answer or the answer is not ok. With no answer it returns
// null, so the test continues and shows a mismatch.
Json answer_of(TestApp& t, const std::string& command, Json args = Json::object()) {
  auto outcome = t.call(command, std::move(args));
  EXPECT_TRUE(outcome.answer.has_value()) << command;
  if (!outcome.answer) return nullptr;
  EXPECT_TRUE(outcome.answer->ok) << outcome.answer->payload;
  return outcome.answer->json();
}

TEST(Picker, ResultIsWrittenWithItsThreeKeys) {
  // An absent optional is written as null; the key is never left out.
  EXPECT_EQ(to_json(PickerResult{true, "/a/b", std::nullopt}), (Json{{"available", true}, {"path", "/a/b"}, {"error", nullptr}}));
  EXPECT_EQ(to_json(PickerResult{false, std::nullopt, "x"}), (Json{{"available", false}, {"path", nullptr}, {"error", "x"}}));
}

TEST(Picker, VideoFileOffersNoDialog) {
  TestApp t;
  // Two calls show that repeated requests still open no dialog.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(answer_of(t, "pick_video_file"), picker_json(false, std::nullopt, std::nullopt));
  EXPECT_TRUE(t.host.chooser_requests.empty());
}

TEST(Picker, FolderDialogStartsAtHome) {
  PickerHome env;
  TestApp t;
  answer_of(t, "pick_folder");
  ASSERT_EQ(t.host.chooser_requests.size(), 1u);
  const FileChooserRequest& request = t.host.chooser_requests[0];
  EXPECT_EQ(request.action, FileChooserRequest::Action::SelectFolder);
  EXPECT_EQ(request.title, "Kestrino");
  // PickerHome makes HOME the temporary home, so the start folder is that folder.
  EXPECT_EQ(request.start_folder, env.home.path().string());
  EXPECT_TRUE(request.filters.empty());
  EXPECT_EQ(request.default_name, "");
}

TEST(Picker, ChooserOutcomesBecomePickerResults) {
  PickerHome env;
  struct Case {
    std::string command;
    FileChooserOutcome outcome;
    Json expected;
  };
  const std::string bad = "/videos/caf\xE9";
  // A path maps to available with that path. Neither value means the dialog was cancelled. An
  // error alone is dropped and the result is still available with no path. A path with an invalid
  // UTF-8 byte makes available false, with an error naming the path after lossy conversion.
  std::vector<Case> cases = {
      {"pick_folder", {"/videos/clips", std::nullopt}, picker_json(true, "/videos/clips", std::nullopt)},
      {"pick_folder", {std::nullopt, std::nullopt}, picker_json(true, std::nullopt, std::nullopt)},
      {"pick_folder", {std::nullopt, "no display"}, picker_json(true, std::nullopt, std::nullopt)},
      {"pick_folder", {bad, std::nullopt},
       picker_json(false, std::nullopt, "文件夹选择器线程失败：the chosen path is not valid UTF-8: /videos/caf\xEF\xBF\xBD")},
      {"pick_save_path", {"/out/a-notes.pdf", std::nullopt}, picker_json(true, "/out/a-notes.pdf", std::nullopt)},
      {"pick_save_path", {std::nullopt, std::nullopt}, picker_json(true, std::nullopt, std::nullopt)},
      {"pick_save_path", {std::nullopt, "no display"}, picker_json(true, std::nullopt, std::nullopt)},
      {"pick_save_path", {bad + ".pdf", std::nullopt},
       picker_json(false, std::nullopt,
                   "保存对话框线程失败：the chosen path is not valid UTF-8: /videos/caf\xEF\xBF\xBD.pdf")},
  };
  for (const auto& c : cases) {
    TestApp t;
    t.host.chooser_outcome = c.outcome;
    // Only pick_save_path needs defaultName and kind.
    Json args = c.command == "pick_save_path" ? Json{{"defaultName", "a-notes.pdf"}, {"kind", "pdf"}} : Json::object();
    EXPECT_EQ(answer_of(t, c.command, args), c.expected) << c.command << " " << c.expected;
  }
}

TEST(Picker, SaveDialogOffersOneTypeByKind) {
  PickerHome env;
  struct Case {
    std::string kind;
    std::string type;
    std::string pattern;
  };
  std::vector<Case> cases = {
      {"pdf", "PDF", "*.pdf"}, {"markdown", "Markdown", "*.md"}, {"PDF", "Markdown", "*.md"}, {"", "Markdown", "*.md"}};
  for (const auto& c : cases) {
    TestApp t;
    answer_of(t, "pick_save_path", {{"defaultName", " clip-notes.x "}, {"kind", c.kind}});
    ASSERT_EQ(t.host.chooser_requests.size(), 1u);
    const FileChooserRequest& request = t.host.chooser_requests[0];
    EXPECT_EQ(request.action, FileChooserRequest::Action::Save);
    EXPECT_EQ(request.title, "Kestrino");
    // The default name reaches the dialog untouched, with its spaces and ".x" kept.
    EXPECT_EQ(request.default_name, " clip-notes.x ");
    ASSERT_EQ(request.filters.size(), 1u) << c.kind;
    EXPECT_EQ(request.filters[0].name, c.type);
    EXPECT_EQ(request.filters[0].patterns, std::vector<std::string>{c.pattern});
  }
}

TEST(Picker, SavedNameWithoutExtensionGetsTheTypesExtension) {
  PickerHome env;
  struct Case {
    std::string kind;
    std::string chosen;
    std::string answered;
  };
  // A bare name gets the kind's extension. An existing extension is kept even if it belongs to the
  // other type. A dot in a folder name does not count, and a name with only a leading dot counts
  // as having no extension.
  std::vector<Case> cases = {
      {"pdf", "/out/notes", "/out/notes.pdf"},
      {"markdown", "/out/notes", "/out/notes.md"},
      {"pdf", "/out/notes.pdf", "/out/notes.pdf"},
      {"pdf", "/out/notes.md", "/out/notes.md"},
      {"markdown", "/out.d/notes", "/out.d/notes.md"},
      {"markdown", "/out/.notes", "/out/.notes.md"},
  };
  for (const auto& c : cases) {
    TestApp t;
    t.host.chooser_outcome = {c.chosen, std::nullopt};
    EXPECT_EQ(answer_of(t, "pick_save_path", {{"defaultName", ""}, {"kind", c.kind}}),
              picker_json(true, c.answered, std::nullopt))
        << c.chosen;
  }
}

// The chooser confirms replacing only the name it was given: when the extension added after it
// answers leads to an existing file, the dialog asks again on the full name.
TEST(Picker, ExtensionLeadingToAnExistingFileAsksAgain) {
  PickerHome env;
  TempDir out;
  out.write("notes.pdf", "kept");
  std::string bare = (out / "notes").string(), full = (out / "notes.pdf").string();
  std::string fresh = (out / "fresh").string();
  struct Case {
    std::string what;
    std::vector<FileChooserOutcome> outcomes;
    std::optional<std::string> answered;
    std::size_t dialogs;
  };
  // Answering the bare name again triggers yet another question, while a name whose extended form
  // does not exist ends at once.
  std::vector<Case> cases = {
      {"confirmed again", {{bare, std::nullopt}, {full, std::nullopt}}, full, 2},
      {"cancelled the second time", {{bare, std::nullopt}, {std::nullopt, std::nullopt}}, std::nullopt, 2},
      {"another name the second time", {{bare, std::nullopt}, {fresh, std::nullopt}}, fresh + ".pdf", 2},
      {"asked again each time", {{bare, std::nullopt}, {bare, std::nullopt}, {full, std::nullopt}}, full, 3},
      {"a new file needs no second question", {{fresh, std::nullopt}}, fresh + ".pdf", 1},
  };
  for (const auto& c : cases) {
    TestApp t;
    // One queued outcome is used per dialog opened, in order.
    t.host.next_chooser_outcomes.assign(c.outcomes.begin(), c.outcomes.end());
    EXPECT_EQ(answer_of(t, "pick_save_path", {{"defaultName", "clip.pdf"}, {"kind", "pdf"}}),
              picker_json(true, c.answered, std::nullopt))
        << c.what;
    ASSERT_EQ(t.host.chooser_requests.size(), c.dialogs) << c.what;
    // From the second dialog on, the start folder is the chosen folder, the default name is the
    // extended name and the filter is still offered.
    for (std::size_t i = 1; i < c.dialogs; ++i) {
      EXPECT_EQ(t.host.chooser_requests[i].start_folder, out.path().string()) << c.what;
      EXPECT_EQ(t.host.chooser_requests[i].default_name, "notes.pdf") << c.what;
      EXPECT_EQ(t.host.chooser_requests[i].filters.size(), 1u) << c.what;
    }
  }
}

TEST(Picker, SaveDialogStartsInKestrinoUnderDocumentsCreatedFirst) {
  struct Case {
    std::string what;
    std::optional<std::string> user_dirs;  // the contents of user-dirs.dirs
    bool config_home_relative;
    std::string expected;  // under the home folder
  };
  // The cases show that comment lines are skipped and that spaces around the key and '=' are
  // allowed. A trailing slash is accepted. Unquoted values and quoted values that are not under
  // $HOME are passed over, which falls back to Documents.
  std::vector<Case> cases = {
      {"no user-dirs.dirs", std::nullopt, false, "Documents/Kestrino"},
      {"documents relative to home", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n  XDG_DOCUMENTS_DIR = \"$HOME/Papers/\"\n",
       false, "Papers/Kestrino"},
      {"the last line wins", "XDG_DOCUMENTS_DIR=\"$HOME/One\"\nXDG_DOCUMENTS_DIR=\"$HOME/Two\"\n", false,
       "Two/Kestrino"},
      {"lines that are not understood are passed over", "XDG_DOCUMENTS_DIR=Papers\nXDG_DOCUMENTS_DIR=\"Papers\"\n", false,
       "Documents/Kestrino"},
      {"a relative XDG_CONFIG_HOME is ignored", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", true, "Documents/Kestrino"},
  };
  for (const auto& c : cases) {
    PickerHome env;
    fs::path config = env.home / ".config";
    if (c.user_dirs) {
      // The file goes either under .config or under relative-config. The name is made relative
      // because write takes a path inside the temporary home.
      fs::path dir = c.config_home_relative ? env.home / "relative-config" : config;
      env.home.write(fs::relative(dir / "user-dirs.dirs", env.home.path()).string(), *c.user_dirs);
    }
    ScopedEnv config_home("XDG_CONFIG_HOME", c.config_home_relative ? std::optional<std::string>("relative-config")
                                                                     : std::optional<std::string>(config.string()));
    // From the home folder a relative XDG_CONFIG_HOME would find the file, were it used.
    auto previous = fs::current_path();
    // The working directory is restored right after the call, before any ASSERT can leave the
    // test.
    fs::current_path(env.home.path());
    TestApp t;
    answer_of(t, "pick_save_path", {{"defaultName", "n.md"}, {"kind", "markdown"}});
    fs::current_path(previous);
    ASSERT_EQ(t.host.chooser_requests.size(), 1u) << c.what;
    EXPECT_EQ(t.host.chooser_requests[0].start_folder, (env.home / c.expected).string()) << c.what;
    // The start folder must already exist when the dialog opens.
    EXPECT_TRUE(fs::is_directory(env.home / c.expected)) << c.what;
  }
}

TEST(Picker, AbsoluteDocumentsFolderIsUsedAsWritten) {
  PickerHome env;
  TempDir elsewhere;
  // An absolute value, not under $HOME, is used as written, and Kestrino is created beneath it.
  env.home.write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + (elsewhere / "Docs").string() + "\"\n");
  TestApp t;
  answer_of(t, "pick_save_path", {{"defaultName", "n.pdf"}, {"kind", "pdf"}});
  ASSERT_EQ(t.host.chooser_requests.size(), 1u);
  EXPECT_EQ(t.host.chooser_requests[0].start_folder, (elsewhere / "Docs" / "Kestrino").string());
  EXPECT_TRUE(fs::is_directory(elsewhere / "Docs" / "Kestrino"));
}

TEST(Picker, SaveDialogOpensEvenWhenItsFolderCannotBeMade) {
  PickerHome env;
  // With a file named Documents, the folder cannot be created. The dialog still opens there, and
  // the default outcome is a cancel.
  env.home.write("Documents", "a file where the folder should be");
  TestApp t;
  EXPECT_EQ(answer_of(t, "pick_save_path", {{"defaultName", "n.pdf"}, {"kind", "pdf"}}),
            picker_json(true, std::nullopt, std::nullopt));
  ASSERT_EQ(t.host.chooser_requests.size(), 1u);
  EXPECT_EQ(t.host.chooser_requests[0].start_folder, (env.home / "Documents" / "Kestrino").string());
}

}  // namespace
}  // namespace kestrino
