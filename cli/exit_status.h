#pragma once

namespace r7k::cli {

// The command line's exit statuses; --help and docs/cli.md list the same table.
inline constexpr int kExitSuccess = 0;        // every run succeeded
inline constexpr int kExitRunFailed = 1;      // at least one run ended with a non-zero result code
inline constexpr int kExitUsage = 2;          // bad arguments, unknown or duplicate port
inline constexpr int kExitBadImage = 3;       // the embedded firmware image failed its check
inline constexpr int kExitSetupFailed = 4;    // ports folder, trace file or simulator not available
inline constexpr int kExitInterrupted = 130;  // Ctrl-C cancelled at least one run

}  // namespace r7k::cli
