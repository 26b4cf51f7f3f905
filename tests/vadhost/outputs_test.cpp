// Every kind of output path, for every command that writes one: written
// (through a link to its target, into a device or FIFO directly), refused up
// front, or a write error naming it; and what is left on disk.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/vadhost/tool.h"

namespace {

using namespace vadhost_test;
namespace fs = std::filesystem;

// One command with its output in the place of "{out}"; `read` is the file
// it reads that the rows of links and case variants aim at.
struct Command {
  const char* name;
  const char* arguments;
  const char* read;
};
const Command Commands[] = {
    {"run", "run in.wav --labels {out} -q", "in.wav"},
    {"sweep", "sweep in.wav --thresholds 2,4 --reference ref.csv --report {out} -q", "ref.csv"},
    {"score", "score ref.csv --reference ref.csv --report {out} -q", "ref.csv"},
};

enum class Expect { Written, Refused, WriteError };

struct OutputKind {
  const char* name;
  // Makes the output in `directory` and returns its path as given.
  std::function<std::string(const fs::path& directory, const Command&)> make;
  Expect expect;
  const char* message;  // in stderr on a write error; a refusal names the output
};

#ifdef _WIN32
// Under Wine, where Unix paths such as /dev/null reach the system's devices.
bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll"), "wine_get_version") != nullptr;
}
#endif

// Whether `path` is a character device, as the system reports it.
bool IsCharacterDevice(const std::string& path) {
#ifdef _WIN32
  const HANDLE file = CreateFileW(fs::u8path(path).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool character = GetFileType(file) == FILE_TYPE_CHAR;
  CloseHandle(file);
  return character;
#else
  return fs::is_character_file(path);
#endif
}

// A row whose output is the device `path`.
std::function<std::string(const fs::path&, const Command&)> Device(const char* path) {
  return [path](const fs::path&, const Command&) { return std::string(path); };
}

std::vector<OutputKind> Kinds() {
  std::vector<OutputKind> kinds = {
      {"regular file",
       [](const fs::path& directory, const Command&) {
         std::ofstream(directory / "out.csv") << "old\n";
         return std::string("out.csv");
       },
       Expect::Written, ""},
      {"symbolic link",
       [](const fs::path& directory, const Command&) {
         fs::create_directories(directory / "target");
         std::ofstream(directory / "target" / "out.csv") << "old\n";
         std::string error;
         EXPECT_TRUE(MakeSymlink("target/out.csv", directory / "out.csv", &error)) << error;
         return std::string("out.csv");
       },
       Expect::Written, ""},
      {"hard link to what it reads",
       [](const fs::path& directory, const Command& command) {
         fs::create_hard_link(directory / command.read, directory / "same.csv");
         return std::string("same.csv");
       },
       Expect::Refused, ""},
      {"symbolic link to what it reads",
       [](const fs::path& directory, const Command& command) {
         std::string error;
         EXPECT_TRUE(MakeSymlink(command.read, directory / "same.csv", &error)) << error;
         return std::string("same.csv");
       },
       Expect::Refused, ""},
  };
#ifdef _WIN32
  // File names are compared in any case: IN.WAV is in.wav.
  kinds.push_back({"case variant of what it reads",
                   [](const fs::path&, const Command& command) {
                     std::string upper = command.read;
                     for (char& c : upper) c = static_cast<char>(std::toupper(c));
                     return upper;
                   },
                   Expect::Refused, ""});
  kinds.push_back({"NUL", Device("NUL"), Expect::Written, ""});
  const bool unixDevices = UnderWine();
#else
  const bool unixDevices = true;
  // Windows has no FIFOs.
  kinds.push_back({"FIFO",
                   [](const fs::path& directory, const Command&) {
                     EXPECT_EQ(mkfifo((directory / "fifo.csv").c_str(), 0644), 0);
                     return std::string("fifo.csv");
                   },
                   Expect::Written, ""});
#endif
  if (unixDevices) {
    kinds.push_back({"/dev/null", Device("/dev/null"), Expect::Written, ""});
    kinds.push_back({"/dev/full", Device("/dev/full"), Expect::WriteError,
                     "/dev/full: cannot write: No space left on device"});
  }
  return kinds;
}

TEST(Outputs, EveryKindOfOutputForEveryCommand) {
  for (const Command& command : Commands) {
    for (const OutputKind& kind : Kinds()) {
      SCOPED_TRACE(std::string(command.name) + ", " + kind.name);
      const fs::path directory = FreshDirectory("outputs");
      fs::copy_file(VADHOST_EXAMPLE, directory / "in.wav");
      fs::copy_file(fs::path(VADHOST_GOLDEN_DIR) / "speech_labels.txt", directory / "ref.csv");
      const std::string out = kind.make(directory, command);
      const std::vector<uint8_t> readBefore = ReadBytes(directory / command.read);
      // A FIFO needs its reader, as a shell pipeline would have one.
      std::string fromFifo;
      std::thread reader;
      if (out == "fifo.csv") {
        reader = std::thread([&] {
          std::ifstream fifo(directory / out, std::ios::binary);
          fromFifo.assign(std::istreambuf_iterator<char>(fifo), std::istreambuf_iterator<char>());
        });
      }
      std::string arguments = command.arguments;
      arguments.replace(arguments.find("{out}"), 5, out);
      const ToolResult result = RunTool(directory, arguments);
      if (reader.joinable()) reader.join();

      switch (kind.expect) {
        case Expect::Written: EXPECT_EQ(result.status, 0) << result.err; break;
        case Expect::Refused: EXPECT_EQ(result.status, 2) << result.err; break;
        case Expect::WriteError: EXPECT_EQ(result.status, 1) << result.err; break;
      }
      if (kind.expect != Expect::Written) {
        const std::string named = kind.expect == Expect::Refused ? out : kind.message;
        EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
      }
      EXPECT_EQ(ReadBytes(directory / command.read), readBefore) << "what it reads changed";
      EXPECT_EQ(Temporaries(directory), std::vector<std::string>{});
      if (std::string(kind.name) == "regular file") {
        EXPECT_NE(ReadText(directory / out), "old\n");
      } else if (std::string(kind.name) == "symbolic link") {
        // Written through the link, which still leads there (Wine cannot
        // tell a link, but a replaced one would read differently).
#ifndef _WIN32
        EXPECT_TRUE(fs::is_symlink(directory / out));
#endif
        const std::string written = ReadText(directory / "target" / "out.csv");
        EXPECT_NE(written, "old\n");
        EXPECT_FALSE(written.empty());
        EXPECT_EQ(ReadText(directory / out), written);
      } else if (out == "fifo.csv") {
        EXPECT_TRUE(fs::is_fifo(directory / out));
        EXPECT_FALSE(fromFifo.empty());
      } else if (out.rfind("/dev/", 0) == 0 || out == "NUL") {
        EXPECT_TRUE(IsCharacterDevice(out));
      }
      // Before its target, which Wine would not let it outlive.
      if (std::string(kind.name).find("symbolic link") != std::string::npos)
        RemoveSymlink(directory / out);
    }
  }
}

}  // namespace

