// The guard around the test run (tests/machine-state) on a small tree of its own: every change to an
// entry's mode, owner, size or time, every entry added or removed is listed, links are not followed,
// and a left-over named process or listening socket of this run is listed while another run's is not.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

// A copy of busybox, whose name tells it to run the applet its first argument names.
const char* const kProbe = "busybox-probe";

// <dir>/tree (a root, with its "build" folder skipped), <dir>/home (a home), <dir>/outside (neither).
struct Scene {
  // Declared first because the members below are initialised from it. Members are destroyed in
  // reverse, so the processes go before the directory that holds their program.
  ScratchDir dir;
  // write() returns the path of the file, so two steps up from tree/etc/passwd lead to the tree
  // itself. The 11 bytes written here are the size that the SizeChangedAtTheSameTime case expects.
  fs::path tree = dir.write("tree/etc/passwd", "root:x:0:0\n").parent_path().parent_path();
  fs::path home = dir.write("home/.profile", "umask 022\n").parent_path();
  fs::path outside = dir.write("outside/file", "outside\n");
  // The scratch path makes the mark differ between scenes, so a scene does not take another's
  // processes for its own.
  std::string mark = "machine-state-test " + dir.path().string();
  std::uint16_t port = free_port();
  std::vector<std::unique_ptr<Process>> processes;

  // Everything a case changes or removes must exist before the record is made, including the
  // entries in the skipped places.
  Scene() {
    dir.write("tree/bin/tool", "#!/bin/sh\n");
    dir.write("tree/build/output", "");
    dir.write("home/notes", "");
    dir.write("home/.cache/ccache/entry", "");
    fs::create_symlink(outside, tree / "etc/link");
  }

  // Runs the script with "record" or "compare" on the same state file. That file lies beside tree
  // and home, not inside them, so writing it does not count as a change. The environment carries
  // the mark by which the script tells this run's processes from others.
  [[nodiscard]] RunResult guard(const std::string& action) const {
    return run(OSTREL_SOURCE_DIR "/tests/machine-state",
               {.args = {action, (dir / "state").string(), "--root", tree.string(), "--home", home.string(), "--skip",
                         (tree / "build").string(), "--name", kProbe},
                .env = {{"OSTREL_TEST_RUN", mark}}});
  }

  // A program that stays, named kProbe, carrying this run's mark or another's.
  const Process& start(bool this_run, const std::vector<std::string>& args) {
    const auto program = dir / kProbe;
    // The copy is made once per scene and shared by later starts.
    if (!fs::exists(program)) fs::copy_file("/bin/busybox", program);
    processes.push_back(std::make_unique<Process>(
        Process::start(program.string(), {.args = args, .env = {{"OSTREL_TEST_RUN", this_run ? mark : "another run"}}})));
    // The reference stays valid when the vector grows, since the vector holds pointers and the
    // Process itself does not move.
    return *processes.back();
  }

