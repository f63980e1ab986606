// The command line's paths: output files that would destroy data or cannot be written are
// refused before anything is opened, the log is appended to with a header, images are named as
// positional words, and the conventional forms of options work.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "cli_process.h"

namespace zorbinax::test {
namespace {

// Each test starts the built program as a child process through RunCli, inside the scratch
// directory of its own, and judges the run by exit status, captured output and the files left
// behind. Relative names in the arguments resolve against that directory, and the tests look there
// afterwards. FAT images come from MakeFragmentedFatImage and simulated drives from WriteMachine.
// The refusal cases share one set of files, so the checks after their loop cover the sum of those
// runs. The help test instead compares the program's text with the manual page and README in the
// source tree.
TEST_F(CliTest, BadPathsAreUsageErrorsThatTouchNothing) {
  const std::string image = MakeFragmentedFatImage(dir, "disk.img");
  // A second name for the same file. Cases that use link.img pass only when files are compared by
  // identity, because the spelling differs from disk.img.
  std::filesystem::create_symlink("disk.img", dir / "link.img");
  std::ofstream(dir / "plain.txt") << "a user's notes\n";
  const std::string machine = "machine.json";
  std::ofstream(dir / machine) << R"({"drives": [{"mount": "C:\\", "volume": {"fs": "fat",
                                   "image": "disk.img"}}]})";
  // Layout.ini is named only inside layout.json, so it becomes an input of the run without
  // appearing on the command line as one.
  std::ofstream(dir / "Layout.ini") << "C:\\WINDOWS\\system32\\kernel32.dll\n";
  std::ofstream(dir / "layout.json") << R"({"bootLayout": "Layout.ini", "drives": [{"mount":
      "C:\\", "volume": {"fs": "fat", "image": "disk.img"}}]})";
  std::ofstream(dir / "twice.json") << R"({"drives": [
      {"mount": "C:\\", "volume": {"fs": "fat", "image": "disk.img"}},
      {"mount": "D:\\", "volume": {"fs": "fat", "image": "link.img"}}]})";
  // The length is split over two folders because one name may hold at most 255 bytes on common
  // file systems. The log path comes to 120 + 1 + 120 + 1 + 31 = 273 characters, over the limit of
  // 259. Cut at 259 it would still name a file in the existing folder, "a-log-name-cut-by", which
  // is what the is_empty check below would catch.
  const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e');
  std::filesystem::create_directories(dir / deep);
  const std::string longLog = deep + "/a-log-name-cut-by-the-limit.txt";
  const std::string before = ReadWhole(image);
  struct Case {
    std::vector<std::string> arguments;
    std::string errorText;
  };
  // Each text is a fragment looked for in standard error. The pairs cover both ways an output can
  // collide: with an input, named directly or through a machine file, and with another output.
  // Where a value is missing, the following --quiet must be read as an option and not as a file
  // name.
  const Case cases[] = {
      {{"disk.img", "-l", "disk.img"}, "-l disk.img: refused: it is an input of this run"},
      {{"--image", "disk.img", "-l", "link.img"}, "-l link.img: refused: it is an input"},
      {{"disk.img", "--json", "link.img"}, "--json link.img: refused: it is an input"},
      {{"--machine", machine, "-l", machine}, "refused: it is an input"},
      {{"--machine", machine, "--map", "disk.img"}, "--map disk.img: refused: it is an input"},
      {{"disk.img", "-l", "/dev/null"}, "-l /dev/null: refused: it is a device"},
      {{"disk.img", "--json", "nowhere/r.json"}, "--json nowhere/r.json: cannot create the file"},
      {{"disk.img", "--map", "."}, "--map .: is a folder"},
      {{"disk.img", "--map-before", "plain.txt/m.png"}, "--map-before plain.txt/m.png:"},
      {{"--image", "disk.img", "--image", "link.img"},
       "the image 'link.img' is given twice (also as 'disk.img')"},
      {{"disk.img", "disk.img"}, "the image 'disk.img' is given twice"},
      {{"--machine", "twice.json"}, "the image 'link.img' is given twice (also as 'disk.img')"},
      {{"--machine", "layout.json", "-l", "Layout.ini"}, "-l Layout.ini: refused: it is an input"},
      {{"disk.img", "-l", "new.log", "--json", "./new.log"},
       "--json ./new.log: refused: it is also the file of -l"},
      {{"disk.img", "--map", "plain.txt", "--map-before", "plain.txt"},
       "--map-before plain.txt: refused: it is also the file of --map"},
      {{"disk.img", "-l", longLog}, "the log path is longer than 259 characters"},
      {{"disk.img", "--map", "--quiet"}, "option --map needs a value"},
      {{"disk.img", "-l", "--quiet"}, "option -l needs a value"},
      {{"missing.img"}, "'missing.img' does not exist: name an existing image with --image"},
      {{"disk.img", "--machine", machine}, "cannot be combined"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    // Added at the end, so it does not come between an option and its missing value. Action 3
    // changes an image it is allowed to write, so a refusal that failed would show in the image
    // bytes.
    arguments.insert(arguments.end(), {"-a", "3"});
    const CliRun run = RunCli(arguments, dir);
    EXPECT_EQ(run.exitCode, 2) << c.errorText << "\n" << run.err;
    EXPECT_NE(run.err.find(c.errorText), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << c.errorText;
  }
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 16 MiB images on failure.
  EXPECT_TRUE(ReadWhole(image) == before);
  EXPECT_EQ(ReadWhole(dir / "plain.txt"), "a user's notes\n");
  EXPECT_EQ(ReadWhole(dir / "Layout.ini"), "C:\\WINDOWS\\system32\\kernel32.dll\n");
  // In that case -l alone was acceptable and only --json clashed with it. The log must be absent
  // too, which shows that the outputs are checked together before the first is created.
  EXPECT_FALSE(std::filesystem::exists(dir / "new.log"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / deep));
  EXPECT_FALSE(std::filesystem::exists(dir / "--quiet"));
}

TEST_F(CliTest, TheLogIsAppendedToWithAHeaderPerRun) {
  const std::string machine = WriteMachine({{"C:", 4096}});
  std::ofstream(dir / "notes.txt") << "a user's notes\n";
  // The second run meets a log that already has a header, which shows that the header belongs to
  // each run and not just to a new file.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(RunCli({"--machine", machine, "-a", "1", "-l", "notes.txt"}, dir).exitCode, 0);
  }
  const std::string log = ReadWhole(dir / "notes.txt");
  EXPECT_TRUE(log.starts_with("a user's notes\n")) << log;
  // The four lines must follow each other directly. The machine path is matched by \S+ because
  // WriteMachine returns a full path in a temporary folder, while the log name appears as it was
  // typed.
  const std::regex header(
      "\\d\\d:\\d\\d:\\d\\d Zorbinax v3\\.16\n"
      "\\d\\d:\\d\\d:\\d\\d Date: \\d{4}/\\d\\d/\\d\\d\n"
      "\\d\\d:\\d\\d:\\d\\d Command line: zorbinax --machine \\S+machine\\.json -a 1 -l "
      "notes\\.txt\n"
      "\\d\\d:\\d\\d:\\d\\d Analyzing disk 'C:\\\\'\n");
  const auto headers =
      std::distance(std::sregex_iterator(log.begin(), log.end(), header), std::sregex_iterator());
  EXPECT_EQ(headers, 2) << log;
}

