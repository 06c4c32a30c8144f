/*
 * Draws a board's MAC as a barcode with libzint, either as a PNG that libzint writes itself, or as
 * a one-page PDF built here around the RGB bitmap that libzint returns, with MAC, ID and
 * station/date/time text under the code. Both writers share MakeSymbol for the symbology, scale
 * and quiet zone. Both return an error text, empty on success.
 */
#include "LabelImage.h"

#include <zint.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// 0 stands for an unknown name, which both KnownSymbology and MakeSymbol test for.
int SymbologyCode(const std::string& symbology) {
    if (symbology == "code128")
        return BARCODE_CODE128;
    if (symbology == "datamatrix")
        return BARCODE_DATAMATRIX;
    if (symbology == "qr")
        return BARCODE_QRCODE;
    return 0;
}

// Frees the symbol with ZBarcode_Delete on every return path, the early error returns included.
struct tagZintDelete {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};
using ZintPtr = std::unique_ptr<zint_symbol, tagZintDelete>;

// A symbol of the MAC with a quiet zone the readers need, at a size a label printer's 203 dpi keeps.
ZintPtr MakeSymbol(const std::string& symbology, std::string& error) {
    const int code = SymbologyCode(symbology);
    if (!code) {
        error = "unknown symbology '" + symbology + "' (code128, datamatrix or qr)";
        return nullptr;
    }
    ZintPtr symbol(ZBarcode_Create());
    if (!symbol) {
        error = "libzint could not make a symbol";
        return nullptr;
    }
    symbol->symbology = code;
    // A linear Code 128 gets a side quiet zone only. The 2D codes are drawn twice as large and get
    // a margin on all four sides.
    symbol->scale = code == BARCODE_CODE128 ? 2.0f : 4.0f;
    symbol->whitespace_width = code == BARCODE_CODE128 ? 10 : 4;
    symbol->whitespace_height = code == BARCODE_CODE128 ? 0 : 4;
    return symbol;
}

std::string ZintError(int status, const zint_symbol& symbol) {
    return "libzint: " + std::string(symbol.errtxt) + " (" + std::to_string(status) + ")";
}

std::string PdfText(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c < 0x20 || c > 0x7e ? '?' : char(c); // the standard font knows ASCII only
    }
    return out;
}

} // namespace

bool KnownSymbology(const std::string& symbology) {
    return SymbologyCode(symbology) != 0;
}

std::string WriteLabelPng(const tagLabelValues& values, const std::string& symbology,
                          const std::string& path) {
    std::string error;
    ZintPtr symbol = MakeSymbol(symbology, error);
    if (!symbol)
        return error;
    // outfile is a fixed array inside the symbol, and the check leaves room for the terminating
    // NUL.
    if (path.size() >= sizeof symbol->outfile)
        return "the file name is too long: " + path;
    std::strcpy(symbol->outfile, path.c_str());
    const int status = ZBarcode_Encode_and_Print(
        symbol.get(), reinterpret_cast<const unsigned char*>(values.mac.data()), int(values.mac.size()), 0);
    // Statuses below ZINT_ERROR are warnings, and the file then counts as written.
    return status >= ZINT_ERROR ? ZintError(status, *symbol) : std::string();
}

std::string WriteLabelPdf(const tagLabelValues& values, const std::string& symbology,
                          const std::string& path) {
    std::string error;
    ZintPtr symbol = MakeSymbol(symbology, error);
    if (!symbol)
        return error;
    const int status = ZBarcode_Encode_and_Buffer(
        symbol.get(), reinterpret_cast<const unsigned char*>(values.mac.data()), int(values.mac.size()), 0);
    if (status >= ZINT_ERROR)
        return ZintError(status, *symbol);
    // The bitmap holds 3 bytes (RGB) per pixel, which is what the image object's DeviceRGB with 8
    // bits per component and the pixels copy below rely on.
    const int w = symbol->bitmap_width, h = symbol->bitmap_height;
    // The page: the code at 0.5 pt a pixel with three text lines under it, in points.
    const double iw = w * 0.5, ih = h * 0.5, margin = 10, lines = 3 * 12;
    // For a 200 by 100 pixel bitmap: the image is 100 by 50 pt and the page 120 by 106 pt (50 + 36
    // + 2 * 10).
    const double pw = iw + 2 * margin, ph = ih + lines + 2 * margin;
    char buf[256];
    std::string content;
    // The cm operator scales the image's unit square to iw by ih and puts its lower left corner at
    // (10, 46), above the three text lines.
    std::snprintf(buf, sizeof buf, "q %.2f 0 0 %.2f %.2f %.2f cm /Im1 Do Q\n", iw, ih, margin,
                  margin + lines);
    content += buf;
    const std::string texts[3] = {"MAC " + values.mac, "ID " + values.id,
                                  values.station + " " + values.date + " " + values.time};
    for (int i = 0; i < 3; ++i) {
        std::snprintf(buf, sizeof buf, "BT /F1 9 Tf %.2f %.2f Td (", margin, margin + lines - 10 - 12.0 * i);
        content += buf + PdfText(texts[i]) + ") Tj ET\n";
    }
    const std::string pixels(reinterpret_cast<const char*>(symbol->bitmap), size_t(w) * size_t(h) * 3);

    // Each object's number is its place in this vector plus one, and the references "2 0 R" to "6
    // 0 R" depend on that order: catalog, pages, page, content, font, image.
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::snprintf(buf, sizeof buf,
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.2f %.2f] /Contents 4 0 R "
                  "/Resources << /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R >> >> >>",
                  pw, ph);
    objects.push_back(buf);
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "endstream");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    objects.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                      std::to_string(h) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
                      std::to_string(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream");
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the "N 0 obj" header, which is where the cross-reference
        // table must point.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        // Each entry is exactly 20 bytes, as the cross-reference format requires. The free entry
        // for object 0 comes first.
        std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
        pdf += buf;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return "cannot write " + path + ": " + std::strerror(errno);
    const bool ok = std::fwrite(pdf.data(), 1, pdf.size(), f) == pdf.size();
    // A failed close counts as a failed write too, since buffered data may only reach the file at
    // that point.
    return std::fclose(f) == 0 && ok ? std::string() : "cannot write " + path + ": " + std::strerror(errno);
}
