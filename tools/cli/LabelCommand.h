// telvanor-cli label reprint: the labels of good boards printed again, one by its MAC or every one
// the queue holds; and the burn command's printer of labels.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

struct BurnConfig;
class CJsonLines;
class CLabelPrinter;

extern const char kLabelUsage[];

int RunLabelCommand(int argc, char** argv);

// The burn command's printer, when [Label] Printer (or --label-printer) names one: each outcome as a
// status line on text and, with json, as a label event. Null with problem set when the settings are
// wrong, null with problem empty when no labels are printed.
std::unique_ptr<CLabelPrinter> MakeCliLabelPrinter(const BurnConfig& config, std::FILE* text,
                                                   CJsonLines* json, std::string& problem);
// Waits for the labels of the run's boards (each printer try takes 5 s at most).
void FlushLabels(CLabelPrinter* printer, long long boards);
