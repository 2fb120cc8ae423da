// Build helper: turns the window icon's pictures into a C++ header of
// premultiplied ARGB32 pixels, so that the program shows its icon without
// decoding a picture at start-up (no image reader, no image format plug-ins).
// Usage: icon_pixels OUT.h NAME=PICTURE.png...
#include <QImage>
#include <cstdio>
#include <string>

// Returns 64 for wrong arguments, 1 when a picture cannot be read or the header not written, 0
// otherwise. The header is built in memory first, so a bad picture leaves an existing output file
// untouched.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: icon_pixels OUT.h NAME=PICTURE.png...\n");
    return 64;
  }
  std::string text =
      "// Made by icon_pixels from the window icon's pictures at build time.\n"
      "#pragma once\n\nnamespace tq4::qt::icon_pixels {\n\n";
  // Gathered apart from the arrays, since kPictures must come after the arrays it names.
  std::string list;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // The first '=' splits, so A=x=y.png gives the name A and the path x=y.png. The name is
    // written out unchecked and must be a unique C++ identifier.
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "icon_pixels: %s is not NAME=PICTURE\n", argv[i]);
      return 64;
    }
    const std::string name = arg.substr(0, eq);
    const QImage image = QImage(QString::fromStdString(arg.substr(eq + 1)))
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A failed load stays null through the conversion, so one check covers both.
    if (image.isNull()) {
      std::fprintf(stderr, "icon_pixels: cannot read %s\n", arg.c_str() + eq + 1);
      return 1;
    }
    text += "inline constexpr unsigned int " + name + "[] = {";
    for (int y = 0; y < image.height(); ++y) {
      const auto* row = reinterpret_cast<const unsigned int*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        char word[24];
        // Eight pixels a line: a row 17 wide gives lines of 8, 8 and 1. The longest piece is 16
        // characters and its terminator, within the 24.
        std::snprintf(word, sizeof word, "%s0x%08x,", x % 8 == 0 ? "\n    " : " ", row[x]);
        text += word;
      }
    }
    text += "\n};\n\n";
    list += "    {" + std::to_string(image.width()) + ", " + std::to_string(image.height()) + ", " +
            name + "},\n";
  }
  text +=
      "struct Picture {\n  int Width;\n  int Height;\n  const unsigned int* Pixels;\n};\n\n"
      "inline constexpr Picture kPictures[] = {\n" +
      list + "};\n\n}  // namespace tq4::qt::icon_pixels\n";
  std::FILE* out = std::fopen(argv[1], "w");
  // fclose is checked too, as buffered data may fail to reach the disk only then.
  if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "icon_pixels: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
