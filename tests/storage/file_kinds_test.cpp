// Every file read on behalf of the page or a stored record, made of each kind of thing that is not
// a plain file of fitting size: the call answers at once with a clear error (or goes on without
// that file), and nothing waits for a writer or reads an endless file.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "base/file_read.h"
#include "storage/marks.h"
#include "storage/screenshots.h"
#include "storage_fixture.h"
#include "support/test_host.h"

namespace kestrino {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;

struct Kind {
  std::string name;
  std::function<void(const fs::path&)> make;
  std::string refusal;  // what the error says about it
};

// Bound under a short name (a socket address is short) and then moved into place.
void make_socket(const fs::path& path) {
  testing::TempDir short_home;
  auto bound = short_home / "s";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(bound.native().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, bound.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ::close(fd);  // the socket file stays
  fs::rename(bound, path);
}

// Larger than the limit without taking the space: a sparse file.
void make_oversize(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kStoredFileLimit + 1)), 0);
  ::close(fd);
}

std::vector<Kind> kinds() {
  return {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "不是普通文件"},
      {"socket", make_socket, "不是普通文件"},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "不是普通文件"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory (os error 21)"},
      {"file over the limit", make_oversize, "文件超过 256 MiB 上限"},
  };
}

class FileKinds : public testing::DataDirTest {
 protected:
  // The call's answer; a call that never answers fails here instead of hanging the test.
  testing::Answer answer(const std::string& command, Json args) {
    auto outcome = app.call(command, std::move(args), std::chrono::seconds(30));
    EXPECT_TRUE(outcome.answer.has_value()) << command;
    return outcome.answer.value_or(testing::Answer{false, "<no answer>"});
  }

  fs::path shot_folder() {
    auto folder = screenshots() / "key";
    fs::create_directories(folder);
    return folder;
  }

  TestApp app;
};

TEST_F(FileKinds, StoredNotesAreRefusedAtOnce) {
  for (const Kind& kind : kinds()) {
    auto document = marks_file_path("/v.mp4").value();
    fs::create_directories(document.parent_path());
    kind.make(document);
    auto got = answer("load_marks", {{"videoPath", "/v.mp4"}});
    EXPECT_FALSE(got.ok) << kind.name;
    EXPECT_EQ(got.payload, "读取笔记失败 " + document.string() + ": " + kind.refusal) << kind.name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(document))) << kind.name << ": nothing is set aside";
    fs::remove_all(document);
  }
}

TEST_F(FileKinds, ScreenshotsAreRefusedAtOnce) {
  for (const Kind& kind : kinds()) {
    auto shot = shot_folder() / "m.png";
    kind.make(shot);
    auto got = answer("read_image", {{"path", shot.string()}});
    EXPECT_FALSE(got.ok) << kind.name;
    // A link is followed before anything is opened, and leads out of the screenshots folder.
    std::string expected = kind.name == "link to /dev/zero"
                               ? "截图路径不在 Kestrino 数据目录内"
                               : "读取图片失败：读取文件失败 " + shot.string() + ": " + kind.refusal;
    EXPECT_EQ(got.payload, expected) << kind.name;
    fs::remove_all(shot);
  }
}

TEST_F(FileKinds, CapturesAreRefusedAtOnce) {
  for (const Kind& kind : kinds()) {
    auto capture = shot_folder() / "m.incoming.png";
    auto target = shot_folder() / "m.png";
    kind.make(capture);
    auto got = answer("finalize_screenshot", {{"source", capture.string()}, {"target", target.string()}});
    EXPECT_FALSE(got.ok) << kind.name;
    // The capture's own name must not be a link, so the link is refused before it is looked at.
    std::string refusal = kind.name == "link to /dev/zero" ? "Too many levels of symbolic links (os error 40)"
                                                           : kind.refusal;
    EXPECT_EQ(got.payload, "读取临时截图失败：" + refusal) << kind.name;
    EXPECT_FALSE(fs::exists(target)) << kind.name;
    fs::remove_all(capture);
  }
}

TEST_F(FileKinds, MigrationReportsThemAndGoesOn) {
  for (const Kind& kind : kinds()) {
    fs::create_directories(marks_folder());
    kind.make(marks_folder() / "a.json");
    kind.make(shot_folder() / "m.png");
    testing::write_file(marks_folder() / "b.json", "{}");
    auto got = answer("migrate_local_data", Json::object());
    ASSERT_TRUE(got.ok) << kind.name << got.payload;
    Json report = got.json();
    EXPECT_EQ(report["marks"], 1) << kind.name;
    // A folder named like a screenshot is walked as a folder, not read; a link out of the store
    // is left alone, unread.
    Json errors = Json::array();
    if (kind.name != "link to /dev/zero") errors.push_back((marks_folder() / "a.json").string() + ": " + kind.refusal);
    if (kind.name != "folder" && kind.name != "link to /dev/zero") {
      errors.push_back((shot_folder() / "m.png").string() + ": " + kind.refusal);
    }
    EXPECT_EQ(report["errors"], errors) << kind.name;
    fs::remove_all(marks_folder());
    fs::remove_all(screenshots());
  }
}

TEST_F(FileKinds, ExportsRefuseOrLeaveOutTheImage) {
  for (const Kind& kind : kinds()) {
    auto shot = temp.path() / "shot.png";
    kind.make(shot);
    Json marks = Json::array({Json{{"id", "m1"}, {"timestamp", 1.0}, {"timecode", "00:00:01:00"}, {"note", "n"},
                                   {"screenshot", shot.string()}, {"createdAt", 1}}});
    auto md = answer("export_markdown",
                     {{"videoPath", "/v.mp4"}, {"marks", marks}, {"target", (temp.path() / "md/n.md").string()}});
    // A folder is not a screenshot file: the mark goes out without a picture.
    if (kind.name == "folder") {
      EXPECT_TRUE(md.ok) << md.payload;
    } else {
      EXPECT_FALSE(md.ok) << kind.name;
      EXPECT_EQ(md.payload, "读取截图失败：读取文件失败 " + shot.string() + ": " + kind.refusal) << kind.name;
    }
    auto pdf = answer("export_pdf",
                      {{"videoPath", "/v.mp4"}, {"marks", marks}, {"target", (temp.path() / "n.pdf").string()}});
    EXPECT_TRUE(pdf.ok) << kind.name << ": " << pdf.payload;
    fs::remove_all(shot);
  }
}

}  // namespace
}  // namespace kestrino
