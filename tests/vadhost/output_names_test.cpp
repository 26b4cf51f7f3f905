// Output names made from the input's: {name}, {dir} and {path}, in-process
// and through vadhost run; inputs of the same name in different folders
// named both when they would share an output; folders made for {dir} and
// {path} below the one the pattern names, and never above it.
#include <gtest/gtest.h>

#include "tests/vadhost/tool.h"
#include "tools/vadhost/core/file_io.h"

namespace vadhost_test {
namespace {

namespace fs = std::filesystem;

// Expansion is checked first by calling the library functions directly on a table of inputs, then
// through the tool in a fresh folder tree. The tool test runs the refused commands before the
// accepted one and lists the whole tree around each refusal, so a stray file or folder shows. One
// single-input run then supplies the expected text for the outputs of the run with several inputs.
const std::string Example = VADHOST_EXAMPLE;

TEST(OutputNames, NameDirAndPathComeFromTheInputRelativeToTheCurrentFolder) {
  const std::string here = fs::current_path().u8string();
  const struct {
    std::string input;
    const char* expanded;  // of "out/{dir}|{path}|{name}"
    // False just where the expanded {dir} starts with "..": "a/../../x.wav" reduces to "../x.wav",
    // while "./a/../b/./x.wav" reduces to "b/x.wav" and stays below.
    bool below;
  } cases[] = {
      {"x.wav", "out/.|x|x", true},
      {"a/b/x.y.wav", "out/a/b|a/b/x.y|x.y", true},
      {"./a/../b/./x.wav", "out/b|b/x|x", true},
      {"-", "out/.|stdin|stdin", true},
      {here + "/c/x.wav", "out/c|c/x|x", true},
      {"../x.wav", "out/..|../x|x", false},
      {"a/../../x.wav", "out/..|../x|x", false},
      {fs::current_path().parent_path().u8string() + "/y/x.wav", "out/../y|../y/x|x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Only the last extension goes, so "x.y.wav" gives "x.y". An input in the current folder gives
    // "." for {dir}, not nothing, which keeps "out/{dir}/..." a relative path below out.
    EXPECT_EQ(vadhost::NamedPath("out/{dir}|{path}|{name}", c.input), c.expanded);
    EXPECT_EQ(vadhost::BelowCurrentFolder(c.input), c.below);
  }
#ifdef _WIN32
  // Another drive has no path from here: refused for outputs.
  EXPECT_FALSE(vadhost::BelowCurrentFolder("Q:\\x.wav"));
  EXPECT_EQ(vadhost::NamedPath("{path}", "a\\b\\x.wav"), "a/b/x");
#endif
  EXPECT_TRUE(vadhost::NamesEachInput("out/{path}.txt"));
  // {dir} alone is not enough, since two inputs in one folder would get the same output.
  EXPECT_FALSE(vadhost::NamesEachInput("out/{dir}.txt"));
}

TEST(OutputNames, InputsOfTheSameNameAreNamedAndKeptApartByTheirFolders) {
  const fs::path root = FreshDirectory("output-names");
  // The tool runs one level below root, so ../elsewhere/x.wav is a real file outside its current
  // folder yet still inside the tree that is listed.
  const fs::path directory = root / "work";
  for (const char* folder : {"a", "b", "elsewhere-in"}) fs::create_directories(directory / folder);
  fs::copy_file(Example, directory / "a" / "x.wav");
  fs::copy_file(Example, directory / "b" / "x.wav");
  fs::create_directories(root / "elsewhere");
  fs::copy_file(Example, root / "elsewhere" / "x.wav");
  fs::create_directories(directory / "blocked");
  // A regular file stands where {path} needs the folder blocked/a, so that folder cannot be made.
  WriteBytes(directory / "blocked" / "a", {'f', 'i', 'l', 'e'});
  const std::string outside = (root / "elsewhere" / "x.wav").u8string();
  // Each message is what follows "vadhost run: " on stderr. It quotes the pattern when the pattern
  // or the input's place is at fault, and the expanded path when that one output is: {name} turns
  // both a/x.wav and b/x.wav into out/x.txt.
  const std::pair<std::string, std::string> refused[] = {
      {"a/x.wav b/x.wav --labels out/{name}.txt",
       "--labels out/x.txt: both a/x.wav and b/x.wav would write it; {dir} or {path} in the name "
       "keeps their outputs apart, e.g. --labels 'out/{path}.txt'"},
      {"a/x.wav b/x.wav --labels out/{dir}.txt",
       "--labels out/{dir}.txt: several inputs need {name} or {path} in the output path"},
      {"../elsewhere/x.wav --labels out/{path}.txt",
       "--labels out/{path}.txt: the input ../elsewhere/x.wav is not below the current folder, "
       "so its folder would lead out of the output's; run vadhost from a folder that holds the "
       "inputs"},
      {outside + " --segments {dir}/{name}.csv",
       "--segments {dir}/{name}.csv: the input " + outside +
           " is not below the current folder, so its folder would lead out of the output's; run "
           "vadhost from a folder that holds the inputs"},
      {"a/x.wav --labels nowhere/{path}.txt",
       "--labels nowhere/a/x.txt: directory nowhere/ does not exist"},
      {"a/x.wav --labels blocked/{path}.txt",
       "--labels blocked/a/x.txt: blocked/a is not a directory"},
  };
  // The folder the pattern itself names has to exist already, as the nowhere/ row shows; only
  // those that {dir} and {path} add below it are made.
  fs::create_directories(directory / "out");
  for (const auto& [arguments, message] : refused) {
    SCOPED_TRACE(arguments);
    const auto before = Listing(root);
    const ToolResult result = RunTool(directory, "run " + arguments + " -q");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "vadhost run: " + message + "\n");
    // Equal listings also show that a refusal comes before any folder is made for the outputs.
    EXPECT_EQ(Listing(root), before);
  }
  // {path} and {dir} make the tree the inputs are in, below out/.
  const ToolResult result =
      RunTool(directory,
              "run a/x.wav ./b/x.wav -q --labels out/{path}.txt --segments out/{dir}/{name}.csv "
              "--split out/{path}-{n}.wav");
  ASSERT_EQ(result.status, 0) << result.err;
  // Both inputs are copies of the same example, so one plain run gives the labels expected in both
  // folders.
  const ToolResult single = RunTool(directory, "run a/x.wav -q --labels one.txt");
  ASSERT_EQ(single.status, 0) << single.err;
  for (const char* folder : {"a", "b"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(ReadText(directory / "out" / folder / "x.txt"), ReadText(directory / "one.txt"));
    EXPECT_TRUE(fs::exists(directory / "out" / folder / "x.csv"));
    EXPECT_TRUE(fs::exists(directory / "out" / folder / "x-1.wav"));
  }
  EXPECT_TRUE(Temporaries(root).empty());
}

}  // namespace
}  // namespace vadhost_test
