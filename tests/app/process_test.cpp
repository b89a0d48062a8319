/*
 * Runs the log probe as a child process through the shell and checks its standard error and exit
 * status. The tests cover the level, target and message filters read from KESTRINO_LOG, the line
 * format, colour from KESTRINO_LOG_STYLE, frontend messages sent through the command table, and
 * the panic hook. Each test goes through run_probe, which starts a new process per call, so every
 * case gets a logger set up only from the environment it names.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>

#include "support/temp_dir.h"

namespace kestrino {
namespace {

// exit_code stays -1 when the child did not exit normally, for instance when a signal ended it.
struct ProcessOutcome {
  int exit_code = -1;
  std::string stderr_text;
};

// Runs the probe with the given environment assignments; standard error goes to a file, so it is
// never a terminal.
ProcessOutcome run_probe(const std::string& env, const std::string& args) {
  testing::TempDir dir;
  auto err = dir / "stderr.txt";
  // Both logging variables are removed first, so the environment of the test run cannot change
  // what the probe prints; the case's own assignments come after and take effect. Values holding
  // spaces must arrive already quoted, as the cases below do.
  std::string command = "env -u KESTRINO_LOG -u KESTRINO_LOG_STYLE " + env + " " + KESTRINO_LOG_PROBE + " " + args +
                        " 2>" + err.string();
  int status = std::system(command.c_str());
  ProcessOutcome outcome;
  // std::system returns a wait status, which the wait macros decode.
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  FILE* f = std::fopen(err.c_str(), "rb");
  char buffer[4096];
  // Reads in 4096-byte chunks until fread returns zero; if the file could not be opened, the text
  // stays empty.
  for (std::size_t n; f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) outcome.stderr_text.append(buffer, n);
  if (f) std::fclose(f);
  return outcome;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ProcessLogging, FilterFromTheEnvironment) {
  struct Case {
    std::string env;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // With no variable, the default shows info and above. An empty value leaves only errors. A bare
  // target shows only that target's lines. An invalid directive is reported and skipped while the
  // rest still applies. Text after the slash filters by message.
  std::vector<Case> cases = {
      {"", {"an error line", "a warn line", "an info line"}, {"a debug line"}},
      {"KESTRINO_LOG=", {"an error line"}, {"a warn line", "an info line"}},
      {"KESTRINO_LOG=debug", {"an info line", "a debug line"}, {"a trace line"}},
      {"KESTRINO_LOG=kestrino_lib::storage", {"a warn line"}, {"an error line", "an info line"}},
      {"'KESTRINO_LOG=warn,x=y=z'",
       {"warning: invalid logging spec 'x=y=z', ignoring it", "a warn line"},
       {"an info line"}},
      {"'KESTRINO_LOG=info/info line'", {"an info line"}, {"an error line"}},
  };
  for (const auto& c : cases) {
    auto outcome = run_probe(c.env, "lines");
    EXPECT_EQ(outcome.exit_code, 0);
    for (const auto& p : c.present) EXPECT_TRUE(has(outcome.stderr_text, p)) << c.env << " lacks " << p;
    for (const auto& a : c.absent) EXPECT_FALSE(has(outcome.stderr_text, a)) << c.env << " has " << a;
  }
}

// The message filter reads a line of any length: the line is matched, or left out, as a short one.
TEST(ProcessLogging, MessageFilterReadsLinesOfAnyLength) {
  // 10 << 20 is 10485760, so the probe writes ten MiB of x before " end".
  const std::string ten_mib = std::to_string(10 << 20);
  const std::string line = std::string(10 << 20, 'x') + " end\n";
  struct Case {
    std::string filter;
    bool long_line, short_line;
    std::string warning;
  };
  const Case cases[] = {
      {"info/x end$", true, false, ""},
      {"info/^x+ end$", true, false, ""},
      {"info/short|^x{3}", true, true, ""},
      {"info/y end", false, false, ""},
      {"info/short", false, true, ""},
      // An invalid pattern is reported and filters nothing.
      {"info/(x", true, true, "warning: invalid regex filter - "},
  };
  for (const auto& c : cases) {
    auto outcome = run_probe("'KESTRINO_LOG=" + c.filter + "'", "long " + ten_mib);
    EXPECT_EQ(outcome.exit_code, 0) << c.filter;
    EXPECT_EQ(has(outcome.stderr_text, line), c.long_line) << c.filter;
    EXPECT_EQ(has(outcome.stderr_text, "a short line"), c.short_line) << c.filter;
    // has(text, "") is true, because find of an empty string answers 0, so this check only binds
    // in the case that expects a warning.
    EXPECT_TRUE(has(outcome.stderr_text, c.warning)) << c.filter;
  }
}

TEST(ProcessLogging, LineCarriesLevelAndTarget) {
  auto text = run_probe("", "lines").stderr_text;
  // Expects a UTC timestamp, then the level padded to five characters plus a space, then the
  // target in brackets, then the message.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ WARN  kestrino_lib::storage\] a warn line\n)")))
      << text;
}

TEST(ProcessLogging, ColourStyle) {
  EXPECT_TRUE(has(run_probe("KESTRINO_LOG_STYLE=always", "lines").stderr_text, "\x1b["));
  EXPECT_FALSE(has(run_probe("KESTRINO_LOG_STYLE=never", "lines").stderr_text, "\x1b["));
  EXPECT_FALSE(has(run_probe("KESTRINO_LOG_STYLE=auto", "lines").stderr_text, "\x1b["));
}

TEST(ProcessLogging, FrontendLinesKeepTheMessageUnchanged) {
  // The shell turns the printf into one argument with a real line break inside it; the log line
  // must carry that break unescaped.
  auto text = run_probe("", "frontend \"$(printf 'two\\nlines')\"").stderr_text;
  EXPECT_TRUE(has(text, "INFO  kestrino_lib] [frontend] two\nlines\n")) << text;
  auto empty = run_probe("", "frontend ''").stderr_text;
  // An empty message still leaves the space after the tag before the line ends.
  EXPECT_TRUE(has(empty, "INFO  kestrino_lib] [frontend] \n")) << empty;
  EXPECT_FALSE(has(run_probe("KESTRINO_LOG=warn", "frontend hidden").stderr_text, "hidden"));
}

TEST(ProcessPanic, HookPrintsExactlyItsLineAndExits101) {
  auto with_message = run_probe("", "panic");
  EXPECT_EQ(with_message.exit_code, 101);
  // regex_match must cover all of standard error, so nothing else may be printed; the location
  // ends in a colon, and the message follows on its own line.
  EXPECT_TRUE(std::regex_match(with_message.stderr_text,
                               std::regex(R"(\[kestrino panic\] panicked at [^\n]*log_probe\.cpp:\d+:\d+:\nthe message\n)")))
      << with_message.stderr_text;

  auto silent = run_probe("", "panic-silent");
  EXPECT_EQ(silent.exit_code, 101);
  EXPECT_TRUE(std::regex_match(silent.stderr_text,
                               std::regex(R"(\[kestrino panic\] panicked at [^\n]*log_probe\.cpp:\d+:\d+\n)")))
      << silent.stderr_text;

  // An exception that leaves main goes through the same hook, with exit code 101 and its text as
  // the message.
  auto escaped = run_probe("", "throw");
  EXPECT_EQ(escaped.exit_code, 101);
  EXPECT_TRUE(has(escaped.stderr_text, "[kestrino panic] panicked at ")) << escaped.stderr_text;
  EXPECT_TRUE(has(escaped.stderr_text, ":\nescaped\n"));
}

}  // namespace
}  // namespace kestrino
