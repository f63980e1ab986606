// The command line of zorbinax: our own long options (--machine, --image, --map, ...) and the
// engine options of the screen saver's option string (-a -s -f -d -l -e -u, parsed by the same
// parser, with its letters and messages), followed by paths.
//
// Beyond the option string, as users of other disk tools expect: -h, -V and -n; --name=value for
// every long option; "--" ends the options; a detached value that begins with "--" is refused
// (it is almost always a forgotten value), an attached one (--map=--x.png, -l--x) is taken. A
// positional word that names an existing host file or block device is an image, as --image
// would make it; a word that begins with a drive letter or a backslash is a path inside the
// machine, where host-style "/" becomes "\" (in the masks of -e and -u too).
#pragma once

#include <string>
#include <vector>

#include "engine/platform/machine/machine_file.h"
#include "screensaver/option_parser.h"

namespace zorbinax {

struct CliArguments {
  std::string MachineFile;             // --machine FILE
  std::vector<ImageDriveSpec> Images;  // --image FILE[=X:] and positional images, in order
  bool DryRun = false;                 // --dry-run, -n
  bool Recover = false;                // --recover: finish interrupted runs' work, run nothing
  std::string MapAfter;                // --map FILE.png
  std::string MapBefore;               // --map-before FILE.png
  int MapWidth = 1024;                 // --map-size WxH
  int MapHeight = 768;
  std::string JsonFile;  // --json FILE
  bool Quiet = false;    // --quiet
  bool Help = false;     // --help, -h
  bool Version = false;  // --version, -V
  EngineOptions Engine;  // the engine options and paths; Engine.Messages holds their errors
  std::string LogFile;   // the -l that holds (the last one, cut as the option string cuts it)
  std::vector<std::string> Words;  // the command line as given, for the log
};

// False on a usage error of our own options, with a one-line reason in *error. Errors of the
// engine options are left in arguments->Engine.Messages, in the option parser's words.
bool ParseCliArguments(const std::vector<std::string>& words, CliArguments* arguments,
                       std::string* error);

// The text of --help.
std::string UsageText();

// "zorbinax 0.1.0 (engine Zorbinax v3.16)".
std::string VersionText();

}  // namespace zorbinax