  void start_listening(bool this_run) {
    // With -f the server stays in the foreground, so the pid that was started is also the one that
    // owns the socket.
    const Process& listener = start(this_run, {"httpd", "-f", "-p", "127.0.0.1:" + std::to_string(port), "-h", dir.path().string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The process exists before it has bound its port. Without this wait of at most 10 s, polled
    // every 10 ms, a comparison could run too early to see the socket.
    while (!process_listens_on(listener.pid(), port) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

void set_mtime(const fs::path& path, time_t seconds) {
  const std::array<timespec, 2> times{timespec{seconds, 0}, timespec{seconds, 0}};
  // AT_SYMLINK_NOFOLLOW stamps a link itself and not its target, which the ALinkChangedItself case
  // depends on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), AT_SYMLINK_NOFOLLOW), 0);
}

struct Case {
  std::string name;
  std::function<void(Scene&)> change;
  // One pattern per listed line, in order; "{root}" stands for the scene's directory, "{port}" for its port.
  std::vector<std::string> listed;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Fills in the scene's values, which are known only at run time, while the patterns are fixed when
// the suite is instantiated. A value must not contain its own placeholder, or the replacing would
// not end.
std::string filled(std::string pattern, const Scene& scene) {
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"{root}", scene.dir.path().string()},
                                    std::pair<std::string, std::string>{"{port}", std::to_string(scene.port)}}) {
    for (auto at = pattern.find(name); at != std::string::npos; at = pattern.find(name)) pattern.replace(at, name.size(), value);
  }
  return pattern;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline() yields no extra empty line after a final newline, so the count equals the number of
  // lines printed.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class MachineState : public ::testing::TestWithParam<Case> {};

// Records the scene, applies the change and compares. An empty list expects status 0 and no
// output; otherwise status 1, a heading and then the listed lines in order.
TEST_P(MachineState, ListsWhatChangedSinceTheRecord) {
  Scene scene;
  const RunResult recorded = scene.guard("record");
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  GetParam().change(scene);
  // GTEST_SKIP in a case returns from its lambda alone, so the test body has to stop here by
  // itself.
  if (IsSkipped()) return;
  const RunResult compared = scene.guard("compare");

  EXPECT_EQ(compared.err, "");
  if (GetParam().listed.empty()) {
    EXPECT_EQ(compared.status, 0);
    EXPECT_EQ(compared.out, "");
    return;
  }
  EXPECT_EQ(compared.status, 1);
  const auto lines = lines_of(compared.out);
  // One more than the patterns because of the heading. A mismatch ends the test here, before the
  // loop could index past the lines.
  ASSERT_EQ(lines.size(), GetParam().listed.size() + 1) << compared.out;
  EXPECT_EQ(lines[0], "The test run left the machine changed:");
  for (std::size_t i = 0; i < GetParam().listed.size(); ++i) {
    EXPECT_THAT(lines[i + 1], ::testing::MatchesRegex(filled(GetParam().listed[i], scene)));
  }
}

// An entry is shown as type, mode, owner:group, size and time. Adding or removing a file also
// alters the time of its directory, which therefore gets a "changed" line of its own. Lines go by
// kind, added before changed before removed, so tree/etc/new comes ahead of tree/etc.
INSTANTIATE_TEST_SUITE_P(
    Guard, MachineState,
    ::testing::Values(
        Case{"NothingChanged", [](Scene&) {}, {}},
        Case{"ModeChanged", [](Scene& s) { fs::permissions(s.tree / "etc/passwd", fs::perms(0744)); },
             {"changed: {root}/tree/etc/passwd \\(f 644 .* -> f 744 .*\\)"}},
        Case{"OwnerChanged",
             [](Scene& s) {
               // Only root gives a file away; anyone may hand it to one of their other groups, or keep it.
               if (::geteuid() == 0) ASSERT_EQ(::chown((s.tree / "etc/passwd").c_str(), 65534, 65534), 0);
               else GTEST_SKIP() << "only root changes a file's owner";
             },
             {"changed: {root}/tree/etc/passwd \\(f 644 root:root .* -> f 644 [a-z]+:[a-z]+ .*\\)"}},
        Case{"SizeChangedAtTheSameTime",
             [](Scene& s) {
               // The old times are kept so that they can be put back after the write; the size is
               // then what gives the change away.
               struct stat before {};
               ASSERT_EQ(::stat((s.tree / "etc/passwd").c_str(), &before), 0);
               // Appends 15 bytes to the 11 already there, hence the 26 in the pattern.
               std::ofstream(s.tree / "etc/passwd", std::ios::app) << "nobody:x:65534\n";
               const std::array<timespec, 2> times{before.st_atim, before.st_mtim};
               ASSERT_EQ(::utimensat(AT_FDCWD, (s.tree / "etc/passwd").c_str(), times.data(), 0), 0);
             },
             {"changed: {root}/tree/etc/passwd \\(f 644 [^ ]+ 11 .* -> f 644 [^ ]+ 26 .*\\)"}},
        Case{"TimeChanged", [](Scene& s) { set_mtime(s.tree / "bin/tool", 1'000'000'000); },
             {"changed: {root}/tree/bin/tool \\(f .* -> f [0-9]+ [^ ]+ 10 1000000000\\.0+\\)"}},
        Case{"Added", [](Scene& s) { s.dir.write("tree/etc/new", ""); },
             {"added: {root}/tree/etc/new \\(f .*\\)", "changed: {root}/tree/etc \\(d .*\\)"}},
        Case{"Removed", [](Scene& s) { fs::remove(s.tree / "bin/tool"); },
             {"changed: {root}/tree/bin \\(d .*\\)", "removed: {root}/tree/bin/tool \\(f .*\\)"}},
        Case{"ALinkChangedItself", [](Scene& s) { set_mtime(s.tree / "etc/link", 1'000'000'000); },
             {"changed: {root}/tree/etc/link \\(l 777 .* -> l 777 .* 1000000000\\.0+\\)"}},
        Case{"WhatALinkLeadsToIsNotFollowed",
             [](Scene& s) {
               // The tree reaches this file through etc/link, whose own entry is untouched, so
               // neither the new mode nor the new time may be listed.
               fs::permissions(s.outside, fs::perms(0600));
               set_mtime(s.outside, 1'000'000'000);
             },
             {}},
        Case{"TheSkippedFolder",
             [](Scene& s) {
               // A new entry also changes the time of build itself, so the skip has to cover the
               // folder as well as its contents.
               s.dir.write("tree/build/more", "");
               fs::permissions(s.tree / "build/output", fs::perms(0600));
             },
             {}},
        Case{"AHiddenDirectoryOfTheHome",
             [](Scene& s) {
               s.dir.write("home/.cache/ccache/more", "");
               // Removing ccache changes the time of .cache, so the hidden directory's own entry
               // must stay unlisted too, unlike a hidden file directly in the home.
               fs::remove_all(s.home / ".cache/ccache");
             },
             {}},
        Case{"AHiddenFileOfTheHome", [](Scene& s) { fs::permissions(s.home / ".profile", fs::perms(0600)); },
             {"changed: {root}/home/.profile \\(f 644 .* -> f 600 .*\\)"}},
        Case{"AFileInTheHome", [](Scene& s) { fs::remove(s.home / "notes"); },
             {"changed: {root}/home \\(d .*\\)", "removed: {root}/home/notes \\(f .*\\)"}},
        Case{"ANamedProgramOfThisRun", [](Scene& s) { s.start(true, {"sleep", "60"}); },
             {"running: busybox-probe \\(pid [0-9]+\\): {root}/busybox-probe sleep 60"}},
        Case{"ANamedProgramOfAnotherRun", [](Scene& s) { s.start(false, {"sleep", "60"}); }, {}},
        Case{"AListeningSocketOfThisRun", [](Scene& s) { s.start_listening(true); },
             {"running: busybox-probe \\(pid [0-9]+\\): {root}/busybox-probe httpd -f -p 127.0.0.1:{port} .*",
              "listening: tcp LISTEN [0-9]+ [0-9]+ 127.0.0.1:{port} .*\"busybox-probe\",pid=[0-9]+.*"}},
        Case{"AListeningSocketOfAnotherRun", [](Scene& s) { s.start_listening(false); }, {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel::test