TEST_F(CliTest, ConventionalOptionsAndPositionalImages) {
  const std::string image = MakeFragmentedFatImage(dir, "disk.img");
  const std::string before = ReadWhole(image);
  std::filesystem::copy_file(image, dir / "-odd.img");

  const CliRun version = RunCli({"-V"}, dir);
  EXPECT_EQ(version.exitCode, 0);
  // The whole output must match, and "." does not match a newline, so the version is exactly one
  // line.
  EXPECT_TRUE(std::regex_match(version.out, std::regex("zorbinax \\d+\\.\\d+\\.\\d+ .*\n")));
  EXPECT_EQ(RunCli({"--version"}, dir).out, version.out);
  EXPECT_EQ(RunCli({"-h"}, dir).out, RunCli({"--help"}, dir).out);

  // -n is --dry-run; --name=value; the image as a positional word.
  const CliRun dry = RunCli({"-n", "disk.img", "-a", "3", "--json=r.json"}, dir);
  EXPECT_EQ(dry.exitCode, 0) << dry.out << dry.err;
  EXPECT_NE(dry.out.find("Summary of C: (disk.img), action 3:"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("  dry run: nothing was written\n"), std::string::npos);
  // A dry run leaves the image alone, but the report asked for with --json is still written.
  EXPECT_TRUE(ReadWhole(image) == before);
  EXPECT_TRUE(std::filesystem::exists(dir / "r.json"));

  // After "--" a word that begins with "-" is an image, not an option.
  const CliRun odd = RunCli({"-a", "1", "--", "-odd.img"}, dir);
  EXPECT_EQ(odd.exitCode, 0) << odd.err;
  EXPECT_NE(odd.out.find("Summary of C: (-odd.img), action 1:"), std::string::npos) << odd.out;
}

// A POSIX name need not be UTF-8: an image and a report in a Latin-1 folder are used as named.
TEST_F(CliTest, NamesThatAreNotUtf8AreTakenAsTheyStand) {
  // In Latin-1 these bytes are accented letters. In UTF-8 each would open a longer sequence that
  // the next character does not continue, so the name is invalid there. The letter after each
  // escape is no hex digit, which ends the escape.
  const std::string folder = "d\xe9p\xf4t";
  std::filesystem::create_directory(dir / folder);
  const std::string image = folder + "/caf\xe9.img";
  std::filesystem::copy_file(MakeFragmentedFatImage(dir, "disk.img"), dir / image);
  const CliRun run = RunCli({"--image", image, "-a", "1", "--json", folder + "/r.json"}, dir);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Summary of C: (" + image + "), action 1:"), std::string::npos) << run.out;
  EXPECT_NE(ReadWhole(dir / folder / "r.json").find("\"volumes\""), std::string::npos);
}

// --help lists every action on a line of its own, the mask syntax, the exit statuses and the
// stop rules; the manual page and the README name every option it names.
TEST_F(CliTest, HelpManualPageAndReadmeAgree) {
  const CliRun help = RunCli({"--help"}, dir);
  ASSERT_EQ(help.exitCode, 0);
  for (int action = 1; action <= 11; ++action) {
    const std::string number = std::to_string(action);
    // The leading newline and the blank after the number tie the match to one entry: the pattern
    // for 1 does not accept the line of 11.
    const std::regex line("\n  " + number + " +[a-z].*\n");
    EXPECT_TRUE(std::regex_search(help.out, line)) << "action " << action;
  }
  for (const char* topic : {"Masks match", "/ is taken as", "; fragments files", "Exit status",
                            "second Ctrl-C", "141 closed pipe", "143 SIGTERM"}) {
    EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
  }
  std::string manual = ReadWhole(ZORBINAX_SOURCE_DIR "/docs/zorbinax.1");
  // Manual page source writes a hyphen as \-, so --json stands there as \-\-json and would not be
  // found without this step.
  manual = std::regex_replace(manual, std::regex("\\\\-"), "-");
  manual = std::regex_replace(manual, std::regex("\\f[BIR]"), "");
  const std::string readme = ReadWhole(ZORBINAX_SOURCE_DIR "/README.md");
  // An option counts only at the start or after a blank or comma, so the hyphen inside "read-only"
  // is skipped. The name ends at the first other character: "--json=FILE" gives "--json".
  const std::regex option("(^|[ ,])(--?[a-zA-Z][a-z-]*)");
  for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it) {
    const std::string name = (*it)[2];
    EXPECT_NE(manual.find(name), std::string::npos) << name << " is not in the manual page";
    // Only the opening backquote is required, so an option quoted together with its value is found
    // as well.
    EXPECT_NE(readme.find("`" + name), std::string::npos) << name << " is not in the README";
  }
}

