#pragma once
#include <string>
#include <vector>

#include "records/run_record.h"

namespace r7k::cli {

// The --history table: one line per run, oldest first, under a heading.
std::vector<std::string> historyTable(const std::vector<records::RunRecord>& runs);

// Prints the last `count` runs of the run log in the state folder; returns the exit status.
int showHistory(int count);

}  // namespace r7k::cli
