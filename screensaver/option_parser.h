// The option string of the screen saver (-a -s -f -d -l -e -u and paths) turned into the
// arguments of the engine runs. The parser only computes: it returns the arguments, the error
// messages it raised in order, and the paths; the caller reports and applies them. A CLI uses it
// as
//
//   EngineOptions options = ParseOptions(words);
//   if (!options.Messages.empty()) { print them; exit 2; }
//   for each path in options.Paths: RunZorbinax(path, options.Action, ...);
//
// No error stops the parse: a bad value leaves the default (or the documented fallback).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorbinax {

// -l NAME: the new log path (empty turns logging off), raised after MessagesBefore messages so
// that a caller can send earlier messages to the old log and later ones to the new.
struct LogPathChange {
  size_t MessagesBefore = 0;
  std::u16string Path;  // at most 259 characters
};

struct EngineOptions {
  int32_t Action = 2;  // the engine's action number (-a takes it plus one)
  int32_t SpeedPercent = 100;
  double FreeSpacePercent = 1.0;
  std::vector<std::u16string> ExcludeMasks;  // -e, in order
  std::vector<std::u16string> SpaceHogArgs;  // -u, in order
  int32_t DebugLevel = 1;
  std::vector<LogPathChange> LogPathChanges;  // -l, in order; the last one holds
  std::vector<std::string> Messages;          // UTF-8 error texts, in order
  std::vector<std::u16string> Paths;          // the words that name paths, in order
};

// Both passes over the words of an option string (see SplitCommandLine).
EngineOptions ParseOptions(const std::vector<std::u16string>& words);

// True when the word is one of the options that take the next word as their value (-a -s -f -d
// -l -e -u written alone), so a caller splitting words knows to keep the pair together.
bool IsOptionWithValue(std::u16string_view word);

// The second pass alone: the words that are paths.
std::vector<std::u16string> PathWords(const std::vector<std::u16string>& words);

}  // namespace zorbinax
