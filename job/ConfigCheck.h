// What the tool understood from "BurnConfig.ini", and what looks wrong in it: check-config prints
// both, burn prints the warnings first, the window puts them into its status log at start.
#pragma once

#include <string>
#include <vector>

struct tagConfigReport {
    std::vector<std::string> aLines;    // every key: its value and where it came from, then the items
    std::vector<std::string> aWarnings; // one per suspicious point
};

// Reads "BurnConfig.ini" in dir. File items' relative paths are looked up from the current folder,
// as the burn job opens them. Texts from the current table come in the current language.
tagConfigReport CheckConfig(const std::string& dir);
