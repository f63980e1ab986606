// The checks on host paths that come before anything is opened: an image given twice, and output
// files (-l, --json, --map, --map-before) that cannot be written, would overwrite data that is
// not ours, or name one file twice. Files are compared by device and inode, so symlinks and other
// spellings of one file are the same file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli/cli_arguments.h"

namespace zorbinax {

// The host files a run reads: the images, the machine file (--machine, else the one named by
// ZORBINAX_MACHINE when no image is given) and the images and boot layout file it names.
std::vector<std::string> RunInputs(const CliArguments& arguments);

// The host file behind each volume of the run ("C:" -> "disk.img"), for the reports; simulated
// volumes have none.
std::map<std::string, std::string> VolumeHostPaths(const CliArguments& arguments);

// False with a one-line reason when an image (or one partition of it) is given twice, on the
// command line or in the machine file, or an output path is bad. Nothing is created or changed.
bool CheckRunPaths(const CliArguments& arguments, std::string* error);

}  // namespace zorbinax