TEST_F(CliTest, HostStyleSlashesInMasksAndPaths) {
  const std::string image = MakeFragmentedFatImage(dir, "disk.img");
  // The fragmented files into a folder of their own.
  ASSERT_EQ(std::system(("cd '" + dir.string() + "' && export MTOOLS_SKIP_CHECK=1 && " +
                         "mmd -i disk.img ::/D2 && mmove -i disk.img '::/b*' ::/D2")
                            .c_str()),
            0);
  const CliRun run = RunCli({"disk.img", "-a", "3", "-e", "*/D2/*"}, dir);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const size_t still = run.out.find("These items are still fragmented:");
  ASSERT_NE(still, std::string::npos) << run.out;
  // Searched from the heading onwards, since the same path earlier in the report would not show
  // that the file stayed fragmented.
  EXPECT_NE(run.out.find(" C:\\D2\\b", still), std::string::npos) << run.out;
  // A path inside the volume, written with "/".
  const CliRun folder = RunCli({"disk.img", "-a", "1", "C:/D2"}, dir);
  EXPECT_EQ(folder.exitCode, 0) << folder.out << folder.err;
  EXPECT_NE(folder.out.find("Starting defragmenter for 'C:\\D2'"), std::string::npos) << folder.out;
}

}  // namespace
}  // namespace zorbinax::test
