#pragma once
#include <CLI/CLI.hpp>
#include <string>

namespace r7k::options {

// The option a parse error of CLI11 is about, or null: its messages begin with the option's name,
// with or without its dashes ("--runs: 1 required TEXT missing", "yes was given a disallowed flag
// override"). Both command lines turn such an error into their own words for that option.
inline const CLI::Option* optionNamedIn(const CLI::App& app, const std::string& message) {
  std::string name = message.substr(0, message.find_first_of(": "));
  name.erase(0, name.find_first_not_of('-'));
  for (const CLI::Option* option : app.get_options())
    if (!name.empty() && (option->check_lname(name) || option->check_sname(name))) return option;
  return nullptr;
}

}  // namespace r7k::options
