// Every kind of output path, for every command that writes one: written
// (through a link to its target, into a device or FIFO directly), refused up
// front, or a write error naming it; and what is left on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "tests/vadhost/tool.h"

namespace {

using namespace vadhost_test;
namespace fs = std::filesystem;

// One command with its output in the place of "{out}"; `read` is the file
// it reads that the hard-link row aims at.
struct Command {
  const char* name;
  const char* arguments;
  const char* read;
};
const Command Commands[] = {
    {"run", "run in.wav --labels {out} -q", "in.wav"},
    {"sweep", "sweep in.wav --thresholds 2,4 --reference ref.txt --report {out} -q", "ref.txt"},
    {"score", "score ref.txt --reference ref.txt --report {out} -q", "ref.txt"},
};

enum class Expect { Written, Refused, WriteError };

struct OutputKind {
  const char* name;
  // Makes the output in `directory` and returns its path as given.
  std::function<std::string(const fs::path& directory, const Command&)> make;
  Expect expect;
  const char* message;  // in stderr, when not written
};

std::vector<OutputKind> Kinds() {
  std::vector<OutputKind> kinds = {
      {"regular file",
       [](const fs::path& directory, const Command&) {
         std::ofstream(directory / "out.csv") << "old\n";
         return std::string("out.csv");
       },
       Expect::Written, ""},
  };
#ifndef _WIN32
  // Wine's view of links and devices is item of its own (same-file by identity).
  kinds.push_back({"symbolic link",
                   [](const fs::path& directory, const Command&) {
                     fs::create_directories(directory / "target");
                     std::ofstream(directory / "target" / "out.csv") << "old\n";
                     fs::create_symlink("target/out.csv", directory / "out.csv");
                     return std::string("out.csv");
                   },
                   Expect::Written, ""});
  kinds.push_back({"hard link to what it reads",
                   [](const fs::path& directory, const Command& command) {
                     fs::create_hard_link(directory / command.read, directory / "same.csv");
                     return std::string("same.csv");
                   },
                   Expect::Refused, "same.csv"});
  kinds.push_back({"/dev/null", [](const fs::path&, const Command&) { return "/dev/null"; },
                   Expect::Written, ""});
  kinds.push_back({"FIFO",
                   [](const fs::path& directory, const Command&) {
                     EXPECT_EQ(mkfifo((directory / "fifo.csv").c_str(), 0644), 0);
                     return std::string("fifo.csv");
                   },
                   Expect::Written, ""});
  kinds.push_back({"/dev/full", [](const fs::path&, const Command&) { return "/dev/full"; },
                   Expect::WriteError, "/dev/full: cannot write: No space left on device"});
#endif
  return kinds;
}

TEST(Outputs, EveryKindOfOutputForEveryCommand) {
  for (const Command& command : Commands) {
    for (const OutputKind& kind : Kinds()) {
      SCOPED_TRACE(std::string(command.name) + ", " + kind.name);
      const fs::path directory = FreshDirectory("outputs");
      fs::copy_file(VADHOST_EXAMPLE, directory / "in.wav");
      fs::copy_file(fs::path(VADHOST_GOLDEN_DIR) / "speech_labels.txt", directory / "ref.txt");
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
        EXPECT_NE(result.err.find(kind.message), std::string::npos) << result.err;
      }
      EXPECT_EQ(ReadBytes(directory / command.read), readBefore) << "what it reads changed";
      EXPECT_EQ(Temporaries(directory), std::vector<std::string>{});
      if (std::string(kind.name) == "regular file") {
        EXPECT_NE(ReadText(directory / out), "old\n");
      } else if (std::string(kind.name) == "symbolic link") {
        EXPECT_TRUE(fs::is_symlink(directory / out));
        const std::string written = ReadText(directory / "target" / "out.csv");
        EXPECT_NE(written, "old\n");
        EXPECT_FALSE(written.empty());
      } else if (out == "fifo.csv") {
        EXPECT_TRUE(fs::is_fifo(directory / out));
        EXPECT_FALSE(fromFifo.empty());
      } else if (out.rfind("/dev/", 0) == 0) {
        EXPECT_TRUE(fs::is_character_file(out));
      }
    }
  }
}

}  // namespace

namespace {

// Every file a command reads is an input for the same-file check, not only
// the audio: references and presets too. Each is refused before any work.
TEST(Outputs, NoOutputOverwritesAReferenceOrAPreset) {
  const struct {
    const char* arguments;
    const char* file;
  } cases[] = {
      {"run in.wav --labels ref.txt --reference ref.txt", "ref.txt"},
      {"run in.wav --labels ./ref.txt --reference ref.txt", "ref.txt"},
      {"run in.wav --preset mine.toml --labels mine.toml", "mine.toml"},
      {"sweep in.wav --thresholds 4 --reference ref.csv --report ref.csv", "ref.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const fs::path directory = FreshDirectory("same-file");
    fs::copy_file(VADHOST_EXAMPLE, directory / "in.wav");
    fs::copy_file(fs::path(VADHOST_GOLDEN_DIR) / "speech_labels.txt", directory / "ref.txt");
    fs::copy_file(fs::path(VADHOST_GOLDEN_DIR) / "speech_labels.txt", directory / "ref.csv");
    std::ofstream(directory / "mine.toml") << "threshold = 3\n";
    const std::vector<uint8_t> before = ReadBytes(directory / c.file);
    const ToolResult result = RunTool(directory, c.arguments);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find("the same file as"), std::string::npos) << result.err;
    EXPECT_EQ(ReadBytes(directory / c.file), before);
    EXPECT_EQ(Temporaries(directory), std::vector<std::string>{});
  }
}

}  // namespace
