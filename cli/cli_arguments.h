// The command line of zorbinax: our own long options (--machine, --image, --map, ...) and the
// engine options of the screen saver's option string (-a -s -f -d -l -e -u, parsed by the same
// parser), followed by paths. A word that is an engine option takes the next word as its value
// even when that begins with "--", exactly as the option string does.
#pragma once

#include <string>
#include <vector>

#include "engine/platform/machine/machine_file.h"
#include "screensaver/option_parser.h"

namespace zorbinax {

struct CliArguments {
  std::string MachineFile;             // --machine FILE
  std::vector<ImageDriveSpec> Images;  // --image FILE[=X:], in order
  bool DryRun = false;                 // --dry-run
  bool Recover = false;                // --recover: finish interrupted runs' work, run nothing
  std::string MapAfter;                // --map FILE.png
  std::string MapBefore;               // --map-before FILE.png
  int MapWidth = 1024;                 // --map-size WxH
  int MapHeight = 768;
  std::string JsonFile;  // --json FILE
  bool Quiet = false;    // --quiet
  bool Help = false;     // --help
  EngineOptions Engine;  // the engine options and paths; Engine.Messages holds their errors
};

// False on a usage error of our own options, with a one-line reason in *error. Errors of the
// engine options are left in arguments->Engine.Messages, in the option parser's words.
bool ParseCliArguments(const std::vector<std::string>& words, CliArguments* arguments,
                       std::string* error);

// The text of --help.
std::string UsageText();

}  // namespace zorbinax