namespace {

// Every file a command reads is an input for the same-file check, not only
// the audio: references, presets and a file on standard input too. Each is
// refused before any work.
TEST(Outputs, NoOutputOverwritesAReferenceOrAPreset) {
  const struct {
    const char* arguments;
    const char* file;
    const char* stdinFile;
  } cases[] = {
      {"run in.wav --labels ref.txt --reference ref.txt", "ref.txt", ""},
      {"run in.wav --labels ./ref.txt --reference ref.txt", "ref.txt", ""},
      {"run in.wav --preset mine.toml --labels mine.toml", "mine.toml", ""},
      {"sweep in.wav --thresholds 4 --reference ref.csv --report ref.csv", "ref.csv", ""},
      {"run - --output in.wav", "in.wav", "in.wav"},
      {"sweep - --thresholds 4 --report ./ref.csv", "ref.csv", "ref.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const fs::path directory = FreshDirectory("same-file");
    fs::copy_file(VADHOST_EXAMPLE, directory / "in.wav");
    fs::copy_file(fs::path(VADHOST_GOLDEN_DIR) / "speech_labels.txt", directory / "ref.txt");
    fs::copy_file(fs::path(VADHOST_GOLDEN_DIR) / "speech_labels.txt", directory / "ref.csv");
    std::ofstream(directory / "mine.toml") << "threshold = 3\n";
    const std::vector<uint8_t> before = ReadBytes(directory / c.file);
    const ToolResult result = RunTool(directory, c.arguments, c.stdinFile);
    EXPECT_EQ(result.status, 2) << result.err;
    const bool same = result.err.find("the same file as") != std::string::npos;
#ifdef _WIN32
    // cmd's redirection holds a file on standard input open for reading
    // only: writing it is refused first.
    const bool held =
        *c.stdinFile && result.err.find("cannot write the file that is there") != std::string::npos;
#else
    const bool held = false;
#endif
    EXPECT_TRUE(same || held) << result.err;
    EXPECT_EQ(ReadBytes(directory / c.file), before);
    EXPECT_EQ(Temporaries(directory), std::vector<std::string>{});
  }
}

#ifndef _WIN32
// A file that is replaced keeps its permissions, and one that may not be
// written is refused before any work and left as it was (checked as another
// user where the tests run as root, who may write anything).
TEST(Outputs, AReplacedFileKeepsItsPermissionsAndAProtectedOneIsRefused) {
  const fs::path directory = FreshDirectory("permissions");
  fs::copy_file(VADHOST_EXAMPLE, directory / "in.wav");
  const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
  std::ofstream(directory / "private.txt") << "old\n";
  fs::permissions(directory / "private.txt", owner);
  ToolResult result = RunTool(directory, "run in.wav --labels private.txt -q");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(ReadText(directory / "private.txt"), "old\n");
  EXPECT_EQ(fs::status(directory / "private.txt").permissions(), owner);

  std::ofstream(directory / "protected.txt") << "old\n";
  fs::permissions(directory / "protected.txt",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(directory, fs::perms::all);
  const std::string user = geteuid() == 0 ? "runuser -u nobody -- " : "";
  // A checkout below a private folder (root's home) is out of another
  // user's reach: then there is no one to try it as.
  if (!user.empty() && std::system((user + "test -x '" + (ProgramDirectory() / "vadhost").string() +
                                    "' -a -w '" + directory.string() + "'")
                                       .c_str()) != 0)
    GTEST_SKIP() << "user nobody cannot reach " << directory << " or the tool";
  result = RunTool(directory, "run in.wav --labels protected.txt -q", "", user);
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_NE(result.err.find(
                "--labels protected.txt: cannot write the file that is there: Permission denied"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(ReadText(directory / "protected.txt"), "old\n");
  EXPECT_EQ(Temporaries(directory), std::vector<std::string>{});
}
#endif

}  // namespace
