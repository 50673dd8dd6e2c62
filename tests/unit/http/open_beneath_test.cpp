// Opening beneath a directory: what lies in it opens, through symlinks that stay in it; ".." and
// symlinks that lead out are refused, at the last step or on the way, both by the kernel's resolution
// and by the real-path check that stands in for it on kernels without openat2.
#include "http/open_beneath.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "support/scratch_dir.hpp"

namespace ostrel::http {
namespace {

namespace fs = std::filesystem;

struct Case {
  std::string name;
  std::string path;      // opened beneath "root"
  std::string content;   // what it reads, or empty when refused
  int error = 0;         // the refusal
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

using Opener = std::function<tl::expected<FileDescriptor, int>(int, const char*)>;

class OpenBeneath : public ::testing::TestWithParam<Case> {
 protected:
  OpenBeneath() {
    dir_.write("root/inside.txt", "inside");
    dir_.write("root/sub/deep.txt", "deep");
    dir_.write("secret", "outside");
    fs::create_symlink("inside.txt", dir_ / "root/link-inside");
    fs::create_symlink("../inside.txt", dir_ / "root/sub/link-up-inside");
    fs::create_symlink("../secret", dir_ / "root/link-out");
    fs::create_symlink((dir_ / "secret").string(), dir_ / "root/link-absolute");
    fs::create_symlink("/etc/passwd", dir_ / "root/link-passwd");
    fs::create_symlink("..", dir_ / "root/up");
    fs::create_symlink("../../secret", dir_ / "root/sub/link-two-up");
  }

  std::string read_through(const Opener& open) const {
    const FileDescriptor root(::open((dir_ / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto file = open(root.get(), GetParam().path.c_str());
    if (!file) {
      EXPECT_EQ(file.error(), GetParam().error) << GetParam().path;
      return {};
    }
    std::array<char, 64> buffer{};
    const ssize_t count = ::read(file->get(), buffer.data(), buffer.size());
    return count > 0 ? std::string(buffer.data(), static_cast<std::size_t>(count)) : std::string();
  }

  test::ScratchDir dir_;
};

constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

TEST_P(OpenBeneath, ByTheKernel) {
  const auto content = read_through([](int root, const char* name) { return open_beneath(root, name, kFlags, false); });
  EXPECT_EQ(content, GetParam().content);
}

TEST_P(OpenBeneath, ByTheRealPathCheck) {
  const auto content = read_through([](int root, const char* name) { return open_checking_real_path(root, name, kFlags); });
  EXPECT_EQ(content, GetParam().content);
}

// The kernel refuses a step out before the open (EXDEV); the check may find an absolute link's target
// missing first, which is still no file of the directory. Only what both answer alike is listed.
INSTANTIATE_TEST_SUITE_P(
    Paths, OpenBeneath,
    ::testing::Values(Case{"AFileInIt", "inside.txt", "inside"}, Case{"AFileInASubdirectory", "sub/deep.txt", "deep"},
                      Case{"ALinkThatStaysIn", "link-inside", "inside"},
                      Case{"ALinkUpThatStaysIn", "sub/link-up-inside", "inside"},
                      Case{"DotDot", "../secret", "", EXDEV}, Case{"ALinkOut", "link-out", "", EXDEV},
                      Case{"AnAbsoluteLinkOut", "link-absolute", "", EXDEV},
                      Case{"ALinkToThePasswordFile", "link-passwd", "", EXDEV},
                      Case{"ADirectoryLinkOutOnTheWay", "up/secret", "", EXDEV},
                      Case{"ALinkTwoUp", "sub/link-two-up", "", EXDEV}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel::http
