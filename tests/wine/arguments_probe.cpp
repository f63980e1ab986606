// Under Wine, built without the programs' UTF-8 code-page manifest: prints the command line's
// words and then ZORBINAX_MACHINE as the CLI reads them, one a line in UTF-8. In this process the
// narrow forms arrive in the code page, so only the wide reads give back what was passed.
#include <cstdio>
#include <string>

#include "base/host_environment.h"
#include "cli/program_arguments.h"

int main(int argc, char** argv) {
  for (const std::string& word : zorbinax::ProgramArguments(argc, argv)) {
    std::printf("%s\n", word.c_str());
  }
  std::string machineFile;
  if (zorbinax::HostEnvironmentVariable("ZORBINAX_MACHINE", &machineFile)) {
    std::printf("%s\n", machineFile.c_str());
  }
  return 0;
}
