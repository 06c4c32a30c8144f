// The label as a picture: the MAC as a barcode drawn by libzint, as a PNG for a preview or an office
// printer and as a one-page PDF that adds the MAC, the ID and the station's line as text.
#pragma once

#include "LabelFields.h"

#include <string>

// "code128", "datamatrix" or "qr"; anything else is refused by the writers.
bool KnownSymbology(const std::string& symbology);

// Writes path (a .png): the MAC's code (under a Code 128 libzint writes the MAC too). Empty when
// written, else why not.
std::string WriteLabelPng(const tagLabelValues& values, const std::string& symbology,
                          const std::string& path);

// Writes path (a .pdf): one page the size of the label, the code as an image and the MAC, the ID
// and the station's line as text. Empty when written, else why not.
std::string WriteLabelPdf(const tagLabelValues& values, const std::string& symbology,
                          const std::string& path);
